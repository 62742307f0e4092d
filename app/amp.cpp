#include "amp.h"

#include <clap/ext/latency.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "host_gui.h"

namespace app {

namespace {

// The plug-in's editor events go to a host that records no automation.
bool dropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }
const clap_output_events_t kDropEvents = {nullptr, dropEvent};
uint32_t noEvents(const clap_input_events_t*) { return 0; }
const clap_event_header_t* noEvent(const clap_input_events_t*, uint32_t) { return nullptr; }
const clap_input_events_t kNoEvents = {nullptr, noEvents, noEvent};

void silence(float* left, float* right, uint32_t frames) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
}

constexpr int kFastestTimerMs = 5;

}  // namespace

std::unique_ptr<Amp> Amp::load(const std::string& pluginPath, std::string* error) {
    std::unique_ptr<Amp> amp(new Amp());
    amp->library_ = host::Library::open(pluginPath, error);
    if (!amp->library_) return nullptr;
    // The plug-in and the libraries it brought stay mapped until the process
    // ends: some of those keep what their initialisers allocated for the
    // life of the process, which an unmapped library would leave unreachable.
    dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    amp->instance_ = std::make_unique<host::Instance>(*amp->library_, amp->host_, amp->library_->firstPluginId());
    if (!amp->instance_->valid() || !amp->instance_->params() || !amp->instance_->state()) {
        *error = "the plug-in in " + pluginPath + " cannot be instantiated";
        return nullptr;
    }
    return amp;
}

// The instance goes before the library that holds its code.
Amp::~Amp() { instance_.reset(); }

bool Amp::activate(double rate, uint32_t maxFrames) {
    maxFrames_ = maxFrames;
    return instance_->activate(rate, 1, maxFrames);
}

void Amp::deactivate() { instance_->deactivate(); }

uint32_t Amp::latency() const {
    const auto* l = instance_->ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
    return l && l->get ? l->get(instance_->plugin()) : 0;
}

void Amp::process(const float* in, float* left, float* right, uint32_t frames) noexcept {
    const clap_plugin_t* plugin = instance_->plugin();
    if (stopRequested_) {
        if (processing_) plugin->stop_processing(plugin);
        processing_ = false;
        stopAnswered_ = true;
        silence(left, right, frames);
        return;
    }
    if (!processing_) processing_ = plugin->start_processing(plugin);
    if (!processing_) {
        silence(left, right, frames);
        return;
    }
    while (frames > 0) {
        const uint32_t n = std::min(frames, maxFrames_);
        const float* ins[2] = {in, in};
        float* outs[2] = {left, right};
        clap_audio_buffer_t inBuf{}, outBuf{};
        inBuf.data32 = const_cast<float**>(ins);
        inBuf.channel_count = 2;
        outBuf.data32 = outs;
        outBuf.channel_count = 2;
        clap_process_t p{};
        p.steady_time = clock_;
        p.frames_count = n;
        p.audio_inputs = &inBuf;
        p.audio_outputs = &outBuf;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = &kNoEvents;
        p.out_events = &kDropEvents;
        if (plugin->process(plugin, &p) == CLAP_PROCESS_ERROR) silence(left, right, n);
        clock_ += n;
        in += n;
        left += n;
        right += n;
        frames -= n;
    }
}

void Amp::stopProcessingWithoutAudio() {
    if (processing_) instance_->plugin()->stop_processing(instance_->plugin());
    processing_ = false;
}

int Amp::serviceMainThread(int idleMs) {
    instance_->pumpMainThread();
    if (host_.timers.empty()) return idleMs;
    uint32_t period = UINT32_MAX;
    for (const auto& t : host_.timers) period = std::min(period, t.second);
    const int periodMs = std::clamp(static_cast<int>(std::min<uint32_t>(period, 1000)), kFastestTimerMs, idleMs);
    const auto now = std::chrono::steady_clock::now();
    const int sinceMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_).count());
    if (sinceMs < periodMs) return periodMs - sinceMs;
    lastTick_ = now;
    host::tickTimers(host_, instance_->plugin());
    return periodMs;
}

const host::PresetIndex& Amp::presets() {
    if (!presets_) presets_ = std::make_unique<host::PresetIndex>(host::indexPresets(*library_));
    return *presets_;
}

bool Amp::loadPreset(size_t index) {
    const host::PresetIndex& all = presets();
    return index < all.presets.size() && host::loadPreset(*instance_, all.presets[index]);
}

}  // namespace app
