// The audio thread: parameter and editor events, worker hand-over under
// fades, resets, switch-type changes at silence, the input reference, the
// channel plan, output level, meters, load and idle detection.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "amp.h"
#include "fpmode.h"
#include "plugin.h"

namespace {

const double kPi = 3.141592653589793;
constexpr double kSwapFadeSeconds = 0.003;
constexpr double kTopologyFadeOutSeconds = 0.003;
constexpr double kTopologyFadeInSeconds = 0.004;
constexpr int32_t kTopologyMuteAfterSwitch = 30;  // plus the switch sample itself: 31
constexpr double kOutputSmoothingSeconds = 0.02;
constexpr double kIdleSeconds = 2.0;
constexpr double kSilentInput = 1e-6;
constexpr double kSilentOutput = 3e-4;
constexpr double kMeterPeriodSeconds = 0.1;
constexpr double kLoadSmoothing = 0.9;
constexpr double kConvergedChannels = 1e-7;
constexpr double kReferenceFloor = 0.01;    // gain at most 100
constexpr double kReferenceCeiling = 1000;  // louder samples are scaled by 0.001
constexpr double kMinGapSeconds = 0.2;
constexpr int kMeterCount = 5;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t fadeSamples(double seconds, double rate) { return std::max<int32_t>(1, static_cast<int32_t>(std::lround(seconds * rate))); }

double dbToGain(double db) { return std::pow(10.0, db / 20); }

float peakOf(const float* b, uint32_t n) {
    float m = 0;
    for (uint32_t k = 0; k < n; ++k) m = std::max(m, std::fabs(b[k]));
    return m;
}

void readInput(const clap_audio_buffer_t& in, uint32_t n, float* l, float* r) {
    auto channel32 = [&](uint32_t c) -> const float* {
        return in.data32 && c < in.channel_count ? in.data32[c] : nullptr;
    };
    auto channel64 = [&](uint32_t c) -> const double* {
        return in.data64 && c < in.channel_count ? in.data64[c] : nullptr;
    };
    const uint32_t right = in.channel_count > 1 ? 1 : 0;
    float* dst[2] = {l, r};
    const uint32_t src[2] = {0, right};
    for (int k = 0; k < 2; ++k) {
        if (in.data32) {
            const float* s = channel32(src[k]);
            for (uint32_t i = 0; i < n; ++i) dst[k][i] = s ? s[i] : 0.0f;
        } else if (in.data64) {
            const double* s = channel64(src[k]);
            for (uint32_t i = 0; i < n; ++i) dst[k][i] = s ? static_cast<float>(s[i]) : 0.0f;
        } else {
            std::fill(dst[k], dst[k] + n, 0.0f);
        }
    }
}

void writeOutput(clap_audio_buffer_t& out, uint32_t n, const float* l, const float* r, bool stereo) {
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        const float* src = (c == 1 && stereo) ? r : l;
        float* d32 = out.data32 ? out.data32[c] : nullptr;
        double* d64 = out.data64 ? out.data64[c] : nullptr;
        if (d32)
            std::copy(src, src + n, d32);
        else if (d64)
            for (uint32_t i = 0; i < n; ++i) d64[i] = src[i];
    }
}

void zeroPort(clap_audio_buffer_t& out, uint32_t n) {
    for (uint32_t c = 0; c < out.channel_count; ++c) {
        if (out.data32 && out.data32[c])
            std::fill(out.data32[c], out.data32[c] + n, 0.0f);
        else if (out.data64 && out.data64[c])
            std::fill(out.data64[c], out.data64[c] + n, 0.0);
    }
}

void startFade(Plugin* p, int32_t len, int32_t dir) {
    p->audio.fadeLen = len;
    p->audio.fadePos = 0;
    p->audio.fadeDir = dir;
    p->audio.muteHold = 0;
}

void copyParams(Plugin* p) {
    for (int id = 0; id < kParamCount; ++id) p->audio.appliedParams[id] = p->param(id);
}

// The staged models replace the live ones (the old ones go back to the
// main thread).
void swapStaged(Plugin* p) {
    AmpPair* pair = p->models.stagedAmps;
    std::swap(p->models.ampL, pair->amp);
    std::swap(p->models.protoAmp, pair->proto);
    std::swap(p->models.ampR, pair->right);
    p->models.stagedAmps = nullptr;
    pushRetired(p, pair);
    p->models.osFactor = p->models.ampL->os;
    p->audio.inputsIdentical = p->audio.rightIdle = true;
    p->audio.rightResting = false;
    p->audio.silentSamples = 0;
    p->build.busy = false;
    ask_main(p);
    p->shared.paramsDirty = true;
    // The worker built the models at the setting of its start; anything
    // changed since is applied now, so the fade-in plays the amp as set.
    p->applyTo(p->models.ampL, true);
    copyParams(p);
    applyCabinetSettings(p);
}

