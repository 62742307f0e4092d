// The VST3 face of the CLAP instance, through DPF's VST3 exporter: DPF's
// parameters are the CLAP parameters (ranges, defaults, value names read
// from the instance), its one state is the CLAP state text, and audio and
// parameter changes go to the hosted instance (formats/bridge/).
#pragma once
#include <cmath>

#include "DistrhoPlugin.hpp"
#include "hosted.h"
#include "product.h"

START_NAMESPACE_DISTRHO

namespace vst3 {

// The hosted instance exists before DPF's Plugin is built with its parameter count.
struct Instance {
    talfmt::Hosted hosted{2};
};

inline constexpr char kStateKey[] = "clap-state";

// The hosted instance refused the call DPF is making on this thread: the
// module's entry answers the host with false (talvor_vst3.cpp).
void refuse();

}  // namespace vst3

class TalvorVst3 : private vst3::Instance, public Plugin {
public:
    TalvorVst3() : Plugin(hosted.paramCount(), 0, 1) { setLatency(hosted.instance.latency()); }
    // For the editor, which DPF's direct access hands this instance.
    talfmt::Hosted& instance() { return hosted; }

protected:
    const char* getLabel() const override { return "TalvorIII"; }
    const char* getDescription() const override { return hosted.instance.plugin()->desc->description; }
    const char* getMaker() const override { return hosted.instance.plugin()->desc->vendor; }
    const char* getLicense() const override { return "Proprietary"; }
    uint32_t getVersion() const override { return d_version(kVersionMajor, kVersionMinor, 0); }
    int64_t getUniqueId() const override { return d_cconst('K', 'T', '3', 'a'); }

    void initParameter(uint32_t index, Parameter& p) override {
        clap_param_info_t info{};
        if (!hosted.infoAt(index, &info)) return;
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
            p.enumValues.values[k].label = hosted.textAt(index, v).c_str();
        }
    }

    void initState(uint32_t, State& state) override {
        state.key = vst3::kStateKey;
        state.label = "CLAP state";
        state.hints = kStateIsOnlyForDSP;
    }

    float getParameterValue(uint32_t index) const override { return static_cast<float>(hosted.valueAt(index)); }

    // From the audio thread (automation) or the main thread (a state
    // load): the processor takes either; while not active it is applied at once.
    void setParameterValue(uint32_t index, float value) override {
        hosted.processor.setParam(index, value);
        hosted.processor.flushPending();
    }

    String getState(const char* key) const override {
        std::string text;
        if (String(vst3::kStateKey) != key || !hosted.instance.saveState(&text)) return String();
        return String(text.c_str());
    }

    void setState(const char* key, const char* value) override {
        if (String(vst3::kStateKey) == key && value) hosted.instance.loadState(value);
    }

    void activate() override {
        if (!hosted.processor.activate(getSampleRate(), getBufferSize())) vst3::refuse();
    }
    // Asked while not active: a rate the instance cannot run is refused now,
    // before any activation.
    void sampleRateChanged(double rate) override {
        const bool runs = hosted.processor.activate(rate, getBufferSize());
        hosted.processor.deactivate();
        if (!runs) vst3::refuse();
    }
    void deactivate() override { hosted.processor.deactivate(); }
    void run(const float** inputs, float** outputs, uint32_t frames) override {
        hosted.processor.process(inputs, outputs, frames);
    }
};

END_NAMESPACE_DISTRHO
