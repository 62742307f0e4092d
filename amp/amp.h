// Per-channel processor: instrument samples (1.0 = inputVolts at the jack)
// in, speaker voltage / 50 out. Polyphase interpolation to the simulation
// rate, one circuit step per sub-sample, the power amplifier as a biquad with
// an optional soft clipper, decimation back, 31 host samples of latency.
#pragma once
#include <atomic>
#include <vector>

#include "core.h"
#include "parts.h"

namespace tal {

class Amp {
public:
    double fs = 0;  // host rate, Hz
    int os = 0;     // oversampling factor in use
    Core core;
    Parts parts;
    Setting target;
    bool ready = false;
    int glideCount = 0;
    double inputVolts = 0.1;
    bool powerClip = true;
    int paOrder = 2;
    double paB[5] = {0, 0, 0, 0, 0};
    double paA[5] = {0, 0, 0, 0, 0};
    double paState[5] = {0, 0, 0, 0, 0};
    double clipCeiling = 0;
    double clipKnee = 0;
    double peakIn = 0;    // volts at "a1"
    double peakTone = 0;  // volts at "a2", "aT"
    double peakEq1 = 0;
    double peakEq2 = 0;
    double peakOut = 0;   // speaker volts after the clipper
    int firLen = 0;
    std::vector<double> fir;
    std::vector<double> firPhases;
    std::vector<double> upHist;
    std::vector<double> downHist;
    int upPos = 0;
    int downPos = 0;
    Core fresh;           // settled snapshot for the divergence guard
    int resetHold = 0;
    double divergedOutput = 0;  // output magnitude no stable circuit reaches

    static constexpr int kLatency = 31;           // host samples, at every oversampling factor
    static constexpr int kPhaseTaps = 32;
    static constexpr int kGlidePeriod = 64;       // host samples per glide step
    static constexpr double kGlideTau = 0.015;    // seconds
    static constexpr double kGlideSnap = 1e-4;    // closer than this: jump to target
    static constexpr double kSettleSeconds = 0.3;
    static constexpr double kSpeakerScale = 50.0; // speaker volts per output unit
    static constexpr double kInputLimit = 20.0;   // volts at the jack
    // A stable circuit keeps "G" within the op-amp rails (twice that while a
    // coupling capacitor swings), and the power amplifier multiplies it by its
    // pass-band gain; the divergence guard allows five times more than that.
    static constexpr double kDivergenceMargin = 10.0;

    // Builds and settles the amp. With `cancel` raised the settling stops
    // early and the caller is expected to discard the amp. A rate at which
    // the circuit does not compile leaves the amp not ready (silent).
    void init(double fs, int oversampling, const Parts& p, const Setting& s,
              const std::atomic<bool>* cancel);
    // Processes n samples in place.
    void process(float* buf, int n);
    // Takes setting s at once, without a glide, and exactly as a model built
    // at s (a due re-inversion is done at once): for use off the audio thread.
    void jumpTo(const Setting& s);

    // The power amplifier's soft clipper on a speaker voltage (volts).
    double clip(double p) const;

    // Analog power-amplifier transfer function (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2).
    struct Analog { double beta[3]; double alpha[3]; };
    static Analog powerAmpAnalog(const Parts& p);

private:
    void designPowerAmp();
    static double divergenceBound(const Parts& p);
    void designAntiAlias();
    void glideStep();
    double runSubSample(double u);
    void resetFromSnapshot();
    double processSample(double v);
};

}  // namespace tal