// A finished worker result is staged or, if the factor it was built for is
// no longer wanted, sent back.
bool stageWorkerResult(Plugin* p) {
    AmpPair* pair = p->models.readyAmps.exchange(nullptr);
    if (!pair) return false;
    if (pair->amp->os != desiredFactor(p)) {
        pushRetired(p, pair);
        p->build.busy = false;
        ask_main(p);
        return false;
    }
    p->models.stagedAmps = pair;
    return true;
}

// Staged models go in where the output has faded out. While idle nothing
// plays: they are swapped at once.
void takeWorkerResult(Plugin* p) {
    if (p->models.stagedAmps || p->audio.topologyFade || !stageWorkerResult(p)) return;
    if (p->shared.idle)
        swapStaged(p);
    else
        startFade(p, fadeSamples(kSwapFadeSeconds, p->sampleRate), -1);
}

// With the audio thread shut out: a fade the host stopped half way has
// nothing left to cover, and the new models start at the current setting.
void installStaged(Plugin* p) {
    if (!p->models.stagedAmps && !stageWorkerResult(p)) return;
    swapStaged(p);
    p->audio.topologyFade = false;
    startFade(p, 0, 0);
}

// Whether the audio jumped since the last block: told by the host's sample
// clock when it has one (a stalled host or an offline render is no jump),
// else by a pause in wall-clock time, which an offline render never counts.
bool audioJumped(Plugin* p, int64_t steadyTime, uint32_t n) {
    const int64_t expected = p->audio.lastSteadyEnd;
    p->audio.lastSteadyEnd = steadyTime >= 0 ? steadyTime + n : -1;
    if (steadyTime >= 0) return expected >= 0 && steadyTime != expected;
    const int64_t last = p->shared.lastProcessEnd.load(std::memory_order_relaxed);
    if (last == 0 || p->shared.offline) return false;
    const double gap = double(nowNs() - last) / 1e9;
    return gap > std::max(3.0 * n / p->sampleRate, kMinGapSeconds);
}

void resetModels(Plugin* p) {
    *p->models.ampL = *p->models.protoAmp;
    p->applyTo(p->models.ampL, true);
    applyCabinetSettings(p);
    resetCabinets(p);  // the stages start settled at the new setting
    p->shared.paramsDirty = false;
    p->audio.topologyFade = false;
    p->audio.fadeLen = p->audio.fadePos = p->audio.fadeDir = p->audio.muteHold = 0;
    copyParams(p);
    p->audio.inputsIdentical = p->audio.rightIdle = true;
    p->audio.rightResting = false;
    p->audio.silentSamples = 0;
    p->shared.idle = false;
    p->audio.outGain = dbToGain(p->param(kOutputLevel));
    p->audio.outGainNow = -1;
    // The reset took the parameter change: a new factor still needs its rebuild.
    if (p->models.osFactor != desiredFactor(p)) ask_main(p);
}

bool switchesDiffer(const Plugin* p) {
    for (int id = 0; id < kParamCount; ++id) {
        if (!isSwitchType(id)) continue;
        if (!sameSelection(id, p->param(id), p->audio.appliedParams[id])) return true;
    }
    return false;
}

void applyParameters(Plugin* p) {
    if (!p->shared.paramsDirty.exchange(false)) return;
    if (!p->audio.topologyFade) {
        if (p->audio.fadeDir == 0 && p->audio.outGainNow >= 0 && !p->shared.idle && switchesDiffer(p)) {
            p->audio.topologyFade = true;
            startFade(p, fadeSamples(kTopologyFadeOutSeconds, p->sampleRate), -1);
        } else {
            copyParams(p);
            p->applyTo(p->models.ampL, false);
            if (!p->audio.rightIdle) p->applyTo(p->models.ampR, false);
        }
    }
    applyCabinetSettings(p);  // the stages glide and crossfade on their own
    p->audio.outGain = dbToGain(p->param(kOutputLevel));
    p->audio.silentSamples = 0;
    if (p->models.osFactor != desiredFactor(p)) ask_main(p);
}

