// The speaker cabinets against Small's closed-box and vented-box alignments
// and the piston's directivity, their realisation at host rates against the
// model, and the stage after the amp with its DI blend.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "amp_testutil.h"
#include "cabinet.h"
#include "cabinet_stage.h"
#include "cache.h"
#include "di_match.h"

using namespace tal;

namespace {

const double kPi = 3.141592653589793;

double db(double x) { return 20 * std::log10(x); }

// Small's closed box: s^2 Tc^2 / (s^2 Tc^2 + s Tc / Qtc + 1), wc = ws sqrt(1 + a),
// 1 / Qtc = sqrt... from Qes, Qms at wc and the box's absorption Qa.
std::complex<double> closedBox(const Driver& d, const Box& b, int drivers, double hz) {
    const double a = d.vas / (b.volume / drivers);
    const double k = std::sqrt(1 + a);
    const double qtc = 1 / (1 / (d.qes * k) + 1 / (d.qms * k) + 1 / b.q);
    const std::complex<double> s(0, hz / (d.fs * k));
    return s * s / (s * s + s / qtc + 1.0);
}

// Small's vented box with leakage Ql: s^4 T0^4 / (s^4 T0^4 + a1 s^3 T0^3 + a2 s^2 T0^2 + a3 s T0 + 1),
// T0 = 1 / sqrt(ws wb), h = fb / fs, a = Vas / Vb.
std::complex<double> ventedBox(const Driver& d, const Box& b, int drivers, double hz) {
    const double a = d.vas / (b.volume / drivers);
    const double h = b.tuning / d.fs, ql = b.q, qt = d.qts();
    const double a1 = (ql + h * qt) / (std::sqrt(h) * ql * qt);
    const double a2 = (h + (a + 1 + h * h) * ql * qt) / (h * ql * qt);
    const double a3 = (h * ql + qt) / (std::sqrt(h) * ql * qt);
    const std::complex<double> s(0, hz / std::sqrt(d.fs * b.tuning));
    const std::complex<double> s2 = s * s;
    return s2 * s2 / (s2 * s2 + a1 * s2 * s + a2 * s2 + a3 * s + 1.0);
}

std::complex<double> smallsAlignment(const Cabinet& c, double hz) {
    return c.box.vented() ? ventedBox(c.driver, c.box, c.drivers, hz) : closedBox(c.driver, c.box, c.drivers, hz);
}

// Mass-controlled pass band of a driver, Pa/V at 1 m: rho Sd Bl / (2 pi Re Mms).
double passBand(const Driver& d, const Lumped& l) {
    return kAirDensity * d.sd * l.bl / (2 * kPi * d.re * l.mms);
}

std::vector<double> logSweep(double lo, double hi, double ratio) {
    std::vector<double> f;
    for (double x = lo; x <= hi; x *= ratio) f.push_back(x);
    return f;
}

}  // namespace

TEST(Cabinet, BoxesFollowSmallsAlignments) {
    for (int k = 0; k < kBuiltInCabinets; ++k) {
        const Cabinet& c = builtInCabinet(k);
        SCOPED_TRACE(c.name);
        // Without the coil's inductance the model is Small's alignment exactly.
        Driver plain = c.driver;
        plain.le = plain.l2 = 0;
        const Lumped lp = lumpedElements(plain, c.box, c.drivers);
        // With it, the low end stays within 1.1 dB of the alignment below 80 Hz.
        const Lumped l = lumpedElements(c.driver, c.box, c.drivers);
        const Transfer t = pressureTransfer(c.driver, l, 1.0);
        for (double hz : logSweep(10, 20000, 1.05)) {
            const std::complex<double> s(0, 2 * kPi * hz);
            const double closed = std::abs(smallsAlignment(c, hz));
            const double plainDb = db(std::abs(pressurePerVolt(plain, lp, s, 1.0)) / passBand(plain, lp));
            const double fullDb = db(std::abs(pressurePerVolt(c.driver, l, s, 1.0)) / passBand(c.driver, l));
            if (hz < 1000) {
                EXPECT_NEAR(plainDb, db(closed), 1e-6) << hz;
            }
            if (hz < 80) {
                EXPECT_NEAR(fullDb, db(closed), 1.1) << hz;
            }
            // The polynomials the realisation factors are the same physics.
            const std::complex<double> direct = pressurePerVolt(c.driver, l, s, 1.0);
            EXPECT_LT(std::abs(t.num.at(s) / t.den.at(s) / direct - 1.0), 1e-9) << hz;
        }
    }
}

