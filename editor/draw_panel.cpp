// One frame: the panel picture with its live knob pointers and LEDs, then the
// lower area and the plot. The picture is scaled once per width.
#include <cmath>

#include "draw.h"
#include "paint.h"
#include "tables.h"
#include "texts.h"

namespace talgui {

namespace {

constexpr Rgb kBackground{10, 10, 10};
constexpr Rgb kHoverRing{208, 154, 16};
constexpr Rgb kLedOn{255, 58, 40};
constexpr Rgb kLedOff{70, 22, 26};
constexpr Rgb kPointer{28, 28, 30};

double radians(double degrees) { return degrees * M_PI / 180; }

}  // namespace

// Rebuilt only when there is no cache or the scale changed. For example, s = 0.6 gives a 1200 x
// 144 surface, since ceil rounds the size up. Each frame then copies this cache instead of
// rescaling the 2000 x 240 picture.
void Gui::ensurePanelCache(double s) {
    if (panelCache && panelCacheScale == s) return;
    if (panelCache) cairo_surface_destroy(panelCache);
    panelCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(kDesignWidth * s)),
                                            static_cast<int>(std::ceil(kPanelHeight * s)));
    cairo_t* cr = cairo_create(panelCache);
    cairo_scale(cr, s, s);
    cairo_set_source_surface(cr, panel, 0, 0);
    cairo_rectangle(cr, 0, 0, kDesignWidth, kPanelHeight);
    cairo_fill(cr);
    cairo_destroy(cr);
    // dropWindow resets this to 0 and destroys the cache, forcing a rebuild after a new attach.
    panelCacheScale = s;
}

void Gui::drawTo(cairo_t* cr) {
    FrameValues f;
    // Every parameter is read once, so all painters in the frame see the same values.
    for (int id = 0; id < kParamCount; ++id) f.v[id] = getValue(id);
    const double s = width / kDesignWidth, u = width / kLowerWidth;

    setColour(cr, kBackground);
    cairo_paint(cr);

    // Decoded here as well, in case drawing runs before attach has decoded it.
    if (!panel) panel = decodePanel();
    ensurePanelCache(s);
    cairo_set_source_surface(cr, panelCache, 0, 0);
    cairo_rectangle(cr, 0, 0, kDesignWidth * s, kPanelHeight * s);
    cairo_fill(cr);

    cairo_save(cr);
    cairo_scale(cr, s, s);
    drawLeds(cr, *this, f);
    drawPanelKnobs(cr, *this, f);
    cairo_restore(cr);

    for (int i = 0; i < kLowerKnobs; ++i)
        paramText(LOWER_KNOBS[i].param, f.v[LOWER_KNOBS[i].param], f.knobText[i], sizeof f.knobText[i]);
    // Help is set only while hoverActive; an empty help leaves the status line showing.
    if (hoverActive) f.help = helpLine();

    cairo_save(cr);
    cairo_translate(cr, 0, kPanelHeight * s);
    cairo_scale(cr, u, u);
    drawLowerArea(cr, *this, f);
    // This inner save keeps the plot's extra offset from reaching drawCabinet, which draws in
    // plain lower-area units.
    cairo_save(cr);
    cairo_translate(cr, 0, kStripHeight);
    // The curves are requested with this frame's values before the plot is drawn.
    requestCurves(f.v);
    drawPlot(cr, *this);
    cairo_restore(cr);
    drawCabinet(cr, *this, f);
    cairo_restore(cr);
}

void drawLeds(cairo_t* cr, const Gui& g, const FrameValues& f) {
    for (int i = 0; i < kLeds; ++i) {
        const LedSpot led = TALLED[i];
        // An LED counts as lit above 0.5. A lit LED also gets a radial glow that fades from radius
        // 3 to transparent at 18.
        if (f.v[LED_PARAM[i]] > 0.5) {
            disc(cr, led.x, led.y, 6, kLedOn);
            cairo_pattern_t* glow = cairo_pattern_create_radial(led.x, led.y, 3, led.x, led.y, 18);
            cairo_pattern_add_color_stop_rgba(glow, 0, 1, 0.25, 0.15, 0.55);
            cairo_pattern_add_color_stop_rgba(glow, 1, 1, 0.25, 0.15, 0);
            cairo_set_source(cr, glow);
            // A new sub-path keeps the arc from joining any current point.
            cairo_new_sub_path(cr);
            cairo_arc(cr, led.x, led.y, 18, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_pattern_destroy(glow);
        } else {
            disc(cr, led.x, led.y, 6, kLedOff);
        }
        if (g.hover == kLed0 + i) ring(cr, led.x, led.y, 13, 3, kHoverRing);
    }
}

void drawPanelKnobs(cairo_t* cr, const Gui& g, const FrameValues& f) {
    // Round caps for the pointers, reset to Cairo's default butt caps afterwards for later
    // painters.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < kPanelKnobs; ++i) {
        const int param = KPARAM[i];
        // Knobs without a parameter keep only the pointer printed in the picture.
        if (param < 0) continue;
        const KnobSpot k = TALKNOB[i];
        const double p = knobPosition(i, f.v[param]);
        cairo_save(cr);
        cairo_translate(cr, k.x, k.y);
        // 30 degrees per step, centred on straight up: position 0 is -150°, 5 is 0° and 10 is
        // +150°.
        cairo_rotate(cr, radians(30 * p - 150));
        setColour(cr, kPointer);
        cairo_set_line_width(cr, 3.5);
        cairo_move_to(cr, 0, -0.08 * k.radius);
        cairo_line_to(cr, 0, -0.66 * k.radius);
        cairo_stroke(cr);
        cairo_restore(cr);
        if (g.dragKnob == i || g.hover == i) ring(cr, k.x, k.y, 1.1 * k.radius, 3, kHoverRing);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

}  // namespace talgui
