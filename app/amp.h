// The plug-in as the standalone program plays it: loaded with our host
// library, activated at the backend's rate, processed on the backend's
// audio thread (host::Processor), its main-thread requests and timers
// served by the program's main loop.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host.h"
#include "preset_index.h"

namespace app {

class Amp {
public:
    // Null with a one-line reason in *error.
    static std::unique_ptr<Amp> load(const std::string& pluginPath, std::string* error);
    ~Amp();
    Amp(const Amp&) = delete;
    Amp& operator=(const Amp&) = delete;

    host::Instance& instance() { return *instance_; }

    // Main thread, before the audio starts / after it has stopped.
    bool activate(double rate, uint32_t maxFrames) { return processor_->activate(rate, maxFrames); }
    void deactivate() { processor_->deactivate(); }
    uint32_t latency() const { return instance_->latency(); }

    // Audio thread. The instrument feeds both channels of the plug-in's
    // stereo input (its two models then run as one); `frames` may exceed the
    // activated maximum.
    void process(const float* in, float* left, float* right, uint32_t frames) noexcept;

    // Main thread: the next audio callback stops processing and answers.
    void requestStop() { processor_->requestStop(); }
    bool stopAnswered() const { return processor_->stopAnswered(); }
    // Main thread, only once no audio thread calls process any more.
    void stopProcessingWithoutAudio();

    // One pass of the main loop: on_main_thread when the plug-in asked for
    // it, the plug-in's timers when due. Returns the milliseconds until the
    // next timer is due (at most `idleMs`).
    int serviceMainThread(int idleMs);

    // Factory presets through the plug-in's preset discovery, indexed once.
    const host::PresetIndex& presets();
    bool loadPreset(size_t index);

private:
    Amp() = default;
    std::unique_ptr<host::Library> library_;
    host::Host host_;
    std::unique_ptr<host::Instance> instance_;
    std::unique_ptr<host::Processor> processor_;
    std::unique_ptr<host::PresetIndex> presets_;
};

}  // namespace app