TEST(Cabinet, ImpedanceOfTheWiredDrivers) {
    for (int k = 0; k < kBuiltInCabinets; ++k) {
        const CabinetModel& m = builtInModel(k);
        const Cabinet& c = m.cabinet();
        SCOPED_TRACE(c.name);
        const double wiring = double(c.series * c.series) / c.drivers;
        EXPECT_NEAR(std::abs(m.impedance(0.01)), c.driver.re * wiring, 1e-3);
        // Sealed: one peak at the closed-box resonance. Vented: two peaks,
        // the dip between them at the port tuning.
        double peak = 0, peakHz = 0, dip = INFINITY, dipHz = 0;
        for (double hz : logSweep(15, 200, 1.002)) {
            const double z = std::abs(m.impedance(hz));
            if (z > peak) peak = z, peakHz = hz;
        }
        if (!c.box.vented()) {
            EXPECT_NEAR(peakHz, c.driver.fs * std::sqrt(1 + c.driver.vas / (c.box.volume / c.drivers)), 0.03 * peakHz);
            continue;
        }
        for (double hz : logSweep(0.6 * c.box.tuning, 1.5 * c.box.tuning, 1.002)) {
            const double z = std::abs(m.impedance(hz));
            if (z < dip) dip = z, dipHz = hz;
        }
        EXPECT_NEAR(dipHz, c.box.tuning, 0.05 * c.box.tuning);
    }
}

TEST(Cabinet, MicrophoneFallsAsAPiston) {
    // Off the cone's axis the cone's output falls by 2 J1(u) / u over the
    // main lobe, u = k a_i sin(theta) (the horn, where there is one, left out).
    for (int k = 0; k < kBuiltInCabinets; ++k) {
        Cabinet c = builtInCabinet(k);
        c.horn.crossoverHz = 0;
        const CabinetModel m(c);
        const double a = std::sqrt(c.driver.sd / kPi), inner = c.cone.innerFraction * a;
        for (double position : {0.3, 0.6, 1.0}) {
            const double x = position * a;
            const double sinTheta = x / std::hypot(x, micDistance(c.cone));
            for (double u : {0.5, 1.0, 1.5, 2.0}) {
                const double hz = u * kSoundSpeed / (inner * sinTheta) / (2 * kPi);
                const double fall = std::abs(m.response(hz, position) / m.response(hz, 0));
                EXPECT_NEAR(db(fall), db(2 * std::cyl_bessel_j(1.0, u) / u), 1e-9) << c.name << " " << position;
            }
        }
    }
    // Past the main lobe: continuous at the join, and through the first side lobe's peak.
    EXPECT_NEAR(pistonDirectivity(kDirectivityJoin * (1 - 1e-12)), pistonDirectivity(kDirectivityJoin), 1e-9);
    EXPECT_NEAR(db(pistonDirectivity(5.1356)), db(std::fabs(2 * std::cyl_bessel_j(1.0, 5.1356) / 5.1356)), 0.35);
}

TEST(Cabinet, RealisationFollowsTheModel) {
    // Wherever the model is within 30 dB of its pass band, from 20 Hz to
    // top * rate (the band where the sections' discretisation is held).
    struct Case {
        double fs, top, toleranceDb;
    };
    // What is left at the highest rate is the microphone's fit (0.18 dB).
    const Case cases[] = {{1000, 0.1, 1.0},  {8000, 0.1, 1.2},  {22050, 0.1, 1.0},  {44100, 0.4, 1.0},
                          {48000, 0.4, 1.0}, {96000, 0.4, 0.6}, {192000, 0.4, 0.3}, {768000, 0.4, 0.2}};
    for (const Case& cs : cases)
        for (int k = 0; k < kBuiltInCabinets; ++k) {
            const CabinetModel& m = builtInModel(k);
            CabinetDesign d = m.design(cs.fs);
            for (double position : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                d.placeMicrophone(position);
                for (double hz : logSweep(20, std::min(20000.0, cs.top * cs.fs), 1.02)) {
                    const double model = m.levelDb(hz, position);
                    if (model < -30) continue;
                    ASSERT_NEAR(db(std::abs(d.at(hz))), model, cs.toleranceDb)
                        << m.cabinet().name << " at " << cs.fs << " Hz, microphone " << position << ", " << hz << " Hz";
                }
            }
        }
}

