// Core, amp and amp cache: copies, glides, the power amplifier, latency,
// the divergence guard and the process-wide cache.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

#include "amp_testutil.h"
#include "cache.h"
#include "circuit.h"
#include "devices.h"
#include "response.h"
#include "testsignal.h"

using namespace tal;

namespace {

const double kPi = 3.141592653589793;

using testutil::allCentre;

std::unique_ptr<Amp> makeAmp(double fs, int os, const Setting& s = allCentre()) {
    std::unique_ptr<Amp> a(newAmp(fs, os, nullptr));
    a->jumpTo(s);
    return a;
}

std::vector<float> sine(int n, double f, double fs, double amp) {
    std::vector<float> v(n);
    for (int k = 0; k < n; ++k) v[k] = static_cast<float>(amp * std::sin(2 * kPi * f * k / fs));
    return v;
}

std::vector<double> stepCore(Core& c, int n, double amp) {
    std::vector<double> out;
    double y[kOutputCount];
    for (int k = 0; k < n; ++k) {
        const double u = amp * std::sin(2 * kPi * 200 * k / c.fs);
        c.runner.step(&u, y);
        out.push_back(y[kOutG]);
    }
    return out;
}

}  // namespace

TEST(Core, CopiesAreIndependentAndCarryTheirCompiledSystem) {
    auto src = std::make_unique<Core>();
    src->init(96000, Parts(), allCentre());
    stepCore(*src, 500, 2.0);
    Core copy(*src);
    Core twin(*src);
    src.reset();  // the copy must not read anything of the source
    EXPECT_EQ(stepCore(copy, 300, 2.0), stepCore(twin, 300, 2.0));

    Setting s = allCentre();
    s.volume = 0.6;
    copy.apply(s);  // a knob on a copy: an update, no compile
    EXPECT_EQ(copy.compiler.fullCount, 1u);
    EXPECT_EQ(copy.compiler.incCount, 2u);
    Core assigned;
    assigned.init(96000, Parts(), Setting());
    assigned = copy;
    for (const Core* c : {&copy, &assigned})
        for (const dk::Dev& d : c->runner.devs) EXPECT_EQ(d.par, c->built.paramsFor(d.kind));
    EXPECT_EQ(stepCore(assigned, 300, 2.0), stepCore(copy, 300, 2.0));
}

TEST(Core, ApplyingTheSameSettingChangesNothingAndInitForgets) {
    Core a, b;
    a.init(96000, Parts(), allCentre());
    b.init(96000, Parts(), allCentre());
    stepCore(a, 400, 3.0);
    stepCore(b, 400, 3.0);
    b.apply(b.setting);
    EXPECT_EQ(stepCore(a, 200, 3.0), stepCore(b, 200, 3.0));

    b.init(96000, Parts(), allCentre());
    for (double x : b.runner.x) ASSERT_EQ(x, 0.0);
}

// Knobs gliding to their ends, a foot switch and the pot law, taken in as
// rank-one updates with re-inversions in slices, play what a fresh compile
// at every glide step plays.
TEST(Core, UpdatesPlayWhatFreshCompilesPlay) {
    const double fs = 96000;
    const int period = 2 * Amp::kGlidePeriod;  // a glide step at 48 kHz, 2x
    Core live, fresh;
    live.init(fs, Parts(), allCentre());
    fresh.init(fs, Parts(), allCentre());
    double y[kOutputCount], peak = 0, worst = 0;
    Setting s = allCentre();
    for (int step = 0; step < 240; ++step) {
        s.volume = std::max(0.0, 0.5 - 0.01 * step);
        s.treble = 0.5 + 0.4 * std::sin(0.05 * step);
        s.eq1Q = std::min(1.0, 0.5 + 0.01 * step);
        s.eq1On = step < 60 || step >= 120;
        s.taper = step < 180 ? kLog15 : kLinear;
        live.apply(s);
        live.refine();
        Built b;
        buildInto(b, Parts(), s);
        dk::Compiler c;
        fresh.runner.set(c.compile(b.net, fs));
        for (int k = 0; k < period; ++k) {
            const double u = 1.0 * std::sin(2 * kPi * 110 * (step * period + k) / fs);
            live.runner.step(&u, y);
            const double got = y[kOutG];
            fresh.runner.step(&u, y);
            peak = std::max(peak, std::fabs(y[kOutG]));
            worst = std::max(worst, std::fabs(got - y[kOutG]));
        }
    }
    EXPECT_GT(live.compiler.refreshCount, 2u);
    EXPECT_GT(peak, 0.1);
    EXPECT_LE(worst, 1e-9 * peak);
}

