// The lower area's top strip (units of width / 1200): version and status
// line, the three switches, the DRIVE meters, INPUT and OUTPUT knobs and the
// input-reference line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "draw.h"
#include "paint.h"
#include "product.h"
#include "switch.h"
#include "tables.h"
#include "texts.h"

namespace talgui {

namespace {

// A DRIVE row: its label from 440 (room for the widest at full size, and a
// gap), the bar, then the value.
constexpr double kLabelX = 440, kBarX = 584, kBarWidth = 160, kValueX = 752;
constexpr double kLabelWidth = kBarX - kLabelX - 12;
// The line under INPUT: its descenders stay clear of the plot below (at 150).
constexpr double kReferenceBaseline = 144;
constexpr double kHelpWidth = 1000;  // from the right edge to clear of the version
using namespace lower;
constexpr Rgb kVersion{108, 112, 121};
constexpr Rgb kStatus{141, 145, 154};
constexpr Rgb kHelp{207, 209, 214};
constexpr Rgb kRed{255, 59, 42};
constexpr Rgb kAmber{232, 178, 60};
constexpr Rgb kGreen{62, 194, 90};
constexpr Rgb kKnobBody{12, 12, 12};
constexpr Rgb kKnobRim{69, 71, 76};
constexpr Rgb kKnobPointer{242, 242, 238};

const char* const STAGE_LABELS[] = {"input stage (IC101)", "volume + tone stages", "parametric EQ 1",
                                    "parametric EQ 2", "power amp"};

// One DRIVE row as shown: bar fraction, marker, colour class and value text.
struct MeterRow {
    double fraction, marker;
    bool over, amber;
    char value[16];
};

double nonNegative(double x) { return x > 0 ? x : 0; }  // NaN counts as 0

MeterRow stageRow(double m) {
    MeterRow r{std::min(nonNegative(m) / 1.5, 1.0), 2.0 / 3, m >= 1, m > 0.7, {}};
    std::snprintf(r.value, sizeof r.value, "%.0f %%", 100 * m);
    return r;
}

MeterRow powerRow(double watts) {
    MeterRow r{std::min(nonNegative(watts) / 125, 1.0), 0.8, watts > 100, watts > 70, {}};
    if (!(watts >= 0.05)) std::snprintf(r.value, sizeof r.value, "-");
    else if (watts < 10) std::snprintf(r.value, sizeof r.value, "%.1f W", watts);
    else std::snprintf(r.value, sizeof r.value, "%.0f W", watts);
    return r;
}

// A lever switch at x with its labels from the top down and the caption under it.
void drawSwitch(cairo_t* cr, double x, int column, const double* v, const char* caption) {
    const SwitchSpot& sw = SWITCHES[column];
    const ParamDef& p = PD[sw.param];
    constexpr int kMostPositions = 3;
    const int positions = std::min(p.count, kMostPositions);
    const char* top[kMostPositions] = {};
    for (int k = 0; k < positions; ++k) top[k] = p.labels[sw.highestOnTop ? positions - 1 - k : k];
    vxw::toggle(cr, x, switchPosition(column, v[sw.param]), sw.title, top, positions, caption);
}

void drawSwitches(cairo_t* cr, const Gui& g, const double* v) {
    const int os = switchPosition(0, v[SWITCHES[0].param]);
    drawSwitch(cr, 60, 0, v, g.running4x == os ? "against aliasing" : "switching ...");
    drawSwitch(cr, 172, 1, v, switchPosition(1, v[SWITCHES[1].param]) == 0 ? "100 W into 8 ohm" : "no limit");
    drawSwitch(cr, 290, 2, v, "A pots (volume, Q)");
}

void drawDrive(cairo_t* cr, const Gui& g) {
    text(cr, "DRIVE", kLabelX, 30, Align::Left, 13, kTitle, Weight::Bold);
    const double inner = kBarWidth - 2;
    for (int k = 0; k < 5; ++k) {
        const double y = 36 + 18 * k;
        const MeterRow r = k < 4 ? stageRow(g.meterHold[k]) : powerRow(g.meterHold[k]);
        fittedText(cr, STAGE_LABELS[k], kLabelX, y + 11, Align::Left, 11.5, kLabelWidth, kLabel);
        fillRect(cr, kBarX, y, kBarWidth, 13, kBarBack);
        setColour(cr, kBarFrame);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, kBarX + 0.5, y + 0.5, kBarWidth - 1, 12);
        cairo_stroke(cr);
        if (g.metersLive)
            fillRect(cr, kBarX + 1, y + 1, inner * r.fraction, 11, r.over ? kRed : r.amber ? kAmber : kGreen);
        setColour(cr, {255, 255, 255}, 0.45);
        cairo_rectangle(cr, kBarX + 1 + inner * r.marker - 0.5, y, 1, 13);
        cairo_fill(cr);
        if (g.metersLive) text(cr, r.value, kValueX, y + 11, Align::Left, 11.5, r.over ? kOverValue : kValue);
        else text(cr, "-", kValueX, y + 11, Align::Left, 11.5, kValue);
    }
}

}  // namespace

void drawLowerKnob(cairo_t* cr, const Gui& g, int i, const FrameValues& f, bool dimmed) {
    const int control = kInputKnob + i;
    const LowerKnob& k = LOWER_KNOBS[i];
    const double fraction = knobPosition(control, f.v[k.param]) / 10;
    constexpr double kLabelWidth = 164;  // inside its half of the cabinet section
    const double r = kLowerKnobRadius;
    disc(cr, k.x, k.y, r, kKnobBody);
    ring(cr, k.x, k.y, r, 1.5, kKnobRim);
    cairo_save(cr);
    cairo_translate(cr, k.x, k.y);
    cairo_rotate(cr, (300 * fraction - 150) * M_PI / 180);
    setColour(cr, dimmed ? kKnobRim : kKnobPointer);
    cairo_set_line_width(cr, 4);
    cairo_move_to(cr, 0, -6);
    cairo_line_to(cr, 0, -19);
    cairo_stroke(cr);
    cairo_restore(cr);
    if (g.dragKnob == control || g.hover == control) ring(cr, k.x, k.y, r + 6, 3, kKnobRing);
    fittedText(cr, k.title, k.x, k.y + 42, Align::Centre, 13, kLabelWidth, dimmed ? kLabel : kTitle, Weight::Bold);
    fittedText(cr, f.knobText[i], k.x, k.y + 59, Align::Centre, 12, kLabelWidth, dimmed ? kLabel : kValue);
}

void drawLowerArea(cairo_t* cr, const Gui& g, const FrameValues& f) {
    fillRect(cr, 0, 0, 1200, kStripHeight, kStrip);
    fillRect(cr, 0, 0, 1200, 1, kStripEdge);
    text(cr, (std::string("PLUGIN VERSION ") + ::kVersion).c_str(), 16, 20, Align::Left, 12, kVersion);
    // While the pointer is over a control its help replaces the status line.
    if (!f.help.empty()) fittedText(cr, f.help.c_str(), 1184, 20, Align::Right, 12, kHelpWidth, kHelp);
    else if (g.getStatus) text(cr, g.getStatus().c_str(), 1184, 20, Align::Right, 12, kStatus);
    drawSwitches(cr, g, f.v);
    drawDrive(cr, g);
    drawLowerKnob(cr, g, 0, f);
    drawLowerKnob(cr, g, 1, f);
    text(cr, inputReferenceText(f.v[kInputReference], g.peakDb).c_str(), LOWER_KNOBS[0].x, kReferenceBaseline,
         Align::Centre, 11, kLabel);
}

}  // namespace talgui
