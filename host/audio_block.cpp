/*
 * Allocates zeroed buffers for every channel at one sample width and points the CLAP audio io at
 * them. Process calls then run over these buffers with a running sample clock.
 */
#include "audio_block.h"

#include <algorithm>

namespace host {

AudioBlock::AudioBlock(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool doubles) : frames_(frames) {
    if (doubles) {
        in64.assign(inChannels, std::vector<double>(frames, 0.0));
        out64.assign(outChannels, std::vector<double>(frames, 0.0));
        // The pointer arrays hold each inner vector's data(), so resizing the public channel
        // vectors afterwards would leave the io pointing at freed memory.
        for (auto& c : in64) inPtr64_.push_back(c.data());
        for (auto& c : out64) outPtr64_.push_back(c.data());
        io_.in64 = inPtr64_.data();
        io_.out64 = outPtr64_.data();
    } else {
        in32.assign(inChannels, std::vector<float>(frames, 0.0f));
        out32.assign(outChannels, std::vector<float>(frames, 0.0f));
        for (auto& c : in32) inPtr32_.push_back(c.data());
        for (auto& c : out32) outPtr32_.push_back(c.data());
        io_.in32 = inPtr32_.data();
        io_.out32 = outPtr32_.data();
    }
    io_.inChannels = inChannels;
    io_.outChannels = outChannels;
}

clap_process_status AudioBlock::process(const clap_plugin_t* plugin, uint32_t frames, const InputEvents* in,
                                        const OutputEvents* out, int64_t steadyTime) {
    // Clamps to the block's size, so 600 frames on a 512-frame block processes 512.
    const uint32_t n = std::min(frames, frames_);
    // An explicit steadyTime wins, but the own clock still advances by n. With no steadyTime it
    // passes clock_, or -1 when sampleClock is false.
    const int64_t steady = steadyTime != kOwnClock ? steadyTime : sampleClock ? clock_ : -1;
    clock_ += n;
    return callProcess(plugin, io_, n, steady, in ? in->clap() : nullptr, out ? out->clap() : nullptr);
}

}  // namespace host
