// The host side of preset discovery and loading: indexes every provider of
// a library's preset-discovery factory (declared file types and locations,
// the files found in folder locations, each preset's metadata) and loads an
// indexed preset into an instance through its preset-load extension.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace host {

struct PresetInfo {
    uint32_t kind = 0;        // 0 a file, 1 inside the plug-in
    std::string location;     // the file (kind 0)
    std::string loadKey;      // the key inside the plug-in (kind 1)
    bool hasLoadKey = false;
    std::string name;
    std::string description;
    std::vector<std::string> pluginIds;  // "abi:id"
    uint32_t flags = 0;
};

struct PresetIndex {
    std::string factoryId;  // the id the factory answered to, "" when none
    std::vector<std::string> providerIds;
    std::vector<std::string> extensions;  // declared file extensions
    struct Location { uint32_t flags; std::string name; uint32_t kind; std::string location; };
    std::vector<Location> locations;
    std::vector<PresetInfo> presets;
    std::vector<std::string> errors;  // what went wrong, one line each
};

// Indexes through the factory id given, or the current one and then the draft.
PresetIndex indexPresets(const Library& lib, const std::string& factoryId = "");
// The preset whose name or file / load-key name matches (case-insensitive).
const PresetInfo* findPreset(const PresetIndex& index, const std::string& name);
// Loads through "clap.preset-load/2" (or the draft id); false when the
// plug-in has neither or refuses.
bool loadPreset(const Instance& inst, const PresetInfo& preset);

}  // namespace host
