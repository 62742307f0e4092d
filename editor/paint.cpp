/*
 * Thin cairo helpers for the editor's painters. Each sets its source colour itself, so callers
 * keep no colour state between calls. The text helpers select the font, measure ink extents and
 * place the string on its baseline. fittedText shrinks the size in proportion when the ink is too
 * wide.
 */
#include "paint.h"

#include <cmath>

namespace talgui {

void setColour(cairo_t* cr, Rgb c, double alpha) {
    // Maps 0..255 channels to cairo's 0..1.
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void fillRect(cairo_t* cr, double x, double y, double w, double h, Rgb c) {
    setColour(cr, c);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void disc(cairo_t* cr, double x, double y, double radius, Rgb c) {
    setColour(cr, c);
    // A new sub-path stops the arc joining the current point with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    cairo_fill(cr);
}

void ring(cairo_t* cr, double x, double y, double radius, double lineWidth, Rgb c) {
    setColour(cr, c);
    cairo_set_line_width(cr, lineWidth);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    cairo_stroke(cr);
}

void setFont(cairo_t* cr, double size, Weight weight) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           weight == Weight::Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

void text(cairo_t* cr, const char* s, double x, double y, Align align, double size, Rgb c, Weight weight) {
    setFont(cr, size, weight);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // Subtracting the bearing makes the ink, not the glyph origin, start at x.
    double pen = x - e.x_bearing;
    if (align == Align::Centre) pen -= e.width / 2;
    if (align == Align::Right) pen -= e.width;
    setColour(cr, c);
    cairo_move_to(cr, pen, y);
    cairo_show_text(cr, s);
    // Clears the path so a later fill or stroke does not pick it up.
    cairo_new_path(cr);
}

void fittedText(cairo_t* cr, const char* s, double x, double y, Align align, double size, double maxWidth, Rgb c,
                Weight weight) {
    setFont(cr, size, weight);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // Example: size 12, ink 150 wide, maxWidth 100 gives size 8, taking width to scale linearly
    // with size.
    text(cr, s, x, y, align, e.width > maxWidth ? size * maxWidth / e.width : size, c, weight);
}

double advance(cairo_t* cr, const char* s, double size) {
    setFont(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // The advance includes the spacing after the last glyph, unlike the ink width.
    return e.x_advance;
}

}  // namespace talgui
