/*
 * Serves the factory presets to a CLAP host in two ways: a preset-discovery factory with a single
 * provider, and a preset-load extension that applies a preset to a plugin instance. The provider
 * declares one file type and one location, then reports each preset's metadata to the host's
 * receiver. It uses the installed preset folder when installedPresetFolder finds one, otherwise
 * the compiled-in copies. That choice fixes the location kind the host later passes to
 * prov_metadata and pl_from_location. applyPreset writes the shared parameter values, marks them
 * dirty for the audio thread and asks the host to rescan values.
 */
#include "preset_clap.h"

#include <cstring>
#include <string>

#include "product.h"
#include "plugin.h"

namespace {

constexpr char kVendor[] = "Vexmoor";
const clap_universal_plugin_id_t kThisPlugin = {"clap", kPluginId};

// ---------------------------------------------------------------- discovery

const clap_preset_discovery_provider_descriptor_t PROVIDER = {
    talclap::kVersion, "com.vexmoor.korvel-talvor-iii.factory-presets", "Korvel Talvor-III factory presets",
    kVendor};

// Embeds the CLAP provider struct. Its provider_data points back at this Provider so each callback
// can recover it, and prov_destroy deletes it.
struct Provider {
    clap_preset_discovery_provider_t clap{};
    const clap_preset_discovery_indexer_t* indexer = nullptr;
    std::string folder;  // the installed presets; empty: the compiled-in copies
};

Provider* providerOf(const clap_preset_discovery_provider_t* p) { return static_cast<Provider*>(p->provider_data); }

// Called from init and fails when the indexer lacks either declare callback. An empty folder
// declares the plugin location with a null path; a set folder declares the file location at that
// path.
bool declare(const Provider* pr) {
    const clap_preset_discovery_indexer_t* ix = pr->indexer;
    if (!ix || !ix->declare_filetype || !ix->declare_location) return false;
    const clap_preset_discovery_filetype_t type = {"Korvel Talvor-III preset", "Plug-in state with a name and a description",
                                                   kPresetExtension};
    const clap_preset_discovery_location_t location = {
        talclap::kPresetIsFactoryContent, "Factory presets",
        pr->folder.empty() ? talclap::kPresetLocationPlugin : talclap::kPresetLocationFile,
        pr->folder.empty() ? nullptr : pr->folder.c_str()};
    // The && skips declaring the location when the file type is refused.
    return ix->declare_filetype(ix, &type) && ix->declare_location(ix, &location);
}

// One preset's metadata; false when the receiver wants no more.
bool describe(const clap_preset_discovery_metadata_receiver_t* r, const Preset& preset, const char* loadKey) {
    // A refused begin_preset returns false so the caller's loop stops. Every later callback is
    // optional and checked for null before the call.
    if (!r->begin_preset || !r->begin_preset(r, preset.name.c_str(), loadKey)) return false;
    if (r->add_plugin_id) r->add_plugin_id(r, &kThisPlugin);
    if (r->set_flags) r->set_flags(r, talclap::kPresetIsFactoryContent);
    if (r->add_creator) r->add_creator(r, kVendor);
    if (r->set_description && !preset.description.empty()) r->set_description(r, preset.description.c_str());
    if (r->add_feature) r->add_feature(r, "bass");
    return true;
}

// A file location holds exactly one preset, so its load key is null. A read or parse failure goes
// to on_error with errno and the message.
bool metadataOfFile(const char* path, const clap_preset_discovery_metadata_receiver_t* r) {
    Preset preset;
    std::string error;
    int osError = 0;
    if (!readPresetFile(path, &preset, &error, &osError)) {
        if (r->on_error) r->on_error(r, osError, error.c_str());
        return false;
    }
    // The result of describe is ignored, so a refused begin_preset still returns true once the
    // file was read.
    describe(r, preset, nullptr);
    return true;
}

bool metadataOfBundle(const clap_preset_discovery_metadata_receiver_t* r) {
    for (const BundledPreset& b : bundledPresets()) {
        Preset preset;
        // Keys whose text fails to parse are skipped, and the loop stops at the first refused
        // preset. The function returns true either way.
        if (bundledPreset(b.key, &preset) && !describe(r, preset, b.key)) break;
    }
    return true;
}

bool prov_init(const clap_preset_discovery_provider_t* provider) { return declare(providerOf(provider)); }

void prov_destroy(const clap_preset_discovery_provider_t* provider) { delete providerOf(provider); }

bool prov_metadata(const clap_preset_discovery_provider_t*, uint32_t kind, const char* location,
                   const clap_preset_discovery_metadata_receiver_t* receiver) {
    if (!receiver) return false;
    // Catches exceptions, for instance from allocation while parsing, so none leaves through the C
    // callback.
    try {
        // A file kind without a path fails. Any kind other than file or plugin also fails.
        if (kind == talclap::kPresetLocationFile) return location && metadataOfFile(location, receiver);
        return kind == talclap::kPresetLocationPlugin && metadataOfBundle(receiver);
    } catch (...) {
        return false;
    }
}

const void* prov_ext(const clap_preset_discovery_provider_t*, const char*) { return nullptr; }

uint32_t pdf_count(const clap_preset_discovery_factory_t*) { return 1; }

const clap_preset_discovery_provider_descriptor_t* pdf_desc(const clap_preset_discovery_factory_t*, uint32_t index) {
    return index == 0 ? &PROVIDER : nullptr;
}

const clap_preset_discovery_provider_t* pdf_create(const clap_preset_discovery_factory_t*,
                                                   const clap_preset_discovery_indexer_t* indexer, const char* id) {
    // Only the one provider id is accepted; a null indexer or id yields null.
    if (!indexer || !id || std::strcmp(id, PROVIDER.id) != 0) return nullptr;
    try {
        auto* pr = new Provider();
        pr->indexer = indexer;
        // Resolved once when the provider is created, so init and every metadata call see the same
        // folder.
        pr->folder = installedPresetFolder(thisModulePath());
        // The second field is provider_data, which points back at pr for providerOf.
        pr->clap = {&PROVIDER, pr, prov_init, prov_destroy, prov_metadata, prov_ext};
        return &pr->clap;
    } catch (...) {
        return nullptr;
    }
}

const clap_preset_discovery_factory_t FACTORY = {pdf_count, pdf_desc, pdf_create};

// ---------------------------------------------------------------- preset load

const clap_host_preset_load_t* hostPresetLoad(const clap_host_t* h) {
    if (!h || !h->get_extension) return nullptr;
    // The final extension id is tried first, then the draft one, so a host offering either
    // receives the callbacks.
    const void* ext = h->get_extension(h, talclap::kExtPresetLoad);
    if (!ext) ext = h->get_extension(h, talclap::kExtPresetLoadDraft);
    return static_cast<const clap_host_preset_load_t*>(ext);
}

// Resets osError so a failed bundled lookup reports 0. A file kind reads the path, and its read or
// parse error fills error; a plugin kind looks up the key; anything else is "no such preset".
bool findPreset(uint32_t kind, const char* location, const char* loadKey, Preset* out, std::string* error,
                int* osError) {
    *osError = 0;
    if (kind == talclap::kPresetLocationFile && location) return readPresetFile(location, out, error, osError);
    if (kind == talclap::kPresetLocationPlugin && loadKey && bundledPreset(loadKey, out)) return true;
    *error = "no such preset";
    return false;
}

// Reports back through the host's preset-load extension when it has one: on_error with the request
// echoed, or loaded after the values were applied.
bool loadFrom(Plugin* p, uint32_t kind, const char* location, const char* loadKey) {
    Preset preset;
    std::string error;
    int osError = 0;
    const clap_host_preset_load_t* hostExt = hostPresetLoad(p->host);
    if (!findPreset(kind, location, loadKey, &preset, &error, &osError)) {
        if (hostExt && hostExt->on_error) hostExt->on_error(p->host, kind, location, loadKey, osError, error.c_str());
        return false;
    }
    applyPreset(p, preset);
    if (hostExt && hostExt->loaded) hostExt->loaded(p->host, kind, location, loadKey);
    return true;
}

bool pl_from_location(const clap_plugin_t* plugin, uint32_t kind, const char* location, const char* loadKey) {
    if (!plugin) return false;
    try {
        // Catches exceptions from reading, parsing or applying so none crosses the C callback.
        return loadFrom(self(plugin), kind, location, loadKey);
    } catch (...) {
        return false;
    }
}

const clap_plugin_preset_load_t PRESET_LOAD = {pl_from_location};

}  // namespace

const clap_preset_discovery_factory_t* presetDiscoveryFactory() { return &FACTORY; }

const clap_plugin_preset_load_t* presetLoadExtension() { return &PRESET_LOAD; }

void applyPreset(Plugin* p, const Preset& preset) {
    // Each value is exchanged atomically for the audio thread; the ids presetKeepsParam names are
    // skipped.
    for (int id = 0; id < kParamCount; ++id)
        if (!presetKeepsParam(id)) p->shared.params[id].exchange(preset.values.params[id]);
    // Set after every value is stored, so the audio thread applies them together at its next
    // block.
    p->shared.paramsDirty = true;
    if (p->shared.active && p->models.osFactor != desiredFactor(p)) ask_main(p);
    const clap_host_t* h = p->host;
    const auto* hostParams =
        h && h->get_extension ? static_cast<const clap_host_params_t*>(h->get_extension(h, CLAP_EXT_PARAMS)) : nullptr;
    // CLAP_PARAM_RESCAN_VALUES tells the host only the values changed, not the parameter list.
    if (hostParams && hostParams->rescan) hostParams->rescan(h, CLAP_PARAM_RESCAN_VALUES);
}
