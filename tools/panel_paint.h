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

}  // namespace talart
