// Controls under the pointer, and the mapping between knob positions (0..10)
// and parameter values.
#include <algorithm>
#include <cmath>

#include "gui.h"
#include "tables.h"

namespace talgui {

namespace {

// Squared radii, compared with squared distances so no square root is taken: the lower knobs reach
// 32 units (1024), the LEDs 16 (256) and the power LED 14 (196).
constexpr double kKnobHitSq = 1232.01;  // 35.1 design units: the knob with its scale
constexpr double kLowerKnobHitSq = 1024;
constexpr double kLedHitSq = 256;
constexpr double kPowerLedHitSq = 196;
// Added to each half of the rocker's box, so the box grows by 4 units on every side.
constexpr double kPowerRockerMargin = 4;

double sq(double a) { return a * a; }

// Panel knob under a point in design units; the crossover's only when asked.
int panelKnobAt(double dx, double dy, bool printedToo) {
    // The first knob in TALKNOB order whose circle holds the point wins. With printedToo false,
    // knobs whose KPARAM is negative are skipped: hitKnob passes false and hitControl passes true.
    for (int i = 0; i < kPanelKnobs; ++i)
        if ((printedToo || KPARAM[i] >= 0) && sq(dx - TALKNOB[i].x) + sq(dy - TALKNOB[i].y) <= kKnobHitSq) return i;
    return -1;
}

// POWER_ROCKER is read as centre x, centre y, width and height, since the test compares each
// axis's distance from [0] and [1] with half the size.
bool onPower(double dx, double dy) {
    if (sq(dx - POWER_LED.x) + sq(dy - POWER_LED.y) <= kPowerLedHitSq) return true;
    const double halfW = POWER_ROCKER[2] / 2 + kPowerRockerMargin, halfH = POWER_ROCKER[3] / 2 + kPowerRockerMargin;
    return std::fabs(dx - POWER_ROCKER[0]) <= halfW && std::fabs(dy - POWER_ROCKER[1]) <= halfH;
}

}  // namespace

// Panel knob ids go through KPARAM and lower-area ids through LOWER_KNOBS. Every other id, LEDs
// and switches included, gives -1.
int knobParam(int control) {
    if (control >= 0 && control < kPanelKnobs) return KPARAM[control];
    if (control >= kInputKnob && control < kInputKnob + kLowerKnobs) return LOWER_KNOBS[control - kInputKnob].param;
    return -1;
}

int Gui::hitKnob(double x, double y) const {
    // s maps pixels to the 2000-wide design and u maps them to the 1200-wide lower area, which
    // starts kPanelHeight * s pixels down. For example, at width 1000 s is 0.5 and u is 0.8333, so
    // pixel (500, 200) lies at a = 600, b = 96 in the lower area.
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    if (const int k = panelKnobAt(x / s, y / s, false); k >= 0) return k;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    for (int i = 0; i < kLowerKnobs; ++i)
        if (sq(a - LOWER_KNOBS[i].x) + sq(b - LOWER_KNOBS[i].y) <= kLowerKnobHitSq) return kInputKnob + i;
    return -1;
}

int Gui::hitCabinet(double x, double y) const {
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    struct Spot {
        Box box;
        int control;
    };
    // Checked in this order; the first box that holds the point decides.
    static constexpr Spot kSpots[] = {{CAB_PREV, kCabinetPrev}, {CAB_NAME, kCabinetName}, {CAB_NEXT, kCabinetNext},
                                      {IR_OPEN, kImpulseOpen},  {IR_PREV, kImpulsePrev},  {IR_NEXT, kImpulseNext},
                                      {IR_TEXT, kImpulseName}};
    for (const Spot& spot : kSpots)
        if (spot.box.contains(a, b)) return spot.control;
    return -1;
}

int Gui::hitLed(double x, double y) const {
    const double s = width / kDesignWidth;
    for (int i = 0; i < kLeds; ++i)
        if (sq(x / s - TALLED[i].x) + sq(y / s - TALLED[i].y) <= kLedHitSq) return kLed0 + i;
    return -1;
}

// The switch block spans a 28..378 and b 26..148 in lower units. half is 1 from b 88 down and 0
// above it. The column is chosen by a, with splits at 148 and 260. For example, a = 200 and b =
// 100 give the second column with half 1. Outside the block both results are -1.
int Gui::hitSwitch(double x, double y, int& half) const {
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    half = -1;
    if (!(b >= 26 && b <= 148 && a >= 28 && a <= 378)) return -1;
    half = b >= 88 ? 1 : 0;
    return SWITCHES[a <= 148 ? 0 : a <= 260 ? 1 : 2].param;
}

int Gui::hitControl(double x, double y) const {
    const double s = width / kDesignWidth;
    // Priority runs: panel knobs (printed ones too), lower knobs, LEDs, power, the input-reference
    // line, switches, then the cabinet spots.
    if (const int k = panelKnobAt(x / s, y / s, true); k >= 0) return k;
    if (const int k = hitKnob(x, y); k >= 0) return k;
    if (const int led = hitLed(x, y); led >= 0) return led;
    if (onPower(x / s, y / s)) return kPower;
    if (hitInputReference(x, y)) return kInputReferenceLine;
    int half = -1;
    // The returned parameter is mapped back to kSwitch0 + column. When no column matches, the
    // cabinet's spots are tried last.
    const int sw = hitSwitch(x, y, half);
    for (int column = 0; column < kSwitches; ++column)
        if (SWITCHES[column].param == sw) return kSwitch0 + column;
    return hitCabinet(x, y);
}

bool Gui::hitInputReference(double x, double y) const {
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    // A band 16 units tall, 85 units either side of the first lower knob's centre.
    return std::fabs(a - LOWER_KNOBS[0].x) < 85 && b > 134 && b < 150;
}

double knobPosition(int control, double value) {
    const int param = knobParam(control);
    // Knobs without a parameter always show mid-travel, position 5.
    return param < 0 ? 5 : ::knobPosition(param, value);
}

int switchPosition(int column, double value) {
    const SwitchSpot& sw = SWITCHES[column];
    const int32_t index = enumIndex(sw.param, value);
    // With highestOnTop the index is reversed so that position 0, the top, is the highest choice.
    // For example, with 3 choices index 2 becomes position 0.
    return sw.highestOnTop ? PD[sw.param].count - 1 - index : index;
}

double Gui::knobVal(int control) const {
    const int param = knobParam(control);
    return knobPosition(control, param < 0 ? 0.0 : getValue(param));
}

void Gui::setKnob(int control, double p) {
    const int param = knobParam(control);
    // Knobs with no parameter ignore the drag.
    if (param >= 0) setValue(param, knobValue(param, p));
}

int switchColumn(int param) {
    int column = 0;
    while (column < kSwitches - 1 && SWITCHES[column].param != param) ++column;
    return column;
}

void Gui::moveSwitch(int param, int dir) {
    const int column = switchColumn(param);
    const SwitchSpot& sw = SWITCHES[column];
    // The work is done in positions and converted back at the end. For example, with highestOnTop,
    // 3 choices, at 1 and dir +1, to is 2, which sets choice index 0.
    const int last = PD[param].count - 1;
    const int at = switchPosition(column, getValue(param));
    // A click without a direction flips a two-way switch and steps a longer one down.
    const int to = dir != 0 ? std::clamp(at + dir, 0, last) : last == 1 ? 1 - at : std::min(at + 1, last);
    setValue(param, sw.highestOnTop ? last - to : to);
}

void Gui::stepCabinet(int dir, bool wrap) {
    const int count = PD[kCabinet].count;
    const int at = enumIndex(kCabinet, getValue(kCabinet));
    // Adding count before the modulo keeps a step back from 0 in range: with count 4, at 0 and dir
    // -1, the result is 3.
    const int to = wrap ? (at + dir + count) % count : std::clamp(at + dir, 0, count - 1);
    // Nothing is sent when a clamped step stays at an end.
    if (to != at) setValue(kCabinet, to);
}

}  // namespace talgui
