// The CLAP instance behind the other plug-in formats (LV2 here; VST3 and a
// standalone program can sit on the same class). It creates the instance
// through the plug-in's own clap_entry, linked in, and talks to it only
// through the CLAP ABI, so parameters, state, audio path and editor exist
// once. It plays the CLAP host: a main-thread stand-in thread answers
// request_callback, because most hosts of other formats give the plug-in no
// main-thread callback.
#pragma once
#include <clap/entry.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talfmt {

class Bridge {
public:
    // channels: 1 (mono in and out) or 2 (stereo).
    explicit Bridge(int channels);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    bool valid() const { return plugin_ != nullptr; }
    const clap_plugin_t* plugin() const { return plugin_; }
    int channels() const { return channels_; }
    uint32_t paramCount() const { return static_cast<uint32_t>(ids_.size()); }
    uint32_t latency() const;
    // The CLAP description of the parameter at a position, and the text of a value.
    bool info(uint32_t index, clap_param_info_t* out) const;
    std::string text(uint32_t index, double value) const;

    // --- main-thread side: any thread but the audio thread; serialised here
    // against the stand-in's on_main_thread calls.
    // values: one per parameter position (or null), applied before the
    // models are built, so that they start at the wanted oversampling.
    bool activate(double rate, uint32_t maxFrames, const double* values);
    void deactivate();
    bool active() const { return active_; }
    bool saveState(std::string* text);
    bool loadState(const std::string& text);
    double value(uint32_t index) const;
    // The instance's timers (its editor's ticks among them) that are due.
    void tickTimers();
    // While not active (an editor's own instance): hands the pending
    // parameter changes to the instance and takes its editor's reports.
    void flushInactive();
    // Runs f(plugin) under the main-thread lock (editor calls).
    template <class F>
    auto onMain(F f) {
        std::lock_guard<std::mutex> lock(mainMutex_);
        return f(plugin_);
    }

    // A parameter change from any thread: the next process call passes it
    // on (or flushInactive, while not active).
    void setParam(uint32_t index, double value);

    // --- audio thread
    // frames of each channel; blocks longer than the activation's maximum are split.
    void process(const float* const* in, float* const* out, uint32_t frames);
    // Parameter changes the instance reported (from its editor), by position:
    // a counter that moves on every report, and the value reported.
    struct Report {
        std::atomic<uint32_t> serial{0};
        std::atomic<double> value{0};
    };
    const Report& report(uint32_t index) const { return reports_[index]; }

private:
    struct Events;
    struct Timer {
        clap_id id;
        uint32_t periodMs;
        int64_t dueMs;
    };
    friend struct HostSide;
    void serveMainThread();
    void processChunk(const float* const* in, float* const* out, uint32_t frames, bool withEvents);
    int positionOf(clap_id id) const;

    int channels_;
    clap_host_t host_{};
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    std::vector<clap_id> ids_;
    std::unique_ptr<Report[]> reports_;
    // Changes waiting per parameter: the value, then the flag, stored by
    // setParam; taken into the event list by the thread that processes.
    struct Pending {
        std::atomic<double> value{0};
        std::atomic<bool> set{false};
    };
    std::unique_ptr<Pending[]> pending_;
    void takePending();
    std::unique_ptr<Events> events_;
    std::mutex mainMutex_;
    sem_t wake_{};
    std::atomic<bool> quit_{false};
    std::thread mainStandIn_;
    std::vector<Timer> timers_;  // under mainMutex_
    clap_id nextTimer_ = 1;
    bool active_ = false;
    bool processing_ = false;
    uint32_t maxFrames_ = 0;
    int64_t clock_ = 0;
};

}  // namespace talfmt
