// The standalone program's own top-level window: the plug-in's editor
// embedded through clap.gui, resized at the editor's aspect ratio, closed
// through the window manager, and its keys turned into commands.
#pragma once
#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "host.h"
#include "host_gui.h"

namespace app {

extern const char kWindowTitle[];

class AmpWindow {
public:
    // Null with a one-line reason when no display answers or the editor
    // cannot be embedded. `width` 0: the editor's own size.
    static std::unique_ptr<AmpWindow> open(host::Instance& inst, uint32_t width, std::string* error);
    ~AmpWindow();
    AmpWindow(const AmpWindow&) = delete;
    AmpWindow& operator=(const AmpWindow&) = delete;

    int fd() const;
    // Handles what the X server sent; returns the key commands among it.
    std::vector<KeyCommand> handleEvents();
    bool closed() const { return closed_; }
    // The title with what plays now ("" for the title alone).
    void showSound(const std::string& name);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    AmpWindow(host::Instance& inst) : gui_(inst) {}
    bool create(uint32_t width, std::string* error);
    void setHints();
    void resized(uint32_t width, uint32_t height);
    void fitScreen(uint32_t* w, uint32_t* h);

    std::unique_ptr<host::HostDisplay> display_;
    host::GuiExt gui_;
    bool guiCreated_ = false;
    Window window_ = 0;
    Atom deleteWindow_ = 0;
    uint32_t width_ = 0, height_ = 0;
    bool closed_ = false;
};

}  // namespace app
