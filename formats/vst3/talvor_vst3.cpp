// The module's entry: DPF's factory, with the answers a VST3 host reads for
// a refused activation. DPF answers every setupProcessing and setActive
// with success, so a sample rate the hosted instance cannot run would play
// silence reported as success; here the component's and audio processor's
// calls are answered with false when the instance refused during them.
#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/factory.h"

#include "talvor_vst3.h"

START_NAMESPACE_DISTRHO

Plugin* createPlugin() { return new TalvorVst3(); }

namespace vst3 {

namespace {

// Raised by the plug-in when the hosted instance refuses; read back by the
// entry point that made DPF call it, on the same thread.
thread_local bool t_refused = false;

using CreateFn = v3_result(V3_API*)(void*, const v3_tuid, const v3_tuid, void**);
using QueryFn = v3_result(V3_API*)(void*, const v3_tuid, void**);
using SetActiveFn = v3_result(V3_API*)(void*, v3_bool);
using SetupFn = v3_result(V3_API*)(void*, v3_process_setup*);

// DPF's own functions, the same for every object of a kind.
CreateFn g_create = nullptr;
QueryFn g_query = nullptr;
SetActiveFn g_setActive = nullptr;
SetupFn g_setup = nullptr;

template <class Fn, class... Args>
v3_result answered(Fn dpf, Args... args) {
    t_refused = false;
    const v3_result r = dpf(args...);
    return r == V3_OK && t_refused ? V3_FALSE : r;
}

v3_result V3_API setActive(void* self, v3_bool state) { return answered(g_setActive, self, state); }
v3_result V3_API setupProcessing(void* self, v3_process_setup* setup) { return answered(g_setup, self, setup); }

// Each DPF object carries its function table inline: only this object's
// entries change.
void patchProcessor(void* object) {
    auto* table = *static_cast<v3_audio_processor_cpp**>(object);
    if (table->proc.setup_processing == setupProcessing) return;
    g_setup = table->proc.setup_processing;
    table->proc.setup_processing = setupProcessing;
}

v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** iface) {
    const v3_result r = g_query(self, iid, iface);
    if (r == V3_OK && iface && *iface && v3_tuid_match(iid, v3_audio_processor_iid)) patchProcessor(*iface);
    return r;
}

void patchComponent(void* object) {
    auto* table = *static_cast<v3_component_cpp**>(object);
    if (table->comp.set_active == setActive) return;
    g_query = table->query_interface;
    g_setActive = table->comp.set_active;
    table->query_interface = queryInterface;
    table->comp.set_active = setActive;
}

v3_result V3_API createInstance(void* self, const v3_tuid classId, const v3_tuid iid, void** instance) {
    const v3_result r = g_create(self, classId, iid, instance);
    if (r != V3_OK || !instance || !*instance) return r;
    void* component = nullptr;
    auto* unknown = static_cast<v3_funknown**>(*instance);
    if ((*unknown)->query_interface(unknown, v3_component_iid, &component) == V3_OK && component) {
        patchComponent(component);
        (*static_cast<v3_funknown**>(component))->unref(component);
    }
    return r;
}

}  // namespace

void refuse() { t_refused = true; }

}  // namespace vst3

END_NAMESPACE_DISTRHO

// DPF's factory, built with its entry renamed (formats/vst3/CMakeLists.txt).
extern "C" const void* dpfGetPluginFactory(void);

extern "C" __attribute__((visibility("default"))) const void* GetPluginFactory(void) {
    USE_NAMESPACE_DISTRHO;
    const void* factory = dpfGetPluginFactory();
    auto* table = *static_cast<v3_plugin_factory_cpp* const*>(factory);
    if (table->v1.create_instance != vst3::createInstance) {
        vst3::g_create = table->v1.create_instance;
        table->v1.create_instance = vst3::createInstance;
    }
    return factory;
}
