// A lever switch as drawn in the lower area: title, plate, hexagon nut,
// lever and one label per position (position 0 at the top).
#pragma once
#include <cairo.h>

namespace vxw {

// x is the column centre in lower-area units; names holds `positions` labels
// (2 or 3); caption may be null. The middle of three positions points the
// lever at the viewer.
void toggle(cairo_t* cr, double x, int selected, const char* title, const char* const* names, int positions,
            const char* caption);

}  // namespace vxw
