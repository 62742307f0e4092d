/*
 * Builds a PresetIndex by acting as a CLAP preset-discovery indexer. For each provider the factory
 * lists, it creates the provider with callbacks that record declared file types and locations. It
 * then asks for metadata on each non-file location and on each matching file under file locations.
 * A Crawl, reached through indexer_data and receiver_data, carries the target index and the
 * location being read, so beginPreset can stamp that location on each new preset and later
 * metadata calls can fill in the newest entry.
 */
#include "preset_index.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "clap_compat.h"

namespace host {

namespace {

// Everything an indexer callback needs while one provider runs.
struct Crawl {
    PresetIndex* index = nullptr;
    PresetInfo pending;  // the file or key the next presets come from
    // Set by beginPreset. Metadata that arrives before the first begin_preset of a location is
    // dropped through current.
    bool inPreset = false;
};

Crawl& crawlOf(const clap_preset_discovery_indexer_t* ix) { return *static_cast<Crawl*>(ix->indexer_data); }
Crawl& crawlOf(const clap_preset_discovery_metadata_receiver_t* r) { return *static_cast<Crawl*>(r->receiver_data); }
// The preset being described is the last one pushed, because only beginPreset appends presets.
// Returns null before this location's first begin_preset.
PresetInfo* current(const clap_preset_discovery_metadata_receiver_t* r) {
    Crawl& c = crawlOf(r);
    return c.inPreset ? &c.index->presets.back() : nullptr;
}
std::string text(const char* s) { return s ? s : ""; }

bool declareFiletype(const clap_preset_discovery_indexer_t* ix, const clap_preset_discovery_filetype_t* t) {
    if (!t || !t->name) return false;
    // Extensions from every provider go into one shared list. A null file_extension becomes "",
    // which hasExtension treats as matching every file.
    crawlOf(ix).index->extensions.push_back(text(t->file_extension));
    return true;
}

bool declareLocation(const clap_preset_discovery_indexer_t* ix, const clap_preset_discovery_location_t* l) {
    if (!l || !l->name) return false;
    const bool file = l->kind == talclap::kPresetLocationFile;
    if (file != (l->location != nullptr)) return false;  // files need a path, the plug-in kind none
    crawlOf(ix).index->locations.push_back({l->flags, l->name, l->kind, text(l->location)});
    return true;
}

bool declareSoundpack(const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t* s) {
    // Soundpacks are accepted but not recorded.
    return s != nullptr;
}

const void* indexerExtension(const clap_preset_discovery_indexer_t*, const char*) { return nullptr; }

void onError(const clap_preset_discovery_metadata_receiver_t* r, int32_t osError, const char* message) {
    crawlOf(r).index->errors.push_back(text(message) + " (os error " + std::to_string(osError) + ")");
}

bool beginPreset(const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* loadKey) {
    Crawl& c = crawlOf(r);
    // Each preset starts as a copy of pending and so inherits the kind and path that metadata set.
    // Several presets from one file share its location and differ by name and load key.
    PresetInfo p = c.pending;
    p.name = text(name);
    // The flag keeps a null key apart from an empty one. shortName and loadPreset rely on it.
    p.hasLoadKey = loadKey != nullptr;
    p.loadKey = text(loadKey);
    c.index->presets.push_back(p);
    c.inPreset = true;
    return true;
}

void addPluginId(const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
    // An abi "clap" with id "a.b" is stored as "clap:a.b". Calls before begin_preset, or with a
    // null id, are dropped.
    if (PresetInfo* p = current(r); p && id) p->pluginIds.push_back(text(id->abi) + ":" + text(id->id));
}
void setSoundpack(const clap_preset_discovery_metadata_receiver_t*, const char*) {}
void setFlags(const clap_preset_discovery_metadata_receiver_t* r, uint32_t flags) {
    if (PresetInfo* p = current(r)) p->flags = flags;
}
void addCreator(const clap_preset_discovery_metadata_receiver_t*, const char*) {}
void setDescription(const clap_preset_discovery_metadata_receiver_t* r, const char* d) {
    if (PresetInfo* p = current(r)) p->description = text(d);
}
void setTimestamps(const clap_preset_discovery_metadata_receiver_t*, clap_timestamp_t, clap_timestamp_t) {}
void addFeature(const clap_preset_discovery_metadata_receiver_t*, const char*) {}
void addExtraInfo(const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {}

bool hasExtension(const std::string& file, const std::vector<std::string>& extensions) {
    for (const std::string& e : extensions) {
        // An empty declared extension matches any file.
        if (e.empty()) return true;
        const std::string dotted = "." + e;
        // At least one character must come before the dot, so for "talpreset" the name
        // "a.talpreset" matches but ".talpreset" does not. The comparison is case-sensitive.
        if (file.size() > dotted.size() && file.compare(file.size() - dotted.size(), dotted.size(), dotted) == 0)
            return true;
    }
    return false;
}

// Files under a folder location (or the location itself when it is a file).
void collectFiles(const std::string& path, const std::vector<std::string>& extensions, std::vector<std::string>* out) {
    struct stat st;
    // A path that cannot be stat'ed is skipped without an error line.
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        if (hasExtension(path, extensions)) out->push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    // Sorting makes the file order, and so the preset order, independent of the order readdir
    // returns.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) collectFiles(path + "/" + n, extensions, out);
}

void metadata(const clap_preset_discovery_provider_t* provider, Crawl& crawl, uint32_t kind, const std::string& where) {
    // The receiver lives in this frame and is handed out only for the duration of get_metadata.
    clap_preset_discovery_metadata_receiver_t r{};
    r.receiver_data = &crawl;
    r.on_error = onError;
    r.begin_preset = beginPreset;
    r.add_plugin_id = addPluginId;
    r.set_soundpack_id = setSoundpack;
    r.set_flags = setFlags;
    r.add_creator = addCreator;
    r.set_description = setDescription;
    r.set_timestamps = setTimestamps;
    r.add_feature = addFeature;
    r.add_extra_info = addExtraInfo;
    // Reset for each call so one file's kind and path never reach the presets of the next, and so
    // current returns null until this call's first begin_preset.
    crawl.pending = PresetInfo();
    crawl.pending.kind = kind;
    crawl.pending.location = where;
    crawl.inPreset = false;
    const bool file = kind == talclap::kPresetLocationFile;
    // Non-file kinds get a null location, which matches declareLocation's rule that only file
    // locations carry a path.
    if (!provider->get_metadata(provider, kind, file ? where.c_str() : nullptr, &r))
        crawl.index->errors.push_back("no metadata for " + (file ? where : std::string("the plug-in's presets")));
}

void runProvider(const clap_preset_discovery_factory_t* factory, const char* id, PresetIndex* index) {
    Crawl crawl;
    crawl.index = index;
    clap_preset_discovery_indexer_t ix{};
    ix.clap_version = CLAP_VERSION;
    ix.name = "talvor host";
    ix.vendor = "Vexmoor";
    ix.url = "";
    ix.version = "1.0";
    ix.indexer_data = &crawl;
    ix.declare_filetype = declareFiletype;
    ix.declare_location = declareLocation;
    ix.declare_soundpack = declareSoundpack;
    ix.get_extension = indexerExtension;
    // The provider holds a pointer to crawl, which stays alive until after destroy below.
    const clap_preset_discovery_provider_t* provider = factory->create(factory, &ix, id);
    if (!provider) {
        index->errors.push_back(std::string("provider ") + id + " was not created");
        return;
    }
    // Locations that this provider's init declares are appended after this mark, so only they are
    // crawled and not those of earlier providers.
    const size_t firstLocation = index->locations.size();
    if (!provider->init(provider)) {
        index->errors.push_back(std::string("provider ") + id + " failed to initialise");
    } else {
        for (size_t k = firstLocation; k < index->locations.size(); ++k) {
            // Copied because the locations vector may reallocate while this iteration is still
            // running.
            const PresetIndex::Location loc = index->locations[k];
            if (loc.kind != talclap::kPresetLocationFile) {
                metadata(provider, crawl, loc.kind, "");
                continue;
            }
            std::vector<std::string> files;
            collectFiles(loc.location, index->extensions, &files);
            for (const std::string& f : files) metadata(provider, crawl, loc.kind, f);
        }
    }
    provider->destroy(provider);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "clean-di" for ".../clean-di.talpreset" or the load key "clean-di".
std::string shortName(const PresetInfo& p) {
    if (p.hasLoadKey) return p.loadKey;
    const size_t slash = p.location.rfind('/');
    std::string base = slash == std::string::npos ? p.location : p.location.substr(slash + 1);
    // Cuts at the first dot, so "a.b.talpreset" gives "a".
    return base.substr(0, base.find('.'));
}

}  // namespace

PresetIndex indexPresets(const Library& lib, const std::string& factoryId) {
    PresetIndex index;
    const clap_plugin_entry_t* entry = lib.entry();
    // index.factoryId records whichever id actually returned a factory.
    const std::vector<std::string> ids =
        factoryId.empty() ? std::vector<std::string>{talclap::kPresetDiscoveryFactory, talclap::kPresetDiscoveryFactoryDraft}
                          : std::vector<std::string>{factoryId};
    const clap_preset_discovery_factory_t* factory = nullptr;
    for (const std::string& id : ids) {
        factory = static_cast<const clap_preset_discovery_factory_t*>(entry->get_factory(id.c_str()));
        if (factory) {
            index.factoryId = id;
            break;
        }
    }
    // Without a factory the index stays empty, with factoryId "" and no error line.
    if (!factory) return index;
    for (uint32_t k = 0; k < factory->count(factory); ++k) {
        const clap_preset_discovery_provider_descriptor_t* d = factory->get_descriptor(factory, k);
        // A provider without a usable descriptor is reported and skipped, and the remaining
        // providers still run.
        if (!d || !d->id) {
            index.errors.push_back("provider " + std::to_string(k) + " has no descriptor");
            continue;
        }
        index.providerIds.push_back(d->id);
        runProvider(factory, d->id, &index);
    }
    return index;
}

const PresetInfo* findPreset(const PresetIndex& index, const std::string& name) {
    // Both sides are lowered, so "Clean-DI" finds "clean-di". The first match in index order wins,
    // so presets from earlier providers take precedence.
    const std::string want = lower(name);
    for (const PresetInfo& p : index.presets)
        if (lower(p.name) == want || lower(shortName(p)) == want) return &p;
    return nullptr;
}

bool loadPreset(const Instance& inst, const PresetInfo& preset) {
    auto* ext = inst.ext<clap_plugin_preset_load_t>(talclap::kExtPresetLoad);
    if (!ext) ext = inst.ext<clap_plugin_preset_load_t>(talclap::kExtPresetLoadDraft);
    if (!ext || !ext->from_location) return false;
    // As in indexing, only file kinds pass a path and other kinds pass null.
    const bool file = preset.kind == talclap::kPresetLocationFile;
    return ext->from_location(inst.plugin(), preset.kind, file ? preset.location.c_str() : nullptr,
                              preset.hasLoadKey ? preset.loadKey.c_str() : nullptr);
}

}  // namespace host
