// One call of the plug-in's process: the only place a clap_process_t is
// put together, for every front end, the tools and the tests.
#pragma once
#include <clap/plugin.h>

#include <cstdint>

namespace host {

// One input and one output port, 32- or 64-bit.
struct AudioIo {
    uint32_t inChannels = 0;
    uint32_t outChannels = 0;
    const float* const* in32 = nullptr;
    const double* const* in64 = nullptr;
    float* const* out32 = nullptr;
    double* const* out64 = nullptr;
};

// Null lists stand for an empty input list and an output list that drops
// what it is given.
clap_process_status callProcess(const clap_plugin_t* plugin, const AudioIo& io, uint32_t frames, int64_t steadyTime,
                                const clap_input_events_t* in = nullptr, const clap_output_events_t* out = nullptr);

}  // namespace host
