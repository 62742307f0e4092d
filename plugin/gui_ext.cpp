// The editor's face to the host: the gui and timer-support extensions and the
// private snapshot extension. Each entry unpacks the C call and hands over to
// editor_shell.cpp; nothing is thrown across the C boundary.
#include <cmath>
#include <cstring>

#include "editor_shell.h"

namespace {

// ---------------------------------------------------------------- gui

bool g_supported(const clap_plugin_t*, const char* api, bool isFloating) {
    // Only an embedded X11 window is accepted; a null api is refused.
    return api && !std::strcmp(api, CLAP_WINDOW_API_X11) && !isFloating;
}

bool g_preferred(const clap_plugin_t*, const char** api, bool* isFloating) {
    // Null out-pointers are skipped, and the answer is still true.
    if (api) *api = CLAP_WINDOW_API_X11;
    if (isFloating) *isFloating = false;
    return true;
}

bool g_create(const clap_plugin_t* plugin, const char* api, bool isFloating) {
    try {
        return guiCreate(self(plugin), api, isFloating);
    } catch (...) {
        return false;
    }
}

void g_destroy(const clap_plugin_t* plugin) {
    try {
        guiDestroy(self(plugin));
    } catch (...) {
    }
}

// Every scale request is declined.
bool g_set_scale(const clap_plugin_t*, double) { return false; }

bool g_get_size(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height) {
    const Plugin* p = self(plugin);
    // The editor keeps its size as doubles, rounded here to the nearest pixel: 1400.6 reports
    // 1401, and a height not yet set reports 0.
    if (width) *width = static_cast<uint32_t>(std::lround(p->editor.width));
    if (height) *height = static_cast<uint32_t>(std::lround(p->editor.height));
    return true;
}

bool g_can_resize(const clap_plugin_t*) { return true; }

bool g_resize_hints(const clap_plugin_t*, clap_gui_resize_hints_t* hints) {
    if (!hints) return false;
    hints->can_resize_horizontally = true;
    hints->can_resize_vertically = true;
    hints->preserve_aspect_ratio = true;
    // The host is asked to keep width and height in the ratio 2000:990 while it resizes.
    hints->aspect_ratio_width = 2000;
    hints->aspect_ratio_height = 990;
    return true;
}

bool g_adjust_size(const clap_plugin_t*, uint32_t* width, uint32_t* height) {
    // Both pointers are needed, since guiAdjustSize rewrites them in place.
    if (!width || !height) return false;
    guiAdjustSize(width, height);
    return true;
}

bool g_set_size(const clap_plugin_t* plugin, uint32_t width, uint32_t height) {
    try {
        return guiSetSize(self(plugin), width, height);
    } catch (...) {
        return true;  // the size is taken; only its frame failed
    }
}

bool g_set_parent(const clap_plugin_t* plugin, const clap_window_t* window) {
    if (!window) return false;
    try {
        // Only the window's x11 member is read, to match the X11-only answer of g_supported.
        return guiSetParent(self(plugin), window->x11);
    } catch (...) {
        return false;
    }
}

// Transient parents concern floating windows, which g_supported refuses, so this call and the
// title hint are ignored.
bool g_set_transient(const clap_plugin_t*, const clap_window_t*) { return false; }

void g_suggest_title(const clap_plugin_t*, const char*) {}

bool g_show(const clap_plugin_t* plugin) {
    try {
        return guiShow(self(plugin));
    } catch (...) {
        return true;  // mapped; only the first frame failed
    }
}

bool g_hide(const clap_plugin_t* plugin) { return guiHide(self(plugin)); }

// ---------------------------------------------------------------- timer support

// The editor's timer drives the editor; any other is the instance's own.
void on_timer(const clap_plugin_t* plugin, clap_id timerId) {
    Plugin* p = self(plugin);
    // The host sends every timer it runs to this one entry; the editor's id is checked first, and
    // onShellTimer acts only on the shell's own id.
    if (timerId == p->editor.timerId) editorTick(p);
    else onShellTimer(p, timerId);
}

// ---------------------------------------------------------------- snapshot

uint32_t snap_height(const clap_plugin_t*, uint32_t width) { return snapshotHeight(width); }

int32_t snap_draw(const clap_plugin_t* plugin, uint32_t width, uint8_t* pixels, uint32_t stride) {
    try {
        return drawSnapshot(self(plugin), width, pixels, stride);
    } catch (...) {
        return -1;
    }
}

}  // namespace

// The initialisation is positional, so the entries must stay in the order of clap_plugin_gui_t's
// members, or the host would call the wrong function.
const clap_plugin_gui_t EXT_GUI = {g_supported, g_preferred,  g_create,    g_destroy,       g_set_scale,
                                   g_get_size,  g_can_resize, g_resize_hints, g_adjust_size, g_set_size,
                                   g_set_parent, g_set_transient, g_suggest_title, g_show, g_hide};
const clap_plugin_timer_support_t EXT_TIMER = {on_timer};
// Also positional: snap_height fills talvor_snapshot_t's first member and snap_draw its second.
const talvor_snapshot_t EXT_SNAPSHOT = {snap_height, snap_draw};
