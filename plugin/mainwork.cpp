// Main-thread work for hosts that never answer request_callback: the
// instance's own timer polls for a pending request, and changes made on the
// main thread start their rebuild at once.
#include "plugin.h"

namespace {

// Often enough that a new oversampling factor arrives within a fraction of
// a second, rare enough to cost nothing.
constexpr uint32_t kShellTimerMs = 50;

const clap_host_timer_support_t* hostTimers(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return nullptr;
    const auto* t = static_cast<const clap_host_timer_support_t*>(p->host->get_extension(p->host, CLAP_EXT_TIMER_SUPPORT));
    return t && t->register_timer && t->unregister_timer ? t : nullptr;
}

}  // namespace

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
    if (id == p->shellTimerId && id != CLAP_INVALID_ID && p->mainRequested) onMainThread(p);
}

void rebuildFromMainThread(Plugin* p) {
    if (p->active && p->osFactor != desiredFactor(p)) onMainThread(p);
}
