// Factory presets: state texts (one "key=value" line per parameter) that
// open with two comment lines, "# name: ..." and "# description: ...". The
// installed copies live in <prefix>/share/talvor-iii/presets beside the
// plug-in's <prefix>/lib/clap; the same files are compiled in as a fallback.
#pragma once
#include <string>
#include <vector>

#include "state.h"

constexpr char kPresetExtension[] = "talpreset";

struct Preset {
    std::string key;  // the file name without folder and extension
    std::string name;
    std::string description;
    StateValues values;
};

// A compiled-in preset file.
struct BundledPreset {
    const char* key;
    const char* text;
};
const std::vector<BundledPreset>& bundledPresets();

// Parses a preset text; false (with a reason) when it has no name.
bool parsePreset(const std::string& key, const std::string& text, Preset* out, std::string* error);
// Reads and parses a preset file (a regular file only, never blocking);
// false with a reason and errno on failure.
bool readPresetFile(const std::string& path, Preset* out, std::string* error, int* osError);
// The compiled-in preset with this key.
bool bundledPreset(const std::string& key, Preset* out);

// The presets folder of an installation holding the plug-in at modulePath
// (<prefix>/lib/clap/x.clap -> <prefix>/share/talvor-iii/presets); empty
// when that folder does not exist or yields no preset, so that the
// compiled-in copies are offered instead.
std::string installedPresetFolder(const std::string& modulePath);
// Path of the loaded module that contains this code ("" when unknown).
std::string thisModulePath();

// Parameters a preset leaves alone: the player's calibration of the input.
bool presetKeepsParam(int id);
