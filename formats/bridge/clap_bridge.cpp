/*
 * Hosts the linked-in CLAP plug-in and acts as its host. The constructor creates and initialises
 * the factory's first descriptor, collects the parameter ids, configures matching audio ports and
 * starts a thread that calls on_main_thread whenever the instance asks for a callback. Parameter
 * changes from any thread are held per position in Pending and become a param-value event list,
 * either at the start of process() or in activate()/flushInactive(). Values the instance reports
 * back through its output event list land in Report slots. mainMutex_ serialises the main-thread
 * calls, and the serving thread holds it around on_main_thread; audio blocks longer than the
 * activation's maximum are cut into chunks sharing one steady clock.
 */
#include "clap_bridge.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/timer-support.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "clap_compat.h"

extern "C" const clap_plugin_entry_t clap_entry;

namespace talfmt {

namespace {

// A pending request is served at once, a repeated one (a build that failed
// and is retried) no more often than this: the stand-in never spins.
constexpr auto kMainThreadPause = std::chrono::milliseconds(10);

// The entry is initialised once, by the first caller, through the function-local static; if that
// fails, every later call also returns null and no instance is created.
const clap_plugin_factory_t* factory() {
    static const bool ready = clap_entry.init("");
    if (!ready) return nullptr;
    return static_cast<const clap_plugin_factory_t*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// Uses the monotonic clock, so timer due times do not follow wall-clock changes; only differences
// between readings matter.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Output stream adapter: ctx points at an OStream, and each write appends the whole chunk to its
// string and reports every byte as written.
struct OStream {
    std::string* text;
    static int64_t write(const clap_ostream_t* s, const void* data, uint64_t size) {
        static_cast<OStream*>(s->ctx)->text->append(static_cast<const char*>(data), size);
        return static_cast<int64_t>(size);
    }
};

// Input stream adapter over a borrowed string, with at as the read position. A read returns
// min(size, remaining) bytes and 0 at the end; for example, 10 bytes read 4 at a time give 4, 4,
// 2, 0.
struct IStream {
    const std::string& text;
    size_t at = 0;
    static int64_t read(const clap_istream_t* s, void* buffer, uint64_t size) {
        auto* self = static_cast<IStream*>(s->ctx);
        const size_t n = std::min<size_t>(size, self->text.size() - self->at);
        std::memcpy(buffer, self->text.data() + self->at, n);
        self->at += n;
        return static_cast<int64_t>(n);
    }
};

}  // namespace

// The host side the instance sees: its requests for a restart, a process
// call or a rescan have nothing to act on here (the other format's host
// owns those decisions); a callback request wakes the stand-in; timers are
// ticked by the other format's editor idle.
struct HostSide {
    // The constructor puts the Bridge in host_data, so each callback can find its Bridge.
    static Bridge* of(const clap_host_t* h) { return static_cast<Bridge*>(h->host_data); }
    static void noRequest(const clap_host_t*) {}
    static void noRescan(const clap_host_t*, clap_param_rescan_flags) {}
    static void noClear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
    static void latencyChanged(const clap_host_t*) {}
    // Only posts the semaphore; serveMainThread makes the on_main_thread call on its own thread.
    static void requestCallback(const clap_host_t* h) { sem_post(&of(h)->wake_); }
    // Called by the instance inside a call made under mainMutex_.
    static bool registerTimer(const clap_host_t* h, uint32_t periodMs, clap_id* id) {
        // Ids come from nextTimer_, start at 1 and are never reused. The stored period is at least
        // 1 ms, so a rescheduled timer always moves forward; the first due time uses the period as
        // given.
        if (!id) return false;
        Bridge* b = of(h);
        *id = b->nextTimer_++;
        b->timers_.push_back({*id, std::max<uint32_t>(periodMs, 1), nowMs() + periodMs});
        return true;
    }
    // Removes the timer with that id and returns false for an unknown one.
    static bool unregisterTimer(const clap_host_t* h, clap_id id) {
        auto& t = of(h)->timers_;
        const auto it = std::find_if(t.begin(), t.end(), [id](const Bridge::Timer& x) { return x.id == id; });
        if (it == t.end()) return false;
        t.erase(it);
        return true;
    }
    // The tables are static, so the returned pointers stay valid. A null id or any other extension
    // id returns null, which tells the instance that extension is absent.
    static const void* extension(const clap_host_t*, const char* id) {
        static const clap_host_params_t params = {noRescan, noClear, noRequest};
        static const clap_host_latency_t latency = {latencyChanged};
        static const clap_host_timer_support_t timers = {registerTimer, unregisterTimer};
        if (!id) return nullptr;
        if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &params;
        if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &latency;
        if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &timers;
        return nullptr;
    }
};

// The parameter events of the next call (taken from the pending changes)
// and the list the instance reports its editor's changes into.
struct Bridge::Events {
    std::vector<clap_event_param_value_t> queue;
    clap_input_events_t in{};
    clap_output_events_t out{};

