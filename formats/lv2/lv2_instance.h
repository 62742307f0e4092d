// One LV2 instance: the hosted CLAP instance and the ports the host connected. The UI
// reaches it through instance access.
#pragma once
#include <lv2/urid/urid.h>

#include <vector>

#include "hosted.h"
#include "lv2_ports.h"

namespace talfmt {

struct Lv2Instance {
    explicit Lv2Instance(int channels);

    Hosted hosted;
    PortLayout layout;
    std::vector<const float*> controls;  // per parameter position
    std::vector<float> seen;             // each port's value last passed on
    uint32_t latency;
    float* latencyPort = nullptr;
    const float* in[2] = {nullptr, nullptr};
    float* out[2] = {nullptr, nullptr};
    double rate = 48000;
    uint32_t maxBlock = 0;
    LV2_URID_Map* map = nullptr;
    LV2_URID stateKey = 0;
    LV2_URID atomString = 0;
};

}  // namespace talfmt
