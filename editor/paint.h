// Small drawing helpers shared by the editor's painters: 8-bit colours and
// text placed by its baseline with the face "Sans".
#pragma once
#include <cairo.h>

namespace talgui {

struct Rgb {
    int r, g, b;
};

// The lower area's colours, shared by its painters.
namespace lower {
constexpr Rgb kStrip{25, 27, 31};
constexpr Rgb kStripEdge{42, 45, 51};
constexpr Rgb kTitle{220, 222, 226};
constexpr Rgb kLabel{154, 158, 166};
constexpr Rgb kValue{207, 209, 214};
constexpr Rgb kOverValue{255, 179, 168};
constexpr Rgb kBarBack{15, 17, 20};
constexpr Rgb kBarFrame{46, 49, 56};
constexpr Rgb kKnobRing{255, 211, 77};
}  // namespace lower

void setColour(cairo_t* cr, Rgb c, double alpha = 1.0);
void fillRect(cairo_t* cr, double x, double y, double w, double h, Rgb c);
void disc(cairo_t* cr, double x, double y, double radius, Rgb c);
void ring(cairo_t* cr, double x, double y, double radius, double lineWidth, Rgb c);

enum class Align { Left, Centre, Right };
enum class Weight { Normal, Bold };

void setFont(cairo_t* cr, double size, Weight weight = Weight::Normal);
// Draws text with its baseline at y; the alignment uses its ink extents.
void text(cairo_t* cr, const char* s, double x, double y, Align align, double size, Rgb c,
          Weight weight = Weight::Normal);
// The same, shrunk when wider than maxWidth: "Sans" may be a wide face, and a
// label must not run into its neighbour.
void fittedText(cairo_t* cr, const char* s, double x, double y, Align align, double size, double maxWidth, Rgb c,
                Weight weight = Weight::Normal);
// Horizontal pen advance of s at the given size.
double advance(cairo_t* cr, const char* s, double size);

}  // namespace talgui
