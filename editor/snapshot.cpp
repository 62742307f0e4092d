/*
 * Renders one editor frame into a caller's RGB24 buffer: frameHeight scales the design height to
 * the width, and drawFrame wraps the pixels in a cairo surface, lends it to g.present() as
 * g.surface, then detaches, finishes and destroys it, also when present throws.
 */
#include "snapshot.h"

#include <cmath>

namespace talgui {

int frameHeight(int width) { return static_cast<int>(std::lround(width * kDesignHeight / kDesignWidth)); }

bool drawFrame(Gui& g, uint8_t* pixels, int stride) {
    const int h = frameHeight(g.width);
    if (!pixels || g.width <= 0 || stride < cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, g.width)) return false;
    g.height = h;
    cairo_surface_t* target = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, g.width, h, stride);
    if (g.surface) cairo_surface_destroy(g.surface);
    g.surface = target;
    try {
        g.present();
    } catch (...) {
        g.surface = nullptr;
        cairo_surface_destroy(target);
        throw;
    }
    g.surface = nullptr;
    cairo_surface_finish(target);
    cairo_surface_destroy(target);
    return true;
}

}  // namespace talgui
