// The painters of one frame, called by Gui::drawTo in this order: the panel's
// live overlay (design units), the lower area, the plot and the cabinet
// section (lower-area units).
#pragma once
#include <cairo.h>

#include <string>

#include "gui.h"
#include "tables.h"

namespace talgui {

// What a frame shows, read once at its start.
struct FrameValues {
    double v[kParamCount];
    char knobText[kLowerKnobs][40];  // the lower knobs' values, in LOWER_KNOBS order
    std::string help;  // replaces the status text while non-empty
};

void drawLeds(cairo_t* cr, const Gui& g, const FrameValues& f);
void drawPanelKnobs(cairo_t* cr, const Gui& g, const FrameValues& f);
void drawLowerArea(cairo_t* cr, const Gui& g, const FrameValues& f);
void drawPlot(cairo_t* cr, const Gui& g);
void drawCabinet(cairo_t* cr, const Gui& g, const FrameValues& f);
// A knob of the lower area (index in LOWER_KNOBS) with its title and value;
// dimmed while what it sets is not heard.
void drawLowerKnob(cairo_t* cr, const Gui& g, int index, const FrameValues& f, bool dimmed = false);

}  // namespace talgui
