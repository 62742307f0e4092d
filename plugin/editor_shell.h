// The editor's side of the instance: the gui and timer-support extensions'
// bodies, the callbacks that connect a Gui to the instance, and the editor's
// share of the instance's destroy. All on the host's main thread.
#pragma once
#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <cstdint>

#include "plugin.h"
#include "snapshot_ext.h"

extern const clap_plugin_gui_t EXT_GUI;
extern const clap_plugin_timer_support_t EXT_TIMER;
extern const talvor_snapshot_t EXT_SNAPSHOT;

bool guiCreate(Plugin* p, const char* api, bool floating);
void guiDestroy(Plugin* p);
// Only sizes adjust_size could give (the height within a pixel of the
// aspect ratio's); any other leaves the editor as it is and returns false.
bool guiSetSize(Plugin* p, uint32_t width, uint32_t height);
bool guiSetParent(Plugin* p, unsigned long window);
bool guiShow(Plugin* p);
bool guiHide(Plugin* p);
// Width limited to 700..2600, height following the layout's aspect ratio.
void guiAdjustSize(uint32_t* width, uint32_t* height);
// One timer tick: audio readings and status line, then the editor's events.
void editorTick(Plugin* p);
// Instance destroy: timer, editor and the X connection.
void closeEditor(Plugin* p);
// Snapshot extension: frame height for a width (0 outside 700..2600), frame.
uint32_t snapshotHeight(uint32_t width);
int32_t drawSnapshot(Plugin* p, uint32_t width, uint8_t* pixels, uint32_t stride);
