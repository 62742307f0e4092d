/*
 * Builds the one-line start message from a backend's rate, block and latencies. If either latency
 * is negative (unknown), only the amp's own delay is given. Otherwise the three are summed: e.g.
 * 128 + 128 + 64 = 320 samples at 48000 Hz gives 6.7 ms.
 */
#include "audio.h"

#include <cstdio>

namespace app {

std::string describeAudio(const AudioBackend& audio, uint32_t ampLatency) {
    // snprintf never writes past these 256 bytes and cuts a longer line short.
    char line[256];
    const int64_t in = audio.inputLatency(), out = audio.outputLatency();
    const double rate = audio.rate();
    if (in < 0 || out < 0) {
        std::snprintf(line, sizeof line,
                      "%s at %.0f Hz, %u frames; round-trip latency: the amp's %u samples (%.2f ms) plus that of "
                      "what you connect",
                      audio.name(), rate, audio.blockFrames(), ampLatency, 1000.0 * ampLatency / rate);
    } else {
        const int64_t total = in + out + ampLatency;
        std::snprintf(line, sizeof line,
                      "%s at %.0f Hz, %u frames; round-trip latency %lld samples = %.1f ms (input %lld + output "
                      "%lld + amp %u)",
                      audio.name(), rate, audio.blockFrames(), static_cast<long long>(total), 1000.0 * static_cast<double>(total) / rate,
                      static_cast<long long>(in), static_cast<long long>(out), ampLatency);
    }
    return line;
}

}  // namespace app
