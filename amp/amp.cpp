/*
 * Turns one channel of instrument samples into amplifier output by running a circuit simulation at
 * an oversampled rate. init must run first: it picks the factor, builds core at fs * os, settles
 * it with zero input, stores the settled copy in fresh, designs the power-amp biquad and the
 * anti-alias FIR, and only then sets ready. process scales and clamps each sample and moves core's
 * setting one glide step toward target every kGlidePeriod samples. It then interpolates through
 * the FIR phases, runs one circuit step plus the clipped biquad per sub-sample, and decimates with
 * the same FIR. An output at or beyond divergedOutput mutes the sample and restores core from
 * fresh.
 */
#include "amp.h"

#include <algorithm>
#include <cmath>

#include "circuit.h"

namespace tal {

namespace {
const double kPi = 3.141592653589793;
// Below this host rate the circuit always runs at least twice oversampled.
constexpr double kMinRateWithoutOversampling = 88000.0;
// Anti-alias cut-off in cycles per host sample, below Nyquist's 0.5.
constexpr double kCutoffPerHostSample = 0.458;
}  // namespace

// beta[0] = 0 puts a zero at s = 0, so the stage passes no DC.
Amp::Analog Amp::powerAmpAnalog(const Parts& p) {
    const double A = 1 + p.paRf / p.paRin;
    const double C = p.paGain / (p.paRf / p.paRg + A);
    Analog h{};
    h.beta[0] = 0;
    h.beta[1] = A * C;
    h.beta[2] = (A * p.paRg + p.paRf) * C * p.paCg;
    h.alpha[0] = p.paRf / (p.paRin * p.paRs * p.paCin);
    h.alpha[1] = h.alpha[0] * p.paCg * p.paRg + 1;
    h.alpha[2] = p.paCg * p.paRg;
    return h;
}

// Bilinear transform without pre-warping: s = K (1 - z^-1)/(1 + z^-1).
void Amp::designPowerAmp() {
    const Analog h = powerAmpAnalog(parts);
    // The bilinear constant is taken at the simulation rate, since the biquad runs once per
    // sub-sample.
    const double K = 2 * fs * os;
    // Multiplying through by (1 + z^-1)^2 clears the denominators: an s^k term becomes K^k times
    // row k. For k = 1, (1 - z^-1)(1 + z^-1) = 1 - z^-2 gives {1, 0, -1}.
    const double poly[3][3] = {{1, 2, 1}, {1, 0, -1}, {1, -2, 1}};  // (1+z^-1)^(2-k) (1-z^-1)^k
    double b[3] = {0, 0, 0}, a[3] = {0, 0, 0};
    double kPow = 1;
    for (int k = 0; k < 3; ++k, kPow *= K)
        for (int j = 0; j < 3; ++j) {
            b[j] += h.beta[k] * kPow * poly[k][j];
            a[j] += h.alpha[k] * kPow * poly[k][j];
        }
    paOrder = 2;
    // Dividing by a[0] makes paA[0] exactly 1, which runSubSample's biquad relies on, as it never
    // multiplies by paA[0].
    for (int j = 0; j < 3; ++j) {
        paB[j] = b[j] / a[0];
        paA[j] = a[j] / a[0];
    }
    std::fill(std::begin(paState), std::end(paState), 0.0);
}

// Blackman-windowed sinc, 32 taps per phase, normalised to unit DC gain.
void Amp::designAntiAlias() {
    if (os <= 1) {
        firLen = 0;
        fir.clear();
        firPhases.clear();
        upHist.clear();
        downHist.clear();
        return;
    }
    // With os = 2: L = 63 taps, centre M = 31, and fc = 0.229 cycles per sub-sample.
    const int L = kPhaseTaps * os - 1;
    const int M = (L - 1) / 2;
    const double fc = kCutoffPerHostSample / os;
    firLen = L;
    fir.assign(L, 0.0);
    double sum = 0;
    for (int k = 0; k < L; ++k) {
        const double w = 0.42 - 0.5 * std::cos(2 * kPi * k / (L - 1)) + 0.08 * std::cos(4 * kPi * k / (L - 1));
        // At the centre the sinc's 0/0 is replaced by its limit 2 fc.
        fir[k] = k == M ? 2 * fc * w : w * std::sin(2 * kPi * fc * (k - M)) / (kPi * (k - M));
        sum += fir[k];
    }
    // Unit DC gain here, together with the factor os in processSample, keeps a constant input at
    // its level after zero-stuffing.
    for (double& t : fir) t /= sum;
    firPhases.assign(static_cast<size_t>(os) * kPhaseTaps, 0.0);
    // Phase ph takes taps ph, ph + os, ph + 2 os and so on. Only the last slot of phase os - 1 (k
    // = L) lies past the filter and is padded with zero.
    for (int ph = 0; ph < os; ++ph)
        for (int j = 0; j < kPhaseTaps; ++j) {
            const int k = ph + j * os;
            firPhases[ph * kPhaseTaps + j] = k < L ? fir[k] : 0.0;
        }
    // Each history is twice as long, and every value is written in both halves. A contiguous
    // window starting at the current position therefore never wraps.
    upHist.assign(2 * kPhaseTaps, 0.0);
    downHist.assign(2 * static_cast<size_t>(L), 0.0);
    upPos = downPos = 0;
}

double Amp::divergenceBound(const Parts& p) {
    return kDivergenceMargin * p.opLimit * p.paGain / kSpeakerScale;
}

void Amp::init(double rate, int oversampling, const Parts& p, const Setting& s,
               const std::atomic<bool>* cancel) {
    ready = false;
    fs = rate;
    // At 48 kHz with oversampling 1 this gives os = 2. At 96 kHz it gives os = 1.
    os = std::max(oversampling, rate < kMinRateWithoutOversampling ? 2 : 1);
    parts = p;
    target = s;
    core.init(fs * os, parts, s);
    // A core that fails to build leaves ready false, so process outputs silence.
    if (!core.ready()) return;
    const long settle = static_cast<long>(kSettleSeconds * core.fs);
    double y[kOutputCount];
    const double zero = 0.0;
    for (long k = 0; k < settle; ++k) {
        // The cancel flag is polled every 2048 steps. A break still completes init.
        if (k % 2048 == 0 && cancel && cancel->load()) break;
        core.runner.step(&zero, y);
    }
    fresh = core;
    designPowerAmp();
    clipCeiling = parts.clipCeiling;
    clipKnee = parts.clipKnee;
    divergedOutput = divergenceBound(parts);
    designAntiAlias();
    ready = true;
}

void Amp::glideStep() {
    // At fs = 48000: e = exp(-64 / 720) ≈ 0.915, so each step closes about 8.5 % of the remaining
    // distance.
    const double e = std::exp(-kGlidePeriod / (kGlideTau * fs));
    Setting s = core.setting;
    bool changed = false;
    for (int k = 0; k < Setting::kContinuous; ++k) {
        const double d = target.continuous(k) - s.continuous(k);
        // A non-finite target would never be reached and would update forever.
        if (d == 0 || !std::isfinite(d)) continue;
        // Within kGlideSnap the value lands exactly on the target, so that d reaches 0 and the
        // updates stop.
        s.continuous(k) = std::fabs(d) > kGlideSnap ? s.continuous(k) + d * (1 - e) : target.continuous(k);
        changed = true;
    }
    if (changed) core.apply(s);
    core.refine();
}

void Amp::jumpTo(const Setting& s) {
    target = s;
    core.apply(s);
    core.settle();
    glideCount = 0;
}

double Amp::clip(double p) const {
    const double mag = std::fabs(p);
    // The negated test also passes NaN through unchanged.
    if (!powerClip || !(mag > clipKnee)) return p;
    const double span = clipCeiling - clipKnee;
    // The curve has slope 1 at the knee and approaches clipCeiling. With knee 10 and ceiling 20, a
    // magnitude of 20 becomes 10 + 10 tanh(1) ≈ 17.6.
    return std::copysign(clipKnee + span * std::tanh((mag - clipKnee) / span), p);
}

// One circuit step and the power amplifier; returns the output-scaled sample.
double Amp::runSubSample(double u) {
    double y[kOutputCount];
    core.runner.step(&u, y);
    peakIn = std::max(peakIn, std::fabs(y[kOutA1]));
    peakTone = std::max({peakTone, std::fabs(y[kOutA2]), std::fabs(y[kOutAT])});
    for (int k = kOutEq1First; k <= kOutEq1Last; ++k) peakEq1 = std::max(peakEq1, std::fabs(y[k]));
    for (int k = kOutEq2First; k <= kOutEq2Last; ++k) peakEq2 = std::max(peakEq2, std::fabs(y[k]));
    // Transposed direct form II biquad.
    const double g = y[kOutG];
    double p = paB[0] * g + paState[0];
    paState[0] = paB[1] * g + paState[1] - paA[1] * p;
    paState[1] = paB[2] * g - paA[2] * p;
    p = clip(p);
    peakOut = std::max(peakOut, std::fabs(p));
    return p / kSpeakerScale;
}

double Amp::processSample(double v) {
    if (os <= 1) return runSubSample(v);
    // The position moves backwards, so hist[0] is the newest input and hist[j] is the input j
    // samples older.
    upPos = upPos == 0 ? kPhaseTaps - 1 : upPos - 1;
    upHist[upPos] = upHist[upPos + kPhaseTaps] = v;
    const double* hist = &upHist[upPos];
    double out = 0;
    for (int ph = 0; ph < os; ++ph) {
        const double* taps = &firPhases[ph * kPhaseTaps];
        double u = 0;
        for (int j = 0; j < kPhaseTaps; ++j) u += taps[j] * hist[j];
        // The factor os restores the gain that is lost by inserting os - 1 zeros per host sample.
        const double w = runSubSample(os * u);
        downPos = downPos == 0 ? firLen - 1 : downPos - 1;
        downHist[downPos] = downHist[downPos + firLen] = w;
        // The output is taken after the second-to-last phase: this makes the
        // total delay exactly 31 host samples for every factor.
        if (ph == os - 2) {
            const double* dh = &downHist[downPos];
            double acc = 0;
            // The full decimation filter is evaluated only once per host sample.
            for (int k = 0; k < firLen; ++k) acc += fir[k] * dh[k];
            out = acc;
        }
    }
    return out;
}

void Amp::resetFromSnapshot() {
    const Setting s = core.setting;
    // The settled state is restored, but the present setting is kept.
    core = fresh;
    core.apply(s);
    std::fill(upHist.begin(), upHist.end(), 0.0);
    std::fill(downHist.begin(), downHist.end(), 0.0);
    std::fill(std::begin(paState), std::end(paState), 0.0);
    // Muting lasts 0.1 s minus one sample (4799 samples at 48 kHz). Further diverged samples
    // during it are zeroed without another reset.
    resetHold = static_cast<int>(0.1 * fs);
    --resetHold;
}

void Amp::process(float* buf, int n) {
    if (n <= 0) return;
    if (!ready) {
        std::fill(buf, buf + n, 0.0f);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double x = buf[i];
        // Non-finite input becomes 0. Otherwise 1.0 becomes inputVolts volts, clamped to ±20 V.
        const double v = std::isfinite(x) ? std::clamp(x * inputVolts, -kInputLimit, kInputLimit) : 0.0;
        // glideCount runs up to 64, so a glide step fires on every 64th sample.
        if (++glideCount > kGlidePeriod - 1) {
            glideCount = 0;
            glideStep();
        }
        const double out = processSample(v);
        // NaN fails this comparison and so counts as diverged.
        if (std::fabs(out) < divergedOutput) {
            buf[i] = static_cast<float>(out);
            if (resetHold > 0) --resetHold;
        } else {
            buf[i] = 0.0f;
            if (resetHold > 0)
                --resetHold;
            else
                resetFromSnapshot();
        }
    }
}

}  // namespace tal
