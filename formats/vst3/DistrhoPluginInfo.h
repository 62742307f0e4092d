// What DPF builds for the VST3 module: a stereo effect with latency and one
// state (the CLAP state text), and the CLAP editor as an external-window UI
// embedded in the host's window, reaching the running instance directly.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Vexmoor"
#define DISTRHO_PLUGIN_NAME "Korvel Talvor-III Bass Amp"
#define DISTRHO_PLUGIN_URI "urn:vexmoor:talvor-iii:vst3"
#define DISTRHO_PLUGIN_BRAND_ID Vxmr
#define DISTRHO_PLUGIN_UNIQUE_ID KT3a

#define DISTRHO_PLUGIN_HAS_UI 1
#define DISTRHO_PLUGIN_HAS_EXTERNAL_UI 1
#define DISTRHO_PLUGIN_HAS_EMBED_UI 1
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_UI_USER_RESIZABLE 1
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_NUM_INPUTS 2
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Fx|Distortion|Stereo"
