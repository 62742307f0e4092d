#include "amp.h"

#include <dlfcn.h>

namespace app {

namespace {

// The plug-in's stereo configuration: the instrument in both inputs.
constexpr uint32_t kChannels = 2;

}  // namespace

std::unique_ptr<Amp> Amp::load(const std::string& pluginPath, std::string* error) {
    std::unique_ptr<Amp> amp(new Amp());
    amp->library_ = host::Library::open(pluginPath, error);
    if (!amp->library_) return nullptr;
    // The plug-in and the libraries it brought stay mapped until the process
    // ends: some of those keep what their initialisers allocated for the
    // life of the process, which an unmapped library would leave unreachable.
    dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    amp->instance_ = std::make_unique<host::Instance>(*amp->library_, amp->host_, amp->library_->firstPluginId());
    if (!amp->instance_->valid() || !amp->instance_->params() || !amp->instance_->state()) {
        *error = "the plug-in in " + pluginPath + " cannot be instantiated";
        return nullptr;
    }
    amp->processor_ = std::make_unique<host::Processor>(*amp->instance_, kChannels);
    return amp;
}

// The instance goes before the library that holds its code.
Amp::~Amp() {
    processor_.reset();
    instance_.reset();
}

void Amp::process(const float* in, float* left, float* right, uint32_t frames) noexcept {
    const float* ins[kChannels] = {in, in};
    float* outs[kChannels] = {left, right};
    processor_->process(ins, outs, frames);
}

void Amp::stopProcessingWithoutAudio() {
    if (instance_->processing()) instance_->stopProcessing();
}

int Amp::serviceMainThread(int idleMs) {
    instance_->pumpMainThread();
    return instance_->serviceTimers(idleMs);
}

const host::PresetIndex& Amp::presets() {
    if (!presets_) presets_ = std::make_unique<host::PresetIndex>(host::indexPresets(*library_));
    return *presets_;
}

bool Amp::loadPreset(size_t index) {
    const host::PresetIndex& all = presets();
    return index < all.presets.size() && host::loadPreset(*instance_, all.presets[index]);
}

}  // namespace app