TEST(Cabinet, SectionsStayStableAtEveryRateAndPosition) {
    for (double fs : {1000.0, 8000.0, 44100.0, 96000.0, 384000.0, 768000.0})
        for (int k = 0; k < kBuiltInCabinets; ++k) {
            CabinetDesign d = builtInModel(k).design(fs);
            for (int p = 0; p <= 100; ++p) {
                d.placeMicrophone(p / 100.0);
                for (int i = 0; i < d.cone + d.horn; ++i) {
                    const Biquad& q = d.q[i];
                    ASSERT_TRUE(std::isfinite(q.b0 + q.b1 + q.b2 + q.a1 + q.a2)) << fs << " " << k << " " << p;
                    // Poles of 1 + a1 z^-1 + a2 z^-2 inside the unit circle.
                    ASSERT_LT(std::fabs(q.a2), 1.0) << fs << " " << k << " " << p << " section " << i;
                    ASSERT_LT(std::fabs(q.a1), 1 + q.a2) << fs << " " << k << " " << p << " section " << i;
                }
            }
        }
}

namespace {

// A change of the stage's settings at a sample.
struct Change {
    long at;
    int cabinet;
    double mic, blend, gain;
};

// Runs the stage over io in host blocks of `block` frames, split where the
// script changes a setting (as a host with sample-accurate automation does).
void runScript(CabinetStage& st, const std::vector<float>& di, std::vector<float>& io, int block,
               const std::vector<Change>& script) {
    size_t next = 0;
    long pos = 0;
    const long n = static_cast<long>(io.size());
    while (pos < n) {
        while (next < script.size() && script[next].at <= pos) {
            const Change& c = script[next++];
            st.setCabinet(c.cabinet);
            st.setMicPosition(c.mic);
            st.setBlend(c.blend);
            st.setDiGain(c.gain);
        }
        long end = std::min(n, pos + block);
        if (next < script.size()) end = std::min(end, script[next].at);
        st.process(di.data() + pos, io.data() + pos, static_cast<int>(end - pos));
        pos = end;
    }
}

std::vector<float> noise(size_t n, unsigned seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

std::vector<float> sine(size_t n, double hz, double fs, double amplitude) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * double(i) / fs));
    return v;
}

// Complex amplitude of y against x at hz over [from, x.size()), x taken `delay` samples earlier.
std::complex<double> gainAt(const std::vector<float>& x, const std::vector<float>& y, double hz, double fs, size_t from,
                            int delay) {
    std::complex<double> num = 0, den = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const std::complex<double> e = std::polar(1.0, -2 * kPi * hz * double(i) / fs);
        num += double(y[i]) * e;
        den += double(x[i - delay]) * e;
    }
    return num / den;
}

}  // namespace

TEST(CabinetStage, OffPassesTheAmpThroughBitForBit) {
    const std::vector<float> di = noise(20000, 1, 1.0f);
    std::vector<float> amp = noise(20000, 2, 3.0f);
    amp[5] = 1e-40f;  // a denormal
    amp[6] = -0.0f;
    CabinetStage st;
    std::vector<float> io = amp;
    st.process(di.data(), io.data(), 100);  // not prepared yet
    st.prepare(48000);
    runScript(st, di, io, 64, {{0, kCabinetOff, 0.4, 0, 0.3}});
    EXPECT_EQ(0, std::memcmp(io.data(), amp.data(), amp.size() * sizeof(float)));
    // A cabinet and the DI on and off again: once both have faded out, bit for bit again.
    io = amp;
    runScript(st, di, io, 64, {{0, 2, 0.4, 0.5, 0.3}, {6000, kCabinetOff, 0.4, 0, 0.3}});
    EXPECT_EQ(0, std::memcmp(io.data() + 10000, amp.data() + 10000, 10000 * sizeof(float)));
}

