// The library's face to a CLAP host: entry, factory, descriptor, instance
// callbacks and the extension tables. Each callback unpacks the C call and
// hands over to the C++ of plugin/ that is tested on its own.
#include <algorithm>
#include <cstring>
#include <thread>

#include "editor_shell.h"
#include "impulse_ext.h"
#include "impulse_state.h"
#include "product.h"
#include "plugin.h"
#include "preset_clap.h"
#include "state.h"

namespace {

// Reported to the host by g_latency as a fixed count of samples; that callback ignores the
// instance, so the figure is the same in every state.
constexpr uint32_t kLatencySamples = 31;

// CLAP reads the feature list up to its first null entry, so the trailing nullptr must stay last.
const char* FEATURES[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                CLAP_PLUGIN_FEATURE_STEREO, nullptr};

// Fields follow clap_plugin_descriptor_t: CLAP version, id, name, vendor, three empty link fields,
// version, description and features. create matches incoming ids against DESC.id, and fac_desc
// hands this out for index 0.
const clap_plugin_descriptor_t DESC = {
    talclap::kVersion,
    kPluginId,
    kProductName,
    kVendor,
    "",
    "",
    "",
    kVersion,
    "Solid-state bass amp after the 1984 service manual (Talvor-112III/115III): input stage, active "
    "treble/middle/bass, two fully parametric EQs with preset level, 100 W power amp; no speaker, "
    "crossover or DI output",
    FEATURES,
};

// ---------------------------------------------------------------- params

uint32_t par_count(const clap_plugin_t*) { return kParamCount; }

// The index doubles as the parameter id. Enumerated parameters are flagged stepped, automatable
// and enum; all others are only automatable. The memset leaves every field not set here at zero,
// and snprintf cuts an overlong name or module to the buffer while keeping it terminated.
bool par_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    if (index >= static_cast<uint32_t>(kParamCount) || !info) return false;
    const ParamDef& d = PD[index];
    std::memset(info, 0, sizeof *info);
    info->id = index;
    const uint32_t automatable = CLAP_PARAM_IS_AUTOMATABLE;
    const uint32_t stepped = CLAP_PARAM_IS_STEPPED;
    info->flags = isEnumerated(static_cast<int>(index)) ? stepped | automatable | talclap::kParamIsEnum : automatable;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof info->name, "%s", d.name);
    std::snprintf(info->module, sizeof info->module, "%s", kParamModule);
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

// Reads the instance's current value, so it reflects events already applied by par_flush or
// process and values put in by loadState.
bool par_value(const clap_plugin_t* plugin, clap_id id, double* out) {
    if (id >= static_cast<clap_id>(kParamCount) || !out) return false;
    *out = self(plugin)->param(static_cast<int>(id));
    return true;
}

// Formats the given value rather than the current one, so the host can ask for text of any value.
bool par_v2t(const clap_plugin_t*, clap_id id, double value, char* buf, uint32_t size) {
    if (id >= static_cast<clap_id>(kParamCount) || !buf) return false;
    paramText(static_cast<int>(id), value, buf, size);
    return true;
}

// True for every id in range with non-null text and output; what an unparsable text turns into is
// left to paramFromText.
bool par_t2v(const clap_plugin_t*, clap_id id, const char* text, double* out) {
    if (id >= static_cast<clap_id>(kParamCount) || !text || !out) return false;
    *out = paramFromText(static_cast<int>(id), text);
    return true;
}

// Events are applied before GUI changes are emitted, so the output carries values that include
// this flush. Only an active instance whose osFactor differs from desiredFactor is rebuilt:
// directly when called on the thread that created the instance while not processing, otherwise
// through ask_main so the rebuild happens on the main thread later.
void par_flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out) {
    Plugin* p = self(plugin);
    apply_events(p, in);
    emit_gui(p, out);
    if (!p->shared.active || p->models.osFactor == desiredFactor(p)) return;
    // On the main thread, nothing waits for the host's callback.
    if (std::this_thread::get_id() == p->mainThread && !p->shared.processing)
        rebuildFromMainThread(p);
    else
        ask_main(p);
}

// The order must match clap_plugin_params_t: count, get_info, get_value, value_to_text,
// text_to_value, flush.
const clap_plugin_params_t EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};

// ---------------------------------------------------------------- state

