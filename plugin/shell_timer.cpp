// The instance's own main-thread timer (any timer but the editor's).
#include "plugin.h"

void onShellTimer(Plugin*, clap_id) {}
