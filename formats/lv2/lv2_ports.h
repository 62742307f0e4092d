// The port layout of the LV2 plug-ins, shared by the module and the
// generator of its Turtle files: the first release's parameters in the CLAP
// instance's order (port index = parameter position), the latency report,
// the audio inputs and outputs, then the parameters added since.
#pragma once
#include <cstdint>

namespace talfmt {

inline constexpr char kLv2UriBase[] = "urn:vexmoor:talvor-iii";
inline constexpr char kLv2MonoUri[] = "urn:vexmoor:talvor-iii:mono";
inline constexpr char kLv2StereoUri[] = "urn:vexmoor:talvor-iii:stereo";
inline constexpr char kLv2UiUri[] = "urn:vexmoor:talvor-iii:ui";
inline constexpr char kLv2StateKey[] = "urn:vexmoor:talvor-iii#state";
inline constexpr char kLv2Binary[] = "talvor-iii-lv2.so";

// Parameters that came after the first release are appended behind the
// audio ports, so that every port an older session knows keeps its index.
struct PortLayout {
    static constexpr uint32_t kFirstReleaseParams = 20;
    uint32_t params;
    uint32_t channels;
    uint32_t leading() const { return params < kFirstReleaseParams ? params : kFirstReleaseParams; }
    uint32_t latency() const { return leading(); }
    uint32_t audioIn(uint32_t c) const { return leading() + 1 + c; }
    uint32_t audioOut(uint32_t c) const { return leading() + 1 + channels + c; }
    // The port of a parameter position, and the position of a port (-1: no parameter's).
    uint32_t paramPort(uint32_t position) const {
        return position < leading() ? position : audioOut(channels) + (position - leading());
    }
    int paramAt(uint32_t port) const {
        if (port < leading()) return static_cast<int>(port);
        if (port >= audioOut(channels) && port < count()) return static_cast<int>(port - audioOut(channels) + leading());
        return -1;
    }
    uint32_t count() const { return params + 1 + 2 * channels; }
};

}  // namespace talfmt