// Values changed behind the host's back: it reads them again.
void announceNewValues(const Plugin* p) {
    // A host without get_extension or without a params extension with rescan is simply not told.
    if (!p->host || !p->host->get_extension) return;
    const auto* params = static_cast<const clap_host_params_t*>(p->host->get_extension(p->host, CLAP_EXT_PARAMS));
    if (params && params->rescan) params->rescan(p->host, CLAP_PARAM_RESCAN_VALUES);
}

// The text is the settings lines, followed by the response's own state only when an impulse is
// loaded. The loop copes with partial writes; a write of zero or less fails the save. Clamping n
// to what remains keeps done from passing the text's size even if the stream reports more than it
// was given.
bool saveState(Plugin* p, const clap_ostream_t* stream) {
    StateValues v;
    for (int id = 0; id < kParamCount; ++id) v.params[id] = p->param(id);
    v.inputPeak = p->shared.inputPeak;
    std::string text = encodeState(v);
    if (p->ir.impulse) text += tal::encodeImpulseState(*p->ir.impulse);
    size_t done = 0;
    while (done < text.size()) {
        const int64_t n = stream->write(stream, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n) < text.size() - done ? static_cast<size_t>(n) : text.size() - done;
    }
    return true;
}

// 65536 bytes are kept for the settings lines on top of the largest response state.
static_assert(kStateMaxBytes >= 65536 + tal::kImpulseStateMaxBytes, "a state holds its settings and a response");

// The whole stream, up to the largest state; false when it breaks before
// its first byte or runs past that.
bool readStream(const clap_istream_t* stream, std::string* text) {
    // The text grows one chunk at a time and is cut back to the bytes actually read. Example: two
    // full reads of 16384 then a 0 leave 32768 bytes and true. A negative read after some bytes
    // also ends with true and keeps those bytes; only a failure on the very first read returns
    // false.
    constexpr size_t kChunk = 16384;
    for (;;) {
        const size_t at = text->size();
        text->resize(at + kChunk);
        const int64_t n = stream->read(stream, text->data() + at, kChunk);
        text->resize(at + (n > 0 ? std::min<size_t>(static_cast<size_t>(n), kChunk) : 0));
        if (n < 0 && text->empty()) return false;  // a broken stream: nothing to go on
        if (n <= 0) return true;
        if (text->size() > kStateMaxBytes) return false;
    }
}

// A state's response: none in the state is none in the session; a damaged
// one is refused (and said so) while the settings load.
void loadImpulseOfState(Plugin* p, const std::string& text) {
    // Refused only records the message: neither clearImpulse nor setImpulse runs, so the response
    // in use is left as it is.
    auto ir = std::make_shared<tal::Impulse>();
    std::string message;
    switch (tal::decodeImpulseState(text, ir.get(), &message)) {
    case tal::ImpulseState::Absent: clearImpulse(p); break;
    case tal::ImpulseState::Loaded: setImpulse(p, std::move(ir), ""); break;
    case tal::ImpulseState::Refused: p->ir.problem = message; break;
    }
}

// Nothing is changed before decodeState accepts the text, so a broken or foreign stream leaves the
// instance as it was. The peak goes both to loadedPeak, with a request flag for the audio thread,
// and straight to inputPeak for the editor.
bool loadState(Plugin* p, const clap_istream_t* stream) {
    std::string text;
    if (!readStream(stream, &text)) return false;
    StateValues v;
    if (!decodeState(text, &v)) return false;  // no setting in it: the player's sound stays
    p->shared.loadedPeak = v.inputPeak;
    p->shared.peakLoadRequest = true;
    p->shared.inputPeak = v.inputPeak;  // what the editor shows until the audio thread takes it
    bool changed = false;
    // exchange returns the old value, so changed becomes true as soon as any parameter differs
    // from what the state brings.
    for (int id = 0; id < kParamCount; ++id) changed |= p->shared.params[id].exchange(v.params[id]) != v.params[id];
    // The whole text goes on to the impulse reader, since the response's state follows the
    // settings lines in what saveState wrote.
    p->shared.paramsDirty = true;
    loadImpulseOfState(p, text);
    rebuildFromMainThread(p);
    // The host is asked to re-read values only when at least one actually moved.
    if (changed) announceNewValues(p);
    return true;
}

// Nothing may be thrown across the C boundary: an allocation failure is a
// failed save or load.
bool st_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    // A null stream or write function fails before the instance is touched.
    if (!stream || !stream->write) return false;
    try {
        return saveState(self(plugin), stream);
    } catch (...) {
        return false;
    }
}

bool st_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    if (!stream || !stream->read) return false;
    try {
        return loadState(self(plugin), stream);
    } catch (...) {
        return false;
    }
}

