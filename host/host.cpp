/*
 * Loads a CLAP plug-in library with dlopen, creates one plug-in instance from it, and supplies the
 * host-side structures the plug-in calls back into. Library resolves clap_entry and the plug-in
 * factory, Host fills a clap_host_t whose callbacks count requests and keep timers, and Instance
 * creates the plug-in through the factory with that clap_host_t and wraps its lifecycle, parameter
 * and state calls. InputEvents, OutputEvents, OutputStream and InputStream expose C++ containers
 * through CLAP function tables by storing this in ctx. AudioBlock owns channel buffers and
 * assembles a clap_process_t for a single call.
 */
#include "host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace host {

// ---------------------------------------------------------------- library

std::unique_ptr<Library> Library::open(const std::string& path, std::string* error) {
    // Built before the checks so that every early return hands the partly opened library to the
    // destructor, which closes the handle and calls deinit only while entry_ is still set.
    std::unique_ptr<Library> lib(new Library());
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than mid-call;
    // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle_) {
        if (error) *error = "cannot load " + path + ": " + dlerror();
        return nullptr;
    }
    lib->entry_ = static_cast<const clap_plugin_entry_t*>(dlsym(lib->handle_, "clap_entry"));
    // All three are required because init and get_factory are called below without further checks.
    if (!lib->entry_ || !lib->entry_->init || !lib->entry_->get_factory) {
        if (error) *error = path + " is not a CLAP plug-in (no clap_entry)";
        return nullptr;
    }
    if (!lib->entry_->init(path.c_str())) {
        if (error) *error = path + ": entry init failed";
        // Clearing entry_ keeps the destructor from calling deinit for an entry whose init failed;
        // the handle is still closed.
        lib->entry_ = nullptr;
        return nullptr;
    }
    // If no factory comes back, entry_ is still set, so the destructor calls deinit before
    // dlclose.
    lib->factory_ = static_cast<const clap_plugin_factory_t*>(lib->entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!lib->factory_) {
        if (error) *error = path + " has no plug-in factory";
        return nullptr;
    }
    return lib;
}

Library::~Library() {
    // deinit runs before dlclose because the entry's code lives in the library being unloaded.
    if (entry_ && entry_->deinit) entry_->deinit();
    if (handle_) dlclose(handle_);
}

// Gives an empty string when there is no factory, no plug-in, or a null descriptor or id at index
// 0.
std::string Library::firstPluginId() const {
    if (!factory_ || factory_->get_plugin_count(factory_) == 0) return "";
    const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, 0);
    return d && d->id ? d->id : "";
}

// ---------------------------------------------------------------- host side

struct HostCallbacks {
    // Restart and process requests are accepted and ignored.
    static void requestRestart(const clap_host_t*) {}
    static void requestProcess(const clap_host_t*) {}
    // Counts each request and raises a flag; Instance::pumpMainThread clears it as it runs
    // on_main_thread.
    static void requestCallback(const clap_host_t* h) {
        Host::of(h)->callbackRequests++;
        Host::of(h)->callbackPending = true;
    }
    // rescanFlags accumulates by OR: two rescans with flags 1 and 4 leave 5.
    static void rescan(const clap_host_t* h, clap_param_rescan_flags flags) {
        Host::of(h)->rescans++;
        Host::of(h)->rescanFlags |= flags;
    }
    static void clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
    static void requestFlush(const clap_host_t* h) { Host::of(h)->flushRequests++; }
    // Ids come from a counter that only grows, so an id is not reused after unregistering; the
    // period is stored alongside the id.
    static bool registerTimer(const clap_host_t* h, uint32_t period, clap_id* id) {
        if (!id) return false;
        Host* self = Host::of(h);
        *id = self->nextTimer_++;
        self->timers[*id] = period;
        return true;
    }
    // True only when the id was registered, since erase returns the number of entries removed.
    static bool unregisterTimer(const clap_host_t* h, clap_id id) { return Host::of(h)->timers.erase(id) == 1; }
    static void latencyChanged(const clap_host_t* h) { Host::of(h)->latencyChanges++; }
};

