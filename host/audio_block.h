// Audio buffers of their own for single process calls (tests and tools):
// one input and one output port with the given channel counts, 32- or 64-bit.
#pragma once
#include <clap/plugin.h>

#include <cstdint>
#include <vector>

#include "events.h"
#include "process_call.h"

namespace host {

class AudioBlock {
public:
    AudioBlock(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool doubles = false);
    AudioBlock(const AudioBlock&) = delete;
    AudioBlock& operator=(const AudioBlock&) = delete;
    std::vector<std::vector<float>> in32, out32;
    std::vector<std::vector<double>> in64, out64;
    // steadyTime of a call that gives none: the block's own sample clock,
    // counting the frames of every call, as hosts do.
    static constexpr int64_t kOwnClock = INT64_MIN;
    // Calls process for `frames` (<= the block's size).
    clap_process_status process(const clap_plugin_t* plugin, uint32_t frames, const InputEvents* in = nullptr,
                                const OutputEvents* out = nullptr, int64_t steadyTime = kOwnClock);
    uint32_t frames() const { return frames_; }
    bool sampleClock = true;  // false: calls without a steadyTime give -1 (no clock)

private:
    uint32_t frames_;
    int64_t clock_ = 0;
    std::vector<const float*> inPtr32_;
    std::vector<float*> outPtr32_;
    std::vector<const double*> inPtr64_;
    std::vector<double*> outPtr64_;
    AudioIo io_;
};

}  // namespace host