const clap_plugin_state_t EXT_STATE = {st_save, st_load};

// ---------------------------------------------------------------- impulse response

// Copies text into a caller's buffer of `size` bytes, always terminated.
void copyOut(const std::string& text, char* buf, uint32_t size) {
    // A null buffer or a size of zero writes nothing. Example: "abcdef" into 4 bytes becomes "abc"
    // plus the terminator.
    if (!buf || size == 0) return;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

// The message buffer is filled only on failure; an exception from loading is reported as a memory
// shortage.
bool ir_load(const clap_plugin_t* plugin, const char* path, char* message, uint32_t size) {
    if (!path) return false;
    std::string why;
    try {
        if (loadImpulse(self(plugin), path, &why)) return true;
    } catch (...) {
        why = "not enough memory for the impulse response";
    }
    copyOut(why, message, size);
    return false;
}

bool ir_describe(const clap_plugin_t* plugin, char* text, uint32_t size) {
    const std::string d = impulseDescription(self(plugin));
    copyOut(d, text, size);
    // The buffer is written even when the description is empty; the result then is false.
    return !d.empty();
}

bool ir_path(const clap_plugin_t* plugin, char* path, uint32_t size) {
    const std::string p = impulsePath(self(plugin));
    copyOut(p, path, size);
    return !p.empty();
}

void ir_clear(const clap_plugin_t* plugin) { clearImpulse(self(plugin)); }

const talvor_impulse_t EXT_IMPULSE = {ir_load, ir_describe, ir_path, ir_clear};

// ---------------------------------------------------------------- audio ports

uint32_t ap_count(const clap_plugin_t*, bool) { return 1; }

// One port each way, always index 0. The channel count comes from the counts cap_apply stores; 1
// is reported as mono, anything else as stereo, and no in-place pair is offered.
bool ap_get(const clap_plugin_t* plugin, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
    if (index != 0 || !info) return false;
    Plugin* p = self(plugin);
    std::memset(info, 0, sizeof *info);
    const uint32_t channels = static_cast<uint32_t>(isInput ? p->shared.inChannels.load() : p->shared.outChannels.load());
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = channels;
    info->port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

const clap_plugin_audio_ports_t EXT_PORTS = {ap_count, ap_get};

// Only port 0 with 1 or 2 channels passes. A null port type is accepted; a given one must name
// mono for 1 channel and stereo for 2.
bool portRequestOk(const clap_audio_port_configuration_request_t& r) {
    if (r.port_index != 0 || (r.channel_count != 1 && r.channel_count != 2)) return false;
    if (!r.port_type) return true;
    return std::strcmp(r.port_type, r.channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO) == 0;
}

// Zero requests pass even with a null array.
bool cap_can(const clap_plugin_t*, const clap_audio_port_configuration_request_t* requests, uint32_t count) {
    if (count > 0 && !requests) return false;
    for (uint32_t k = 0; k < count; ++k)
        if (!portRequestOk(requests[k])) return false;
    return true;
}

// Every request is checked before any is stored, so one bad request leaves both channel counts
// unchanged.
bool cap_apply(const clap_plugin_t* plugin, const clap_audio_port_configuration_request_t* requests,
               uint32_t count) {
    if (count == 0) return true;
    if (!cap_can(plugin, requests, count)) return false;
    Plugin* p = self(plugin);
    for (uint32_t k = 0; k < count; ++k)
        (requests[k].is_input ? p->shared.inChannels : p->shared.outChannels).exchange(static_cast<int32_t>(requests[k].channel_count));
    return true;
}

const clap_plugin_configurable_audio_ports_t EXT_CAP = {cap_can, cap_apply};

// ---------------------------------------------------------------- latency

uint32_t g_latency(const clap_plugin_t*) { return kLatencySamples; }

const clap_plugin_latency_t EXT_LATENCY = {g_latency};

// ---------------------------------------------------------------- render

bool rn_hard_realtime(const clap_plugin_t*) { return false; }

// Any mode other than realtime or offline is refused and leaves the offline flag as it was.
bool rn_set(const clap_plugin_t* plugin, int32_t mode) {
    if (mode != talclap::kRenderRealtime && mode != talclap::kRenderOffline) return false;
    self(plugin)->shared.offline = mode == talclap::kRenderOffline;
    return true;
}

const clap_plugin_render_t EXT_RENDER = {rn_hard_realtime, rn_set};

// ---------------------------------------------------------------- instance

bool pl_init(const clap_plugin_t*) { return true; }

// The editor and the instance timer are shut down before the record they use is deleted.
void pl_destroy(const clap_plugin_t* plugin) {
    closeEditor(self(plugin));
    stopShellTimer(self(plugin));
    delete self(plugin);
}

bool pl_activate(const clap_plugin_t* plugin, double sampleRate, uint32_t, uint32_t maxFrames) {
    return activatePlugin(self(plugin), sampleRate, maxFrames);
}

void pl_deactivate(const clap_plugin_t* plugin) { deactivatePlugin(self(plugin)); }

bool pl_start(const clap_plugin_t* plugin) {
    // Each start raises the same reset request as pl_reset.
    self(plugin)->shared.resetRequest = true;
    self(plugin)->shared.processing = true;
    return true;
}

void pl_stop(const clap_plugin_t* plugin) { self(plugin)->shared.processing = false; }

void pl_reset(const clap_plugin_t* plugin) { self(plugin)->shared.resetRequest = true; }

clap_process_status pl_process(const clap_plugin_t* plugin, const clap_process_t* process) {
    if (!process) return CLAP_PROCESS_CONTINUE;
    return processBlock(self(plugin), process);
}

// The configurable-ports and preset-load ids are answered under both their final and draft names
// with the same table.
const void* pl_ext(const clap_plugin_t*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &EXT_GUI;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &EXT_TIMER;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, talclap::kExtConfigurableAudioPorts) ||
        !std::strcmp(id, talclap::kExtConfigurableAudioPortsDraft))
        return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &EXT_STATE;
    if (!std::strcmp(id, TALVOR_EXT_SNAPSHOT)) return &EXT_SNAPSHOT;
    if (!std::strcmp(id, TALVOR_EXT_IMPULSE)) return &EXT_IMPULSE;
    if (!std::strcmp(id, talclap::kExtRender)) return &EXT_RENDER;
    if (!std::strcmp(id, talclap::kExtPresetLoad) || !std::strcmp(id, talclap::kExtPresetLoadDraft))
        return presetLoadExtension();
    return nullptr;
}