TEST(Amp, OversamplingFactorAndFilters) {
    struct Case { double fs; int asked; int os; int firLen; };
    for (Case c : {Case{48000, 1, 2, 63}, Case{44100, 1, 2, 63}, Case{48000, 4, 4, 127}, Case{96000, 1, 1, 0},
                   Case{96000, 2, 2, 63}}) {
        std::unique_ptr<Amp> a(newAmp(c.fs, c.asked, nullptr));
        EXPECT_EQ(a->os, c.os) << c.fs << " " << c.asked;
        EXPECT_EQ(a->firLen, c.firLen);
        if (c.os > 1) {
            EXPECT_EQ(a->firPhases.back(), 0.0);
            double sum = 0;
            for (double t : a->fir) sum += t;
            EXPECT_NEAR(sum, 1.0, 1e-12);
        }
    }
}

TEST(Amp, PowerAmplifierFilterAndClipper) {
    const Amp::Analog h = Amp::powerAmpAnalog(Parts());
    // 115 s (s + 0.752) / ((s + 10)(s + 100)), normalised to a leading 1 below.
    EXPECT_NEAR(h.alpha[1] / h.alpha[2], 110, 0.01);
    EXPECT_NEAR(h.alpha[0] / h.alpha[2], 1000, 0.1);
    EXPECT_NEAR(h.beta[2] / h.alpha[2], 115, 0.01);
    EXPECT_NEAR(h.beta[1] / h.beta[2], 0.752, 0.001);
    EXPECT_NEAR(powerAmpMagnitude(Parts(), 1000), 115, 0.02);

    Amp a;
    a.clipKnee = 37;
    a.clipCeiling = 44;
    a.powerClip = true;
    EXPECT_EQ(a.clip(37), 37);
    EXPECT_EQ(a.clip(-20), -20);
    EXPECT_NEAR(a.clip(100), 37 + 7 * std::tanh(9.0), 1e-12);
    EXPECT_LT(a.clip(100), 44);
    EXPECT_NEAR(a.clip(-60), -(37 + 7 * std::tanh(23.0 / 7)), 1e-12);
    a.powerClip = false;
    EXPECT_EQ(a.clip(60), 60);
}

// The output's phase at 1 kHz equals the circuit's (AC analysis at the
// frequency the trapezoidal rule warps it to, power amplifier included)
// delayed by exactly 31 host samples, for both factors.
TEST(Amp, LatencyIsThirtyOneHostSamples) {
    const double fs = 48000, f = 1000;
    for (int os : {2, 4}) {
        auto amp = makeAmp(fs, os);
        const int settle = 9600, n = 4800;
        std::vector<float> buf = sine(settle + n, f, fs, 0.01);
        amp->process(buf.data(), static_cast<int>(buf.size()));
        std::complex<double> got = 0;
        for (int k = settle; k < settle + n; ++k)
            got += double(buf[k]) * std::exp(std::complex<double>(0, -2 * kPi * f * k / fs));
        got *= 2.0 / n * std::complex<double>(0, 1);  // phasor of a sine

        const double fsim = fs * os;
        const double warped = fsim / kPi * std::tan(kPi * f / fsim);
        std::vector<std::vector<double>> jacs;
        std::vector<std::pair<int, int>> blocks;
        for (const dk::Dev& d : amp->core.runner.devs) {
            jacs.push_back({amp->core.runner.jac[d.port * dk::Runner::kJacStride]});
            blocks.emplace_back(d.port, 1);
        }
        const auto& g = amp->core.built.net.outs[kOutG];
        const std::complex<double> circuit = dk::acResponse(amp->core.built.net, jacs, blocks, warped, 0, g.a, g.b);
        const Amp::Analog h = Amp::powerAmpAnalog(Parts());
        const std::complex<double> s(0, 2 * kPi * warped);
        const std::complex<double> pa =
            (h.beta[1] * s + h.beta[2] * s * s) / (h.alpha[0] + h.alpha[1] * s + h.alpha[2] * s * s);
        const std::complex<double> want = 0.01 * amp->inputVolts * circuit * pa / 50.0 *
                                          std::exp(std::complex<double>(0, -2 * kPi * f * 31 / fs));
        EXPECT_NEAR(std::abs(got) / std::abs(want), 1.0, 0.003) << os;  // FIR ripple and float output
        EXPECT_NEAR(std::arg(got / want), 0.0, 0.003) << os;            // 0.003 rad = 0.02 samples
    }
}

