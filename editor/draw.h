// The painters of one frame, called by Gui::drawTo in this order: the panel's
// live overlay (design units), the lower area and the plot (lower-area units).
#pragma once
#include <cairo.h>

#include <string>

#include "gui.h"
#include "tables.h"

namespace talgui {

// What a frame shows, read once at its start.
struct FrameValues {
    double v[kParamCount];
    char inputText[40];
    char outputText[40];
    std::string help;  // replaces the status text while non-empty
};

void drawLeds(cairo_t* cr, const Gui& g, const FrameValues& f);
void drawPanelKnobs(cairo_t* cr, const Gui& g, const FrameValues& f);
void drawLowerArea(cairo_t* cr, const Gui& g, const FrameValues& f);
void drawPlot(cairo_t* cr, const Gui& g);

}  // namespace talgui
