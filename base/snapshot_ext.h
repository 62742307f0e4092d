/* A private extension of the Talvor-III plug-in: one frame of its editor drawn
 * into memory, without an X server. Asked for by id through get_extension like
 * any CLAP extension; used by talvor-render --snapshot and the editor tests.
 * Main thread only. */
#pragma once
#include <clap/plugin.h>
#include <stdint.h>

static const char TALVOR_EXT_SNAPSHOT[] = "com.vexmoor.talvor-iii.snapshot";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct talvor_snapshot {
    /* Height in pixels of a frame `width` pixels wide (990/2000 of it, rounded). */
    uint32_t(CLAP_ABI* frame_height)(const clap_plugin_t* plugin, uint32_t width);
    /* Draws the frame the editor would show now, `width` pixels wide (700 to
     * 2600), into the caller's pixels: 32-bit words 0x00RRGGBB in native byte
     * order (Cairo's RGB24), rows of `stride` bytes, frame_height rows.
     * Returns 1 with the response curves drawn; 0 without them because the
     * response model is still being built (the call starts it: call again
     * later); -1 when nothing could be drawn. */
    int32_t(CLAP_ABI* draw)(const clap_plugin_t* plugin, uint32_t width, uint8_t* pixels, uint32_t stride);
} talvor_snapshot_t;

#ifdef __cplusplus
}
#endif
