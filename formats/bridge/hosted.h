// The CLAP plug-in linked into this module, hosted for another format (LV2,
// VST3) with our host library: its instance, the audio side and a
// main-thread stand-in that answers request_callback, because most hosts of
// other formats give the plug-in no main-thread callback. Parameters, state,
// audio path and editor exist once, in the CLAP instance.
#pragma once
#include <cstdint>
#include <string>

#include "host.h"

namespace talfmt {

struct Hosted {
    // channels: 1 (mono in and out) or 2 (stereo).
    explicit Hosted(uint32_t channels);
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    bool valid() const { return instance.valid() && instance.params(); }
    uint32_t paramCount() const { return processor.paramCount(); }
    // By parameter position (the order the plug-in lists them in).
    double valueAt(uint32_t position) const;
    std::string textAt(uint32_t position, double value) const;
    bool infoAt(uint32_t position, clap_param_info_t* out) const { return instance.paramInfo(position, out); }

    host::Host host;
    host::Instance instance;
    host::Processor processor;
    host::MainThreadStandIn standIn;
};

}  // namespace talfmt
