/*
 * Paints the amplifier's front panel and the program's icon into Cairo image surfaces. paintPanel
 * first writes a procedural powder-coat and brushed-strip texture straight into the surface's
 * pixel memory, then draws vector furniture over it in design units scaled by `scale`: edges,
 * screws, section dividers and titles, knobs with printed scales and captions, jacks, brand block
 * and power controls. Knob, LED and power-control positions and the knob captions come from the
 * editor's tables, so the art lines up with the editor's controls. paintIcon reuses the same
 * texture and knob routines in a 256-unit space with the knob zoomed. Both hand the caller a
 * surface to destroy, or null when drawing failed.
 */
#include "panel_paint.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "editor/tables.h"

namespace talart {
namespace {

using talgui::KNAME;
using talgui::kPanelKnobs;
using talgui::TALKNOB;
using talgui::TALLED;

constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

// Converts 0..255 components to the 0..1 range Cairo expects.
constexpr Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// Linear blend: t = 0 gives a, t = 1 gives b; knobCap uses 0.55 towards white and towards black
// for its lit and shaded sides.
Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void setColour(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void addStop(cairo_pattern_t* p, double offset, Rgb c, double alpha = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, alpha);
}

// Fills with the pattern and releases it.
void fillWith(cairo_t* cr, cairo_pattern_t* p) {
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

// A new sub-path keeps the circle from being joined by a straight line to wherever the current
// path ends.
void disc(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * kPi);
}

// Panel angles are in degrees, clockwise from straight up, like the editor's pointer.
double sinDeg(double a) { return std::sin(a * kPi / 180); }
double cosDeg(double a) { return std::cos(a * kPi / 180); }

// ---- Layout (design units) ----

constexpr double kStripTop = 206;          // light strip along the bottom edge
constexpr double kCaptionBaseline = 86;    // knob and jack captions
constexpr double kTitleBaseline = 47;      // section titles, level with the LEDs
constexpr double kScaleGap = 6;            // skirt edge to the nearest edge of a scale label
constexpr double kJackY = 140;             // jacks sit level with the knobs
constexpr double kSkirtTickStart = 0.84;   // fraction of the knob radius
constexpr double kCapRadius = 0.80;        // knurled side of the cap
constexpr double kCapTopRadius = 0.68;     // flat top, under the live pointer (to 0.66)

const Rgb kInk = rgb(228, 228, 220);       // printed white
const Rgb kGreyInk = rgb(132, 133, 136);   // captions of the unsimulated crossover
const Rgb kStripInk = rgb(52, 52, 54);

// Which printed legend knobScale draws around a knob.
enum class Scale { kZeroToTen, kMinusPlus, kQBells, kEqFrequency, kCrossoverFrequency };

// The range first..last is inclusive, and dividerAfter reads TALKNOB[last + 1], so every section
// but the final one must be followed by another knob.
struct Section {
    int first, last;     // knob indices
    const char* prefix;  // of the KNAME entries, left out of the printed caption
    const char* title;   // null when the section has none
    int led;             // index into TALLED, or -1
    Rgb cap;
    bool greyed;
};

// The sections cover knobs 0 to 14 in order without gaps. paintSections draws a divider after each
// section but the last, so the order here is the left-to-right order on the panel. The caption
// drops strlen(prefix) characters, so every KNAME entry in a section must begin with its prefix.
const Section kSections[] = {
    {0, 3, "", nullptr, -1, rgb(74, 156, 98), false},
    {4, 7, "EQ 1 ", "PARAMETRIC EQ 1", 0, rgb(170, 156, 214), false},
    {8, 11, "EQ 2 ", "PARAMETRIC EQ 2", 1, rgb(232, 222, 184), false},
    {12, 14, "CROSSOVER ", "CROSSOVER", -1, rgb(128, 30, 36), true},
};

// Indexed like TALKNOB and KNAME, one entry per panel knob.
constexpr Scale kScales[kPanelKnobs] = {
    Scale::kZeroToTen,  Scale::kMinusPlus, Scale::kMinusPlus,   Scale::kMinusPlus,
    Scale::kMinusPlus,  Scale::kQBells,    Scale::kEqFrequency, Scale::kMinusPlus,
    Scale::kMinusPlus,  Scale::kQBells,    Scale::kEqFrequency, Scale::kMinusPlus,
    Scale::kZeroToTen,  Scale::kCrossoverFrequency, Scale::kZeroToTen,
};

// The outer dividers sit 54 units left of the first knob's centre and 49 right of the last.
double leftEdge() { return TALKNOB[0].x - 54; }
double rightEdge() { return TALKNOB[kPanelKnobs - 1].x + 49; }
// Halfway between the last knob of one section and the first of the next.
double dividerAfter(const Section& s) { return (TALKNOB[s.last].x + TALKNOB[s.last + 1].x) / 2; }

// Fixed x positions in design units; unlike the knobs and LEDs these are not taken from the
// editor's tables.
const double kInputX = 88;
const double kPhonesX = 1666;
const double kFootSwitchX = 1752;
const double kBrandLeft = 1804;
const double kBrandCentre = 1897;

// ---- Text ----

enum class Align { kLeft, kCentre };

struct Font {
    const char* family;
    cairo_font_weight_t weight;
    cairo_font_slant_t slant;
    double size;
};

// Condensed, so that "FREQUENCY" and "PRESET LEVEL" fit side by side at 92 units.
const Font kCaptionFont{"DejaVu Sans Condensed", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 13};
const Font kScaleFont{"Sans", CAIRO_FONT_WEIGHT_NORMAL, CAIRO_FONT_SLANT_NORMAL, 11};
const Font kTitleFont{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 13};

// Cairo measures with the current font, so text and spacedText select it before taking extents.
void useFont(cairo_t* cr, const Font& f) {
    cairo_select_font_face(cr, f.family, f.slant, f.weight);
    cairo_set_font_size(cr, f.size);
}

// Draws at the baseline; returns the advance so that callers can follow on.
double text(cairo_t* cr, const std::string& s, double x, double baseline, Align a, const Font& f,
            Rgb c) {
    useFont(cr, f);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // Subtracting x_bearing puts the left edge of the ink, not the pen origin, at x; centring then
    // moves back by half the ink width. The returned x_advance is the pen's advance, which
    // sectionTitle uses to start its rule after the title.
    double start = x - e.x_bearing;
    if (a == Align::kCentre) start -= e.width / 2;
    setColour(cr, c);
    cairo_move_to(cr, start, baseline);
    cairo_show_text(cr, s.c_str());
    return e.x_advance;
}

// Letter-spaced text, centred on x, for the model label.
void spacedText(cairo_t* cr, const char* s, double x, double baseline, double spacing,
                const Font& f, Rgb c) {
    // Two passes: the first sums each glyph's advance plus the spacing between glyphs, but not
    // after the last; the second draws from half that width left of x. Example: three glyphs of
    // advance 8 with spacing 2 give 8 + 2 + 8 + 2 + 8 = 28, so the pen starts at x - 14.
    useFont(cr, f);
    const size_t n = std::strlen(s);
    double width = 0;
    for (size_t i = 0; i < n; ++i) {
        const char one[2] = {s[i], 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        width += e.x_advance + (i + 1 < n ? spacing : 0);
    }
    double pen = x - width / 2;
    setColour(cr, c);
    for (size_t i = 0; i < n; ++i) {
        const char one[2] = {s[i], 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        cairo_move_to(cr, pen, baseline);
        cairo_show_text(cr, one);
        pen += e.x_advance + spacing;
    }
}

// ---- Texture ----

// Integer hash noise: the same picture on every machine, no random generator state.
double hash01(int x, int y, uint32_t seed) {
    // Mixes seed, x and y with multiplies and xor-shifts, keeps the low 24 bits and divides by
    // 2^24, so the result lies in [0, 1). Each texture layer passes its own seed, so layers do not
    // repeat one another.
    uint32_t h = seed * 0x9e3779b9u;
    h ^= static_cast<uint32_t>(x) * 0x8da6b343u;
    h ^= static_cast<uint32_t>(y) * 0xd8163841u;
    h ^= h >> 13;
    h *= 0x85ebca6bu;
    h ^= h >> 16;
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
    return (h & 0xffffffu) / 16777216.0;
}

// Smoothstep: 0 at 0, 1 at 1 and flat at both ends, so neighbouring noise cells join without
// creases; 0.5 maps to 0.5.
double smooth(double t) { return t * t * (3 - 2 * t); }

// Bilinear value noise in 0..1 with one lattice point per unit.
double valueNoise(double x, double y, uint32_t seed) {
    // floor rather than truncation, so negative coordinates pick the cell below; the four hashed
    // corners are then blended with the smoothed fractions.
    const double fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    const double top = hash01(ix, iy, seed) * (1 - tx) + hash01(ix + 1, iy, seed) * tx;
    const double bottom = hash01(ix, iy + 1, seed) * (1 - tx) + hash01(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

// Rounds and clamps each channel to 0..255 and packs them as 0x00RRGGBB, the layout of Cairo's
// RGB24 pixels.
uint32_t packPixel(double r, double g, double b) {
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(v < 0 ? 0 : v > 255 ? 255 : v));
    };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

// Powder-coated panel: fine grain over faint mottling, lit a little from above.
uint32_t panelPixel(int px, int py, double x, double y) {
    // Base grey 47, up to 4 brighter towards the top, plus mottling at 70-unit and 9-unit cells
    // and per-pixel grain, each noise term centred on zero by subtracting 0.5. The grain hashes
    // pixel coordinates, so it stays one pixel fine at any scale while the mottling follows design
    // units. The blue channel's extra 2.5 gives a cool tint.
    const double v = 47 + 4 * (1 - y / kStripTop) + 6 * (valueNoise(x / 70, y / 70, 1) - 0.5) +
                     3 * (valueNoise(x / 9, y / 9, 2) - 0.5) + 5 * (hash01(px, py, 3) - 0.5);
    return packPixel(v, v + 0.6, v + 2.5);
}

// Brushed aluminium: streaks along x, slightly brighter at the top edge.
uint32_t stripPixel(int px, int py, double x, double y) {
    // depth runs from 0 at the strip's top to 1 at the bottom edge. Noise stretched 160 units
    // along x and squeezed along y makes streaks, and hash01(0, py) varies only by row, adding
    // fine horizontal lines. Blue 6 below red and green warms the grey.
    const double depth = (y - kStripTop) / (kPanelHeight - kStripTop);
    const double v = 192 + 8 * (1 - depth) + 7 * (valueNoise(x / 160, y * 1.4, 4) - 0.5) +
                     5 * (hash01(0, py, 5) - 0.5) + 4 * (hash01(px, py, 6) - 0.5);
    return packPixel(v, v, v - 6);
}

void paintTexture(cairo_surface_t* surface, double scale) {
    // Cairo requires a flush before its memory is touched directly and mark_dirty afterwards. Each
    // pixel's centre, (px + 0.5) / scale, is its design-unit position, so the strip starts at
    // kStripTop at any scale: with scale 2, row 411 maps to y = 205.75 and is still powder coat.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    for (int py = 0; py < h; ++py) {
        auto* row = reinterpret_cast<uint32_t*>(data + py * stride);
        const double y = (py + 0.5) / scale;
        for (int px = 0; px < w; ++px) {
            const double x = (px + 0.5) / scale;
            row[px] = y < kStripTop ? panelPixel(px, py, x, y) : stripPixel(px, py, x, y);
        }
    }
    cairo_surface_mark_dirty(surface);
}

// ---- Panel furniture ----

// The shadowed groove above the aluminium strip and the strip's lit edge,
// `scale` times the panel's size.
void stripGroove(cairo_t* cr, double top, double width, double scale) {
    // Three bands, all multiplied by `scale`: a 6-unit gradient from clear to 45% black above
    // `top`, a 1.5-unit dark cut, then a 1-unit lit edge. The icon passes 4/3 to thicken them.
    const double depth = 6 * scale, cut = 1.5 * scale, edge = 1 * scale;
    auto* shade = cairo_pattern_create_linear(0, top - depth, 0, top);
    addStop(shade, 0, rgb(0, 0, 0), 0);
    addStop(shade, 1, rgb(0, 0, 0), 0.45);
    cairo_rectangle(cr, 0, top - depth, width, depth);
    fillWith(cr, shade);
    cairo_rectangle(cr, 0, top, width, cut);
    setColour(cr, rgb(20, 20, 22));
    cairo_fill(cr);
    cairo_rectangle(cr, 0, top + cut, width, edge);
    setColour(cr, rgb(240, 240, 234), 0.8);
    cairo_fill(cr);
}

// A 1.5-unit band along each long edge, lighter at the bottom, with the groove drawn between them.
void paintEdges(cairo_t* cr) {
    // Folded top edge catching the light, and the shadowed groove above the strip.
    cairo_rectangle(cr, 0, 0, kPanelWidth, 1.5);
    setColour(cr, rgb(96, 97, 102));
    cairo_fill(cr);
    stripGroove(cr, kStripTop, kPanelWidth, 1);
    cairo_rectangle(cr, 0, kPanelHeight - 1.5, kPanelWidth, 1.5);
    setColour(cr, rgb(120, 120, 116));
    cairo_fill(cr);
}

// An engraved line: dark cut with a lit edge on its right.
void divider(cairo_t* cr, double x) {
    cairo_set_line_width(cr, 1.4);
    setColour(cr, rgb(16, 16, 18));
    cairo_move_to(cr, x, 16);
    cairo_line_to(cr, x, 194);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1);
    setColour(cr, rgb(88, 89, 94));
    cairo_move_to(cr, x + 1.3, 16);
    cairo_line_to(cr, x + 1.3, 194);
    cairo_stroke(cr);
}

// An offset translucent disc for the shadow, a head lit by a radial gradient from its upper left,
// then a cross slot turned by `turn` radians. The two strokes are added a quarter turn apart and
// stroked together.
void screw(cairo_t* cr, double x, double y, double turn) {
    disc(cr, x + 0.8, y + 1.2, 7);
    setColour(cr, rgb(0, 0, 0), 0.35);
    cairo_fill(cr);
    auto* head = cairo_pattern_create_radial(x - 2.5, y - 2.5, 0.5, x, y, 6.5);
    addStop(head, 0, rgb(236, 236, 232));
    addStop(head, 0.55, rgb(160, 160, 158));
    addStop(head, 1, rgb(84, 84, 86));
    disc(cr, x, y, 6.5);
    fillWith(cr, head);
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, turn);
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    setColour(cr, rgb(40, 40, 42));
    for (int k = 0; k < 2; ++k) {
        cairo_move_to(cr, -4, 0);
        cairo_line_to(cr, 4, 0);
        cairo_rotate(cr, kPi / 2);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Each screw gets a different turn. The lower pair sit half a unit below the middle of the strip.
void paintScrews(cairo_t* cr) {
    const double stripMiddle = (kStripTop + kPanelHeight) / 2 + 0.5;
    screw(cr, 16, 18, 0.3);
    screw(cr, kPanelWidth - 16, 18, 1.1);
    screw(cr, 16, stripMiddle, 0.8);
    screw(cr, kPanelWidth - 16, stripMiddle, 0.1);
}

// ---- Knobs ----

void knobShadow(cairo_t* cr, const talgui::KnobSpot& k) {
    // Offset down and right; the radial gradient fades from 60% black at radius - 3 to clear at
    // radius + 2.5.
    auto* shadow = cairo_pattern_create_radial(k.x + 1.2, k.y + 2, k.radius - 3, k.x + 1.2,
                                               k.y + 2, k.radius + 2.5);
    addStop(shadow, 0, rgb(0, 0, 0), 0.6);
    addStop(shadow, 1, rgb(0, 0, 0), 0);
    disc(cr, k.x + 1.2, k.y + 2, k.radius + 2.5);
    fillWith(cr, shadow);
}

// Black skirt with the printed scale: majors at every tenth of the travel.
void knobSkirt(cairo_t* cr, const talgui::KnobSpot& k) {
    const double r = k.radius;
    auto* body = cairo_pattern_create_radial(k.x - 0.3 * r, k.y - 0.4 * r, 1, k.x, k.y, r);
    addStop(body, 0, rgb(62, 62, 64));
    addStop(body, 0.5, rgb(30, 30, 32));
    addStop(body, 1, rgb(10, 10, 11));
    disc(cr, k.x, k.y, r);
    fillWith(cr, body);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // 21 ticks 15 degrees apart from -150 to +150, the knob's 300-degree travel. Even ticks are
    // majors, 11 in all at each tenth; the minors start 0.06 of the radius further out, so they
    // are shorter and fainter.
    for (int i = 0; i <= 20; ++i) {
        const double a = -150 + 15.0 * i;
        const bool major = i % 2 == 0;
        const double from = (major ? kSkirtTickStart : kSkirtTickStart + 0.06) * r;
        const double to = 0.93 * r;
        cairo_set_line_width(cr, major ? 1.5 : 0.9);
        setColour(cr, kInk, major ? 1.0 : 0.85);
        cairo_move_to(cr, k.x + from * sinDeg(a), k.y - from * cosDeg(a));
        cairo_line_to(cr, k.x + to * sinDeg(a), k.y - to * cosDeg(a));
        cairo_stroke(cr);
    }
    // A dark ring just inside the rim separates the skirt from the panel.
    disc(cr, k.x, k.y, r - 0.5);
    cairo_set_line_width(cr, 1);
    setColour(cr, rgb(0, 0, 0), 0.8);
    cairo_stroke(cr);
}

// Knurled cap: ribbed side lit from the upper left, domed flat top with a highlight.
void knobCap(cairo_t* cr, const talgui::KnobSpot& k, Rgb colour) {
    // The ribbed side is the ring between the top (0.68 of the radius) and the side (0.80).
    const double side = kCapRadius * k.radius;
    const double top = kCapTopRadius * k.radius;
    const Rgb light = mix(colour, rgb(255, 255, 255), 0.55);
    const Rgb dark = mix(colour, rgb(0, 0, 0), 0.55);

    auto* sideFill = cairo_pattern_create_linear(k.x - side, k.y - side, k.x + side, k.y + side);
    addStop(sideFill, 0, light);
    addStop(sideFill, 0.5, colour);
    addStop(sideFill, 1, dark);
    disc(cr, k.x, k.y, side);
    fillWith(cr, sideFill);

    constexpr int kRibs = 30;
    cairo_set_line_width(cr, 1.1);
    for (int i = 0; i < kRibs; ++i) {
        const double a = 360.0 * i / kRibs;
        const double lit = 0.5 + 0.5 * cosDeg(a + 45);  // light from the upper left
        setColour(cr, rgb(0, 0, 0), 0.55 - 0.25 * lit);
        cairo_move_to(cr, k.x + top * sinDeg(a), k.y - top * cosDeg(a));
        cairo_line_to(cr, k.x + side * sinDeg(a), k.y - side * cosDeg(a));
        cairo_stroke(cr);
        const double b = a + 180.0 / kRibs;
        setColour(cr, rgb(255, 255, 255), 0.08 + 0.3 * lit);
        cairo_move_to(cr, k.x + top * sinDeg(b), k.y - top * cosDeg(b));
        cairo_line_to(cr, k.x + side * sinDeg(b), k.y - side * cosDeg(b));
        cairo_stroke(cr);
    }
    disc(cr, k.x, k.y, side);
    cairo_set_line_width(cr, 0.8);
    setColour(cr, rgb(0, 0, 0), 0.6);
    cairo_stroke(cr);

    // The top's radial gradient is centred up and to the left of the knob's centre, giving its
    // highlight.
    auto* face = cairo_pattern_create_radial(k.x - 0.35 * top, k.y - 0.4 * top, 1, k.x, k.y, top);
    addStop(face, 0, mix(colour, rgb(255, 255, 255), 0.45));
    addStop(face, 0.55, colour);
    addStop(face, 1, mix(colour, rgb(0, 0, 0), 0.3));
    disc(cr, k.x, k.y, top);
    fillWith(cr, face);
    disc(cr, k.x, k.y, top);
    cairo_set_line_width(cr, 0.9);
    setColour(cr, mix(colour, rgb(0, 0, 0), 0.6), 0.8);
    cairo_stroke(cr);
    // Specular sheen along the upper-left rim of the top.
    cairo_new_path(cr);
    // Cairo's angles turn from +x towards +y, so 1.08 to 1.55 pi spans the left to the top of the
    // cap: its upper-left rim.
    cairo_arc(cr, k.x, k.y, top - 2, kPi * 1.08, kPi * 1.55);
    cairo_set_line_width(cr, 1.6);
    setColour(cr, rgb(255, 255, 255), 0.45);
    cairo_stroke(cr);
}

// A bell-shaped response, broad or narrow, centred on (x, y), for the Q scale.
void bellSymbol(cairo_t* cr, double x, double y, double sigma, Rgb c) {
    // A Gaussian of width sigma sampled at 33 points over 16 units. Its flanks sit height/2 below
    // y and its peak height/2 above, so the symbol centres on y; with sigma 1.1 the ends are flat,
    // with 3.6 they still rise.
    const double halfWidth = 8, height = 8;
    cairo_new_path(cr);
    for (int i = 0; i <= 32; ++i) {
        const double u = -halfWidth + 2 * halfWidth * i / 32;
        const double v = y + height / 2 - height * std::exp(-u * u / (2 * sigma * sigma));
        if (i == 0) cairo_move_to(cr, x + u, v);
        else cairo_line_to(cr, x + u, v);
    }
    cairo_set_line_width(cr, 1.3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    setColour(cr, c);
    cairo_stroke(cr);
}

// A scale label at a knob rotation 0..1, its near edge kScaleGap beyond the skirt.
void scaleLabelAt(cairo_t* cr, const talgui::KnobSpot& k, double rotation, const char* s,
                  const Font& f, Rgb c) {
    useFont(cr, f);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // Rotation 0..1 maps onto -150..+150 degrees. reach is how far the label's box extends along
    // that direction: half its width at the sides, half its height at the top (rotation 0.5, a =
    // 0). The box is centred on the point r out, so its near edge lies kScaleGap beyond the skirt.
    const double a = -150 + 300 * rotation;
    const double reach = std::abs(sinDeg(a)) * e.width / 2 + std::abs(cosDeg(a)) * e.height / 2;
    const double r = k.radius + kScaleGap + reach;
    const double x = k.x + r * sinDeg(a), y = k.y - r * cosDeg(a);
    setColour(cr, c);
    cairo_move_to(cr, x - e.width / 2 - e.x_bearing, y - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, s);
}

void knobScale(cairo_t* cr, const talgui::KnobSpot& k, Scale scale, Rgb ink) {
    const Font signFont{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 14};
    switch (scale) {
        case Scale::kZeroToTen:
            // Labels 0, 2, ... 10 at each fifth of the travel.
            for (int n = 0; n <= 10; n += 2)
                scaleLabelAt(cr, k, n / 10.0, std::to_string(n).c_str(), kScaleFont, ink);
            break;
        case Scale::kMinusPlus:
            scaleLabelAt(cr, k, 0, "\xe2\x88\x92", signFont, ink);  // minus sign
            scaleLabelAt(cr, k, 0.5, "0", kScaleFont, ink);
            scaleLabelAt(cr, k, 1, "+", signFont, ink);
            break;
        case Scale::kQBells: {
            // The Q bells sit at the two ends of travel, broad at the minimum and narrow at the
            // maximum; the extra 8 is a bell's half-width.
            const double r = k.radius + kScaleGap + 8;
            bellSymbol(cr, k.x - r * sinDeg(150), k.y - r * cosDeg(150), 3.6, ink);
            bellSymbol(cr, k.x + r * sinDeg(150), k.y - r * cosDeg(150), 1.1, ink);
            break;
        }
        case Scale::kEqFrequency: {
            // Break points of the frequency knob's map.
            const double at[] = {0, 0.29, 0.5, 0.71, 1};
            const char* hz[] = {"50", "100", "250", "500", "2.5K"};
            for (int i = 0; i < 5; ++i) scaleLabelAt(cr, k, at[i], hz[i], kScaleFont, ink);
            break;
        }
        case Scale::kCrossoverFrequency:
            scaleLabelAt(cr, k, 0, "100", kScaleFont, ink);
            scaleLabelAt(cr, k, 1, "5K", kScaleFont, ink);
            break;
    }
}

void paintKnobs(cairo_t* cr) {
    for (const Section& s : kSections) {
        // Greyed sections print both scale and caption in grey.
        const Rgb ink = s.greyed ? kGreyInk : kInk;
        for (int i = s.first; i <= s.last; ++i) {
            const talgui::KnobSpot& k = TALKNOB[i];
            knobShadow(cr, k);
            knobSkirt(cr, k);
            knobCap(cr, k, s.cap);
            knobScale(cr, k, kScales[i], ink);
            // The printed caption is the KNAME entry with the section's prefix cut from its start.
            const std::string caption = std::string(KNAME[i]).substr(std::strlen(s.prefix));
            text(cr, caption, k.x, kCaptionBaseline, Align::kCentre, kCaptionFont, ink);
        }
    }
}

// ---- Sections, LEDs, jacks ----

// Chrome bezel with an unlit red lens; the editor lights it.
void ledSocket(cairo_t* cr, double x, double y) {
    // Shadow, then bezel, then lens: each paints over the last.
    disc(cr, x + 0.6, y + 1, 10.5);
    setColour(cr, rgb(0, 0, 0), 0.45);
    cairo_fill(cr);
    auto* bezel = cairo_pattern_create_linear(x - 10, y - 10, x + 10, y + 10);
    addStop(bezel, 0, rgb(238, 238, 236));
    addStop(bezel, 0.5, rgb(150, 151, 154));
    addStop(bezel, 1, rgb(78, 78, 82));
    disc(cr, x, y, 10);
    fillWith(cr, bezel);
    auto* lens = cairo_pattern_create_radial(x - 2, y - 2.5, 0.5, x, y, 7);
    addStop(lens, 0, rgb(120, 46, 50));
    addStop(lens, 1, rgb(46, 14, 17));
    disc(cr, x, y, 7);
    fillWith(cr, lens);
}

void sectionTitle(cairo_t* cr, const Section& s, double right) {
    const Rgb ink = s.greyed ? kGreyInk : kInk;
    // The title starts 16 units right of the section's LED, or 16 left of its first knob's centre
    // when there is none. The rule runs from 8 units past the title's advance to 14 short of the
    // section's right edge.
    const double left = s.led >= 0 ? TALLED[s.led].x + 16 : TALKNOB[s.first].x - 16;
    const double advance = text(cr, s.title, left, kTitleBaseline, Align::kLeft, kTitleFont, ink);
    // A printed rule runs from the title to the section's edge.
    cairo_set_line_width(cr, 1.2);
    setColour(cr, ink, 0.75);
    cairo_move_to(cr, left + advance + 8, kTitleBaseline - 4.5);
    cairo_line_to(cr, right - 14, kTitleBaseline - 4.5);
    cairo_stroke(cr);
}

void paintSections(cairo_t* cr) {
    divider(cr, leftEdge());
    // The count comes from the array, so adding a section needs no other change here.
    const int n = static_cast<int>(sizeof kSections / sizeof kSections[0]);
    for (int i = 0; i < n; ++i) {
        const Section& s = kSections[i];
        // Each boundary between sections gets a divider and the last section ends at rightEdge;
        // the outer dividers and the one before the brand block are drawn separately.
        const double right = i + 1 < n ? dividerAfter(s) : rightEdge();
        if (i + 1 < n) divider(cr, right);
        if (s.title) sectionTitle(cr, s, right);
        if (s.led >= 0) ledSocket(cr, TALLED[s.led].x, TALLED[s.led].y);
    }
    divider(cr, rightEdge());
    divider(cr, kBrandLeft);
}

// Quarter-inch jack: hexagon nut on a washer around the socket.
void jack(cairo_t* cr, double x, double y, const char* caption) {
    // Washer, then a hexagon with corners every 60 degrees from 30, so two of its corners point
    // left and right. fill_preserve keeps the hexagon for its outline, so the pattern is destroyed
    // by hand rather than through fillWith, which would drop the path.
    disc(cr, x + 1, y + 1.8, 16);
    setColour(cr, rgb(0, 0, 0), 0.45);
    cairo_fill(cr);
    auto* washer = cairo_pattern_create_radial(x - 4, y - 5, 1, x, y, 16);
    addStop(washer, 0, rgb(150, 150, 152));
    addStop(washer, 1, rgb(70, 70, 74));
    disc(cr, x, y, 16);
    fillWith(cr, washer);
    cairo_new_path(cr);
    for (int c = 0; c < 6; ++c) {
        const double a = 30 + 60.0 * c;
        cairo_line_to(cr, x + 13 * sinDeg(a), y - 13 * cosDeg(a));
    }
    cairo_close_path(cr);
    auto* nut = cairo_pattern_create_linear(x - 13, y - 13, x + 13, y + 13);
    addStop(nut, 0, rgb(240, 240, 238));
    addStop(nut, 0.5, rgb(168, 169, 172));
    addStop(nut, 1, rgb(90, 91, 95));
    cairo_set_source(cr, nut);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(nut);
    cairo_set_line_width(cr, 0.8);
    setColour(cr, rgb(40, 40, 44));
    cairo_stroke(cr);
    auto* hole = cairo_pattern_create_radial(x + 1.5, y + 1.5, 0.5, x, y, 7);
    addStop(hole, 0, rgb(0, 0, 0));
    addStop(hole, 0.75, rgb(12, 12, 13));
    addStop(hole, 1, rgb(70, 70, 72));
    disc(cr, x, y, 7);
    fillWith(cr, hole);
    text(cr, caption, x, kCaptionBaseline, Align::kCentre, kCaptionFont, kInk);
}

void paintJacks(cairo_t* cr) {
    jack(cr, kInputX, kJackY, "INPUT");
    jack(cr, kPhonesX, kJackY, "PHONES");
    jack(cr, kFootSwitchX, kJackY, "FOOT SW");
}

// ---- Brand, power LED and switch ----

void powerLed(cairo_t* cr, double x, double y) {
    // The lit LED: the unlit socket, then a translucent red glow 16 units across and a bright lens
    // painted over the dim one.
    ledSocket(cr, x, y);
    auto* glow = cairo_pattern_create_radial(x, y, 3, x, y, 16);
    addStop(glow, 0, rgb(255, 64, 38), 0.5);
    addStop(glow, 1, rgb(255, 64, 38), 0);
    disc(cr, x, y, 16);
    fillWith(cr, glow);
    auto* lens = cairo_pattern_create_radial(x - 1.5, y - 2, 0.5, x, y, 6);
    addStop(lens, 0, rgb(255, 214, 190));
    addStop(lens, 0.45, rgb(255, 62, 40));
    addStop(lens, 1, rgb(170, 20, 16));
    disc(cr, x, y, 6);
    fillWith(cr, lens);
}

// Rocker in the on position, as the lit LED says: the "I" half raised
// towards the light, the "O" half pressed in and in shadow.
void powerRocker(cairo_t* cr, double x, double y, double w, double h) {
    // Shadow, dark housing with an outline, then the paddle inset 4 units on each side. Its
    // gradient changes sharply between 0.48 and 0.52, so the upper half is lighter than the lower.
    // The "I" bar sits in the upper half and the "O" ring in the lower quarter.
    cairo_rectangle(cr, x - w / 2 + 1, y - h / 2 + 2, w, h);
    setColour(cr, rgb(0, 0, 0), 0.45);
    cairo_fill(cr);
    cairo_rectangle(cr, x - w / 2, y - h / 2, w, h);
    setColour(cr, rgb(12, 12, 13));
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    setColour(cr, rgb(92, 92, 96));
    cairo_stroke(cr);
    const double pw = w - 8, ph = h - 8;
    auto* paddle = cairo_pattern_create_linear(0, y - ph / 2, 0, y + ph / 2);
    addStop(paddle, 0, rgb(104, 104, 108));
    addStop(paddle, 0.48, rgb(58, 58, 62));
    addStop(paddle, 0.52, rgb(20, 20, 22));
    addStop(paddle, 1, rgb(30, 30, 32));
    cairo_rectangle(cr, x - pw / 2, y - ph / 2, pw, ph);
    fillWith(cr, paddle);
    cairo_set_line_width(cr, 1.6);
    setColour(cr, kInk, 0.9);
    cairo_move_to(cr, x, y - ph / 2 + 5);
    cairo_line_to(cr, x, y - 5);
    cairo_stroke(cr);
    disc(cr, x, y + ph / 4 + 0.5, 4);
    cairo_stroke(cr);
}

void paintBrand(cairo_t* cr) {
    const Font logo{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_OBLIQUE, 36};
    const Font model{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 19};
    const Font label{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 11};
    const Font small{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 10.5};
    text(cr, "Korvel", kBrandCentre, 58, Align::kCentre, logo, kInk);
    text(cr, "Talvor-III", kBrandCentre, 85, Align::kCentre, model, rgb(226, 96, 64));
    spacedText(cr, "BASS AMP", kBrandCentre, 104, 3.5, label, kInk);

    // POWER_ROCKER holds x, y, width and height, in that order as used here.
    const double ledX = talgui::POWER_LED.x, rockerX = talgui::POWER_ROCKER[0], y = talgui::POWER_ROCKER[1];
    powerLed(cr, ledX, talgui::POWER_LED.y);
    powerRocker(cr, rockerX, y, talgui::POWER_ROCKER[2], talgui::POWER_ROCKER[3]);
    text(cr, "POWER", (ledX + rockerX) / 2, 134, Align::kCentre, kCaptionFont, kInk);
    text(cr, "ON", rockerX + 18, y - 11, Align::kLeft, small, kInk);
    text(cr, "OFF", rockerX + 18, y + 19, Align::kLeft, small, kInk);
}

void paintStripPrint(cairo_t* cr) {
    const Font f{"Sans", CAIRO_FONT_WEIGHT_BOLD, CAIRO_FONT_SLANT_NORMAL, 11};
    // Five units below the strip's middle.
    const double baseline = (kStripTop + kPanelHeight) / 2 + 5;
    spacedText(cr, "SOLID STATE  100 W", kBrandCentre - 18, baseline, 2, f,
               kStripInk);
}

// ---- Icon (design units: 256 across) ----

constexpr double kIconUnits = 256;
// The icon's plate, strip and knob in its own 256-unit design space.
constexpr double kPlate = 16, kPlateRadius = 34;  // margin and corner of the plate
constexpr double kIconStripTop = 204;              // the aluminium strip below the knob
constexpr double kIconZoom = 2.6;                  // icon units per panel unit
constexpr talgui::KnobSpot kIconKnob{122, 112, 27};
const talgui::LedSpot kIconLed{204, 50};
constexpr double kIconValue = 7;                   // the Volume knob's pointer, 0..10

void roundedPlate(cairo_t* cr, double inset) {
    // A positive inset shrinks the plate and its corner radius by the same amount; plateShadow
    // passes negative insets to grow it. The four arcs go clockwise from the top-right corner.
    const double a = kPlate + inset, b = kIconUnits - kPlate - inset, r = kPlateRadius - inset;
    cairo_new_sub_path(cr);
    cairo_arc(cr, b - r, a + r, r, -kPi / 2, 0);
    cairo_arc(cr, b - r, b - r, r, 0, kPi / 2);
    cairo_arc(cr, a + r, b - r, r, kPi / 2, kPi);
    cairo_arc(cr, a + r, a + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// The panel's powder coat and strip, seen closer: the same pixel functions
// with icon units mapped onto the panel's.
cairo_surface_t* iconTexture(int size) {
    // On failure the surface is returned as it is, so paintIcon can check its status.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // units is icon units per pixel, and dividing by kIconZoom turns icon units into panel units,
    // so the texture looks like the panel seen 2.6 times closer. stripShift moves the icon's strip
    // edge, 204 / 2.6 panel units down, onto kStripTop, so stripPixel's depth starts at 0 there.
    const double units = kIconUnits / size;
    const double stripShift = kStripTop - kIconStripTop / kIconZoom;  // icon strip edge onto the panel's
    for (int py = 0; py < size; ++py) {
        auto* row = reinterpret_cast<uint32_t*>(data + py * stride);
        const double v = (py + 0.5) * units;
        for (int px = 0; px < size; ++px) {
            const double x = (px + 0.5) * units / kIconZoom;
            row[px] = v < kIconStripTop ? panelPixel(px, py, x, v / kIconZoom)
                                        : stripPixel(px, py, x, v / kIconZoom + stripShift);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// A soft shadow under the plate, so that it stands off light and dark backgrounds.
void plateShadow(cairo_t* cr) {
    // Four fills of 10% black, each grown by k and moved down by k. Where they overlap the alpha
    // builds up, so the shadow darkens towards the plate.
    for (int k = 4; k >= 1; --k) {
        cairo_save(cr);
        cairo_translate(cr, 0, k);
        roundedPlate(cr, -k);
        setColour(cr, rgb(0, 0, 0), 0.10);
        cairo_fill(cr);
        cairo_restore(cr);
    }
}

void plateEdges(cairo_t* cr) {
    cairo_save(cr);
    roundedPlate(cr, 0);
    cairo_clip(cr);
    // Clipped to the plate so the groove stops at its rounded corners.
    stripGroove(cr, kIconStripTop, kIconUnits, 4.0 / 3);
    cairo_restore(cr);
    // A light stroke one unit inside the edge, then a dark outline on the edge itself.
    roundedPlate(cr, 1);
    cairo_set_line_width(cr, 2);
    setColour(cr, rgb(110, 111, 116), 0.9);  // the folded edge catching the light
    cairo_stroke(cr);
    roundedPlate(cr, 0);
    cairo_set_line_width(cr, 1);
    setColour(cr, rgb(8, 8, 9));
    cairo_stroke(cr);
}

// The Volume knob as the panel prints it, zoomed, with the editor's live pointer.
void iconKnob(cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, kIconKnob.x, kIconKnob.y);
    cairo_scale(cr, kIconZoom, kIconZoom);
    const talgui::KnobSpot k{0, 0, kIconKnob.radius};
    knobShadow(cr, k);
    knobSkirt(cr, k);
    knobCap(cr, k, kSections[0].cap);
    // Each step of the 0..10 value is 30 degrees of the 300-degree travel: 7 gives 30 * 7 - 150 =
    // 60 degrees. The pointer runs from 0.08 to 0.66 of the radius, on the cap's top.
    cairo_rotate(cr, (30 * kIconValue - 150) * kPi / 180);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3.5);
    setColour(cr, rgb(28, 28, 30));
    cairo_move_to(cr, 0, -0.08 * k.radius);
    cairo_line_to(cr, 0, -0.66 * k.radius);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void iconLed(cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, kIconLed.x, kIconLed.y);
    cairo_scale(cr, 1.5, 1.5);
    powerLed(cr, 0, 0);
    cairo_restore(cr);
}

// Ends the drawing: the surface when Cairo drew it all (and `ok`), else
// null with the surface released.
cairo_surface_t* finish(cairo_t* cr, cairo_surface_t* surface, bool ok = true) {
    // Errors stick to the context, so one status check covers every drawing call. The surface is
    // flushed before it goes to the caller.
    ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (ok) return surface;
    cairo_surface_destroy(surface);
    return nullptr;
}

}  // namespace

cairo_surface_t* paintIcon(int size) {
    // ARGB32 so that everything outside the plate stays transparent. The texture only fills the
    // plate's path, and the identity matrix maps its pixels one to one. Drawing goes on if the
    // texture failed; `textured` then makes finish return null.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_surface_t* texture = iconTexture(size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / kIconUnits, size / kIconUnits);
    plateShadow(cr);
    roundedPlate(cr, 0);
    cairo_save(cr);
    cairo_identity_matrix(cr);  // the texture is in pixels
    cairo_set_source_surface(cr, texture, 0, 0);
    cairo_fill(cr);
    cairo_restore(cr);
    plateEdges(cr);
    iconKnob(cr);
    iconLed(cr);
    const bool textured = cairo_surface_status(texture) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(texture);
    return finish(cr, surface, textured);
}

cairo_surface_t* paintPanel(double scale) {
    // ceil makes fractional scales cover the whole panel, rounding a partial pixel up to a whole
    // one.
    const int w = static_cast<int>(std::ceil(kPanelWidth * scale));
    const int h = static_cast<int>(std::ceil(kPanelHeight * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // The texture goes first, since the vector steps paint over it; each later step paints over
    // the earlier ones.
    paintTexture(surface, scale);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    paintEdges(cr);
    paintScrews(cr);
    paintSections(cr);
    paintKnobs(cr);
    paintJacks(cr);
    paintBrand(cr);
    paintStripPrint(cr);
    return finish(cr, surface);
}

}  // namespace talart