TEST(CabinetStage, EveryBlockSizeGivesTheSameOutput) {
    const double fs = 48000;
    const std::vector<float> di = noise(30000, 3, 0.5f);
    const std::vector<float> amp = noise(30000, 4, 0.3f);
    const std::vector<Change> script = {{0, 2, 0.2, 0.3, 0.4},    {7000, 4, 0.9, 0.3, 0.4},  {7001, 4, 0.9, 0.6, 0.2},
                                        {15000, 1, 0.0, 0.0, 0.2}, {22222, kCabinetOff, 0.5, 1.0, 0.7}};
    std::vector<float> reference;
    for (int block : {4096, 1, 17, 64}) {
        CabinetStage st;
        st.prepare(fs);
        std::vector<float> io = amp;
        runScript(st, di, io, block, script);
        if (reference.empty())
            reference = io;
        else
            EXPECT_EQ(0, std::memcmp(io.data(), reference.data(), io.size() * sizeof(float))) << block;
    }
}

TEST(CabinetStage, PlaysTheRealisedCabinets) {
    // After the change has faded in, a tone comes out as the design's response says.
    const double fs = 48000;
    for (int k = 0; k < kBuiltInCabinets; ++k)
        for (double hz : {44.0, 300.0, 2500.0}) {  // whole periods in the measured 0.25 s
            CabinetStage st;
            st.prepare(fs);
            const std::vector<float> x = sine(24000, hz, fs, 0.25);
            std::vector<float> io = x;
            runScript(st, x, io, 512, {{0, k + 1, 0.6, 0, 0}});
            CabinetDesign d = builtInModel(k).design(fs);
            d.placeMicrophone(0.6);
            const std::complex<double> g = gainAt(x, io, hz, fs, 12000, 0);
            EXPECT_NEAR(db(std::abs(g)), db(std::abs(d.at(hz))), 0.01) << k << " " << hz;
            EXPECT_NEAR(std::arg(g / d.at(hz)), 0, 1e-3) << k << " " << hz;
        }
}

TEST(CabinetStage, ChangesGlideWithoutAClick) {
    // A low tone through cabinet changes, a microphone move and the blend:
    // no step between samples beyond what the steady sounds have.
    const double fs = 48000;
    const std::vector<float> x = sine(48000, 110, fs, 0.5);
    std::vector<float> io = x;
    CabinetStage st;
    st.prepare(fs);
    runScript(st, x, io, 128,
              {{0, 1, 0, 0, 0.5}, {8000, 3, 0, 0, 0.5}, {16000, 3, 1, 0, 0.5}, {24000, 3, 1, 0.7, 0.5},
               {32000, kCabinetOff, 1, 0.7, 0.5}, {40000, kCabinetOff, 1, 0, 0.5}});
    double steady = 0, worst = 0;
    for (size_t i = 1; i < io.size(); ++i) {
        const double step = std::fabs(double(io[i]) - io[i - 1]);
        worst = std::max(worst, step);
        if (i % 8000 > 6000) steady = std::max(steady, step);  // the last quarter of each setting
    }
    EXPECT_LT(worst, 1.2 * steady);
}