// The automatic input reference: scales the input so that the loudest sample so far reads 1.0.
void applyInputReference(Plugin* p, uint32_t n, bool stereo) {
    if (p->param(kInputReference) >= 0.5) return;
    if (p->shared.peakResetRequest.exchange(false)) p->shared.inputPeak = 0;
    // A loaded state's peak arrives by request: the running peak is read
    // here and written back below, which would overwrite a direct store.
    if (p->shared.peakLoadRequest.exchange(false)) p->shared.inputPeak = p->shared.loadedPeak.load();
    double peak = p->shared.inputPeak;
    float* l = p->audio.bufL.data();
    float* r = p->audio.bufR.data();
    for (uint32_t i = 0; i < n; ++i) {
        double m = std::fabs(double(l[i]));
        if (stereo) m = std::max(m, std::fabs(double(r[i])));
        double g = 0;
        bool capped = false;
        if (std::isfinite(m) && m > peak) {
            if (m > kReferenceCeiling) {
                peak = kReferenceCeiling;
                capped = true;
            } else {
                peak = m;
            }
        }
        g = capped ? 1.0 / kReferenceCeiling : (peak < kReferenceFloor ? 1.0 / kReferenceFloor : 1.0 / peak);
        l[i] = static_cast<float>(l[i] * g);
        if (stereo) r[i] = static_cast<float>(r[i] * g);
    }
    p->shared.inputPeak = peak;
}

void runSlice(Plugin* p, uint32_t start, uint32_t count, bool right) {
    if (count == 0) return;
    p->models.ampL->process(p->audio.bufL.data() + start, static_cast<int>(count));
    if (right) p->models.ampR->process(p->audio.bufR.data() + start, static_cast<int>(count));
}

struct ChannelPlan {
    bool rightRuns = false;   // the right model processes this block
    bool rightRests = false;  // the right output is silence, its model not run
    bool identical = false;   // both input channels are bit-for-bit equal
};

// The channel plan: one model for mono or identical stereo; a right model that starts
// from the left one's exact state when the channels first differ.
ChannelPlan planChannels(Plugin* p, uint32_t n, bool stereo) {
    ChannelPlan plan;
    if (!stereo) {
        p->audio.inputsIdentical = p->audio.rightIdle = true;
        p->audio.rightResting = false;
        return plan;
    }
    const float* l = p->audio.bufL.data();
    const float* r = p->audio.bufR.data();
    plan.identical = std::equal(l, l + n, r, [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; });
    if (plan.identical) {
        plan.rightRuns = !p->audio.inputsIdentical;
        if (plan.rightRuns) p->audio.rightResting = false;
        return plan;
    }
    p->audio.inputsIdentical = false;
    // A silent second input (a mono track on a stereo port) costs nothing
    // once the right model's output has died away; it wakes where the
    // silence has led it.
    const bool rightSilent = peakOf(r, n) < kSilentInput;
    if (rightSilent && !p->audio.rightIdle && (p->audio.rightResting || p->audio.rightOutPeak < kSilentOutput)) {
        p->audio.rightResting = plan.rightRests = true;
        return plan;
    }
    p->audio.rightResting = false;
    plan.rightRuns = true;
    if (p->audio.rightIdle) {
        *p->models.ampR = *p->models.ampL;
        matchRightCabinet(p);
        p->audio.rightIdle = false;
    }
    return plan;
}

// Where in a block the models changed: a switch-type change (which mutes
// and fades in) or a swap of staged models (which fades in).
struct SwitchPoint {
    int64_t at = -1;  // sample, -1 none
    bool swap = false;
};

// Samples left of the running fade-out, within a block of n.
uint32_t fadeOutLeft(const Plugin* p, uint32_t n) {
    const int64_t left = int64_t(p->audio.fadeLen) - p->audio.fadePos;
    return static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(left, n)));
}

// Runs the models; a pending switch-type change or staged models take
// effect at the sample where the fade-out ends.
SwitchPoint runModels(Plugin* p, uint32_t n, bool right) {
    SwitchPoint sp;
    if (!p->audio.topologyFade && !p->models.stagedAmps) {
        runSlice(p, 0, n, right);
        return sp;
    }
    const uint32_t q = fadeOutLeft(p, n);
    runSlice(p, 0, q, right);
    if (q >= n) return sp;
    sp.at = q;
    if (p->models.stagedAmps) {
        sp.swap = true;
        swapStaged(p);
        if (right) {  // the new right model continues from the new left one
            *p->models.ampR = *p->models.ampL;
            matchRightCabinet(p);
            p->audio.rightIdle = false;
        }
    } else {
        p->audio.topologyFade = false;
        copyParams(p);
        p->applyTo(p->models.ampL, false);
        if (!p->audio.rightIdle) p->applyTo(p->models.ampR, false);
    }
    runSlice(p, q, n - q, right);
    return sp;
}

bool channelsAgree(const float* l, const float* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!(std::fabs(double(l[i]) - r[i]) <= kConvergedChannels)) return false;
    return true;
}

