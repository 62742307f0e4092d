// A frame of the editor without a display: drawn into pixels the caller owns.
#pragma once
#include <cstdint>

#include "gui.h"

namespace talgui {

// Height of the layout at a width: 990 / 2000 of it, rounded.
int frameHeight(int width);
// Presents one frame of g (width g.width, height frameHeight) into RGB24
// pixels, rows of `stride` bytes. False when the buffer cannot hold it.
bool drawFrame(Gui& g, uint8_t* pixels, int stride);

}  // namespace talgui
