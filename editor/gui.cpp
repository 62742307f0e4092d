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

void Gui::present() {
    if (!surface) return;
    cairo_t* cr = cairo_create(surface);
    cairo_push_group(cr);
    try {
        drawTo(cr);
    } catch (...) {
        cairo_destroy(cr);  // frees the half-drawn group; the window keeps its last frame
        throw;
    }
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (display) XFlush(display);
}

}  // namespace talgui