TEST(Amp, NonFiniteInputIsSilence) {
    auto a = makeAmp(48000, 2), b = makeAmp(48000, 2);
    std::vector<float> x = sine(2000, 110, 48000, 0.5), y = x;
    x[700] = std::nanf("");
    x[900] = INFINITY;
    y[700] = 0;
    y[900] = 0;
    a->process(x.data(), 2000);
    b->process(y.data(), 2000);
    EXPECT_EQ(x, y);
    std::vector<float> huge(256, 1e30f);
    a->process(huge.data(), 256);
    for (float v : huge) ASSERT_TRUE(std::isfinite(v));
}

TEST(Amp, GlideStepsEverySixtyFourSamplesAndSettlesInFifteenMsConstants) {
    const double fs = 48000;
    auto a = makeAmp(fs, 2);
    a->target.volume = 1.0;
    std::vector<float> silence(64, 0.0f);
    a->process(silence.data(), 63);
    EXPECT_EQ(a->core.setting.volume, 0.5);
    a->process(silence.data(), 1);
    EXPECT_GT(a->core.setting.volume, 0.5);
    int samples = 64;
    while (a->core.setting.volume != 1.0 && samples < fs) {
        a->process(silence.data(), 64);
        samples += 64;
    }
    // 0.5 -> 1 falls below 1e-4 after ln(5000) = 8.5 time constants of 15 ms;
    // the step after that one snaps to the target.
    EXPECT_GE(samples / fs, 0.015 * std::log(5000.0));
    EXPECT_LE(samples / fs, 0.015 * std::log(5000.0) + 128 / fs);
    EXPECT_TRUE(a->core.setting.sameSwitches(a->target));
}

// A state poisoned with NaN or infinity stands for a diverged simulation.
TEST(Amp, DivergenceIsMutedResetAndHeld) {
    const double fs = 48000;
    for (double poison : {std::nan(""), HUGE_VAL}) {
        auto a = makeAmp(fs, 2);
        std::vector<float> buf(64, 0.0f);
        a->process(buf.data(), 64);
        a->core.runner.x[40] = poison;
        a->process(buf.data(), 64);
        for (float v : buf) EXPECT_LT(std::fabs(v), 10.0f);
        EXPECT_GT(a->resetHold, int(0.1 * fs) - 64 - 1) << poison;
        EXPECT_LT(a->resetHold, int(0.1 * fs));
        // Held: a second divergence inside 0.1 s is muted without a reset.
        a->core.runner.x[40] = poison;
        const int hold = a->resetHold;
        std::fill(buf.begin(), buf.end(), 0.0f);
        a->process(buf.data(), 64);
        for (float v : buf) EXPECT_LT(std::fabs(v), 1e-12f) << poison;  // silence in, zeros or dust out
        EXPECT_EQ(a->resetHold, hold - 64);
        EXPECT_FALSE(std::isfinite(a->core.runner.x[40]));
        // After the hold the guard resets again and the amp plays on.
        std::vector<float> rest(int(0.1 * fs), 0.0f);
        a->process(rest.data(), static_cast<int>(rest.size()));
        std::vector<float> tone = sine(4800, 110, fs, 0.5);
        a->process(tone.data(), 4800);
        float peak = 0;
        for (float v : tone) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 1e-4f);
        EXPECT_LT(peak, 1.0f);
    }
}

