// The front-panel picture: the JPEG compiled into the library, decoded once
// per editor into an image surface.
#include <stb/stb_image.h>

#include <cstdint>
#include <cstring>

#include "gui.h"
#include "talpanel.h"

namespace talgui {

namespace {

constexpr int kPanelPixelsX = 2000;
constexpr int kPanelPixelsY = 240;
constexpr uint32_t kPlainPanel = 0xFF262628;  // dark grey, the panel's own colour

void copyRgb(const unsigned char* rgb, int w, int h, cairo_surface_t* out) {
    unsigned char* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        const unsigned char* src = rgb + static_cast<ptrdiff_t>(y) * w * 3;
        for (int x = 0; x < w; ++x, src += 3)
            row[x] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[2]);
    }
}

void fillPlain(cairo_surface_t* out) {
    unsigned char* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < cairo_image_surface_get_height(out); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < cairo_image_surface_get_width(out); ++x) row[x] = kPlainPanel;
    }
}

}  // namespace

cairo_surface_t* decodePanel() {
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load_from_memory(TALPANEL_JPG, static_cast<int>(TALPANEL_JPG_SIZE), &w, &h, &n, 3);
    // A picture that does not decode leaves a plain panel: the live pointers
    // and LEDs still show where the controls are.
    if (!rgb) w = kPanelPixelsX, h = kPanelPixelsY;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(out);
    if (cairo_surface_status(out) == CAIRO_STATUS_SUCCESS) {
        if (rgb) copyRgb(rgb, w, h, out);
        else fillPlain(out);
    }
    cairo_surface_mark_dirty(out);
    stbi_image_free(rgb);
    return out;
}

}  // namespace talgui
