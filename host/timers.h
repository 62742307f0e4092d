// The timers a plug-in registers through the host's timer-support
// extension, and their firing: every one at once (a test's or a tool's
// tick) or those that are due (a program's event loop). Main thread only
// (a main-thread stand-in thread holds the instance's main-thread lock).
#pragma once
#include <clap/plugin.h>

#include <cstdint>
#include <vector>

namespace host {

class Timers {
public:
    clap_id add(uint32_t periodMs, int64_t nowMs);
    bool remove(clap_id id);
    bool contains(clap_id id) const;
    size_t size() const { return timers_.size(); }
    // Ids in the order registered.
    std::vector<clap_id> ids() const;
    bool empty() const { return timers_.empty(); }
    // Period of a timer in ms, 0 when there is none of that id.
    uint32_t period(clap_id id) const;

    // Each timer once, in the order registered; a timer that an earlier
    // callback of the same pass unregisters stays quiet, and ids registered
    // during the pass wait for the next one.
    void fireAll(const clap_plugin_t* plugin);
    // The timers whose time has come; returns the milliseconds until the
    // next one is due (at most `idleMs`, `idleMs` without timers).
    int fireDue(const clap_plugin_t* plugin, int64_t nowMs, int idleMs);

    static int64_t nowMs();

private:
    struct Timer {
        clap_id id;
        uint32_t periodMs;
        int64_t dueMs;
    };
    void fire(const clap_plugin_t* plugin, const std::vector<clap_id>& ids);
    std::vector<Timer> timers_;
    clap_id next_ = 1;
};

}  // namespace host
