// The help line: what the control under the pointer (or being dragged) does,
// with its value in the units a player thinks in.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui.h"
#include "parts.h"
#include "tables.h"
#include "texts.h"

namespace talgui {

namespace {

constexpr double kShownFrequencyLimit = 2340;  // the printed scale ends there

// What each lever switch does, after its title and position (SW_P order).
const char* const kSwitchHelp[3][2] = {
    {"OVERSAMPLING", "the rate the circuit runs at: 4x aliases less when it distorts, for about twice the CPU"},
    {"POWER AMP", "CLIP: clips at 100 W into 8 ohm like the amp; LINEAR: never clips"},
    {"POT TAPER", "law of the A pots (volume and both Q knobs); log 15 % is the original"},
};

const char* taperName(double taperParam) {
    static const char* const kNames[] = {"log 15 %", "log 10 %", "linear"};
    return kNames[tal::taperFromParameter(taperParam)];
}

void referenceHelp(double referenceParam, double peakDb, char* buf, size_t size) {
    if (referenceParam > 0.5)
        std::snprintf(buf, size, "INPUT REFERENCE  fixed: full scale is the INPUT level, as in older sessions "
                                 "(click: automatic)");
    else if (peakDb < -900)
        std::snprintf(buf, size, "INPUT REFERENCE  automatic: your loudest note becomes the INPUT level "
                                 "(nothing heard yet)");
    else
        std::snprintf(buf, size, "INPUT REFERENCE  automatic: your peak so far (%.1f dBFS) is the INPUT level "
                                 "(click: start again)", peakDb);
}

}  // namespace

void Gui::knobText(int control, char* buf, size_t size) const {
    if (size == 0) return;
    buf[0] = '\0';
    if (control < 0 || control >= kPanelKnobs) return;
    const char* name = KNAME[control];
    const int param = KPARAM[control];
    if (param < 0) {
        std::snprintf(buf, size, "%s  (not simulated: only for external amps)", name);
        return;
    }
    const double v = getValue(param);
    switch (param) {
        case 0: {
            const double taper = getValue(kPotTaper);
            const double pot = 100 * tal::potFraction(tal::taperFromParameter(taper), v / 10);
            std::snprintf(buf, size, "%s  %.1f  (pot %.0f %%, %s)", name, v, pot, taperName(taper));
            break;
        }
        case 5:
        case 10:
            std::snprintf(buf, size, "%s  %.1f  (%s; left = broad, right = narrow)", name, v,
                          taperName(getValue(kPotTaper)));
            break;
        case 6:
        case 11:
            std::snprintf(buf, size, "%s  %.1f  (about %.0f Hz)", name, v,
                          std::min(kShownFrequencyLimit, tal::eqKnobFrequency(v / 10)));
            break;
        case 7:
        case 12:
            std::snprintf(buf, size, "%s  %+.1f  (gain when the EQ is on; center = unity)", name, v);
            break;
        default:  // treble, middle, bass and the EQ levels
            std::snprintf(buf, size, "%s  %+.1f  (center = flat)", name, v);
            break;
    }
}

std::string Gui::helpLine() const {
    const int control = dragKnob >= 0 ? dragKnob : hover;
    char buf[200] = "";
    char value[40] = "";
    if (control >= 0 && control < kPanelKnobs) {
        knobText(control, buf, sizeof buf);
    } else if (control == kLed0 || control == kLed1) {
        const int eq = control == kLed0 ? 1 : 2;
        std::snprintf(buf, sizeof buf, "PARAMETRIC EQ %d: %s (click to switch, like the foot switch)", eq,
                      getValue(LED_PARAM[eq - 1]) > 0.5 ? "ON" : "off");
    } else if (control == kInputKnob) {
        inputKnobText(getValue(knobParam(control)), value, sizeof value);
        std::snprintf(buf, sizeof buf, "INPUT  %s  (your instrument's peak at the amp's input: higher drives it harder)",
                      value);
    } else if (control == kOutputKnob) {
        outputKnobText(getValue(knobParam(control)), value, sizeof value);
        std::snprintf(buf, sizeof buf, "OUTPUT  %s  (level after the amp: louder or softer, the sound stays)", value);
    } else if (control == kInputReferenceLine) {
        referenceHelp(getValue(kInputReference), peakDb, buf, sizeof buf);
    } else if (control >= kSwitch0 && control < kSwitch0 + 3) {
        const int column = control - kSwitch0;
        std::snprintf(buf, sizeof buf, "%s  %s  (%s)", kSwitchHelp[column][0],
                      SW_NAMES[column][switchPosition(column, getValue(SW_P[column]))], kSwitchHelp[column][1]);
    } else if (control == kPower) {
        std::snprintf(buf, sizeof buf, "POWER  (printed: the amp is on while the host runs it; bypass it in the host)");
    }
    return buf;
}

}  // namespace talgui