namespace {
// Function tables shared by every Host; each callback finds its Host through the clap_host_t
// pointer the plug-in passes back.
const clap_host_params_t kHostParams = {HostCallbacks::rescan, HostCallbacks::clear, HostCallbacks::requestFlush};
const clap_host_timer_support_t kHostTimers = {HostCallbacks::registerTimer, HostCallbacks::unregisterTimer};
const clap_host_latency_t kHostLatency = {HostCallbacks::latencyChanged};
}  // namespace

Host::Host() {
    host_.clap_version = CLAP_VERSION;
    // host_data points back at this object, so the Host must outlive any plug-in created with its
    // clap_host_t.
    host_.host_data = this;
    host_.name = "talvor host";
    host_.vendor = "Vexmoor";
    host_.url = "";
    host_.version = "1.0";
    host_.get_extension = getExtension;
    host_.request_restart = HostCallbacks::requestRestart;
    host_.request_process = HostCallbacks::requestProcess;
    host_.request_callback = HostCallbacks::requestCallback;
}

const void* Host::getExtension(const clap_host_t* h, const char* id) {
    // With offerExtensions off the host offers no extension at all; otherwise the id is matched
    // against the three tables above.
    if (!id || !of(h)->offerExtensions) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kHostParams;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &kHostTimers;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &kHostLatency;
    return nullptr;
}

// ---------------------------------------------------------------- events

InputEvents::InputEvents() {
    // ctx carries this so the non-capturing lambdas can reach events_; a copy would keep pointing
    // at the original object.
    list_.ctx = this;
    list_.size = [](const clap_input_events_t* l) {
        return static_cast<uint32_t>(static_cast<const InputEvents*>(l->ctx)->events_.size());
    };
    list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
        const auto& ev = static_cast<const InputEvents*>(l->ctx)->events_;
        // An out-of-range index gives null instead of reading past the vector.
        return i < ev.size() ? &ev[i].header : nullptr;
    };
}

void InputEvents::paramValue(clap_id id, double value, uint32_t time) {
    // Value-initialised so every field not set below is zero.
    clap_event_param_value_t ev{};
    ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = id;
    // The -1 fields make the value apply to every note, port, channel and key.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = value;
    events_.push_back(ev);
}

void InputEvents::paramValueInSpace(clap_id id, double value, uint16_t space) {
    // Appends through paramValue, then overwrites the space id of that same last event.
    paramValue(id, value);
    events_.back().header.space_id = space;
}

OutputEvents::OutputEvents() {
    list_.ctx = this;
    list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* h) {
        auto* self = static_cast<OutputEvents*>(l->ctx);
        // Every pushed event is recorded with its type and size; the id stays CLAP_INVALID_ID and
        // the value 0 unless the type carries them. The push always succeeds.
        Event e{h->type, h->size, CLAP_INVALID_ID, 0};
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            // The header is the first member of each typed event, so casting by type recovers the
            // full event.
            const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
            e.paramId = v->param_id;
            e.value = v->value;
        } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
            e.paramId = reinterpret_cast<const clap_event_param_gesture_t*>(h)->param_id;
        }
        self->events.push_back(e);
        return true;
    };
}

// ---------------------------------------------------------------- streams

OutputStream::OutputStream(size_t maxPerCall, size_t failAfter) : maxPerCall_(maxPerCall), failAfter_(failAfter) {
    stream_.ctx = this;
    // Stores at most maxPerCall bytes per call and fails once failAfter bytes are held, so a
    // caller sees short writes and errors. With maxPerCall 4 and failAfter 10, three writes of 8
    // bytes store 4, 4, then 2 (10 - 8), and a fourth returns -1.
    stream_.write = [](const clap_ostream_t* s, const void* buf, uint64_t size) -> int64_t {
        auto* self = static_cast<OutputStream*>(s->ctx);
        // Checked first so the subtraction below never underflows.
        if (self->data.size() >= self->failAfter_) return -1;
        const size_t n = std::min<size_t>({static_cast<size_t>(size), self->maxPerCall_,
                                           self->failAfter_ - self->data.size()});
        self->data.append(static_cast<const char*>(buf), n);
        return static_cast<int64_t>(n);
    };
}

