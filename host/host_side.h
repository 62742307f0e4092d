// The host side of one instance: the clap_host_t the plug-in talks to,
// the host extensions it offers (params, latency, timer support) and a
// record of what the plug-in asked for. A request_callback is kept for the
// owner's main loop (Instance::pumpMainThread) or wakes a main-thread
// stand-in thread.
#pragma once
#include <clap/host.h>

#include <atomic>
#include <cstdint>

#include "timers.h"

namespace host {

class Host {
public:
    Host();
    virtual ~Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    const clap_host_t* clap() const { return &host_; }

    std::atomic<int> callbackRequests{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> rescans{0};
    std::atomic<uint32_t> rescanFlags{0};  // every flag of every rescan so far
    std::atomic<int> latencyChanges{0};
    Timers timers;

    // Whether the plug-in asked for on_main_thread since the last call.
    bool takeCallbackRequest() { return callbackPending_.exchange(false); }
    bool callbackRequested() const { return callbackPending_; }
    // Called (from any thread, the audio thread too) on each request; it
    // must neither block nor allocate.
    // Null stops the calls.
    void onCallbackRequest(void (*wake)(void*), void* context) {
        if (!wake) wake_ = nullptr;
        wakeContext_ = context;
        if (wake) wake_ = wake;
    }

protected:
    // The host extensions offered to the plug-in by id; null for none.
    virtual const void* extension(const char* id) const;

private:
    clap_host_t host_{};
    std::atomic<bool> callbackPending_{false};
    std::atomic<void (*)(void*)> wake_{nullptr};
    std::atomic<void*> wakeContext_{nullptr};
    friend struct HostCallbacks;
};

}  // namespace host
