/*
 * Shows the plug-in's CLAP X11 editor inside a top-level X window. open connects to the display
 * and then create sizes the editor, creates the window, sets the window-manager hints, reparents
 * the editor and maps the window. The main loop polls fd() and calls handleEvents, which follows
 * resizes, notes a close, and turns key presses into KeyCommands. width_ and height_ hold the size
 * last given to the editor, kept within the editor's sizes by adjustSize and within the screen by
 * fitScreen.
 */
#include "window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>

namespace app {

const char kWindowTitle[] = "Korvel Talvor-III Bass Amp";

namespace {
constexpr uint32_t kSmallest = 1, kLargest = 100000;  // adjust_size clamps these to the editor's range
}

// The display is opened before create, which uses it. On any failure the unique_ptr's destructor
// removes what was already made.
std::unique_ptr<AmpWindow> AmpWindow::open(host::Instance& inst, uint32_t width, std::string* error) {
    std::unique_ptr<AmpWindow> w(new AmpWindow(inst));
    w->display_ = host::HostDisplay::open(error);
    if (!w->display_) return nullptr;
    if (!w->create(width, error)) return nullptr;
    return w;
}

// The editor goes before the window it lives in.
AmpWindow::~AmpWindow() {
    if (guiCreated_) gui_.destroy();
    // window_ is 0 after a DestroyNotify, so a window that is already gone is not destroyed twice.
    if (window_) display_->destroyWindow(window_);
}

bool AmpWindow::create(uint32_t width, std::string* error) {
    // false asks for an embedded editor, not a floating one.
    if (!gui_.isApiSupported(CLAP_WINDOW_API_X11, false) || !gui_.create()) {
        *error = "the plug-in offers no embeddable X11 editor";
        return false;
    }
    guiCreated_ = true;
    uint32_t w = width, h = 0;
    // A width of 0 means none was remembered, so the editor's own size is used. Otherwise h starts
    // at 0 and adjustSize settles it.
    if (w == 0) gui_.size(&w, &h);
    gui_.adjustSize(&w, &h);
    fitScreen(&w, &h);
    gui_.setSize(w, h);
    width_ = w;
    height_ = h;

    Display* d = display_->display();
    const int screen = DefaultScreen(d);
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(d, screen);
    // StructureNotify brings the ConfigureNotify and DestroyNotify events handleEvents follows;
    // KeyPress brings the keys.
    a.event_mask = StructureNotifyMask | KeyPressMask;
    window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask, &a);
    // Hints are set before mapping, so the window manager sees them when it first places the
    // window.
    setHints();
    if (!gui_.setParent(window_) || !gui_.show()) {
        *error = "the plug-in's editor refused the window";
        return false;
    }
    XMapWindow(d, window_);
    // Waits until the server has handled the requests, so the window exists when open returns.
    display_->sync();
    return true;
}

void AmpWindow::setHints() {
    Display* d = display_->display();
    // Gives the plain title until a sound is shown.
    showSound("");
    XClassHint cls{const_cast<char*>("talvor-iii"), const_cast<char*>("Talvor-iii")};
    XSetClassHint(d, window_, &cls);
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = NormalState;
    XSetWMHints(d, window_, &wm);
    // With this protocol the window manager sends a ClientMessage on close instead of killing the
    // connection, and handleEvents sets closed_.
    deleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, window_, &deleteWindow_, 1);
    // Xlib takes format-32 property data as an array of long.
    const long pid = getpid();
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    // The editor's own limits and proportions, as the window manager resizes it.
    XSizeHints size{};
    size.flags = PMinSize | PMaxSize | PSize;
    uint32_t minW = kSmallest, minH = kSmallest, maxW = kLargest, maxH = kLargest;
    // Asking for the extremes yields the editor's smallest and largest sizes; the largest is also
    // capped to the screen.
    gui_.adjustSize(&minW, &minH);
    gui_.adjustSize(&maxW, &maxH);
    fitScreen(&maxW, &maxH);
    size.min_width = static_cast<int>(minW);
    size.min_height = static_cast<int>(minH);
    size.max_width = static_cast<int>(maxW);
    size.max_height = static_cast<int>(maxH);
    size.width = static_cast<int>(width_);
    size.height = static_cast<int>(height_);
    clap_gui_resize_hints_t hints{};
    // Aspect hints are set only when the editor asks for them with both terms nonzero.
    if (gui_.resizeHints(&hints) && hints.preserve_aspect_ratio && hints.aspect_ratio_width && hints.aspect_ratio_height) {
        size.flags |= PAspect;
        size.min_aspect.x = size.max_aspect.x = static_cast<int>(hints.aspect_ratio_width);
        size.min_aspect.y = size.max_aspect.y = static_cast<int>(hints.aspect_ratio_height);
    }
    // An editor that cannot resize pins the window to its current size.
    if (!gui_.canResize()) {
        size.min_width = size.max_width = size.width;
        size.min_height = size.max_height = size.height;
    }
    XSetWMNormalHints(d, window_, &size);
}

