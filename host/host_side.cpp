/*
 * Builds the clap_host_t for one instance and implements its callbacks, which reach the owning
 * Host through host_data and record what the plug-in asked for. Extension lookups for params,
 * timer support and latency are answered with static tables shared by every Host, and extension is
 * virtual so a derived class can change that set.
 */
#include "host_side.h"

#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/timer-support.h>

#include <cstring>

#include "product.h"

namespace host {

struct HostCallbacks {
    static Host* of(const clap_host_t* h) { return static_cast<Host*>(h->host_data); }
    // A null id gets no extension without reaching the virtual lookup, whose strcmp needs a
    // non-null id.
    static const void* getExtension(const clap_host_t* h, const char* id) { return id ? of(h)->extension(id) : nullptr; }
    static void requestRestart(const clap_host_t*) {}
    static void requestProcess(const clap_host_t*) {}
    static void requestCallback(const clap_host_t* h) {
        Host* self = of(h);
        self->callbackRequests++;
        self->callbackPending_ = true;
        // The flag is set before the wake so the woken thread finds the request; wake_ is loaded
        // once into a local, so a concurrent reset to null cannot turn into a call through null.
        if (auto wake = self->wake_.load()) wake(self->wakeContext_);
    }
    static void rescan(const clap_host_t* h, clap_param_rescan_flags flags) {
        of(h)->rescans++;
        of(h)->rescanFlags |= flags;
    }
    static void clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
    static void requestFlush(const clap_host_t* h) { of(h)->flushRequests++; }
    static bool registerTimer(const clap_host_t* h, uint32_t periodMs, clap_id* id) {
        if (!id) return false;
        *id = of(h)->timers.add(periodMs, Timers::nowMs());
        return true;
    }
    static bool unregisterTimer(const clap_host_t* h, clap_id id) { return of(h)->timers.remove(id); }
    static void latencyChanged(const clap_host_t* h) { of(h)->latencyChanges++; }
};

namespace {
const clap_host_params_t kHostParams = {HostCallbacks::rescan, HostCallbacks::clear, HostCallbacks::requestFlush};
const clap_host_timer_support_t kHostTimers = {HostCallbacks::registerTimer, HostCallbacks::unregisterTimer};
const clap_host_latency_t kHostLatency = {HostCallbacks::latencyChanged};
}  // namespace

Host::Host() {
    host_.clap_version = CLAP_VERSION;
    // host_data lets every callback above recover this Host through of.
    host_.host_data = this;
    host_.name = "talvor host";
    host_.vendor = kVendor;
    host_.url = "";
    host_.version = kVersion;
    host_.get_extension = HostCallbacks::getExtension;
    host_.request_restart = HostCallbacks::requestRestart;
    host_.request_process = HostCallbacks::requestProcess;
    host_.request_callback = HostCallbacks::requestCallback;
}

const void* Host::extension(const char* id) const {
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kHostParams;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &kHostTimers;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &kHostLatency;
    return nullptr;
}

}  // namespace host
