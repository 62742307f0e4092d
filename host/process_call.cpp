/*
 * Assembles a clap_process_t for one block with a single audio input port and a single audio
 * output port, and hands it to the plug-in's process. A fixed empty input list and a discarding
 * output list stand in for null event lists.
 */
#include "process_call.h"

namespace host {

namespace {

uint32_t noEvents(const clap_input_events_t*) { return 0; }
const clap_event_header_t* noEvent(const clap_input_events_t*, uint32_t) { return nullptr; }
bool dropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Constants with a null ctx. Their callbacks ignore ctx, so one pair serves every call.
const clap_input_events_t kNoInput = {nullptr, noEvents, noEvent};
const clap_output_events_t kDropOutput = {nullptr, dropEvent};

}  // namespace

clap_process_status callProcess(const clap_plugin_t* plugin, const AudioIo& io, uint32_t frames, int64_t steadyTime,
                                const clap_input_events_t* in, const clap_output_events_t* out) {
    // The plug-in reads the inputs only; CLAP's buffer type is not const.
    clap_audio_buffer_t inBuf{const_cast<float**>(io.in32), const_cast<double**>(io.in64), io.inChannels, 0, 0};
    clap_audio_buffer_t outBuf{const_cast<float**>(io.out32), const_cast<double**>(io.out64), io.outChannels, 0, 0};
    clap_process_t p{};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    // No transport is given, so the plug-in receives no tempo or position.
    p.transport = nullptr;
    p.audio_inputs = &inBuf;
    p.audio_outputs = &outBuf;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = in ? in : &kNoInput;
    p.out_events = out ? out : &kDropOutput;
    return plugin->process(plugin, &p);
}

}  // namespace host
