/* A private extension of the Talvor-III plug-in: the cabinet's impulse
 * response from a file, for the front ends that pick one (the editor's
 * chooser, the LV2 path parameter, the command lines' --ir). Asked for by id
 * through get_extension like any CLAP extension. Main thread only. */
#pragma once
#include <clap/plugin.h>
#include <stdint.h>

static const char TALVOR_EXT_IMPULSE[] = "com.vexmoor.talvor-iii.impulse";

#ifdef __cplusplus
extern "C" {
#endif

typedef struct talvor_impulse {
    /* Reads the response file at `path` and makes it the instance's response,
     * which the cabinet choice "Impulse response (file)" plays (prepared off
     * the audio thread; it crossfades in once ready). False with a one-line
     * reason in `message` when the file cannot be used: the previous response
     * stays. The response's samples travel in the saved state. */
    bool(CLAP_ABI* load)(const clap_plugin_t* plugin, const char* path, char* message, uint32_t size);
    /* The response's description ("name, 0.50 s, 44.1 kHz, stereo"); false
     * and "" when there is none. */
    bool(CLAP_ABI* describe)(const clap_plugin_t* plugin, char* text, uint32_t size);
    /* The path it was loaded from in this run; "" (and false) when there is
     * none or it came from a saved state. */
    bool(CLAP_ABI* path)(const clap_plugin_t* plugin, char* path, uint32_t size);
    /* Forgets the response (the choice then plays as "Off"). */
    void(CLAP_ABI* clear)(const clap_plugin_t* plugin);
} talvor_impulse_t;

#ifdef __cplusplus
}
#endif
