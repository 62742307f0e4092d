/*
 * Counts the Cairo surfaces currently alive by defining Cairo's public create and destroy
 * functions here. Each wrapper forwards to the next definition of the same symbol and records
 * successful results in one set shared by all wrappers and guarded by a mutex. Destroy removes a
 * surface only when the call drops its last reference, and liveSurfaces reports the set's size.
 */
#include "surface_count.h"

#include <cairo-xlib.h>
#include <cairo.h>
#include <dlfcn.h>

#include <mutex>
#include <set>

namespace {

std::mutex g_mutex;
std::set<cairo_surface_t*>& live() {
    // Built on first call, so the set is ready whatever order static objects are initialized in.
    static std::set<cairo_surface_t*> surfaces;
    return surfaces;
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

cairo_surface_t* track(cairo_surface_t* s) {
    // An error surface is not counted, so a failed create leaves the total unchanged.
    if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        std::lock_guard<std::mutex> lock(g_mutex);
        live().insert(s);
    }
    return s;
}

}  // namespace

namespace xtest {

size_t liveSurfaces() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return live().size();
}

}  // namespace xtest

extern "C" {

cairo_surface_t* cairo_image_surface_create(cairo_format_t format, int width, int height) {
    // Resolved once per wrapper; RTLD_NEXT finds the definition that follows this one in symbol
    // lookup order.
    static const auto f = real<decltype(&cairo_image_surface_create)>("cairo_image_surface_create");
    return track(f(format, width, height));
}

cairo_surface_t* cairo_image_surface_create_for_data(unsigned char* data, cairo_format_t format, int width,
                                                     int height, int stride) {
    static const auto f = real<decltype(&cairo_image_surface_create_for_data)>("cairo_image_surface_create_for_data");
    return track(f(data, format, width, height, stride));
}

cairo_surface_t* cairo_xlib_surface_create(Display* d, Drawable drawable, Visual* visual, int width, int height) {
    static const auto f = real<decltype(&cairo_xlib_surface_create)>("cairo_xlib_surface_create");
    return track(f(d, drawable, visual, width, height));
}

cairo_surface_t* cairo_surface_create_similar(cairo_surface_t* other, cairo_content_t content, int width,
                                              int height) {
    static const auto f = real<decltype(&cairo_surface_create_similar)>("cairo_surface_create_similar");
    return track(f(other, content, width, height));
}

// The surface dies when the caller drops its last reference.
void cairo_surface_destroy(cairo_surface_t* s) {
    static const auto f = real<decltype(&cairo_surface_destroy)>("cairo_surface_destroy");
    // With a count of 2, from an extra cairo_surface_reference, this call only drops to 1 and the
    // surface stays counted. Erasing before the real destroy keeps a freed address from being
    // removed after a new surface reuses it.
    if (s && cairo_surface_get_reference_count(s) == 1) {
        std::lock_guard<std::mutex> lock(g_mutex);
        live().erase(s);
    }
    f(s);
}

}  // extern "C"
