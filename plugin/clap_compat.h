// What the plug-in needs from CLAP 1.2.2 beyond the 1.1.1 headers Debian
// ships (same ABI): the version it reports, the enum parameter flag and the
// configurable-audio-ports extension, written from the public documentation.
#pragma once
#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <cstdint>

namespace talclap {

constexpr clap_version_t kVersion = {1, 2, 2};

// The parameter's values are the indices of a list of names.
constexpr uint32_t kParamIsEnum = 1u << 16;

constexpr char kExtConfigurableAudioPorts[] = "clap.configurable-audio-ports/1";
constexpr char kExtConfigurableAudioPortsDraft[] = "clap.configurable-audio-ports.draft1";
constexpr char kExtRender[] = "clap.render";

// Render modes of "clap.render".
enum : int32_t { kRenderRealtime = 0, kRenderOffline = 1 };

}  // namespace talclap

extern "C" {

typedef struct clap_audio_port_configuration_request {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;     // "mono", "stereo", ... or null
    const void* port_details;  // interpretation depends on port_type
} clap_audio_port_configuration_request_t;

typedef struct clap_plugin_configurable_audio_ports {
    // [main-thread && !active]
    bool(CLAP_ABI* can_apply_configuration)(const clap_plugin_t* plugin,
                                            const struct clap_audio_port_configuration_request* requests,
                                            uint32_t request_count);
    // [main-thread && !active]
    bool(CLAP_ABI* apply_configuration)(const clap_plugin_t* plugin,
                                        const struct clap_audio_port_configuration_request* requests,
                                        uint32_t request_count);
} clap_plugin_configurable_audio_ports_t;

typedef struct clap_plugin_render {
    // [main-thread] true when the plug-in cannot render offline faster or slower than real time
    bool(CLAP_ABI* has_hard_realtime_requirement)(const clap_plugin_t* plugin);
    // [main-thread] mode: 0 real time, 1 offline
    bool(CLAP_ABI* set)(const clap_plugin_t* plugin, int32_t mode);
} clap_plugin_render_t;

}  // extern "C"
