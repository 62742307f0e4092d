/*
 * Creates, initialises and drives one plug-in instance through its CLAP function tables. The
 * constructor caches the params and state extensions and the parameter ids, which the parameter
 * and state calls then use. Calls that change the instance take the recursive main-thread lock,
 * directly or through onMain; recursion lets deactivate call stopProcessing, and the destructor
 * call deactivate, while the lock is held.
 */
#include "instance.h"

#include <clap/ext/latency.h>

#include "clap_compat.h"
#include "process_call.h"
#include "streams.h"

namespace host {

Instance::Instance(const Library& lib, Host& h, const std::string& pluginId) : host_(h) {
    if (!lib.factory()) return;
    const clap_plugin_t* p = lib.factory()->create_plugin(lib.factory(), h.clap(), pluginId.c_str());
    if (!p) return;
    if (!p->init(p)) {
        p->destroy(p);
        return;
    }
    // plugin_ is set only after init succeeds, so valid() is false for a plug-in that failed to
    // create or initialise.
    plugin_ = p;
    params_ = ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    state_ = ext<clap_plugin_state_t>(CLAP_EXT_STATE);
    // Ids are read once here; nothing in this class refreshes ids_ after a rescan.
    for (uint32_t k = 0; params_ && k < params_->count(p); ++k) {
        clap_param_info_t info{};
        if (params_->get_info(p, k, &info)) ids_.push_back(info.id);
    }
}

Instance::~Instance() {
    if (!plugin_) return;
    // deactivate also stops processing, so destroy always follows stop_processing and deactivate.
    deactivate();
    plugin_->destroy(plugin_);
}

bool Instance::configurePorts(uint32_t channels) {
    const auto* ports = ext<clap_plugin_configurable_audio_ports_t>(talclap::kExtConfigurableAudioPorts);
    if (!ports) return false;
    // Any count other than 1 is requested as stereo.
    const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // One request for input port 0 and one for output port 0, with the same channel count and
    // type.
    const clap_audio_port_configuration_request_t req[2] = {{true, 0, channels, type, nullptr},
                                                            {false, 0, channels, type, nullptr}};
    return onMain([&](const clap_plugin_t* p) { return ports->apply_configuration(p, req, 2); });
}

bool Instance::activate(double rate, uint32_t minFrames, uint32_t maxFrames) {
    std::lock_guard<std::recursive_mutex> lock(main_);
    // A repeated activate while active returns true without calling the plug-in again.
    if (active_) return true;
    active_ = plugin_->activate(plugin_, rate, minFrames, maxFrames);
    return active_;
}

void Instance::deactivate() {
    std::lock_guard<std::recursive_mutex> lock(main_);
    if (processing_) stopProcessing();
    if (active_) plugin_->deactivate(plugin_);
    active_ = false;
}

bool Instance::startProcessing() {
    // Not locked: start and stop run on the audio thread, and processing_ is atomic so main-thread
    // readers see its value.
    processing_ = plugin_->start_processing(plugin_);
    return processing_;
}

void Instance::stopProcessing() {
    plugin_->stop_processing(plugin_);
    processing_ = false;
}

void Instance::pumpMainThread() {
    std::lock_guard<std::recursive_mutex> lock(main_);
    // Taking the request clears it, so one pump answers every request made before it.
    if (host_.takeCallbackRequest()) plugin_->on_main_thread(plugin_);
}

void Instance::tickTimers() {
    std::lock_guard<std::recursive_mutex> lock(main_);
    host_.timers.fireAll(plugin_);
}

int Instance::serviceTimers(int idleMs) {
    std::lock_guard<std::recursive_mutex> lock(main_);
    return host_.timers.fireDue(plugin_, Timers::nowMs(), idleMs);
}

bool Instance::setRenderMode(bool offline) {
    const auto* r = ext<clap_plugin_render_t>(talclap::kExtRender);
    if (!r || !r->set) return false;
    return onMain([&](const clap_plugin_t* p) {
        return r->set(p, offline ? talclap::kRenderOffline : talclap::kRenderRealtime);
    });
}

uint32_t Instance::latency() const {
    const auto* l = ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    // 0 when the plug-in has no latency extension or no get entry.
    return l && l->get ? l->get(plugin_) : 0;
}

bool Instance::paramInfo(uint32_t position, clap_param_info_t* out) const {
    // Bounded by the cached id count, which also covers a null params_, since ids_ is then empty.
    return position < ids_.size() && params_->get_info(plugin_, position, out);
}

double Instance::value(clap_id id) const {
    double v = 0;
    if (params_) params_->get_value(plugin_, id, &v);
    return v;
}

std::string Instance::text(clap_id id, double value) const {
    char buf[256] = {};
    if (!params_ || !params_->value_to_text(plugin_, id, value, buf, sizeof buf)) return "";
    return buf;
}

bool Instance::fromText(clap_id id, const std::string& text, double* out) const {
    return params_ && params_->text_to_value(plugin_, id, text.c_str(), out);
}

void Instance::flush(const InputEvents& in, const OutputEvents* out) const {
    if (!params_) return;
    onMain([&](const clap_plugin_t* p) {
        // Shared list whose callback ignores every event, used when the caller gives no output
        // list.
        static const OutputEvents kDrop([](void*, const clap_event_header_t*) {}, nullptr);
        params_->flush(p, in.clap(), (out ? out : &kDrop)->clap());
        // onMain needs a value to return; flush itself returns nothing.
        return 0;
    });
}

void Instance::setByFlush(clap_id id, double value) {
    InputEvents in;
    in.paramValue(id, value);
    flush(in);
}

int64_t Instance::findParam(const std::string& name) const {
    for (uint32_t k = 0; k < ids_.size(); ++k) {
        clap_param_info_t info{};
        if (paramInfo(k, &info) && name == info.name) return info.id;
    }
    return -1;
}

bool Instance::saveState(std::string* out) const {
    if (!state_) return false;
    std::string text;
    StringOutput s(&text);
    // The plug-in writes into a local string, so *out is left untouched when saving fails.
    if (!onMain([&](const clap_plugin_t* p) { return state_->save(p, s.clap()); })) return false;
    *out = std::move(text);
    return true;
}

bool Instance::loadState(const std::string& data) const {
    if (!state_) return false;
    StringInput s(data);
    return onMain([&](const clap_plugin_t* p) { return state_->load(p, s.clap()); });
}

}  // namespace host
