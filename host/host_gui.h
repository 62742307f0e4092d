// The host side of a plug-in editor: the host's own X connection with a
// top-level window that embeds editors, and a wrapper for the plug-in's
// clap.gui calls.
#pragma once
#include <X11/Xlib.h>
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <memory>
#include <string>

#include "host.h"

namespace host {

// The host's connection to the X server (its own, never the plug-in's).
class HostDisplay {
public:
    // Null with a reason in *error when no X server answers.
    static std::unique_ptr<HostDisplay> open(std::string* error);
    ~HostDisplay();
    HostDisplay(const HostDisplay&) = delete;
    HostDisplay& operator=(const HostDisplay&) = delete;

    Display* display() const { return display_; }
    // A mapped top-level window at (x, y) on the screen, ready to receive an
    // editor as its child.
    Window createParent(int width, int height, int x = 0, int y = 0) const;
    void destroyWindow(Window w) const;
    // The first child of `parent` (the embedded editor), 0 when none.
    Window firstChild(Window parent) const;
    // Waits until the server has handled every request of this connection.
    void sync() const;

private:
    HostDisplay() = default;
    Display* display_ = nullptr;
};

// The plug-in's clap.gui extension as a host calls it; every call is a
// no-op returning false when the plug-in offers no gui.
class GuiExt {
public:
    explicit GuiExt(const Instance& inst);
    bool offered() const { return gui_ != nullptr; }

    bool isApiSupported(const char* api, bool floating) const;
    bool preferredApi(std::string* api, bool* floating) const;
    bool create(const char* api = CLAP_WINDOW_API_X11, bool floating = false) const;
    void destroy() const;
    bool setScale(double scale) const;
    bool size(uint32_t* width, uint32_t* height) const;
    bool canResize() const;
    bool resizeHints(clap_gui_resize_hints_t* hints) const;
    bool adjustSize(uint32_t* width, uint32_t* height) const;
    bool setSize(uint32_t width, uint32_t height) const;
    bool setParent(Window parent) const;
    bool setTransient(Window w) const;
    bool show() const;
    bool hide() const;

private:
    const clap_plugin_t* plugin_;
    const clap_plugin_gui_t* gui_;
};

}  // namespace host
