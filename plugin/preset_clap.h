// The presets' two CLAP faces: the preset-discovery factory a host indexes
// them through, and the preset-load extension it loads them with.
#pragma once
#include "clap_compat.h"
#include "presets.h"

struct Plugin;

const clap_preset_discovery_factory_t* presetDiscoveryFactory();
const clap_plugin_preset_load_t* presetLoadExtension();

// Sets the preset's parameters (the input calibration stays the player's),
// asks for a rebuild when it needs another oversampling factor and tells the
// host that the values changed.
void applyPreset(Plugin* p, const Preset& preset);
