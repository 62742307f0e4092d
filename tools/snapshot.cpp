/*
 * Writes one editor frame as a PNG. It asks the plug-in how tall the frame is at the chosen width
 * and lets the plug-in draw into an RGB24 buffer laid out with Cairo's row stride, polling until
 * the response curves appear. It then wraps that buffer in a Cairo surface and saves it. The PNG
 * goes to a .partial file first and replaces the target path only once it is complete.
 */
#include "snapshot.h"

#include <cairo.h>

#include <chrono>
#include <thread>
#include <vector>

#include "snapshot_ext.h"

std::string writeSnapshot(const host::Instance& inst, const std::string& path, uint32_t width, double timeoutSeconds) {
    const auto* snap = inst.ext<talvor_snapshot_t>(TALVOR_EXT_SNAPSHOT);
    if (!snap) return "the plug-in offers no editor snapshot";
    const uint32_t height = snap->frame_height(inst.plugin(), width);
    // A height of 0 is the plug-in's refusal of the width, and it is the only check on width here.
    if (height == 0) return "width " + std::to_string(width) + " is outside 700..2600";
    // The row length comes from Cairo, not from width * 4, so the surface created below reads the
    // buffer exactly as the plug-in wrote it.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(width));
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int32_t drawn;
    // The first frame starts the response model; poll until the curves show.
    while ((drawn = snap->draw(inst.plugin(), width, pixels.data(), static_cast<uint32_t>(stride))) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (drawn < 0) return "the plug-in could not draw its editor";
    if (drawn == 0) return "the response curves did not arrive in time";
    cairo_surface_t* s = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                             static_cast<int>(height), stride);
    const std::string partial = path + ".partial";
    const cairo_status_t status = cairo_surface_write_to_png(s, partial.c_str());
    cairo_surface_destroy(s);
    // On a failed write or a failed rename the .partial file is removed, so nothing is left behind
    // and the target keeps its old contents.
    if (status != CAIRO_STATUS_SUCCESS || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return "cannot write " + path;
    }
    return {};
}
