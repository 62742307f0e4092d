// The LV2 face of the CLAP instance: two plug-ins (mono and stereo) whose
// control ports are the CLAP parameters, whose latency port reports the
// CLAP latency and whose state is the CLAP state text. Port changes reach
// the instance as CLAP parameter events; everything else is the hosted
// instance's (formats/bridge/).
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hosted.h"
#include "lv2_instance.h"
#include "lv2_ports.h"
#include "port_value.h"

namespace talfmt {

namespace {

// Without the host's block size the instance is prepared for this many
// frames; longer runs are split by the processor.
constexpr uint32_t kDefaultMaxBlock = 4096;

const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (; features && *features; ++features)
        if (!std::strcmp((*features)->URI, uri)) return (*features)->data;
    return nullptr;
}

uint32_t maxBlockFrom(const LV2_Feature* const* features, LV2_URID_Map* map) {
    const auto* options = static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    if (!options || !map) return kDefaultMaxBlock;
    const LV2_URID maxLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* o = options; o->key || o->value; ++o)
        if (o->key == maxLength && o->type == atomInt && o->size == sizeof(int32_t)) {
            const int32_t n = *static_cast<const int32_t*>(o->value);
            if (n > 0) return static_cast<uint32_t>(n);
        }
    return kDefaultMaxBlock;
}

Lv2Instance* newInstance(int channels) {
    try {  // nothing may be thrown to the host: no memory or no thread is no instance
        return new Lv2Instance(channels);
    } catch (...) {
        return nullptr;
    }
}

// A rate the instance cannot run is refused here, where LV2 lets a plug-in
// say no: the instance is activated once to ask it (the settled models it
// builds are kept in the process's model cache for the real activation).
bool runsAt(Lv2Instance& self) {
    const bool runs = self.hosted.processor.activate(self.rate, self.maxBlock);
    self.hosted.processor.deactivate();
    return runs;
}

LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char*, const LV2_Feature* const* features) {
    const int channels = std::strcmp(d->URI, kLv2MonoUri) == 0 ? 1 : 2;
    std::unique_ptr<Lv2Instance> self(newInstance(channels));
    if (!self || !self->hosted.valid()) return nullptr;
    self->rate = rate;
    self->map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
    self->maxBlock = maxBlockFrom(features, self->map);
    if (!runsAt(*self)) return nullptr;
    if (self->map) {
        self->stateKey = self->map->map(self->map->handle, kLv2StateKey);
        self->atomString = self->map->map(self->map->handle, LV2_ATOM__String);
    }
    return self.release();
}

Lv2Instance* of(LV2_Handle h) { return static_cast<Lv2Instance*>(h); }

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    Lv2Instance* self = of(h);
    const PortLayout& l = self->layout;
    if (const int position = l.paramAt(port); position >= 0) self->controls[position] = static_cast<const float*>(data);
    else if (port == l.latency()) self->latencyPort = static_cast<float*>(data);
    else if (port < l.audioOut(0)) self->in[port - l.audioIn(0)] = static_cast<const float*>(data);
    else if (port < l.audioOut(l.channels)) self->out[port - l.audioOut(0)] = static_cast<float*>(data);
}

// The ports' values at activation become the instance's values before its
// models are built, so a run starts at the oversampling it asks for.
void activate(LV2_Handle h) {
    Lv2Instance* self = of(h);
    for (uint32_t k = 0; k < self->layout.params; ++k) {
        const double now = self->hosted.valueAt(k);
        const float port = self->controls[k] ? *self->controls[k] : static_cast<float>(now);
        self->hosted.processor.setParam(k, self->controls[k] ? decimalOf(port) : now);
        self->seen[k] = port;
    }
    self->hosted.processor.activate(self->rate, self->maxBlock);
}

// A port that moved since the last run is a parameter event; one that did
// not leaves the instance alone (its editor may have set it since).
void run(LV2_Handle h, uint32_t frames) {
    Lv2Instance* self = of(h);
    for (uint32_t k = 0; k < self->layout.params; ++k) {
        if (!self->controls[k]) continue;
        const float v = *self->controls[k];
        if (v == self->seen[k]) continue;
        self->seen[k] = v;
        self->hosted.processor.setParam(k, decimalOf(v));
    }
    if (self->latencyPort) *self->latencyPort = static_cast<float>(self->latency);
    for (uint32_t c = 0; c < self->layout.channels; ++c)
        if (!self->in[c] || !self->out[c]) return;
    self->hosted.processor.process(self->in, self->out, frames);
}

void deactivate(LV2_Handle h) { of(h)->hosted.processor.deactivate(); }

void cleanup(LV2_Handle h) { delete of(h); }

LV2_State_Status saveState(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                           const LV2_Feature* const*) {
    Lv2Instance* self = of(h);
    if (!self->map) return LV2_STATE_ERR_NO_FEATURE;
    std::string text;
    try {
        if (!self->hosted.instance.saveState(&text)) return LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    return store(handle, self->stateKey, text.c_str(), text.size() + 1, self->atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A state without our property changes nothing; one of another type is refused.
LV2_State_Status restoreState(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                              const LV2_Feature* const*) {
    Lv2Instance* self = of(h);
    if (!self->map) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* data = retrieve(handle, self->stateKey, &size, &type, &flags);
    if (!data) return LV2_STATE_SUCCESS;
    if (type != self->atomString) return LV2_STATE_ERR_BAD_TYPE;
    const char* text = static_cast<const char*>(data);
    while (size > 0 && text[size - 1] == '\0') --size;
    try {
        if (!self->hosted.instance.loadState(std::string(text, size))) return LV2_STATE_ERR_UNKNOWN;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    // The control ports are the host's record of the parameters, restored
    // with the state: the next run passes every one on, so that where a
    // host saved its state before a run had taken its last port changes,
    // the ports win.
    std::fill(self->seen.begin(), self->seen.end(), std::numeric_limits<float>::quiet_NaN());
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kState = {saveState, restoreState};

const void* extensionData(const char* uri) {
    return uri && !std::strcmp(uri, LV2_STATE__interface) ? &kState : nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kLv2MonoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kLv2StereoUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace

Lv2Instance::Lv2Instance(int channels)
    : hosted(static_cast<uint32_t>(channels)), layout{hosted.paramCount(), hosted.processor.channels()},
      controls(layout.params, nullptr), seen(layout.params, 0.0f), latency(hosted.valid() ? hosted.instance.latency() : 0) {}

}  // namespace talfmt

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &talfmt::kDescriptors[index] : nullptr;
}
