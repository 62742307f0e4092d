// The LV2 X11 UI: the CLAP editor, created through the CLAP gui extension,
// in a child window of the host's parent. With instance access it is the
// running instance's editor (meters, status line and response plot live);
// without, the UI keeps an instance of its own that is never activated, so
// the panel shows and works without live readings.
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "embedded_editor.h"
#include "lv2_instance.h"
#include "lv2_ports.h"
#include "port_value.h"

namespace talfmt {

namespace {

struct Lv2Ui {
    std::unique_ptr<Hosted> own;  // without instance access
    Hosted* hosted = nullptr;
    std::unique_ptr<EmbeddedEditor> editor;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* hostResize = nullptr;
};

const void* feature(const LV2_Feature* const* features, const char* uri) {
    for (; features && *features; ++features)
        if (!std::strcmp((*features)->URI, uri)) return (*features)->data;
    return nullptr;
}

Lv2Ui* newUi(const char* pluginUri, const LV2_Feature* const* features) {
    std::unique_ptr<Lv2Ui> ui(new Lv2Ui());
    if (auto* instance = static_cast<Lv2Instance*>(const_cast<void*>(feature(features, LV2_INSTANCE_ACCESS_URI)))) {
        ui->hosted = &instance->hosted;
    } else {
        ui->own.reset(new Hosted(pluginUri && !std::strcmp(pluginUri, kLv2MonoUri) ? 1 : 2));
        if (!ui->own->valid()) return nullptr;
        ui->hosted = ui->own.get();
    }
    ui->editor.reset(new EmbeddedEditor(*ui->hosted));
    return ui.release();
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    const auto parent = reinterpret_cast<uintptr_t>(feature(features, LV2_UI__parent));
    if (!parent || !widget || !write) return nullptr;
    std::unique_ptr<Lv2Ui> ui;
    try {  // nothing may be thrown to the host: no memory or no thread is no UI
        ui.reset(newUi(pluginUri, features));
    } catch (...) {
        return nullptr;
    }
    if (!ui) return nullptr;
    ui->write = write;
    ui->controller = controller;
    ui->hostResize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
    if (!ui->editor->open(static_cast<unsigned long>(parent))) return nullptr;
    uint32_t width = 0, height = 0;
    ui->editor->size(&width, &height);
    if (ui->hostResize)
        ui->hostResize->ui_resize(ui->hostResize->handle, static_cast<int>(width), static_cast<int>(height));
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->editor->window()));
    return ui.release();
}

Lv2Ui* of(LV2UI_Handle h) { return static_cast<Lv2Ui*>(h); }

PortLayout layoutOf(const Hosted& hosted) { return {hosted.paramCount(), hosted.processor.channels()}; }

void cleanup(LV2UI_Handle h) { delete of(h); }

// A host's port change: the running instance has it through its ports
// already; an editor's own instance takes it here.
void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    Lv2Ui* ui = of(h);
    if (!ui->own || format != 0 || size != sizeof(float)) return;
    const int position = layoutOf(*ui->own).paramAt(port);
    if (position < 0) return;
    ui->own->processor.setParam(static_cast<uint32_t>(position), decimalOf(*static_cast<const float*>(buffer)));
    ui->own->processor.flushPending();
}

// The host's idle call: what the player changed in the editor is written
// to the host's ports.
int idle(LV2UI_Handle h) {
    Lv2Ui* ui = of(h);
    ui->editor->idle(ui->own != nullptr, [ui](uint32_t k, double value) {
        const float v = static_cast<float>(value);
        ui->write(ui->controller, layoutOf(*ui->hosted).paramPort(k), sizeof v, 0, &v);
    });
    return 0;
}

// The host resizes the UI: the editor keeps its aspect ratio within it.
int resize(LV2UI_Feature_Handle h, int width, int height) {
    if (width <= 0 || height <= 0) return 1;
    uint32_t w = static_cast<uint32_t>(width), hh = static_cast<uint32_t>(height);
    of(h)->editor->resize(&w, &hh);
    return 0;
}

const LV2UI_Idle_Interface kIdle = {idle};
const LV2UI_Resize kResize = {nullptr, resize};

const void* extensionData(const char* uri) {
    if (!uri) return nullptr;
    if (!std::strcmp(uri, LV2_UI__idleInterface)) return &kIdle;
    if (!std::strcmp(uri, LV2_UI__resize)) return &kResize;
    return nullptr;
}

const LV2UI_Descriptor kUi = {kLv2UiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

}  // namespace talfmt

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &talfmt::kUi : nullptr;
}
