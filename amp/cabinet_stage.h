// The stage after the amp, one per channel at the host rate: a cabinet (a
// built-in one, or a voice from outside such as a convolver) and the
// instrument's direct signal blended with it.
//
// Off with no DI, it leaves the amp's output untouched, bit for bit. A new
// cabinet first runs unheard for kWarmupSeconds (its filters fill with the
// signal), then crossfades in over kFadeSeconds; the microphone glides.
// The direct signal is delayed by the amp's latency, takes the DI match's
// all-pass and gain (di_match.h) and is blended linearly, the two paths being
// in phase: out = (1 - b) cabinet + b DI.
#pragma once
#include <array>
#include <cstddef>

#include "amp.h"
#include "cabinet.h"

namespace tal {

// The plug-in's parameters (plain values) and their texts.
constexpr int kCabinetOff = 0;                          // choices 1 .. kBuiltInCabinets: built in
constexpr int kCabinetExternal = kBuiltInCabinets + 1;  // an impulse response from a file
constexpr int kCabinetChoices = kBuiltInCabinets + 2;
constexpr double kMicPositionDefault = 25;  // % from the cone's centre to its edge
const char* cabinetChoiceName(int choice);
// The choice a parameter value selects (rounded, clamped; a NaN is off).
int cabinetChoice(double value);
void micPositionText(double percent, char* buf, size_t size);
void diBlendText(double percent, char* buf, size_t size);

// A cabinet as the stage plays it. process() allocates nothing, takes no
// lock and accepts any n >= 1; in and out are different buffers.
class CabinetVoice {
public:
    virtual ~CabinetVoice() = default;
    virtual void process(const float* in, float* out, int n) = 0;
    // Silence from here on: the signal's history is forgotten.
    virtual void reset() = 0;
};

class BuiltInVoice final : public CabinetVoice {
public:
    CabinetFilter filter;
    void process(const float* in, float* out, int n) override;
    void reset() override { filter.reset(); }
};

class CabinetStage {
public:
    static constexpr double kWarmupSeconds = 0.04;  // the slowest box poles decay e^-6 in it
    static constexpr double kFadeSeconds = 0.02;
    static constexpr double kMicGlideSeconds = 0.03;
    static constexpr int kMicGlidePeriod = 8;  // host samples between microphone updates
    static constexpr double kBlendRampSeconds = 0.02;  // for the whole way from 0 to 1
    static constexpr double kGainSmoothingSeconds = 0.02;
    static constexpr int kDiDelay = Amp::kLatency;
    static constexpr float kDiInputLimit = 1e4f;  // no instrument: a guard against absurd host data
    static constexpr int kChunk = 256;

    CabinetStage() = default;
    // Everything but the external voice, whose owner copies its state: a
    // copy plays on from where the source is, without allocating.
    CabinetStage(const CabinetStage& o) { *this = o; }
    CabinetStage& operator=(const CabinetStage& o);

    // Builds every built-in cabinet for this rate (off the audio thread) and
    // resets; a rate that is not positive and finite leaves the stage unprepared.
    void prepare(double fs);
    bool prepared() const { return rate > 0; }

    // Settings, from any thread that owns the stage (cheap, no allocation);
    // they take effect at the next process() call.
    void setCabinet(int choice);
    void setMicPosition(double position);  // 0 centre of the cone .. 1 its edge
    void setBlend(double blend);           // 0 cabinet (or amp) only .. 1 DI only
    void setDiGain(double gain);           // DiMatch::gain()
    // The voice of kCabinetExternal (owned by the caller; null: none, which
    // plays as off). A new one while it plays crossfades from the old one.
    void setExternalVoice(CabinetVoice* v);
    // Whether v still plays (a voice fading out included): its owner keeps it until not.
    bool uses(const CabinetVoice* v) const { return v && (current == v || incoming == v); }

    // di: the instrument's samples as the amp got them; io: the amp's output
    // in, the stage's out. Unprepared, io stays as it is.
    void process(const float* di, float* io, int n);
    // Silence and settled settings, as after prepare().
    void reset();

private:
    enum class Phase { kSteady, kWarmup, kFade };

    double rate = 0;
    std::array<CabinetDesign, kBuiltInCabinets> designs{};
    std::array<BuiltInVoice, 2> builtIn{};
    CabinetVoice* external = nullptr;
    CabinetVoice* current = nullptr;  // null: the amp's output itself
    CabinetVoice* incoming = nullptr;
    int currentChoice = kCabinetOff, incomingChoice = kCabinetOff, wantedChoice = kCabinetOff;
    Phase phase = Phase::kSteady;
    int phaseLeft = 0, phaseLength = 0;
    int warmupLength = 0, fadeLength = 0;

    double micNow = 0, micTarget = 0, micStep = 0;
    int micCount = 0;

    double blendNow = 0, blendTarget = 0, blendStep = 0;  // a linear ramp, landing exactly
    double gainNow = 0, gainTarget = 0, gainKeep = 0;    // a one-pole glide

    std::array<float, kDiDelay> diLine{};
    int diPos = 0;
    double allpassBeta = 0, apIn = 0, apOut = 0;

    std::array<float, kChunk> bufOld{}, bufNew{};

    CabinetVoice* voiceFor(int choice);
    bool transitionWanted() const;
    void startTransition();
    void advancePhase();
    void glideMicrophone();
    int chunkLength(int left) const;
    void runCabinet(float* io, int m);
    void mixDi(const float* di, float* io, int m, bool passThrough);
};

}  // namespace tal
