/*
 * Gives the host its own X11 connection and top-level windows for embedding a plug-in editor, and
 * forwards clap.gui calls to the plug-in. HostDisplay opens the display and creates a mapped
 * parent window, whose id GuiExt::setParent hands to the plug-in as an X11 clap_window_t;
 * firstChild then finds the window the editor placed inside it. GuiExt looks up the gui extension
 * once at construction, and each call returns false or does nothing while it is absent.
 */
#include "host_gui.h"

namespace host {

// ---------------------------------------------------------------- display

std::unique_ptr<HostDisplay> HostDisplay::open(std::string* error) {
    std::unique_ptr<HostDisplay> d(new HostDisplay());
    // A null name makes Xlib open the display given by the DISPLAY environment variable.
    d->display_ = XOpenDisplay(nullptr);
    if (!d->display_) {
        if (error) *error = "cannot open the X display (DISPLAY is unset or refused)";
        return nullptr;
    }
    return d;
}

HostDisplay::~HostDisplay() {
    if (display_) XCloseDisplay(display_);
}

Window HostDisplay::createParent(int width, int height, int x, int y) const {
    const int screen = DefaultScreen(display_);
    const Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, BlackPixel(display_, screen),
                                         BlackPixel(display_, screen));
    XStoreName(display_, w, "talvor host");
    XMapWindow(display_, w);
    // Syncing makes the window exist on the server before its id reaches code on another
    // connection.
    sync();
    return w;
}

void HostDisplay::destroyWindow(Window w) const {
    XDestroyWindow(display_, w);
    sync();
}

Window HostDisplay::firstChild(Window parent) const {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    // A failed query gives 0; the children array is allocated by Xlib and must be released with
    // XFree.
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return 0;
    const Window first = count ? children[0] : 0;
    if (children) XFree(children);
    return first;
}

void HostDisplay::sync() const { XSync(display_, False); }

// ---------------------------------------------------------------- gui

GuiExt::GuiExt(const Instance& inst)
    : plugin_(inst.plugin()), gui_(inst.ext<clap_plugin_gui_t>(CLAP_EXT_GUI)) {}

bool GuiExt::isApiSupported(const char* api, bool floating) const {
    return gui_ && gui_->is_api_supported(plugin_, api, floating);
}

bool GuiExt::preferredApi(std::string* api, bool* floating) const {
    const char* name = nullptr;
    if (!gui_ || !gui_->get_preferred_api(plugin_, &name, floating)) return false;
    *api = name ? name : "";
    return true;
}

bool GuiExt::create(const char* api, bool floating) const { return gui_ && gui_->create(plugin_, api, floating); }

void GuiExt::destroy() const {
    if (gui_) gui_->destroy(plugin_);
}

bool GuiExt::setScale(double scale) const { return gui_ && gui_->set_scale(plugin_, scale); }

bool GuiExt::size(uint32_t* width, uint32_t* height) const {
    return gui_ && gui_->get_size(plugin_, width, height);
}

bool GuiExt::canResize() const { return gui_ && gui_->can_resize(plugin_); }

bool GuiExt::resizeHints(clap_gui_resize_hints_t* hints) const {
    return gui_ && gui_->get_resize_hints(plugin_, hints);
}

bool GuiExt::adjustSize(uint32_t* width, uint32_t* height) const {
    return gui_ && gui_->adjust_size(plugin_, width, height);
}

bool GuiExt::setSize(uint32_t width, uint32_t height) const {
    return gui_ && gui_->set_size(plugin_, width, height);
}

bool GuiExt::setParent(Window parent) const {
    // Zero-initialised, then tagged as an X11 window carrying the parent's id.
    clap_window_t w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    return gui_ && gui_->set_parent(plugin_, &w);
}

bool GuiExt::setTransient(Window win) const {
    clap_window_t w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = win;
    return gui_ && gui_->set_transient(plugin_, &w);
}

bool GuiExt::show() const { return gui_ && gui_->show(plugin_); }

bool GuiExt::hide() const { return gui_ && gui_->hide(plugin_); }

}  // namespace host
