#include "gui.h"

#include <cairo-xlib.h>

namespace talgui {

namespace {

void destroySurface(cairo_surface_t*& s) {
    if (s) cairo_surface_destroy(s);
    s = nullptr;
}

}  // namespace

Gui::~Gui() {
    dropWindow();
    destroySurface(panel);
}

void Gui::dropWindow() {
    destroySurface(surface);
    destroySurface(panelCache);
    panelCacheScale = 0;
    if (window && display) XDestroyWindow(display, window);
    window = 0;
}

void Gui::attach(Display* d, Window parentWindow, int w, int h) {
    dropWindow();
    width = w;
    height = h;
    display = d;
    parent = parentWindow;
    const Window under = parent ? parent : RootWindow(d, DefaultScreen(d));
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;  // no server-painted background: no flicker
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                            ExposureMask | StructureNotifyMask;
    window = XCreateWindow(d, under, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWEventMask | CWBackPixmap, &attributes);
    surface = cairo_xlib_surface_create(d, window, DefaultVisual(d, DefaultScreen(d)), w, h);
    if (!panel) panel = decodePanel();
}

unsigned long Gui::topLevelWindow() const {
    if (!display || !window) return 0;
    Window w = window, root = 0, up = 0;
    // Up from ours to the child of the root: the host's top-level window.
    for (int depth = 0; depth < 64; ++depth) {
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &root, &up, &children, &count)) return 0;
        if (children) XFree(children);
        if (up == root || up == 0) return w;
        w = up;
    }
    return 0;
}

void Gui::resize(int w, int h) {
    if (!window) return;
    width = w;
    height = h;
    if (!surface) return;
    XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    cairo_xlib_surface_set_size(surface, w, h);
    present();
}

void Gui::show() {
    if (!window || !surface) return;
    XMapWindow(display, window);
    XFlush(display);
    present();
}

void Gui::hide() {
    if (!window) return;
    XUnmapWindow(display, window);
    XFlush(display);
}

// The frame is composed on a client-side image and reaches the window in one
// paint. Text drawn on an Xlib surface would leave Cairo's glyph cache holding
// the connection's private data after the connection closes; an image also
// rasterises exactly like the snapshot.
void Gui::present() {
    if (!surface) return;
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(frame);
    try {
        drawTo(cr);
    } catch (...) {
        cairo_destroy(cr);  // the window keeps its last frame
        cairo_surface_destroy(frame);
        throw;
    }
    cairo_destroy(cr);
    cairo_t* out = cairo_create(surface);
    cairo_set_source_surface(out, frame, 0, 0);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_destroy(frame);
    cairo_surface_flush(surface);
    if (display) XFlush(display);
}

}  // namespace talgui