// Volume 10 with 2 V at the jack and the power amp linear: the speaker swings
// several hundred volts, which is what the circuit does, not a divergence. The
// output's fundamental equals the circuit's at "G" (stepped on its own at the
// simulation rate) times the power amplifier's gain, 31 samples later.
TEST(Amp, LinearPowerAmpPlaysLoudSignalsUnchopped) {
    const double fs = 48000, f = 100;
    const int os = 2, settle = 14400, n = 4800;  // 0.3 s, then ten periods
    Setting s = allCentre();
    s.volume = 1.0;
    auto amp = makeAmp(fs, os, s);
    amp->powerClip = false;
    amp->inputVolts = 2.0;
    std::vector<float> buf = sine(settle + n, f, fs, 1.0);
    amp->process(buf.data(), static_cast<int>(buf.size()));
    int zeros = 0;
    float peak = 0;
    for (size_t k = 64; k < buf.size(); ++k) {
        zeros += buf[k] == 0.0f;
        peak = std::max(peak, std::fabs(buf[k]));
    }
    EXPECT_EQ(zeros, 0);
    EXPECT_GT(peak, 10.0f);  // beyond 500 V at the speaker
    std::complex<double> got = 0;
    for (int k = settle; k < settle + n; ++k)
        got += double(buf[k]) * std::exp(std::complex<double>(0, -2 * kPi * f * k / fs));

    const double fsim = fs * os;
    Core circuit;
    circuit.init(fsim, Parts(), s);
    double y[kOutputCount];
    const double zero = 0;
    for (int k = 0; k < int(Amp::kSettleSeconds * fsim); ++k) circuit.runner.step(&zero, y);
    std::complex<double> g = 0;
    for (int k = 1; k < (settle + n) * os; ++k) {
        const double u = 2.0 * std::sin(2 * kPi * f * k / fsim);
        circuit.runner.step(&u, y);
        if (k >= settle * os) g += y[kOutG] * std::exp(std::complex<double>(0, -2 * kPi * f * k / fsim));
    }
    const double warped = fsim / kPi * std::tan(kPi * f / fsim);
    const Amp::Analog h = Amp::powerAmpAnalog(Parts());
    const std::complex<double> sw(0, 2 * kPi * warped);
    const std::complex<double> pa =
        (h.beta[1] * sw + h.beta[2] * sw * sw) / (h.alpha[0] + h.alpha[1] * sw + h.alpha[2] * sw * sw);
    const std::complex<double> want =
        g / double(os) * pa / 50.0 * std::exp(std::complex<double>(0, -2 * kPi * f * 31 / fs));
    EXPECT_NEAR(std::abs(got) / std::abs(want), 1.0, 0.01);
    EXPECT_NEAR(std::arg(got / want), 0.0, 0.01);
}

// EQ 2's level pot at the end of its travel with a hot input: op-amp "Y2"
// latches through "Rys" and the 1 ohm section, and as the input moves the
// branch it is on can vanish. Newton, the joint solve and the damped rescue
// stall there; the continuation follows the jump and every step converges.
TEST(Amp, LatchingEqualiserJumpsWithoutFailedSteps) {
    Setting s = allCentre();
    s.eq2Level = 1;
    s.eq2Freq = 1;
    s.taper = kLinear;
    for (bool continuation : {false, true}) {
        auto amp = makeAmp(48000, 2, s);
        amp->inputVolts = 5.0;
        dk::Runner& r = amp->core.runner;
        r.settings.continuation = continuation;
        const int failsBefore = r.stats.fails;
        const uint64_t rescuesBefore = r.stats.nRescueSteps, continuationsBefore = r.stats.nContinuations;
        std::vector<float> buf = bassRiff(48000, 0.1, 1.0);
        amp->process(buf.data(), static_cast<int>(buf.size()));
        for (float x : buf) ASSERT_TRUE(std::isfinite(x));
        if (!continuation) {
            EXPECT_GT(r.stats.fails - failsBefore, 20);  // the fault this path mends
            continue;
        }
        EXPECT_EQ(r.stats.fails, failsBefore);
        EXPECT_EQ(r.stats.nRescueSteps, rescuesBefore);
        EXPECT_GT(r.stats.nContinuations, continuationsBefore);
    }
}

