// Draws the front-panel picture that the plug-in embeds, and the program's icon.
//   panel-art OUT.jpg [--png OUT.png] [--scale N]
//   panel-art --icons DIR
// OUT.jpg is always the 2000 x 240 baseline JPEG of resources/talpanel.jpg;
// --png also writes a lossless render, N times the size (default 1), for
// close inspection. --icons writes DIR/SIZExSIZE.png for each icon size.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel_paint.h"

namespace {

// High enough for stb to keep full colour resolution (no chroma subsampling
// above 90), so coloured caps and thin printed ticks stay crisp.
constexpr int kJpegQuality = 95;

int usage() {
    std::fprintf(stderr, "usage: panel-art OUT.jpg [--png OUT.png] [--scale N]\n       panel-art --icons DIR\n");
    return 2;
}

// Cairo's RGB24 words (0x00RRGGBB) to packed 8-bit RGB.
std::vector<unsigned char> rgbBytes(cairo_surface_t* s) {
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3);
    size_t o = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        for (int x = 0; x < w; ++x) {
            out[o++] = static_cast<unsigned char>(row[x] >> 16);
            out[o++] = static_cast<unsigned char>(row[x] >> 8);
            out[o++] = static_cast<unsigned char>(row[x]);
        }
    }
    return out;
}

bool writeJpeg(const char* path) {
    cairo_surface_t* panel = talart::paintPanel(1.0);
    if (!panel) return false;
    const std::vector<unsigned char> rgb = rgbBytes(panel);
    cairo_surface_destroy(panel);
    return stbi_write_jpg(path, talart::kPanelWidth, talart::kPanelHeight, 3, rgb.data(),
                          kJpegQuality) != 0;
}

bool writePng(const char* path, double scale) {
    cairo_surface_t* panel = talart::paintPanel(scale);
    if (!panel) return false;
    const bool ok = cairo_surface_write_to_png(panel, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(panel);
    return ok;
}

bool writeIcons(const std::string& dir) {
    for (const int size : talart::kIconSizes) {
        cairo_surface_t* icon = talart::paintIcon(size);
        const std::string path = dir + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        const bool ok = icon && cairo_surface_write_to_png(icon, path.c_str()) == CAIRO_STATUS_SUCCESS;
        if (icon) cairo_surface_destroy(icon);
        if (!ok) {
            std::fprintf(stderr, "panel-art: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// Drops Cairo's and fontconfig's caches, so that leak checkers see a clean exit.
int finish(int status) {
    cairo_debug_reset_static_data();
    FcFini();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--icons") {
        if (argc != 3) return usage();
        return finish(writeIcons(argv[2]) ? 0 : 1);
    }
    const char* jpegPath = nullptr;
    const char* pngPath = nullptr;
    double scale = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--png" && i + 1 < argc) {
            pngPath = argv[++i];
        } else if (arg == "--scale" && i + 1 < argc) {
            char* end = nullptr;
            scale = std::strtod(argv[++i], &end);
            // Beyond 8x the surface would pass 100 megapixels.
            if (*end != '\0' || !(scale >= 0.1 && scale <= 8)) return usage();
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else if (!jpegPath) {
            jpegPath = argv[i];
        } else {
            return usage();
        }
    }
    if (!jpegPath) return usage();

    int status = 0;
    if (!writeJpeg(jpegPath)) {
        std::fprintf(stderr, "panel-art: cannot write %s\n", jpegPath);
        status = 1;
    }
    if (pngPath && !writePng(pngPath, scale)) {
        std::fprintf(stderr, "panel-art: cannot write %s\n", pngPath);
        status = 1;
    }
    return finish(status);
}