void pl_main(const clap_plugin_t* plugin) { onMainThread(self(plugin)); }

// ---------------------------------------------------------------- factory

uint32_t fac_count(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* fac_desc(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &DESC : nullptr;
}

// An unknown or null id gets no instance. The creating thread is stored as mainThread, which
// par_flush compares against to choose between an immediate rebuild and ask_main.
const clap_plugin_t* create(const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) {
    if (!pluginId || std::strcmp(pluginId, DESC.id) != 0) return nullptr;
    Plugin* p = nullptr;
    try {  // the record's constructor allocates too: nothing may be thrown to the host
        p = new Plugin();
    } catch (...) {
        return nullptr;
    }
    p->host = host;
    p->mainThread = std::this_thread::get_id();
    p->clapPlugin.desc = &DESC;
    // plugin_data points back at the record; self(plugin) in the callbacks depends on it.
    p->clapPlugin.plugin_data = p;
    p->clapPlugin.init = pl_init;
    p->clapPlugin.destroy = pl_destroy;
    p->clapPlugin.activate = pl_activate;
    p->clapPlugin.deactivate = pl_deactivate;
    p->clapPlugin.start_processing = pl_start;
    p->clapPlugin.stop_processing = pl_stop;
    p->clapPlugin.reset = pl_reset;
    p->clapPlugin.process = pl_process;
    p->clapPlugin.get_extension = pl_ext;
    p->clapPlugin.on_main_thread = pl_main;
    return &p->clapPlugin;
}

const clap_plugin_factory_t FACTORY = {fac_count, fac_desc, create};

// ---------------------------------------------------------------- entry

bool entry_init(const char*) { return true; }
void entry_deinit() {}
// Besides the plugin factory, the preset-discovery factory is served under its final and draft
// ids; any other id gets null.
const void* entry_factory(const char* factoryId) {
    if (!factoryId) return nullptr;
    if (!std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID)) return &FACTORY;
    if (!std::strcmp(factoryId, talclap::kPresetDiscoveryFactory) ||
        !std::strcmp(factoryId, talclap::kPresetDiscoveryFactoryDraft))
        return presetDiscoveryFactory();
    return nullptr;
}

}  // namespace

// The exported symbol a CLAP host looks up when it opens the library.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {talclap::kVersion, entry_init, entry_deinit,
                                                               entry_factory};