// Rates at which no circuit runs, targets that never arrive, a 0-ohm source.
TEST(Amp, ModelApiEdgeCases) {
    for (double rate : {std::nan(""), HUGE_VAL, -48000.0, 0.0}) {
        const size_t before = cachedPrototypes();
        EXPECT_EQ(newAmp(rate, 2, nullptr), nullptr) << rate;
        EXPECT_EQ(cachedPrototypes(), before);
    }
    for (double rate : {std::nan(""), HUGE_VAL}) {
        Core c;
        c.init(rate, Parts(), allCentre());
        EXPECT_FALSE(c.ready());
        Amp a;
        a.init(rate, 2, Parts(), allCentre(), nullptr);
        EXPECT_FALSE(a.ready);
        std::vector<float> buf(256, 0.5f);
        a.process(buf.data(), 256);
        for (float v : buf) ASSERT_EQ(v, 0.0f);
    }

    auto a = makeAmp(48000, 2);
    std::vector<float> silence(64 * 20, 0.0f);
    a->process(silence.data(), static_cast<int>(silence.size()));
    const uint64_t compiles = a->core.compiler.fullCount + a->core.compiler.incCount;
    a->target.volume = std::nan("");
    a->target.bass = -HUGE_VAL;
    a->process(silence.data(), static_cast<int>(silence.size()));
    EXPECT_EQ(a->core.compiler.fullCount + a->core.compiler.incCount, compiles);
    EXPECT_EQ(a->core.setting.volume, 0.5);

    Parts shorted;
    shorted.srcR = 0;
    Core c;
    c.init(96000, shorted, allCentre());
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.built.net.srcs[0].r, dk::kMinResistance);
    for (double y : stepCore(c, 500, 1.0)) ASSERT_TRUE(std::isfinite(y));
}

TEST(AmpCache, CopiesHitsMissesAndCancellation) {
    const size_t before = cachedPrototypes();
    std::unique_ptr<Amp> a(newAmp(32000, 2, nullptr));
    std::unique_ptr<Amp> b(newAmp(32000, 2, nullptr));
    EXPECT_EQ(cachedPrototypes(), before + 1);
    EXPECT_NE(a.get(), b.get());
    std::vector<float> x = sine(3000, 82.4, 32000, 0.8), y = x;
    a->process(x.data(), 3000);
    b->process(y.data(), 3000);
    EXPECT_EQ(x, y);

    std::unique_ptr<Amp> c(newAmp(32000, 1, nullptr));  // same factor in use, its own entry
    EXPECT_EQ(c->os, 2);
    EXPECT_EQ(cachedPrototypes(), before + 2);

    std::atomic<bool> cancel{true};
    EXPECT_EQ(newAmp(24000, 2, &cancel), nullptr);
    EXPECT_EQ(cachedPrototypes(), before + 2);
    std::unique_ptr<Amp> d(newAmp(24000, 2, nullptr));
    EXPECT_TRUE(d->ready);
    EXPECT_EQ(cachedPrototypes(), before + 3);
    // A copy outlives the amp it was made from.
    Amp e(*d);
    d.reset();
    std::vector<float> z = sine(500, 100, 24000, 0.3);
    e.process(z.data(), 500);
    for (float v : z) ASSERT_TRUE(std::isfinite(v));
}