InputStream::InputStream(std::string data, size_t maxPerCall, bool failAtEnd)
    : data_(std::move(data)), maxPerCall_(maxPerCall), failAtEnd_(failAtEnd) {
    stream_.ctx = this;
    // Hands out up to maxPerCall bytes from pos_; at the end it returns 0, or -1 when failAtEnd is
    // set. Ten bytes with maxPerCall 4 read as 4, 4, 2, then 0.
    stream_.read = [](const clap_istream_t* s, void* buf, uint64_t size) -> int64_t {
        auto* self = static_cast<InputStream*>(s->ctx);
        if (self->pos_ >= self->data_.size()) return self->failAtEnd_ ? -1 : 0;
        const size_t n = std::min<size_t>({static_cast<size_t>(size), self->maxPerCall_, self->data_.size() - self->pos_});
        std::memcpy(buf, self->data_.data() + self->pos_, n);
        self->pos_ += n;
        return static_cast<int64_t>(n);
    };
}

// ---------------------------------------------------------------- instance

Instance::Instance(const Library& lib, Host& h, const std::string& pluginId) : host_(h) {
    // Without a factory plugin_ stays null; the other members use plugin_ without checking, so
    // they require a created instance.
    if (!lib.factory()) return;
    plugin_ = lib.factory()->create_plugin(lib.factory(), h.clap(), pluginId.c_str());
    // A plug-in that fails init is destroyed at once, leaving plugin_ null.
    if (plugin_ && !plugin_->init(plugin_)) {
        plugin_->destroy(plugin_);
        plugin_ = nullptr;
    }
}

Instance::~Instance() {
    if (!plugin_) return;
    // Unwinds in reverse lifecycle order: stop processing, deactivate, then destroy.
    if (processing_) plugin_->stop_processing(plugin_);
    if (active_) plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
}

bool Instance::activate(double rate, uint32_t minFrames, uint32_t maxFrames) {
    // active_ takes the plug-in's answer, so a refused activation leaves the instance inactive.
    active_ = plugin_->activate(plugin_, rate, minFrames, maxFrames);
    return active_;
}

void Instance::deactivate() {
    // Processing is stopped first because CLAP requires that before deactivate.
    if (processing_) stopProcessing();
    if (active_) plugin_->deactivate(plugin_);
    active_ = false;
}

bool Instance::startProcessing() {
    processing_ = plugin_->start_processing(plugin_);
    return processing_;
}

void Instance::stopProcessing() {
    plugin_->stop_processing(plugin_);
    processing_ = false;
}

void Instance::pumpMainThread() {
    // exchange reads and clears the flag in one step, so a request arriving during on_main_thread
    // is kept for the next pump; nothing runs while answersCallbacks is off.
    if (host_.answersCallbacks && host_.callbackPending.exchange(false)) plugin_->on_main_thread(plugin_);
}

void Instance::tickTimers() {
    const auto* t = ext<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    if (!t || !t->on_timer) return;
    // Iterating the copy means a timer registered during this pass fires only from the next one,
    // and one removed during it still gets this tick.
    const auto timers = host_.timers;  // a tick may register or unregister
    for (const auto& [id, period] : timers) t->on_timer(plugin_, id);
}

