// One instance of the plug-in, created through the library's factory and
// initialised on construction, destroyed with this object: its lifecycle,
// the main thread's calls (parameters, state, on_main_thread, timers) and
// the extensions a host reads. Calls that change the instance hold its
// main-thread lock, so that a stand-in thread serving on_main_thread (see
// MainThreadStandIn) never overlaps them; reads of parameter values, texts
// and infos do not, so any thread may make them.
#pragma once
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "events.h"
#include "host_side.h"
#include "library.h"

namespace host {

class Instance {
public:
    Instance(const Library& lib, Host& h, const std::string& pluginId);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return plugin_ != nullptr; }
    const clap_plugin_t* plugin() const { return plugin_; }
    Host& hostSide() const { return host_; }

    template <class T>
    const T* ext(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }
    const clap_plugin_params_t* params() const { return params_; }
    const clap_plugin_state_t* state() const { return state_; }

    // Runs f(plugin) holding the main-thread lock.
    template <class F>
    auto onMain(F f) const {
        std::lock_guard<std::recursive_mutex> lock(main_);
        return f(plugin_);
    }

    // --- lifecycle (main thread; start and stop processing on the audio thread)
    // One input and one output port of `channels` (1 or 2), through the
    // configurable-audio-ports extension; false when the plug-in refuses.
    bool configurePorts(uint32_t channels);
    bool activate(double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool active() const { return active_; }
    bool startProcessing();
    void stopProcessing();
    bool processing() const { return processing_; }

    // --- main-thread services
    // Runs on_main_thread once if the plug-in has a request outstanding, as a
    // host does in one pass of its event loop.
    void pumpMainThread();
    // One tick of every timer the plug-in registered.
    void tickTimers();
    // The timers that are due; the milliseconds until the next (at most idleMs).
    int serviceTimers(int idleMs);
    // Tells the plug-in through "clap.render" whether the host renders
    // offline; false when the plug-in does not offer it or refuses.
    bool setRenderMode(bool offline);
    uint32_t latency() const;

    // --- parameters
    // Ids by position, as the plug-in lists them.
    const std::vector<clap_id>& paramIds() const { return ids_; }
    bool paramInfo(uint32_t position, clap_param_info_t* out) const;
    double value(clap_id id) const;
    std::string text(clap_id id, double value) const;
    // Value of a text through the plug-in's own text-to-value.
    bool fromText(clap_id id, const std::string& text, double* out) const;
    // Hands events to the plug-in outside process (as a host does while not processing).
    void flush(const InputEvents& in, const OutputEvents* out = nullptr) const;
    // Sets a parameter with a flush.
    void setByFlush(clap_id id, double value);
    // clap.params id of a parameter by name (-1 when unknown).
    int64_t findParam(const std::string& name) const;

    // --- state
    bool saveState(std::string* out) const;
    bool loadState(const std::string& data) const;

private:
    Host& host_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    std::vector<clap_id> ids_;
    mutable std::recursive_mutex main_;
    bool active_ = false;
    std::atomic<bool> processing_{false};
};

}  // namespace host
