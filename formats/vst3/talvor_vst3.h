// The VST3 face of the CLAP instance, through DPF's VST3 exporter: DPF's
// parameters are the CLAP parameters (ranges, defaults, value names read
// from the instance), its one state is the CLAP state text, and audio and
// parameter changes go to the instance through the Bridge.
#pragma once
#include <cmath>

#include "DistrhoPlugin.hpp"
#include "clap_bridge.h"

START_NAMESPACE_DISTRHO

namespace vst3 {

// The Bridge exists before DPF's Plugin is built with its parameter count.
struct Instance {
    talfmt::Bridge bridge{2};
};

inline constexpr char kStateKey[] = "clap-state";

}  // namespace vst3

class TalvorVst3 : private vst3::Instance, public Plugin {
public:
    TalvorVst3() : Plugin(bridge.paramCount(), 0, 1) { setLatency(bridge.latency()); }
    // For the editor, which DPF's direct access hands this instance.
    talfmt::Bridge& instance() { return bridge; }

protected:
    const char* getLabel() const override { return "TalvorIII"; }
    const char* getDescription() const override { return bridge.plugin()->desc->description; }
    const char* getMaker() const override { return bridge.plugin()->desc->vendor; }
    const char* getLicense() const override { return "Proprietary"; }
    uint32_t getVersion() const override { return d_version(1, 12, 0); }
    int64_t getUniqueId() const override { return d_cconst('K', 'T', '3', 'a'); }

    void initParameter(uint32_t index, Parameter& p) override {
        clap_param_info_t info{};
        if (!bridge.info(index, &info)) return;
        p.hints = kParameterIsAutomatable;
        p.name = info.name;
        p.symbol = String("p") + String(index);
        p.ranges = ParameterRanges(static_cast<float>(info.default_value), static_cast<float>(info.min_value),
                                   static_cast<float>(info.max_value));
        if (!(info.flags & CLAP_PARAM_IS_STEPPED)) return;
        p.hints |= kParameterIsInteger;
        const auto count = static_cast<uint8_t>(std::lround(info.max_value - info.min_value) + 1);
        p.enumValues.count = count;
        p.enumValues.restrictedMode = true;
        p.enumValues.values = new ParameterEnumerationValue[count];
        for (uint8_t k = 0; k < count; ++k) {
            const double v = info.min_value + k;
            p.enumValues.values[k].value = static_cast<float>(v);
            p.enumValues.values[k].label = bridge.text(index, v).c_str();
        }
    }

    void initState(uint32_t, State& state) override {
        state.key = vst3::kStateKey;
        state.label = "CLAP state";
        state.hints = kStateIsOnlyForDSP;
    }

    float getParameterValue(uint32_t index) const override { return static_cast<float>(bridge.value(index)); }

    // From the audio thread (automation) or the main thread (a state
    // load): the Bridge takes either; while not active it is applied at once.
    void setParameterValue(uint32_t index, float value) override {
        bridge.setParam(index, value);
        if (!bridge.active()) bridge.flushInactive();
    }

    String getState(const char* key) const override {
        std::string text;
        if (String(vst3::kStateKey) != key || !const_cast<talfmt::Bridge&>(bridge).saveState(&text)) return String();
        return String(text.c_str());
    }

    void setState(const char* key, const char* value) override {
        if (String(vst3::kStateKey) == key && value) bridge.loadState(value);
    }

    void activate() override { bridge.activate(getSampleRate(), getBufferSize(), nullptr); }
    void deactivate() override { bridge.deactivate(); }
    void run(const float** inputs, float** outputs, uint32_t frames) override {
        bridge.process(inputs, outputs, frames);
    }
};

END_NAMESPACE_DISTRHO