namespace {
// "clap.render", from the public CLAP documentation (not in the 1.1 headers).
struct RenderExtension {
    bool (*has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    bool (*set)(const clap_plugin_t* plugin, int32_t mode);
};
constexpr int32_t kRenderRealtime = 0, kRenderOffline = 1;
}  // namespace

bool Instance::setRenderMode(bool offline) {
    const auto* r = ext<RenderExtension>("clap.render");
    // False when the plug-in lacks the extension or its set entry, or refuses the mode.
    return r && r->set && r->set(plugin_, offline ? kRenderOffline : kRenderRealtime);
}

double Instance::value(clap_id id) const {
    // Stays 0 when get_value does not write it.
    double v = 0;
    params()->get_value(plugin_, id, &v);
    return v;
}

std::string Instance::text(clap_id id, double value) const {
    char buf[256] = {};
    // The zeroed buffer keeps the text terminated when the plug-in writes fewer bytes than the
    // buffer holds.
    if (!params()->value_to_text(plugin_, id, value, buf, sizeof buf)) return "";
    return buf;
}

bool Instance::fromText(clap_id id, const std::string& text, double* out) const {
    return params()->text_to_value(plugin_, id, text.c_str(), out);
}

void Instance::setByFlush(clap_id id, double value) {
    InputEvents in;
    in.paramValue(id, value);
    OutputEvents out;
    // Events the plug-in emits during the flush go to a local list and are discarded.
    params()->flush(plugin_, in.clap(), out.clap());
}

int64_t Instance::findParam(const std::string& name) const {
    const clap_plugin_params_t* p = params();
    // Searches by display name in listed order and returns the first match's id; a null params
    // extension gives -1.
    for (uint32_t k = 0; p && k < p->count(plugin_); ++k) {
        clap_param_info_t info{};
        if (p->get_info(plugin_, k, &info) && name == info.name) return info.id;
    }
    return -1;
}

bool Instance::saveState(std::string* out) const {
    OutputStream s;
    // *out is changed only when save succeeds.
    if (!state()->save(plugin_, s.clap())) return false;
    *out = s.data;
    return true;
}

bool Instance::loadState(const std::string& data) const {
    InputStream s(data);
    return state()->load(plugin_, s.clap());
}

// ---------------------------------------------------------------- audio

AudioBlock::AudioBlock(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool doubles)
    : frames_(frames) {
    // Only one sample width is allocated; the other data pointer stays null, which tells the
    // plug-in which width to use.
    if (doubles) {
        in64.assign(inChannels, std::vector<double>(frames, 0.0));
        out64.assign(outChannels, std::vector<double>(frames, 0.0));
        // The pointer arrays are filled only after the channel vectors reach their final size, so
        // the pointers stay valid.
        for (auto& c : in64) inPtr64_.push_back(c.data());
        for (auto& c : out64) outPtr64_.push_back(c.data());
    } else {
        in32.assign(inChannels, std::vector<float>(frames, 0.0f));
        out32.assign(outChannels, std::vector<float>(frames, 0.0f));
        for (auto& c : in32) inPtr32_.push_back(c.data());
        for (auto& c : out32) outPtr32_.push_back(c.data());
    }
    inBuf_.channel_count = inChannels;
    outBuf_.channel_count = outChannels;
    inBuf_.data32 = doubles ? nullptr : inPtr32_.data();
    inBuf_.data64 = doubles ? inPtr64_.data() : nullptr;
    outBuf_.data32 = doubles ? nullptr : outPtr32_.data();
    outBuf_.data64 = doubles ? outPtr64_.data() : nullptr;
}

clap_process_status AudioBlock::process(const clap_plugin_t* plugin, uint32_t frames, const InputEvents* in,
                                        OutputEvents* out, int64_t steadyTime) {
    // Shared empty list used when the caller passes no input events.
    static const InputEvents kNoEvents;
    clap_process_t p{};
    // Clamped to the allocated length: asking for 512 frames of a 256-frame block processes 256.
    p.frames_count = std::min(frames, frames_);
    // An explicit steadyTime wins; with kOwnClock the running sample count is used when
    // sampleClock is set, else -1, which CLAP reads as no steady time.
    p.steady_time = steadyTime != kOwnClock ? steadyTime : sampleClock ? clock_ : -1;
    // The clock advances on every call, even when an explicit steadyTime was passed.
    clock_ += p.frames_count;
    p.transport = nullptr;
    p.audio_inputs = &inBuf_;
    p.audio_outputs = &outBuf_;
    // Always one input and one output port, each with the block's channel count.
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = (in ? in : &kNoEvents)->clap();
    // Without a caller list, output events go to a local one dropped when the call returns.
    OutputEvents local;
    p.out_events = (out ? out : &local)->clap();
    return plugin->process(plugin, &p);
}

}  // namespace host
