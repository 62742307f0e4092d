// The instance's lifecycle on the main thread: activation (the live models
// for the host rate), deactivation, the main-thread callback that frees
// retired models, installs finished ones while no audio plays and starts a
// rebuild for a new oversampling factor, and the shell's own timer for hosts
// that never answer request_callback.
#include <algorithm>

#include "plugin.h"

namespace {

// Hosts give rates between 8 kHz and 768 kHz; outside that (0, negative,
// NaN, absurd) no circuit can be built and activation is refused.
constexpr double kMinRate = 1000.0;
constexpr double kMaxRate = 768000.0;
constexpr size_t kBufferSlack = 16;
// The audio counts as stopped after this long without a process call, or
// three of the host's longest blocks if that is longer.
constexpr double kQuietSeconds = 0.3;
constexpr int kQuietBlocks = 3;
// Often enough that a new oversampling factor arrives within a fraction of
// a second, rare enough to cost nothing.
constexpr uint32_t kShellTimerMs = 50;

const clap_host_timer_support_t* hostTimers(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return nullptr;
    const auto* t = static_cast<const clap_host_timer_support_t*>(p->host->get_extension(p->host, CLAP_EXT_TIMER_SUPPORT));
    return t && t->register_timer && t->unregister_timer ? t : nullptr;
}

// The audio path starts afresh: no fade, no staged models, buffers for the
// host's longest block.
void resetAudioState(Plugin* p, uint32_t maxFrames) {
    AudioState& a = p->audio;
    a = AudioState();
    a.bufL.assign(static_cast<size_t>(maxFrames) + kBufferSlack, 0.0f);
    a.bufR.assign(static_cast<size_t>(maxFrames) + kBufferSlack, 0.0f);
}

}  // namespace

bool activatePlugin(Plugin* p, double sampleRate, uint32_t maxFrames) {
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return false;
    try {
        joinModelBuild(p);
        p->sampleRate = sampleRate;
        if (!buildLiveModels(p, desiredFactor(p))) return false;
        resetAudioState(p, maxFrames);
        prepareCabinets(p);
    } catch (...) {
        deleteLiveModels(p);
        return false;
    }
    SharedState& s = p->shared;
    s.paramsDirty = true;
    s.idle = false;
    s.resetRequest = true;
    s.lastProcessEnd = 0;
    p->quietNs = static_cast<int64_t>(1e9 * std::max(kQuietSeconds, kQuietBlocks * maxFrames / sampleRate));
    s.active = true;
    buildImpulseVoice(p, true);  // the response for this rate, there from the first block
    startShellTimer(p);
    return true;
}

void deactivatePlugin(Plugin* p) {
    p->shared.active = false;
    p->shared.processing = false;
    stopShellTimer(p);
    joinModelBuild(p);
    releaseCabinetVoices(p);
    deleteLiveModels(p);
}

void onMainThread(Plugin* p) {
    p->shared.mainRequested = false;
    std::lock_guard<std::mutex> lock(p->build.mutex);
    installWhileStopped(p);
    freeRetired(p);
    p->ir.handover.freeRetired();
    if (!p->shared.active) return;
    const int f = desiredFactor(p);
    if (p->models.osFactor != f && !p->build.busy) startModelBuild(p, f);
}

void startShellTimer(Plugin* p) {
    const clap_host_timer_support_t* t = hostTimers(p);
    if (!t || p->shellTimerId != CLAP_INVALID_ID) return;
    clap_id id = CLAP_INVALID_ID;
    if (t->register_timer(p->host, kShellTimerMs, &id)) p->shellTimerId = id;
}

void stopShellTimer(Plugin* p) {
    if (p->shellTimerId == CLAP_INVALID_ID) return;
    if (const clap_host_timer_support_t* t = hostTimers(p)) t->unregister_timer(p->host, p->shellTimerId);
    p->shellTimerId = CLAP_INVALID_ID;
}

void onShellTimer(Plugin* p, clap_id id) {
    if (id == p->shellTimerId && id != CLAP_INVALID_ID && p->shared.mainRequested) onMainThread(p);
}

void rebuildFromMainThread(Plugin* p) {
    if (p->shared.active && p->models.osFactor != desiredFactor(p)) onMainThread(p);
}
