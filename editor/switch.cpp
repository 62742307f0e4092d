/*
 * Draws one toggle-switch column with cairo around a centre x: a bold title, a shaded plate with
 * one dot per position, a hex nut at the pivot, then either a lever thrown up or down or, for the
 * middle of three positions, a ball seen end-on, and finally the position labels and an optional
 * caption. toggle is the only entry point; each helper draws one part at fixed y positions, called
 * back to front so later parts cover earlier ones. The selected position is marked in one
 * highlight colour on its dot and its bold label.
 */
#include "switch.h"

#include <cmath>

#include "paint.h"

namespace vxw {

namespace {

using talgui::Align;
using talgui::Rgb;
using talgui::Weight;

constexpr Rgb kTitle{220, 222, 226};
constexpr Rgb kPlateEdge{62, 65, 72};
constexpr Rgb kSelected{255, 217, 138};
constexpr Rgb kUnselectedDot{80, 83, 90};
constexpr Rgb kUnselectedLabel{141, 145, 154};
constexpr Rgb kNutEdge{43, 44, 48};
constexpr Rgb kHole{27, 28, 31};
constexpr Rgb kCaption{154, 158, 166};
constexpr double kPivotY = 88;
constexpr double kColumnWidth = 108;  // the switches stand 112 units apart

// Corner arcs run clockwise from the top right; the new sub-path keeps a line from joining it to
// an earlier point. r should not exceed half the width or height.
void roundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void plate(cairo_t* cr, double x) {
    roundedRect(cr, x - 19, 52, x + 19, 124, 6);
    // The vertical gradient spans the plate's own 52..124 height, lighter at the top.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 52, 0, 124);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.17, 0.18, 0.2);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.08, 0.085, 0.095);
    cairo_set_source(cr, g);
    // Preserving the path lets the same outline be stroked as the edge.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    talgui::setColour(cr, kPlateEdge);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
}

void nut(cairo_t* cr, double x) {
    for (int k = 0; k < 6; ++k) {
        // Hexagon corners at 30, 90, 150 degrees and so on, 13 units from the pivot; the first
        // line_to starts the path, which the plate's stroke left empty.
        const double a = (30 + 60 * k) * M_PI / 180;
        cairo_line_to(cr, x + 13 * std::cos(a), kPivotY + 13 * std::sin(a));
    }
    cairo_close_path(cr);
    // The diagonal gradient spans the nut's box, pivot y 88 plus or minus 13.
    cairo_pattern_t* g = cairo_pattern_create_linear(x - 13, 75, x + 13, 101);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.9, 0.9, 0.91);
    cairo_pattern_add_color_stop_rgb(g, 0.5, 0.62, 0.63, 0.65);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.38, 0.39, 0.41);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    talgui::setColour(cr, kNutEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    talgui::disc(cr, x, kPivotY, 7.5, kHole);
}

void polygon(cairo_t* cr, const double (*pts)[2], int n) {
    cairo_move_to(cr, pts[0][0], pts[0][1]);
    for (int k = 1; k < n; ++k) cairo_line_to(cr, pts[k][0], pts[k][1]);
    cairo_close_path(cr);
}

struct BallShade {
    double mid[3], rim[3];
};
constexpr BallShade kTipShade{{0.78, 0.79, 0.81}, {0.45, 0.46, 0.48}};
constexpr BallShade kFrontShade{{0.75, 0.76, 0.78}, {0.42, 0.43, 0.45}};

// A ball lit from (fx, fy), shaded out to radius `outer`.
void ball(cairo_t* cr, double x, double y, double radius, double fx, double fy, double outer, const BallShade& b) {
    // Light from a small circle at (fx, fy) fading to the rim colour at `outer` around the centre;
    // outer is a little larger than radius, so the filled ball never quite reaches the darkest
    // rim.
    cairo_pattern_t* g = cairo_pattern_create_radial(fx, fy, 1, x, y, outer);
    cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 1);
    cairo_pattern_add_color_stop_rgb(g, 0.6, b.mid[0], b.mid[1], b.mid[2]);
    cairo_pattern_add_color_stop_rgb(g, 1, b.rim[0], b.rim[1], b.rim[2]);
    cairo_set_source(cr, g);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Lever thrown up (direction -1, tip at 57) or down (+1, tip at 119).
void lever(cairo_t* cr, double x, int direction) {
    // The tip stands 31 units above or below the pivot at 88.
    const double tip = direction < 0 ? 57 : 119;
    // A translucent shadow, shifted right and toward the tip, drawn before the shaft so the shaft
    // covers it.
    const double shadow[4][2] = {{x - 2, kPivotY}, {x + 6, tip + 3}, {x + 12, tip + 3}, {x + 5, kPivotY}};
    polygon(cr, shadow, 4);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_fill(cr);
    const double shaft[4][2] = {{x - 3.5, kPivotY}, {x - 5.5, tip}, {x + 5.5, tip}, {x + 3.5, kPivotY}};
    polygon(cr, shaft, 4);
    cairo_pattern_t* g = cairo_pattern_create_linear(x - 6, 0, x + 6, 0);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.5, 0.51, 0.53);
    cairo_pattern_add_color_stop_rgb(g, 0.45, 0.97, 0.97, 0.98);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.45, 0.46, 0.48);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
    // Light point for the tip ball: (x - 2, 58) for an up lever, (x - 2, 116) for a down one.
    ball(cr, x, tip, 7, x - 2, tip - 2 * direction - 1, 7.5, kTipShade);
}

}  // namespace

void toggle(cairo_t* cr, double x, int selected, const char* title, const char* const* names, int positions,
            const char* caption) {
    talgui::fittedText(cr, title, x, 40, Align::Centre, 14, kColumnWidth, kTitle, Weight::Bold);
    plate(cr, x);
    // Positions share 54 units from y 61: two sit at 61 and 115, three at 61, 88 and 115; a single
    // position has no spacing.
    const double span = positions > 1 ? 54.0 / (positions - 1) : 0;
    for (int k = 0; k < positions; ++k)
        talgui::disc(cr, x + 13, 61 + span * k, 2, k == selected ? kSelected : kUnselectedDot);
    nut(cr, x);
    // The middle of three shows the lever pointing at the viewer; otherwise position 0 throws it
    // up and any other throws it down.
    if (positions == 3 && selected == 1) ball(cr, x, kPivotY, 9, x - 3, 85, 10, kFrontShade);
    else lever(cr, x, selected == 0 ? -1 : 1);
    for (int k = 0; k < positions; ++k) {
        const bool on = k == selected;
        // Each label's baseline is 5 below its dot, so the text sits level with it.
        talgui::text(cr, names[k], x + 24, 66 + span * k, Align::Left, 12.5, on ? kSelected : kUnselectedLabel,
                     on ? Weight::Bold : Weight::Normal);
    }
    // A null caption draws nothing below the plate.
    if (caption) talgui::text(cr, caption, x, 144, Align::Centre, 12, kCaption);
}

}  // namespace vxw
