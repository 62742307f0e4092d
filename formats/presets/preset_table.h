// The factory presets as the parameter values each one sets, read from the
// built CLAP module: the LV2 and VST3 preset files are written from this
// one table, so a preset means the same in every format.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "preset_index.h"

namespace talfmt {

struct PresetSetting {
    host::PresetInfo info;
    // By parameter position; empty where the preset keeps what the player
    // has (the calibration), as the CLAP preset does.
    std::vector<std::optional<double>> values;
};

struct PresetTable {
    std::vector<clap_param_info_t> params;  // by position
    std::vector<PresetSetting> presets;
};

// False with a one-line reason when the module lists no parameters or
// presets or cannot load one of them.
bool readPresetTable(const host::Library& lib, PresetTable* out, std::string* error);

}  // namespace talfmt
