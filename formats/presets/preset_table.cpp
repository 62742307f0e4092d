/*
 * Reads the factory presets by hosting the CLAP module. One instance lists each parameter's info
 * by position. Then every indexed preset is loaded into two fresh instances, one left at defaults
 * and one with its parameters moved away, and the values that agree afterwards are the ones the
 * preset sets. Any failure stops the read with a one-line reason, leaving in the table whatever
 * was appended before it.
 */
#include "preset_table.h"

namespace talfmt {

namespace {

std::vector<double> valuesOf(const host::Instance& inst, const std::vector<clap_param_info_t>& params) {
    std::vector<double> v;
    for (const clap_param_info_t& p : params) v.push_back(inst.value(p.id));
    return v;
}

// What a preset sets is found by loading it over two different settings:
// what differs afterwards was kept.
bool settingOf(const host::Library& lib, const std::vector<clap_param_info_t>& params, PresetSetting* s) {
    host::Host h1, h2;
    host::Instance fromDefaults(lib, h1, lib.firstPluginId());
    host::Instance fromOthers(lib, h2, lib.firstPluginId());
    for (const clap_param_info_t& p : params)
        fromOthers.setByFlush(p.id, p.max_value != p.default_value ? p.max_value : p.min_value);
    if (!host::loadPreset(fromDefaults, s->info) || !host::loadPreset(fromOthers, s->info)) return false;
    const std::vector<double> a = valuesOf(fromDefaults, params), b = valuesOf(fromOthers, params);
    for (size_t k = 0; k < params.size(); ++k)
        s->values.push_back(a[k] == b[k] ? std::optional<double>(a[k]) : std::nullopt);
    return true;
}

}  // namespace

bool readPresetTable(const host::Library& lib, PresetTable* out, std::string* error) {
    host::Host h;
    host::Instance inst(lib, h, lib.firstPluginId());
    const clap_plugin_params_t* p = inst.valid() ? inst.params() : nullptr;
    // An invalid instance or a missing params extension lists nothing, and the empty check below
    // reports it.
    for (uint32_t k = 0; p && k < p->count(inst.plugin()); ++k) {
        clap_param_info_t info{};
        // The comma operator sets the reason and then returns false.
        if (!p->get_info(inst.plugin(), k, &info)) return *error = "no info for parameter " + std::to_string(k), false;
        out->params.push_back(info);
    }
    if (out->params.empty()) return *error = "the plug-in lists no parameters", false;
    for (const host::PresetInfo& info : host::indexPresets(lib).presets) {
        PresetSetting s{info, {}};
        if (!settingOf(lib, out->params, &s)) return *error = "the plug-in cannot load its preset " + info.name, false;
        out->presets.push_back(s);
    }
    if (out->presets.empty()) return *error = "the plug-in lists no presets", false;
    return true;
}

}  // namespace talfmt
