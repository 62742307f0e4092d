/*
 * Puts a speaker cabinet after the amplifier and blends a delayed, all-passed DI signal into the
 * result. prepare builds every built-in cabinet's design at the host rate, derives the glide, fade
 * and all-pass constants, then calls reset. The setters only store clamped targets; process moves
 * toward them in chunks. A chunk ends on each microphone glide period and each phase end. A change
 * of cabinet runs in phases: the incoming voice warms up silently beside the current one, then a
 * raised-cosine crossfade hands over. Two built-in slots alternate so the outgoing voice keeps its
 * state during the fade.
 */
#include "cabinet_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "di_match.h"

namespace tal {

namespace {

const double kPi = 3.141592653589793;
// A glide this close to its target lands on it.
constexpr double kMicSnap = 1e-4;
constexpr double kGainSnap = 1e-9;
// setDiGain clamps to [0, 1000].
constexpr double kDiGainLimit = 1e3;

double clampedOr(double v, double lo, double hi, double fallback) {
    // A non-finite value gives the fallback instead of propagating.
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// One step of a one-pole glide that lands exactly on its target.
double glide(double now, double target, double keep, double snap) {
    const double d = target - now;
    // With now 0, target 1 and keep 0.9, the result is 0.1. Landing exactly lets equality tests
    // such as micNow == micTarget become true.
    return std::fabs(d) < snap ? target : now + d * (1 - keep);
}

}  // namespace

const char* cabinetChoiceName(int choice) {
    // Choice 1 names built-in cabinet 0. Values outside the range name the nearer end.
    if (choice <= kCabinetOff) return "Off";
    if (choice >= kCabinetExternal) return "Impulse response (file)";
    return builtInCabinet(choice - 1).name;
}

int cabinetChoice(double value) {
    if (!std::isfinite(value)) return kCabinetOff;
    // The value is rounded to the nearest choice: 2.6 gives 3, and NaN gives off.
    return static_cast<int>(std::lround(std::clamp(value, 0.0, double(kCabinetChoices - 1))));
}

namespace {

// The ends of a 0 .. 100 % range say what they are; the middle says how far.
// The ends are told by the figure shown, so that a text reads back to itself.
void percentText(double percent, const char* atZero, const char* atFull, const char* between, char* buf,
                 size_t size) {
    // 0.4 reads as "0 % (…)" and 99.6 as "100 % (…)", matching the figure shown.
    const double shown = std::round(percent);
    if (shown <= 0)
        std::snprintf(buf, size, "0 %% %s", atZero);
    else if (shown >= 100)
        std::snprintf(buf, size, "100 %% %s", atFull);
    else
        std::snprintf(buf, size, "%.0f %% %s", shown, between);
}

}  // namespace

void micPositionText(double percent, char* buf, size_t size) {
    percentText(percent, "(centre of the cone)", "(edge of the cone)", "to the edge", buf, size);
}

void diBlendText(double percent, char* buf, size_t size) {
    percentText(percent, "(no DI)", "(DI only)", "DI", buf, size);
}

void BuiltInVoice::process(const float* in, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(filter.process(in[i]));
}

CabinetStage& CabinetStage::operator=(const CabinetStage& o) {
    if (this == &o) return *this;
    // Pointers into o's slots are rebound to this stage's slots. Any other non-null pointer
    // becomes this stage's own external voice, since external itself is not copied.
    auto mapped = [&](CabinetVoice* v) -> CabinetVoice* {
        if (v == &o.builtIn[0]) return &builtIn[0];
        if (v == &o.builtIn[1]) return &builtIn[1];
        return v ? external : nullptr;
    };
    rate = o.rate;
    designs = o.designs;
    builtIn = o.builtIn;
    current = mapped(o.current);
    incoming = mapped(o.incoming);
    currentChoice = o.currentChoice, incomingChoice = o.incomingChoice, wantedChoice = o.wantedChoice;
    phase = o.phase, phaseLeft = o.phaseLeft, phaseLength = o.phaseLength;
    warmupLength = o.warmupLength, fadeLength = o.fadeLength;
    micNow = o.micNow, micTarget = o.micTarget, micStep = o.micStep, micCount = o.micCount;
    blendNow = o.blendNow, blendTarget = o.blendTarget, blendStep = o.blendStep;
    gainNow = o.gainNow, gainTarget = o.gainTarget, gainKeep = o.gainKeep;
    diLine = o.diLine, diPos = o.diPos;
    allpassBeta = o.allpassBeta, apIn = o.apIn, apOut = o.apOut;
    return *this;
}

void CabinetStage::prepare(double fs) {
    if (!(fs > 0 && std::isfinite(fs))) {  // no rate: the stage passes the amp through
        rate = 0;
        return;
    }
    for (int k = 0; k < kBuiltInCabinets; ++k) designs[k] = builtInModel(k).design(fs);
    rate = fs;
    // At least one sample, because phaseLeft must reach 0 and runCabinet divides by phaseLength.
    warmupLength = std::max(1, static_cast<int>(std::lround(kWarmupSeconds * fs)));
    fadeLength = std::max(1, static_cast<int>(std::lround(kFadeSeconds * fs)));
    // micStep applies once per kMicGlidePeriod samples. blendStep gives a linear ramp across the
    // full range in kBlendRampSeconds.
    micStep = 1 - std::exp(-kMicGlidePeriod / (kMicGlideSeconds * fs));
    blendStep = 1 / (kBlendRampSeconds * fs);
    gainKeep = std::exp(-1 / (kGainSmoothingSeconds * fs));
    // (s - wa) / (s + wa) by the bilinear transform prewarped at wa:
    // (beta - z^-1) / (1 - beta z^-1), beta = (K - wa) / (K + wa).
    const double wa = 2 * kPi * defaultDiMatch().allpassHz();
    // Prewarping at wa makes the digital all-pass reach the analog one's +90° phase at exactly wa.
    const double K = wa / std::tan(wa / (2 * fs));
    allpassBeta = (K - wa) / (K + wa);
    reset();
}

// Every smoothed value jumps to its target and any transition is dropped, with no fade.
void CabinetStage::reset() {
    phase = Phase::kSteady;
    incoming = nullptr;
    micNow = micTarget;
    micCount = 0;
    current = voiceFor(wantedChoice);
    currentChoice = wantedChoice;
    if (current) current->reset();
    blendNow = blendTarget;
    gainNow = gainTarget;
    diLine.fill(0);
    diPos = 0;
    apIn = apOut = 0;
}

void CabinetStage::setCabinet(int choice) { wantedChoice = std::clamp(choice, 0, kCabinetChoices - 1); }

void CabinetStage::setMicPosition(double position) { micTarget = clampedOr(position, 0, 1, 0); }

void CabinetStage::setBlend(double blend) { blendTarget = clampedOr(blend, 0, 1, 0); }

void CabinetStage::setDiGain(double gain) { gainTarget = clampedOr(gain, 0, kDiGainLimit, 0); }

void CabinetStage::setExternalVoice(CabinetVoice* v) { external = v; }

// The voice of a choice, loaded and with the microphone in place; a
// built-in one takes the slot the current voice does not hold.
CabinetVoice* CabinetStage::voiceFor(int choice) {
    if (choice == kCabinetExternal) return external;
    if (choice == kCabinetOff || !prepared()) return nullptr;
    // Loading the slot that current does not hold leaves the outgoing voice's filter state intact
    // for the crossfade.
    BuiltInVoice& v = current == &builtIn[0] ? builtIn[1] : builtIn[0];
    v.filter.load(designs[choice - 1]);
    v.filter.placeMicrophone(micNow);
    return &v;
}

bool CabinetStage::transitionWanted() const {
    // This second case catches a new external voice set while the external choice stays selected.
    return wantedChoice != currentChoice || (currentChoice == kCabinetExternal && current != external);
}

void CabinetStage::startTransition() {
    incoming = voiceFor(wantedChoice);
    incomingChoice = wantedChoice;
    if (incoming == current) {  // an absent external voice plays as off
        currentChoice = incomingChoice;
        incoming = nullptr;
        return;
    }
    if (incoming) incoming->reset();
    // Turning to off has no voice to warm up, so it fades straight to the dry signal.
    phase = incoming ? Phase::kWarmup : Phase::kFade;
    phaseLength = phaseLeft = incoming ? warmupLength : fadeLength;
}

void CabinetStage::advancePhase() {
    if (phase == Phase::kWarmup) {
        phase = Phase::kFade;
        phaseLength = phaseLeft = fadeLength;
        return;
    }
    // Only the end of a fade swaps the voices.
    current = incoming;
    currentChoice = incomingChoice;
    incoming = nullptr;
    phase = Phase::kSteady;
}

void CabinetStage::glideMicrophone() {
    if (micNow == micTarget) return;
    micNow = glide(micNow, micTarget, 1 - micStep, kMicSnap);
    // Only slots for which uses() holds are redesigned.
    for (BuiltInVoice& v : builtIn)
        if (uses(&v)) v.filter.placeMicrophone(micNow);
}

int CabinetStage::chunkLength(int left) const {
    // If 10 samples remain before the next glide, the chunk is at most 10 samples long. The glide
    // and any phase end thus fall on chunk boundaries.
    int m = std::min({left, kChunk, kMicGlidePeriod - micCount});
    if (phase != Phase::kSteady) m = std::min(m, phaseLeft);
    return m;
}

void CabinetStage::runCabinet(float* io, int m) {
    if (phase == Phase::kSteady) {
        // With no voice in the steady phase, io keeps the amplifier's samples.
        if (!current) return;
        current->process(io, bufOld.data(), m);
        std::copy(bufOld.begin(), bufOld.begin() + m, io);
        return;
    }
    // A missing voice on either side stands as the dry input, so fades to and from off blend with
    // the unprocessed signal.
    if (current)
        current->process(io, bufOld.data(), m);
    else
        std::copy(io, io + m, bufOld.begin());
    if (incoming)
        incoming->process(io, bufNew.data(), m);
    else
        std::copy(io, io + m, bufNew.begin());
    // During warmup only the old voice is heard. The incoming one runs only to fill its state.
    if (phase == Phase::kWarmup) {
        std::copy(bufOld.begin(), bufOld.begin() + m, io);
        return;
    }
    const int done = phaseLength - phaseLeft;
    for (int i = 0; i < m; ++i) {
        // The +1 makes the last sample weigh exactly 1. With phaseLength 4 the weights are 0.146,
        // 0.5, 0.854, 1.
        const double w = 0.5 - 0.5 * std::cos(kPi * (done + i + 1) / phaseLength);
        io[i] = static_cast<float>(bufOld[i] + w * (double(bufNew[i]) - bufOld[i]));
    }
}

void CabinetStage::mixDi(const float* di, float* io, int m, bool passThrough) {
    for (int i = 0; i < m; ++i) {
        const float x = std::isfinite(di[i]) ? std::clamp(di[i], -kDiInputLimit, kDiInputLimit) : 0.0f;
        // The oldest value is read before it is overwritten, giving a delay of kDiDelay samples.
        const double delayed = diLine[diPos];
        diLine[diPos] = x;
        diPos = diPos + 1 == kDiDelay ? 0 : diPos + 1;
        // y[n] = beta (x[n] + y[n-1]) - x[n-1], the difference equation of (beta - z^-1) / (1 -
        // beta z^-1).
        const double y = allpassBeta * (delayed + apOut) - apIn;
        apIn = delayed;
        apOut = y;
        gainNow = glide(gainNow, gainTarget, gainKeep, kGainSnap);
        blendNow = blendNow < blendTarget ? std::min(blendNow + blendStep, blendTarget)
                                          : std::max(blendNow - blendStep, blendTarget);
        // The result is io (1 - blendNow) + blendNow gainNow y. The DI state still advances in
        // pass-through.
        if (!passThrough) io[i] = static_cast<float>(io[i] + blendNow * (gainNow * y - io[i]));
    }
}

void CabinetStage::process(const float* di, float* io, int n) {
    if (!prepared()) return;
    int done = 0;
    while (done < n) {
        // Transitions start only from steady, so a choice made mid-transition waits until the
        // current one ends.
        if (phase == Phase::kSteady && transitionWanted()) startTransition();
        const int m = chunkLength(n - done);
        // Pass-through leaves io exactly as the amplifier gave it.
        const bool passThrough = !current && phase == Phase::kSteady && blendNow == 0 && blendTarget == 0;
        runCabinet(io + done, m);
        mixDi(di + done, io + done, m, passThrough);
        micCount += m;
        if (micCount == kMicGlidePeriod) {
            micCount = 0;
            glideMicrophone();
        }
        // chunkLength caps m at phaseLeft, so the count hits 0 exactly.
        if (phase != Phase::kSteady && (phaseLeft -= m) == 0) advancePhase();
        done += m;
    }
}

}  // namespace tal