// Output gain smoothing and the fade envelope around the switch point.
void applyGainAndFades(Plugin* p, uint32_t n, bool stereo, SwitchPoint sp) {
    const double a = std::exp(-1.0 / (kOutputSmoothingSeconds * p->sampleRate));
    double g = p->audio.outGainNow >= 0 ? p->audio.outGainNow : p->audio.outGain;
    float* l = p->audio.bufL.data();
    float* r = p->audio.bufR.data();
    for (uint32_t j = 0; j < n; ++j) {
        g += (p->audio.outGain - g) * (1 - a);
        double factor;
        if (sp.swap && static_cast<int64_t>(j) == sp.at) startFade(p, fadeSamples(kSwapFadeSeconds, p->sampleRate), +1);
        if (!sp.swap && static_cast<int64_t>(j) == sp.at) {
            startFade(p, fadeSamples(kTopologyFadeInSeconds, p->sampleRate), +1);
            p->audio.muteHold = kTopologyMuteAfterSwitch;
            factor = 0;
        } else if (p->audio.fadeDir == 0) {
            factor = g;
        } else if (p->audio.muteHold > 0) {
            --p->audio.muteHold;
            factor = 0;
        } else {
            double w = 1;
            if (p->audio.fadePos < p->audio.fadeLen) {
                w = 0.5 - 0.5 * std::cos(kPi * p->audio.fadePos / p->audio.fadeLen);
                ++p->audio.fadePos;
            }
            if (p->audio.fadeDir < 0) {
                factor = (1 - w) * g;
            } else {
                factor = w * g;
                if (p->audio.fadePos >= p->audio.fadeLen) p->audio.fadeDir = 0;
            }
        }
        l[j] = static_cast<float>(l[j] * factor);
        if (stereo) r[j] = static_cast<float>(r[j] * factor);
    }
    p->audio.outGainNow = g;
}

void readMeters(const tal::Amp* amp, double m[kMeterCount]) {
    const double lim = amp->parts.opLimit;
    m[0] = amp->peakIn / lim;
    m[1] = amp->peakTone / lim;
    m[2] = amp->peakEq1 / lim;
    m[3] = amp->peakEq2 / lim;
    m[4] = 0.5 * amp->peakOut * amp->peakOut / amp->parts.loadR;
}

void clearPeaks(tal::Amp* amp) { amp->peakIn = amp->peakTone = amp->peakEq1 = amp->peakEq2 = amp->peakOut = 0; }

void publishMeters(Plugin* p, uint32_t n, bool rightRan) {
    p->audio.meterSamples += static_cast<int32_t>(n);
    if (p->audio.meterSamples < p->sampleRate * kMeterPeriodSeconds) return;
    p->audio.meterSamples = 0;
    double m[kMeterCount], mr[kMeterCount];
    readMeters(p->models.ampL, m);
    clearPeaks(p->models.ampL);
    if (rightRan) {
        readMeters(p->models.ampR, mr);
        clearPeaks(p->models.ampR);
        for (int k = 0; k < kMeterCount; ++k) m[k] = std::max(m[k], mr[k]);
    }
    for (int k = 0; k < kMeterCount; ++k) p->shared.meters[k] = m[k];
}

