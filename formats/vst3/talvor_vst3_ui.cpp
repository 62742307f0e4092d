// The VST3 editor: the CLAP editor of the running instance (DPF's direct
// access hands the UI the plug-in object), embedded in the host's window
// through DPF's external-window UI. The host resizes it at its aspect
// ratio; the player's changes go to the host as parameter edits.
#include <memory>

#include "DistrhoUI.hpp"
#include "embedded_editor.h"
#include "talvor_vst3.h"

START_NAMESPACE_DISTRHO

class TalvorVst3Ui : public UI {
public:
    TalvorVst3Ui() : UI(1, 1) {
        auto* dsp = static_cast<TalvorVst3*>(getPluginInstancePointer());
        if (!dsp) return;  // no instance to show: an empty view
        hosted_ = &dsp->instance();
        editor_ = std::make_unique<talfmt::EmbeddedEditor>(*hosted_);
        if (!editor_->open(getNextWindowId())) {
            editor_.reset();
            return;
        }
        uint32_t width = 0, height = 0, minWidth = 1, minHeight = 1;
        editor_->fit(&minWidth, &minHeight);
        setGeometryConstraints(minWidth, minHeight, true);
        editor_->size(&width, &height);
        setSize(width, height);
    }

protected:
    // A host's change or state reaches the running instance through the
    // plug-in side, and the editor shows the instance.
    void parameterChanged(uint32_t, float) override {}
    void stateChanged(const char*, const char*) override {}

    void uiIdle() override {
        if (!editor_) return;
        // VST3 hosts activate and deactivate on the thread that runs this
        // idle, so an instance that is not processing is safe to flush here.
        editor_->idle(!hosted_->instance.active(), [this](uint32_t index, double value) {
            editParameter(index, true);
            setParameterValue(index, static_cast<float>(value));
            editParameter(index, false);
        });
    }

    void sizeChanged(uint width, uint height) override {
        UI::sizeChanged(width, height);
        if (!editor_) return;
        uint32_t w = width, h = height;
        editor_->resize(&w, &h);
    }

private:
    talfmt::Hosted* hosted_ = nullptr;
    std::unique_ptr<talfmt::EmbeddedEditor> editor_;
};

UI* createUI() { return new TalvorVst3Ui(); }

END_NAMESPACE_DISTRHO
