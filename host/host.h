// A small CLAP host: loads a .clap with dlopen, creates instances through
// the factory and offers the host side a plug-in talks to (params, timer
// support and latency extensions, request_callback honoured on the calling
// thread, event lists, memory streams). Used by the tests and the tools.
#pragma once
#include <clap/entry.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

// A loaded .clap; the entry is initialised on open and de-initialised on close.
class Library {
public:
    // Null with a one-line reason in *error when the file is no CLAP module.
    static std::unique_ptr<Library> open(const std::string& path, std::string* error);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const clap_plugin_entry_t* entry() const { return entry_; }
    const clap_plugin_factory_t* factory() const { return factory_; }
    // Id of the first plug-in the factory offers ("" when none).
    std::string firstPluginId() const;

private:
    Library() = default;
    void* handle_ = nullptr;
    const clap_plugin_entry_t* entry_ = nullptr;
    const clap_plugin_factory_t* factory_ = nullptr;
};

// The host side of one instance, with a record of what the plug-in asked for.
class Host {
public:
    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    const clap_host_t* clap() const { return &host_; }

    std::atomic<int> callbackRequests{0};
    std::atomic<bool> callbackPending{false};
    std::atomic<int> flushRequests{0};
    std::atomic<int> rescans{0};
    std::atomic<uint32_t> rescanFlags{0};  // every flag of every rescan so far
    std::atomic<int> latencyChanges{0};
    std::map<clap_id, uint32_t> timers;  // id -> period (ms)
    bool offerExtensions = true;         // false: get_extension answers null
    // false: request_callback is recorded but never answered, as in hosts
    // whose request_callback does nothing.
    bool answersCallbacks = true;

private:
    clap_host_t host_{};
    clap_id nextTimer_ = 1;
    static const void* getExtension(const clap_host_t* h, const char* id);
    static Host* of(const clap_host_t* h) { return static_cast<Host*>(h->host_data); }
    friend struct HostCallbacks;
};

// Host-to-plug-in event list.
class InputEvents {
public:
    InputEvents();
    void paramValue(clap_id id, double value, uint32_t time = 0);
    void paramValueInSpace(clap_id id, double value, uint16_t space);
    void clear() { events_.clear(); }
    const clap_input_events_t* clap() const { return &list_; }

private:
    std::vector<clap_event_param_value_t> events_;
    clap_input_events_t list_{};
};

// Plug-in-to-host event list, keeping a copy of everything pushed.
class OutputEvents {
public:
    struct Event {
        uint16_t type;
        uint32_t size;
        clap_id paramId;
        double value;  // value events only
    };
    OutputEvents();
    const clap_output_events_t* clap() const { return &list_; }
    std::vector<Event> events;

private:
    clap_output_events_t list_{};
};

// In-memory streams; the output can take one byte per call or fail after
// a number of bytes, the input can hand out odd chunks or fail.
class OutputStream {
public:
    explicit OutputStream(size_t maxPerCall = SIZE_MAX, size_t failAfter = SIZE_MAX);
    const clap_ostream_t* clap() const { return &stream_; }
    std::string data;

private:
    size_t maxPerCall_, failAfter_;
    clap_ostream_t stream_{};
};

class InputStream {
public:
    explicit InputStream(std::string data, size_t maxPerCall = SIZE_MAX, bool failAtEnd = false);
    const clap_istream_t* clap() const { return &stream_; }

private:
    std::string data_;
    size_t pos_ = 0, maxPerCall_;
    bool failAtEnd_;
    clap_istream_t stream_{};
};

// One instance: created and initialised on construction, destroyed with it.
class Instance {
public:
    Instance(const Library& lib, Host& h, const std::string& pluginId);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool valid() const { return plugin_ != nullptr; }
    const clap_plugin_t* plugin() const { return plugin_; }
    Host& hostSide() { return host_; }

    template <class T>
    const T* ext(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }
    const clap_plugin_params_t* params() const { return ext<clap_plugin_params_t>(CLAP_EXT_PARAMS); }
    const clap_plugin_state_t* state() const { return ext<clap_plugin_state_t>(CLAP_EXT_STATE); }

    bool activate(double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    // Runs on_main_thread once if the plug-in has a request outstanding, as a
    // host does in one pass of its event loop.
    void pumpMainThread();
    // One tick of every timer the plug-in registered, as the host's event loop does.
    void tickTimers();
    // Tells the plug-in through "clap.render" whether the host renders
    // offline; false when the plug-in does not offer it or refuses.
    bool setRenderMode(bool offline);

    double value(clap_id id) const;
    std::string text(clap_id id, double value) const;
    // Value of a text through the plug-in's own text-to-value.
    bool fromText(clap_id id, const std::string& text, double* out) const;
    // Sets a parameter with a flush (as a host does while not processing).
    void setByFlush(clap_id id, double value);
    // clap.params id of a parameter by name (-1 when unknown).
    int64_t findParam(const std::string& name) const;

    bool saveState(std::string* out) const;
    bool loadState(const std::string& data) const;

private:
    Host& host_;
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
};

// Audio buffers for one process call: one input and one output port with the
// given channel counts, 32- or 64-bit.
class AudioBlock {
public:
    AudioBlock(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool doubles = false);
    std::vector<std::vector<float>> in32, out32;
    std::vector<std::vector<double>> in64, out64;
    // steadyTime of a call that gives none: the block's own sample clock,
    // counting the frames of every call, as hosts do.
    static constexpr int64_t kOwnClock = INT64_MIN;
    // Fills a clap_process for `frames` (<= the block's size) and calls process.
    clap_process_status process(const clap_plugin_t* plugin, uint32_t frames, const InputEvents* in = nullptr,
                                OutputEvents* out = nullptr, int64_t steadyTime = kOwnClock);
    uint32_t frames() const { return frames_; }
    bool sampleClock = true;  // false: calls without a steadyTime give -1 (no clock)

private:
    uint32_t frames_;
    int64_t clock_ = 0;
    std::vector<float*> inPtr32_, outPtr32_;
    std::vector<double*> inPtr64_, outPtr64_;
    clap_audio_buffer_t inBuf_{}, outBuf_{};
};

}  // namespace host