clap_process_status processImpl(Plugin* p, const clap_process_t* proc) {
    apply_events(p, proc->in_events);
    emit_gui(p, proc->out_events);
    if (!p->models.ampL || proc->audio_inputs_count < 1 || proc->audio_outputs_count < 1 || !proc->audio_inputs ||
        !proc->audio_outputs) {
        zeroOut(proc);
        return CLAP_PROCESS_CONTINUE;
    }
    const uint32_t n = proc->frames_count;
    if (n == 0) return CLAP_PROCESS_CONTINUE;
    if (p->audio.bufL.size() < n) {  // the host exceeded the max_frames it promised
        for (auto* buf : {&p->audio.bufL, &p->audio.bufR, &p->cabinet.diL, &p->cabinet.diR})
            buf->assign(static_cast<size_t>(n) + 16, 0.0f);
    }

    if (audioJumped(p, proc->steady_time, n) && !p->shared.idle) p->shared.resetRequest = true;
    takeWorkerResult(p);
    takeImpulseVoice(p);
    if (p->models.stagedAmps && p->shared.resetRequest) swapStaged(p);  // a reset starts the new models at once
    if (p->shared.resetRequest.exchange(false) && p->models.protoAmp) resetModels(p);
    applyParameters(p);

    const auto t0 = std::chrono::steady_clock::now();
    const clap_audio_buffer_t& in = proc->audio_inputs[0];
    clap_audio_buffer_t& out = proc->audio_outputs[0];
    float* l = p->audio.bufL.data();
    float* r = p->audio.bufR.data();
    readInput(in, n, l, r);

    const bool stereo = in.channel_count > 1 && out.channel_count > 1;
    const ChannelPlan plan = planChannels(p, n, stereo);

    const float pIn = std::max(peakOf(l, n), peakOf(r, n));
    if (p->shared.idle && pIn >= kSilentInput) {
        p->shared.idle = false;
        p->audio.silentSamples = 0;
    }
    if (p->shared.idle) {
        zeroPort(out, n);
        return CLAP_PROCESS_CONTINUE;
    }

    applyInputReference(p, n, stereo);
    std::copy(l, l + n, p->cabinet.diL.data());  // the DI: the instrument as the amps get it
    std::copy(r, r + n, p->cabinet.diR.data());

    const SwitchPoint q = runModels(p, n, plan.rightRuns);
    const bool converged = plan.rightRuns && plan.identical && channelsAgree(l, r, n);
    const bool rightOwn = runCabinets(p, n, plan.rightRuns, plan.rightRests, stereo);
    if (plan.rightRuns) p->audio.rightOutPeak = peakOf(r, n);
    if (converged) p->audio.inputsIdentical = p->audio.rightIdle = true;
    if (plan.rightRests)
        std::fill(r, r + n, 0.0f);
    else if (!plan.rightRuns && !rightOwn && stereo)
        std::copy(l, l + n, r);

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    p->shared.cpuLoad = kLoadSmoothing * p->shared.cpuLoad + (1 - kLoadSmoothing) * elapsed / (n / p->sampleRate);

    const float pOut = stereo ? std::max(peakOf(l, n), peakOf(r, n)) : peakOf(l, n);
    applyGainAndFades(p, n, stereo, q);
    writeOutput(out, n, l, r, stereo);
    publishMeters(p, n, plan.rightRuns);

    if (pIn < kSilentInput && pOut < kSilentOutput)
        p->audio.silentSamples = p->build.busy ? 0 : p->audio.silentSamples + n;
    else
        p->audio.silentSamples = 0;
    if (p->audio.silentSamples >= static_cast<int64_t>(kIdleSeconds * p->sampleRate) && !p->shared.idle) {
        p->shared.idle = true;
        p->shared.cpuLoad = 0;
        for (auto& m : p->shared.meters) m = 0.0;
    }
    return CLAP_PROCESS_CONTINUE;
}

// A block that failed (out of memory while compiling a change) must not
// leave the output faded out for good: with nothing left to wait for, the
// fade-in starts, and the parameters are applied again at the next block.
void resumeAfterFailure(Plugin* p) {
    p->shared.paramsDirty = true;
    if (p->models.stagedAmps || p->audio.topologyFade || p->audio.fadeDir >= 0) return;
    startFade(p, fadeSamples(kSwapFadeSeconds, p->sampleRate), +1);
}

}  // namespace

void zeroOut(const clap_process_t* proc) {
    for (uint32_t k = 0; proc->audio_outputs && k < proc->audio_outputs_count; ++k)
        zeroPort(proc->audio_outputs[k], proc->frames_count);
}

clap_process_status processBlock(Plugin* p, const clap_process_t* proc) {
    dk::ScopedFlushDenormals ftz;
    clap_process_status status = CLAP_PROCESS_CONTINUE;
    p->models.inProcess.store(true);
    if (p->models.mainHoldsModels.load()) {
        // The main thread is installing models after a pause: this one
        // block passes the events and is silent.
        apply_events(p, proc->in_events);
        emit_gui(p, proc->out_events);
        zeroOut(proc);
    } else {
        try {
            status = processImpl(p, proc);
        } catch (...) {
            zeroOut(proc);
            resumeAfterFailure(p);
            status = CLAP_PROCESS_CONTINUE;
        }
    }
    p->shared.lastProcessEnd.store(nowNs(), std::memory_order_relaxed);
    p->models.inProcess.store(false, std::memory_order_release);
    return status;
}

bool audioRunning(const Plugin* p) {
    if (!p->shared.active) return false;
    const int64_t last = p->shared.lastProcessEnd.load(std::memory_order_relaxed);
    return last != 0 && nowNs() - last < p->quietNs;
}

void installWhileStopped(Plugin* p) {
    if (!p->shared.active || (p->shared.processing && audioRunning(p))) return;
    p->models.mainHoldsModels.store(true);
    if (!p->models.inProcess.load()) installStaged(p);  // else the audio just came back: it takes them
    p->models.mainHoldsModels.store(false, std::memory_order_release);
}