// The editor's largest size within the screen when (w, h) is not: the
// window manager keeps the proportions, but not always the screen's edge.
// Shrinks while the editor still offers a smaller size.
void AmpWindow::fitScreen(uint32_t* w, uint32_t* h) {
    Display* d = display_->display();
    const auto screenW = static_cast<uint32_t>(DisplayWidth(d, DefaultScreen(d)));
    const auto screenH = static_cast<uint32_t>(DisplayHeight(d, DefaultScreen(d)));
    uint32_t fw = *w, fh = *h;
    while (fw > screenW || fh > screenH) {
        // The width that fits the screen's height at the same proportions, computed in 64 bits so
        // fw * screenH cannot overflow. For example, 1600x1200 on a 1920x1080 screen gives 1440.
        const uint32_t byHeight = fh > screenH ? static_cast<uint32_t>(uint64_t{fw} * screenH / fh) : fw;
        // Always at least one pixel narrower than before, so each pass makes progress.
        uint32_t nw = std::min({fw - 1, screenW, byHeight}), nh = fh;
        gui_.adjustSize(&nw, &nh);
        // The editor offers nothing narrower, so the loop stops instead of spinning; the result
        // can still exceed the screen.
        if (nw >= fw) break;
        fw = nw;
        fh = nh;
    }
    *w = fw;
    *h = fh;
}

void AmpWindow::showSound(const std::string& name) {
    const std::string title = name.empty() ? kWindowTitle : std::string(kWindowTitle) + " - " + name;
    Display* d = display_->display();
    XStoreName(d, window_, title.c_str());
    // WM_NAME is set by XStoreName; _NET_WM_NAME carries the same title as UTF-8 for window
    // managers that read it.
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // Sends the title right away, as no event read may follow soon.
    XFlush(d);
}

// The X connection's socket, which the main loop polls for events.
int AmpWindow::fd() const { return ConnectionNumber(display_->display()); }

// The editor takes the size nearest to the window's that it can draw; the
// window follows when that differs (a window manager without aspect hints).
void AmpWindow::resized(uint32_t width, uint32_t height) {
    // Moves also produce ConfigureNotify; an unchanged size needs nothing.
    if (width == width_ && height == height_) return;
    uint32_t w = width, h = height;
    gui_.adjustSize(&w, &h);
    fitScreen(&w, &h);
    if (w != width_ || h != height_) gui_.setSize(w, h);
    width_ = w;
    height_ = h;
    // Resizing the window back produces another ConfigureNotify with the settled size, and that
    // one returns at the size check above.
    if (w != width || h != height) XResizeWindow(display_->display(), window_, w, h);
    XFlush(display_->display());
}

std::vector<KeyCommand> AmpWindow::handleEvents() {
    std::vector<KeyCommand> commands;
    Display* d = display_->display();
    // Handles every queued event, so the poll in the main loop does not wake again for ones
    // already read.
    while (XPending(d)) {
        XEvent e{};
        XNextEvent(d, &e);
        if (e.type == ConfigureNotify && e.xconfigure.window == window_) {
            resized(static_cast<uint32_t>(e.xconfigure.width), static_cast<uint32_t>(e.xconfigure.height));
        } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow_) {
            closed_ = true;
        } else if (e.type == DestroyNotify && e.xdestroywindow.window == window_) {
            closed_ = true;
            // Cleared so the destructor does not destroy the window again.
            window_ = 0;
        } else if (e.type == KeyPress) {
            // Column 0 gives the keysym without Shift, so Ctrl+Shift+S arrives as XK_s.
            const KeySym sym = XLookupKeysym(&e.xkey, 0);
            const KeyCommand c = commandForKey(sym, (e.xkey.state & ControlMask) != 0);
            // Keys with no command are dropped here.
            if (c.action != KeyAction::Nothing) commands.push_back(c);
        }
    }
    return commands;
}

}  // namespace app
