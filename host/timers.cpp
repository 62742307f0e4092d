/*
 * Keeps the plug-in's timers in registration order, each with its period and next due time, and
 * calls the plug-in's on_timer for the chosen ids. fireDue picks the timers that are due, moves
 * each one's due time forward and tells the caller how long it may wait. fireAll fires every timer
 * regardless of time.
 */
#include "timers.h"

#include <clap/ext/timer-support.h>

#include <algorithm>
#include <chrono>

namespace host {

namespace {

// A timer asking for less is still not fired more often than this.
constexpr uint32_t kFastestPeriodMs = 5;

}  // namespace

int64_t Timers::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

clap_id Timers::add(uint32_t periodMs, int64_t now) {
    // A request for 1 ms is stored as 5 ms.
    const uint32_t period = std::max(periodMs, kFastestPeriodMs);
    timers_.push_back({next_, period, now + period});
    // Ids count up from 1 and are never reused, so 0 never names a timer and period can return it
    // to mean none.
    return next_++;
}

bool Timers::remove(clap_id id) {
    const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
    if (it == timers_.end()) return false;
    timers_.erase(it);
    return true;
}

std::vector<clap_id> Timers::ids() const {
    std::vector<clap_id> ids;
    for (const Timer& t : timers_) ids.push_back(t.id);
    return ids;
}

bool Timers::contains(clap_id id) const { return period(id) != 0; }

uint32_t Timers::period(clap_id id) const {
    for (const Timer& t : timers_)
        if (t.id == id) return t.periodMs;
    return 0;
}

void Timers::fire(const clap_plugin_t* plugin, const std::vector<clap_id>& ids) {
    const auto* ext = static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    if (!ext || !ext->on_timer) return;
    for (clap_id id : ids)
        if (contains(id)) ext->on_timer(plugin, id);
}

void Timers::fireAll(const clap_plugin_t* plugin) { fire(plugin, ids()); }

int Timers::fireDue(const clap_plugin_t* plugin, int64_t now, int idleMs) {
    std::vector<clap_id> due;
    for (Timer& t : timers_)
        if (now >= t.dueMs) {
            due.push_back(t.id);
            // The next due time counts from now, not from the old due time, so a late loop fires a
            // timer once rather than in a burst to catch up.
            t.dueMs = now + t.periodMs;
        }
    fire(plugin, due);
    int64_t wait = idleMs;
    // The due times have just moved forward, so with idleMs 100 and timers due in 30 and 70 ms
    // this returns 30.
    for (const Timer& t : timers_) wait = std::min(wait, std::max<int64_t>(0, t.dueMs - now));
    return static_cast<int>(wait);
}

}  // namespace host
