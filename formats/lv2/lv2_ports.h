// The port layout of the LV2 plug-ins, shared by the module and the
// generator of its Turtle files: the parameters first, in the CLAP
// instance's order (port index = parameter position), then the latency
// report, then the audio inputs and outputs.
#pragma once
#include <cstdint>

namespace talfmt {

inline constexpr char kLv2UriBase[] = "urn:vexmoor:talvor-iii";
inline constexpr char kLv2MonoUri[] = "urn:vexmoor:talvor-iii:mono";
inline constexpr char kLv2StereoUri[] = "urn:vexmoor:talvor-iii:stereo";
inline constexpr char kLv2UiUri[] = "urn:vexmoor:talvor-iii:ui";
inline constexpr char kLv2StateKey[] = "urn:vexmoor:talvor-iii#state";
inline constexpr char kLv2Binary[] = "talvor-iii-lv2.so";

struct PortLayout {
    uint32_t params;
    uint32_t channels;
    uint32_t latency() const { return params; }
    uint32_t audioIn(uint32_t c) const { return params + 1 + c; }
    uint32_t audioOut(uint32_t c) const { return params + 1 + channels + c; }
    uint32_t count() const { return params + 1 + 2 * channels; }
};

}  // namespace talfmt