    static uint32_t size(const clap_input_events_t* l) {
        return static_cast<uint32_t>(static_cast<Bridge*>(l->ctx)->events_->queue.size());
    }
    static const clap_event_header_t* get(const clap_input_events_t* l, uint32_t index) {
        const auto& q = static_cast<Bridge*>(l->ctx)->events_->queue;
        return index < q.size() ? &q[index].header : nullptr;
    }
    // Anything but a full-sized core param-value event, or an id outside the readable parameters,
    // is ignored, and the push still returns true.
    static bool push(const clap_output_events_t* l, const clap_event_header_t* e) {
        if (!e || e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE ||
            e->size < sizeof(clap_event_param_value_t))
            return true;
        auto* b = static_cast<Bridge*>(l->ctx);
        const auto* ev = reinterpret_cast<const clap_event_param_value_t*>(e);
        const int pos = b->positionOf(ev->param_id);
        if (pos < 0) return true;
        // The value is stored before the serial is bumped, so a reader that sees the serial move
        // reads that value or a newer one.
        b->reports_[pos].value = ev->value;
        b->reports_[pos].serial.fetch_add(1);
        return true;
    }
};

// Any channel count other than 1 becomes 2. If the factory, descriptor, creation or init fails,
// the constructor returns with plugin_ null (valid() is false) and starts no serving thread.
Bridge::Bridge(int channels) : channels_(channels == 1 ? 1 : 2), events_(new Events) {
    sem_init(&wake_, 0, 0);
    host_.clap_version = CLAP_VERSION;
    host_.host_data = this;
    host_.name = "Talvor-III format adapter";
    host_.vendor = "Vexmoor";
    host_.url = "";
    host_.version = "1";
    host_.get_extension = HostSide::extension;
    host_.request_restart = HostSide::noRequest;
    host_.request_process = HostSide::noRequest;
    host_.request_callback = HostSide::requestCallback;

    const clap_plugin_factory_t* f = factory();
    const clap_plugin_descriptor_t* d = f ? f->get_plugin_descriptor(f, 0) : nullptr;
    const clap_plugin_t* p = d ? f->create_plugin(f, &host_, d->id) : nullptr;
    if (!p) return;
    if (!p->init(p)) {
        p->destroy(p);
        return;
    }
    plugin_ = p;
    params_ = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
    state_ = static_cast<const clap_plugin_state_t*>(p->get_extension(p, CLAP_EXT_STATE));
    const uint32_t n = params_ ? params_->count(p) : 0;
    for (uint32_t k = 0; k < n; ++k) {
        clap_param_info_t info{};
        // Parameters whose info cannot be read are left out. Positions count only the readable
        // ones, index k maps to ids_[k], and reports_, pending_ and the queue are sized to match.
        if (params_->get_info(p, k, &info)) ids_.push_back(info.id);
    }
    reports_.reset(new Report[ids_.size()]);
    pending_.reset(new Pending[ids_.size()]);
    // takePending adds at most one event per parameter, so this reservation keeps it from
    // allocating.
    events_->queue.reserve(ids_.size());
    events_->in = {this, Events::size, Events::get};
    events_->out = {this, Events::push};

    const auto* ports = static_cast<const clap_plugin_configurable_audio_ports_t*>(
        p->get_extension(p, talclap::kExtConfigurableAudioPorts));
    if (ports) {
        const uint32_t count = static_cast<uint32_t>(channels_);
        const char* type = channels_ == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
        // One main input and one main output port, with the same channel count and type, so the
        // instance's layout matches the buffers processChunk passes.
        const clap_audio_port_configuration_request_t req[2] = {{true, 0, count, type, nullptr},
                                                                {false, 0, count, type, nullptr}};
        ports->apply_configuration(p, req, 2);
    }
    // Started last, once plugin_ is set, because the thread calls into the instance.
    mainStandIn_ = std::thread([this] { serveMainThread(); });
}

Bridge::~Bridge() {
    // quit_ is set before the post, so the woken thread returns instead of calling on_main_thread.
    // The join comes before deactivation and destruction.
    quit_ = true;
    sem_post(&wake_);
    if (mainStandIn_.joinable()) mainStandIn_.join();
    if (plugin_) {
        deactivate();
        plugin_->destroy(plugin_);
    }
    sem_destroy(&wake_);
}

void Bridge::serveMainThread() {
    for (;;) {
        // sem_wait can return early on a signal; it is retried until a real post arrives.
        while (sem_wait(&wake_) != 0) {
        }
        if (quit_) return;
        {
            std::lock_guard<std::mutex> lock(mainMutex_);
            plugin_->on_main_thread(plugin_);
        }
        // Posts made during the pause are counted and served one per loop, so repeated requests
        // run at least 10 ms apart.
        std::this_thread::sleep_for(kMainThreadPause);
    }
}

uint32_t Bridge::latency() const {
    // Queried on every call, so a changed latency shows on the next one.
    const auto* l = static_cast<const clap_plugin_latency_t*>(plugin_->get_extension(plugin_, CLAP_EXT_LATENCY));
    return l ? l->get(plugin_) : 0;
}

bool Bridge::info(uint32_t index, clap_param_info_t* out) const {
    return index < ids_.size() && params_->get_info(plugin_, index, out);
}

std::string Bridge::text(uint32_t index, double value) const {
    char buf[256] = "";
    // buf starts as an empty C string, so an out-of-range index or a failed conversion yields no
    // text.
    if (index < ids_.size()) params_->value_to_text(plugin_, ids_[index], value, buf, sizeof buf);
    return buf;
}

int Bridge::positionOf(clap_id id) const {
    for (size_t k = 0; k < ids_.size(); ++k)
        if (ids_[k] == id) return static_cast<int>(k);
    return -1;
}

bool Bridge::activate(double rate, uint32_t maxFrames, const double* values) {
    std::lock_guard<std::mutex> lock(mainMutex_);
    // If already active, returns true without applying the values or reactivating.
    if (active_) return true;
    if (values)
        for (uint32_t k = 0; k < paramCount(); ++k) setParam(k, values[k]);
    takePending();
    params_->flush(plugin_, &events_->in, &events_->out);
    maxFrames_ = std::max<uint32_t>(1, maxFrames);
    active_ = plugin_->activate(plugin_, rate, 1, maxFrames_);
    // Processing starts lazily in the next process call, and clock_ restarts at 0 for the new
    // activation.
    processing_ = false;
    clock_ = 0;
    return active_;
}

void Bridge::deactivate() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    if (!active_) return;
    // stop_processing is called only if processing was started, and always before deactivate.
    if (processing_) plugin_->stop_processing(plugin_);
    processing_ = false;
    plugin_->deactivate(plugin_);
    active_ = false;
}

bool Bridge::saveState(std::string* text) {
    if (!state_ || !text) return false;
    std::lock_guard<std::mutex> lock(mainMutex_);
    // Cleared first, so after a failed save the string may hold partial output.
    text->clear();
    OStream o{text};
    const clap_ostream_t s{&o, OStream::write};
    return state_->save(plugin_, &s);
}

bool Bridge::loadState(const std::string& text) {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(mainMutex_);
    IStream i{text};
    const clap_istream_t s{&i, IStream::read};
    return state_->load(plugin_, &s);
}

double Bridge::value(uint32_t index) const {
    double v = 0;
    if (index < ids_.size()) params_->get_value(plugin_, ids_[index], &v);
    return v;
}

void Bridge::tickTimers() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    const auto* ext =
        static_cast<const clap_plugin_timer_support_t*>(plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
    if (!ext) return;
    const int64_t now = nowMs();
    std::vector<clap_id> due;
    // A due timer is rescheduled from now, not from its old due time, so missed ticks are not
    // caught up: a 30 ms timer checked 75 ms late fires once.
    for (Timer& t : timers_)
        if (now >= t.dueMs) {
            due.push_back(t.id);
            t.dueMs = now + t.periodMs;
        }
    // Ids are collected first because a tick may register or unregister timers, which changes
    // timers_.
    for (clap_id id : due) ext->on_timer(plugin_, id);  // a tick may unregister a timer
}

void Bridge::flushInactive() {
    std::lock_guard<std::mutex> lock(mainMutex_);
    // While active, pending changes are left for process() to pass on.
    if (active_) return;
    takePending();
    params_->flush(plugin_, &events_->in, &events_->out);
}

void Bridge::setParam(uint32_t index, double value) {
    if (index >= ids_.size()) return;
    // The value is stored before the flag, so takePending reads this value or a newer one once it
    // sees the flag. Two changes before the next take leave only the last.
    pending_[index].value = value;
    pending_[index].set = true;
}

// The pending changes become events, one per parameter (the storage is
// reserved up front).
void Bridge::takePending() {
    events_->queue.clear();
    for (uint32_t k = 0; k < ids_.size(); ++k) {
        // exchange reads and clears the flag in one step, so a change arriving afterwards waits
        // for the next take instead of being lost.
        if (!pending_[k].set.exchange(false)) continue;
        clap_event_param_value_t ev{};
        // Time 0 makes every event apply at the start of the block.
        ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        ev.param_id = ids_[k];
        // -1 for note, port, channel and key makes the change apply to the whole parameter, not to
        // one note.
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = pending_[k].value;
        events_->queue.push_back(ev);
    }
}

void Bridge::process(const float* const* in, float* const* out, uint32_t frames) {
    if (!active_) {
        for (int c = 0; c < channels_; ++c) std::fill(out[c], out[c] + frames, 0.0f);
        return;
    }
    // If start_processing fails, processing_ stays false and the start is retried on the next
    // block.
    if (!processing_) processing_ = plugin_->start_processing(plugin_);
    takePending();
    const float* inAt[2];
    float* outAt[2];
    for (uint32_t done = 0; done < frames;) {
        // Chunks hold at most maxFrames_ frames: 1000 frames with a maximum of 256 give 256, 256,
        // 256 and 232.
        const uint32_t n = std::min(maxFrames_, frames - done);
        for (int c = 0; c < channels_; ++c) {
            inAt[c] = in[c] + done;
            outAt[c] = out[c] + done;
        }
        // Only the first chunk carries the pending events, so each change is delivered once, at
        // the block's start.
        processChunk(inAt, outAt, n, done == 0);
        done += n;
    }
}

void Bridge::processChunk(const float* const* in, float* const* out, uint32_t frames, bool withEvents) {
    static const clap_input_events_t kNoEvents = {nullptr, [](const clap_input_events_t*) { return 0u; },
                                                  [](const clap_input_events_t*, uint32_t) {
                                                      return static_cast<const clap_event_header_t*>(nullptr);
                                                  }};
    // const_cast only fits the non-const buffer field; the second pointer is null for mono.
    float* inData[2] = {const_cast<float*>(in[0]), channels_ > 1 ? const_cast<float*>(in[1]) : nullptr};
    float* outData[2] = {out[0], channels_ > 1 ? out[1] : nullptr};
    clap_audio_buffer_t inBuf{inData, nullptr, static_cast<uint32_t>(channels_), 0, 0};
    clap_audio_buffer_t outBuf{outData, nullptr, static_cast<uint32_t>(channels_), 0, 0};
    clap_process_t p{};
    // steady_time counts frames since activation and continues across chunks and calls.
    p.steady_time = clock_;
    p.frames_count = frames;
    p.transport = nullptr;
    p.audio_inputs = &inBuf;
    p.audio_outputs = &outBuf;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = withEvents ? &events_->in : &kNoEvents;
    // Reports are accepted in every chunk, including those without input events.
    p.out_events = &events_->out;
    plugin_->process(plugin_, &p);
    clock_ += frames;
}

}  // namespace talfmt