TEST(CabinetStage, DiIsAlignedWithTheAmpInTimePolarityAndLevel) {
    // The amp at its flat setting, no cabinet: the DI alone, the amp alone
    // and the blend at its middle, measured with tones.
    const double fs = 48000;
    std::unique_ptr<Amp> proto(newAmp(fs, 2, nullptr));
    ASSERT_TRUE(proto);
    const Setting flat = testutil::allCentre();
    proto->core.apply(flat);
    proto->target = flat;
    CabinetStage st;
    st.prepare(fs);
    st.setDiGain(defaultDiMatch().gain(flat, proto->inputVolts));
    auto measure = [&](double hz, double blend, const std::vector<float>& x, const std::vector<float>& y) {
        std::vector<float> io = y;
        st.setBlend(blend);
        st.reset();
        st.process(x.data(), io.data(), static_cast<int>(io.size()));
        return gainAt(x, io, hz, fs, io.size() / 2, Amp::kLatency);
    };
    for (double sweep : logSweep(40, 5000, 1.25)) {
        const double hz = 4 * std::round(sweep / 4);  // whole periods in the measured 0.25 s
        const std::vector<float> x = sine(static_cast<size_t>(0.5 * fs), hz, fs, 0.2);
        std::vector<float> y = x;
        Amp amp = *proto;
        amp.process(y.data(), static_cast<int>(y.size()));
        const std::complex<double> ampPath = measure(hz, 0, x, y), di = measure(hz, 1, x, y);
        const std::complex<double> middle = measure(hz, 0.5, x, y);
        // In step: within 10 degrees (one sample off is 37.5 at 5 kHz; measured 5.5).
        EXPECT_LT(std::fabs(std::arg(ampPath / di)) * 180 / kPi, 10) << hz;
        EXPECT_GT(db(std::abs(middle)), db(0.5 * (std::abs(ampPath) + std::abs(di))) - 1) << hz;
        if (hz > 200 && hz < 2000) {
            EXPECT_NEAR(db(std::abs(di)), db(std::abs(ampPath)), 0.3) << hz;
        }
    }
    // Level matched at 1 kHz at any Volume, until the power amp's ceiling.
    for (double volume : {0.2, 0.35, 0.65}) {
        Setting s = flat;
        s.volume = volume;
        Amp amp = *proto;
        amp.core.apply(s);
        amp.target = s;
        const std::vector<float> x = sine(static_cast<size_t>(0.25 * fs), 1000, fs, 0.2);
        std::vector<float> y = x;
        amp.process(y.data(), static_cast<int>(y.size()));
        st.setDiGain(defaultDiMatch().gain(s, amp.inputVolts));
        EXPECT_NEAR(db(std::abs(measure(1000, 1, x, y))), db(std::abs(measure(1000, 0, x, y))), 0.1) << volume;
    }
    Setting loud = flat;
    loud.volume = 1;
    EXPECT_DOUBLE_EQ(defaultDiMatch().gain(loud, 0.1), Parts().clipCeiling / Amp::kSpeakerScale);
}

TEST(CabinetStage, AVoiceFromOutsidePlaysAsTheFileChoiceAndCrossfades) {
    struct Gain final : CabinetVoice {
        float g;
        explicit Gain(float gain) : g(gain) {}
        void process(const float* in, float* out, int n) override {
            for (int i = 0; i < n; ++i) out[i] = g * in[i];
        }
        void reset() override {}
    } twice(2), thrice(3);
    const int settle = static_cast<int>((CabinetStage::kWarmupSeconds + CabinetStage::kFadeSeconds) * 48000) + 1;
    const std::vector<float> x = noise(size_t(settle), 5, 0.5f);
    CabinetStage st;
    st.prepare(48000);
    auto playsAs = [&](float gain) {
        std::vector<float> io = x;
        st.process(x.data(), io.data(), settle);
        return io.back() == gain * x.back();
    };
    st.setCabinet(kCabinetExternal);  // none yet: plays as off
    EXPECT_TRUE(playsAs(1));
    st.setExternalVoice(&twice);
    EXPECT_TRUE(playsAs(2));
    st.setExternalVoice(&thrice);
    std::vector<float> io = x;
    st.process(x.data(), io.data(), 10);
    EXPECT_TRUE(st.uses(&twice));  // still fading out: its owner keeps it
    EXPECT_TRUE(playsAs(3));
    EXPECT_FALSE(st.uses(&twice));
    st.setExternalVoice(nullptr);
    EXPECT_TRUE(playsAs(1));
}

TEST(CabinetStage, ParameterValuesAndTexts) {
    EXPECT_EQ(cabinetChoice(NAN), kCabinetOff);
    EXPECT_EQ(cabinetChoice(-3), kCabinetOff);
    EXPECT_EQ(cabinetChoice(2.4), 2);
    EXPECT_EQ(cabinetChoice(99), kCabinetExternal);
    EXPECT_STREQ(cabinetChoiceName(kCabinetOff), "Off");
    for (int k = 1; k <= kBuiltInCabinets; ++k) EXPECT_STREQ(cabinetChoiceName(k), builtInCabinet(k - 1).name);
    char text[64];
    micPositionText(0, text, sizeof text);
    EXPECT_STREQ(text, "0 % (centre of the cone)");
    micPositionText(37.4, text, sizeof text);
    EXPECT_STREQ(text, "37 % to the edge");
    diBlendText(100, text, sizeof text);
    EXPECT_STREQ(text, "100 % (DI only)");
}
