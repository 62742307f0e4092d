/*
 * Shows the hosted CLAP plug-in's editor in an X11 child window and passes the player's parameter
 * moves back. open connects to the display, has the plug-in create its editor and report a size
 * through onMain, makes a child of the host's window at that size, then makes that window the
 * editor's parent and shows it. idle compares each parameter's report serial with the last one
 * passed on. Teardown runs in the order editor, window, display.
 */
#include "embedded_editor.h"

#include <X11/Xlib.h>
#include <clap/ext/gui.h>

namespace talfmt {

namespace {

// The host's idle calls set the pace; the timers only say which are due.
constexpr int kIdleMs = 1000;

const clap_plugin_gui_t* gui(const clap_plugin_t* p) {
    return static_cast<const clap_plugin_gui_t*>(p->get_extension(p, CLAP_EXT_GUI));
}

}  // namespace

EmbeddedEditor::EmbeddedEditor(Hosted& hosted) : hosted_(hosted), serials_(hosted.processor.paramCount()) {
    // Seeded with the current serials, so the first idle reports only moves made after
    // construction.
    for (uint32_t k = 0; k < serials_.size(); ++k) serials_[k] = hosted_.processor.report(k).serial.load();
}

EmbeddedEditor::~EmbeddedEditor() {
    // created_ guards destroy because it is set only after a successful create.
    if (created_)
        hosted_.instance.onMain([](const clap_plugin_t* p) {
            gui(p)->destroy(p);
            return 0;
        });
    if (window_) XDestroyWindow(display_, window_);
    if (display_) XCloseDisplay(display_);
}

bool EmbeddedEditor::open(unsigned long parent) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    uint32_t width = 0, height = 0;
    const bool created = hosted_.instance.onMain([&](const clap_plugin_t* p) {
        const clap_plugin_gui_t* g = gui(p);
        // created_ is set before get_size, so the destructor still destroys the editor when sizing
        // or a later step fails.
        if (!g || !g->create(p, CLAP_WINDOW_API_X11, false)) return false;
        created_ = true;
        return g->get_size(p, &width, &height);
    });
    // A zero width or height is refused before XCreateSimpleWindow, which X rejects.
    if (!created || width == 0 || height == 0) return false;
    window_ = XCreateSimpleWindow(display_, parent, 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, window_);
    // XSync makes the window exist on the server before the plug-in reparents into it.
    XSync(display_, False);
    return hosted_.instance.onMain([&](const clap_plugin_t* p) {
        clap_window_t w{};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = window_;
        const clap_plugin_gui_t* g = gui(p);
        return g->set_parent(p, &w) && g->show(p);
    });
}

void EmbeddedEditor::size(uint32_t* width, uint32_t* height) const {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window_, &a);
    *width = static_cast<uint32_t>(a.width);
    *height = static_cast<uint32_t>(a.height);
}

void EmbeddedEditor::fit(uint32_t* width, uint32_t* height) const {
    hosted_.instance.onMain([&](const clap_plugin_t* p) { return gui(p)->adjust_size(p, width, height); });
}

void EmbeddedEditor::resize(uint32_t* width, uint32_t* height) {
    fit(width, height);
    hosted_.instance.onMain([&](const clap_plugin_t* p) { return gui(p)->set_size(p, *width, *height); });
    XResizeWindow(display_, window_, *width, *height);
    XFlush(display_);
}

void EmbeddedEditor::idle(bool notProcessing, const std::function<void(uint32_t, double)>& changed) {
    hosted_.instance.serviceTimers(kIdleMs);
    if (notProcessing) hosted_.processor.flushPending();
    for (uint32_t k = 0; k < serials_.size(); ++k) {
        const host::ParamReports::Report& r = hosted_.processor.report(k);
        const uint32_t serial = r.serial.load();
        // Inequality, not order, marks a change, so a serial that wraps around still counts.
        if (serial == serials_[k]) continue;
        serials_[k] = serial;
        changed(k, r.value.load());
    }
}

}  // namespace talfmt
