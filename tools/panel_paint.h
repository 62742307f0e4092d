// The front-panel artwork, drawn with Cairo in design units (the 2000 x 240
// pixels of the picture the editor shows) from the editor's own tables.
#pragma once
#include <cairo.h>

namespace talart {

constexpr int kPanelWidth = 2000;
constexpr int kPanelHeight = 240;

// A new RGB24 image surface of ceil(2000 * scale) x ceil(240 * scale) pixels
// holding the panel; the caller destroys it. Null when Cairo fails.
cairo_surface_t* paintPanel(double scale);

// The program's icon in the panel's style, square sizes of the desktops'
// hicolor theme.
constexpr int kIconSizes[] = {32, 48, 64, 128, 256};

// A new ARGB32 image surface of size x size pixels holding the icon: a piece
// of the panel with the Volume knob and the power LED, transparent around
// its rounded corners. Null when Cairo fails.
cairo_surface_t* paintIcon(int size);

}  // namespace talart
