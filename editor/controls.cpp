// Controls under the pointer, and the mapping between knob positions (0..10)
// and parameter values.
#include <algorithm>
#include <cmath>

#include "gui.h"
#include "tables.h"

namespace talgui {

namespace {

constexpr double kMaxInputMv = 5000;
constexpr double kKnobHitSq = 1232.01;  // 35.1 design units: the knob with its scale
constexpr double kLowerKnobHitSq = 1024;
constexpr double kLedHitSq = 256;
constexpr double kPowerLedHitSq = 196;
constexpr double kPowerRockerMargin = 4;

bool bipolar(int param) {
    return param == 1 || param == 2 || param == 3 || param == 4 || param == 7 || param == 9 || param == 12;
}

double sq(double a) { return a * a; }

// Panel knob under a point in design units; the crossover's only when asked.
int panelKnobAt(double dx, double dy, bool printedToo) {
    for (int i = 0; i < kPanelKnobs; ++i)
        if ((printedToo || KPARAM[i] >= 0) && sq(dx - TALKNOB[i].x) + sq(dy - TALKNOB[i].y) <= kKnobHitSq) return i;
    return -1;
}

bool onPower(double dx, double dy) {
    if (sq(dx - POWER_LED.x) + sq(dy - POWER_LED.y) <= kPowerLedHitSq) return true;
    const double halfW = POWER_ROCKER[2] / 2 + kPowerRockerMargin, halfH = POWER_ROCKER[3] / 2 + kPowerRockerMargin;
    return std::fabs(dx - POWER_ROCKER[0]) <= halfW && std::fabs(dy - POWER_ROCKER[1]) <= halfH;
}

}  // namespace

int knobParam(int control) {
    if (control >= 0 && control < kPanelKnobs) return KPARAM[control];
    if (control == kInputKnob) return kInstrumentLevel;
    if (control == kOutputKnob) return kOutputLevel;
    return -1;
}

int Gui::hitKnob(double x, double y) const {
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    if (const int k = panelKnobAt(x / s, y / s, false); k >= 0) return k;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    if (sq(a - KN_X[0]) + sq(b - 72) <= kLowerKnobHitSq) return kInputKnob;
    if (sq(a - KN_X[1]) + sq(b - 72) <= kLowerKnobHitSq) return kOutputKnob;
    return -1;
}

int Gui::hitLed(double x, double y) const {
    const double s = width / kDesignWidth;
    for (int i = 0; i < kLeds; ++i)
        if (sq(x / s - TALLED[i].x) + sq(y / s - TALLED[i].y) <= kLedHitSq) return kLed0 + i;
    return -1;
}

int Gui::hitSwitch(double x, double y, int& half) const {
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    half = -1;
    if (!(b >= 26 && b <= 148 && a >= 28 && a <= 378)) return -1;
    half = b >= 88 ? 1 : 0;
    return a <= 148 ? SW_P[0] : a <= 260 ? SW_P[1] : SW_P[2];
}

int Gui::hitControl(double x, double y) const {
    const double s = width / kDesignWidth;
    if (const int k = panelKnobAt(x / s, y / s, true); k >= 0) return k;
    if (const int k = hitKnob(x, y); k >= 0) return k;
    if (const int led = hitLed(x, y); led >= 0) return led;
    if (onPower(x / s, y / s)) return kPower;
    if (hitInputReference(x, y)) return kInputReferenceLine;
    int half = -1;
    const int sw = hitSwitch(x, y, half);
    for (int column = 0; column < 3; ++column)
        if (SW_P[column] == sw) return kSwitch0 + column;
    return -1;
}

bool Gui::hitInputReference(double x, double y) const {
    const double s = width / kDesignWidth, u = width / kLowerWidth;
    const double a = x / u, b = (y - kPanelHeight * s) / u;
    return std::fabs(a - KN_X[0]) < 85 && b > 134 && b < 150;
}

double knobPosition(int control, double value) {
    const int param = knobParam(control);
    if (control == kInputKnob) return 10 * std::log(std::clamp(value, 1.0, kMaxInputMv)) / std::log(kMaxInputMv);
    if (control == kOutputKnob) return 10 * (value + 36) / 60;
    if (param < 0) return 5;
    return bipolar(param) ? value + 5 : value;
}

int switchPosition(int column, double value) {
    if (SW_P[column] == kPowerAmp) return value > 0.5 ? 0 : 1;  // on (clipping) at the top
    const long v = std::lround(std::clamp(value, 0.0, 2.0));
    return static_cast<int>(std::min<long>(v, SW_POSITIONS[column] - 1));
}

double Gui::knobVal(int control) const {
    const int param = knobParam(control);
    return knobPosition(control, param < 0 ? 0.0 : getValue(param));
}

void Gui::setKnob(int control, double p) {
    const int param = knobParam(control);
    if (param < 0) return;
    p = std::clamp(p, 0.0, 10.0);
    double v;
    if (control == kInputKnob) v = std::round(std::pow(kMaxInputMv, p / 10));
    else if (control == kOutputKnob) v = std::round(2 * (6 * p - 36)) / 2;
    else v = std::round(10 * p) / 10 - (bipolar(param) ? 5 : 0);
    setValue(param, v);
}

void Gui::moveSwitch(int param, int dir) {
    if (param == kOversampling || param == kPotTaper) {
        const long top = param == kOversampling ? 1 : 2;
        const long next = std::lround(getValue(param)) + (dir != 0 ? dir : 1);
        setValue(param, static_cast<double>(std::clamp(next, 0L, top)));
        return;
    }
    if (dir < 0) setValue(param, 1);
    else if (dir > 0) setValue(param, 0);
    else setValue(param, getValue(param) <= 0.5 ? 1 : 0);
}

}  // namespace talgui
