/*
 * Holds the parameter table (names, plain-unit ranges, defaults and value names) and turns values
 * into display text and back. paramText picks a format for each parameter: a value name for
 * enumerated ones, dB for the output, mV with dBu for the instrument level, a signed figure for
 * bipolar knobs, and Hz beside the EQ frequency knobs. paramFromText undoes this by matching a
 * name prefix or by parsing a number.
 */
#include "params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cnumbers.h"
#include "parts.h"

const char* const N_ONOFF[2] = {"Off", "On"};
const char* const N_PWR[2] = {"Linear (no clipping)", "On (clipping at 100 W into 8 ohm)"};
const char* const N_OS[2] = {"2x", "4x"};
const char* const N_TAP[3] = {"Log 15 % (original)", "Log 10 %", "Linear"};
namespace vxin {
const char* const N_REF[2] = {"Peak of your playing (auto)", "0 dBFS (fixed, before this version)"};
}

// Indexed by ParamId, so each row must sit at its enum's position, because every lookup uses the
// id as the index.
const ParamDef PD[kParamCount] = {
    {"Volume", 0, 10, 5, nullptr, 0},
    {"Treble", -5, 5, 0, nullptr, 0},
    {"Middle", -5, 5, 0, nullptr, 0},
    {"Bass", -5, 5, 0, nullptr, 0},
    {"EQ 1: Level", -5, 5, 0, nullptr, 0},
    {"EQ 1: Q", 0, 10, 5, nullptr, 0},
    {"EQ 1: Frequency", 0, 10, 5, nullptr, 0},
    {"EQ 1: Preset level", -5, 5, 0, nullptr, 0},
    {"EQ 1: On (foot switch)", 0, 1, 1, N_ONOFF, 2},
    {"EQ 2: Level", -5, 5, 0, nullptr, 0},
    {"EQ 2: Q", 0, 10, 5, nullptr, 0},
    {"EQ 2: Frequency", 0, 10, 5, nullptr, 0},
    {"EQ 2: Preset level", -5, 5, 0, nullptr, 0},
    {"EQ 2: On (foot switch)", 0, 1, 1, N_ONOFF, 2},
    {"Power amp", 0, 1, 1, N_PWR, 2},
    {"Instrument level (mV peak)", 1, 5000, 100, nullptr, 0},
    {"Oversampling (distortion)", 0, 1, 0, N_OS, 2},
    {"Output level (dB)", -36, 24, 0, nullptr, 0},
    {"Pot taper (A pots)", 0, 2, 0, N_TAP, 3},
    {"Input reference", 0, 1, 0, vxin::N_REF, 2},
};

namespace {

// dBu of a peak level in mV: RMS of a sine against 0.7746 V.
constexpr double kDbuReference = 0.7745966692;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSilentRatio = 9.128709292241653e-10;
constexpr double kShownFrequencyLimit = 2340;

// The value as a text shows it (printed with the format, read back), so
// that a figure derived from it reads the same after a round trip.
double shown(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::strtod(text, nullptr);
}

long roundedIndex(double value, int32_t count) {
    // NaN and infinities give 0, and the ±1e9 clamp keeps lround within long; 2.6 with a count of
    // 2 gives 1.
    const long r = std::isfinite(value) ? std::lround(std::max(-1e9, std::min(1e9, value))) : 0;
    return std::max(0L, std::min(static_cast<long>(count) - 1, r));
}

}  // namespace

double clampParam(int id, double v) { return std::max(PD[id].min, std::min(PD[id].max, v)); }

double displayedFrequency(double knob) { return tal::eqKnobFrequency(knob / 10); }

void paramText(int id, double value, char* buf, size_t size) {
    const CNumbers c;
    const ParamDef& p = PD[id];
    if (p.names) {
        std::snprintf(buf, size, "%s", p.names[roundedIndex(value, p.count)]);
    } else if (id == kOutputLevel) {
        std::snprintf(buf, size, "%+.1f dB", value);
    } else if (id == kInstrumentLevel) {
        // For example, 100 mV gives 0.1 / √2 / 0.7746 ≈ 0.0913, which prints as "100 mV (-20.8
        // dBu)"; at 0 mV, kSilentRatio stands in so that log10 never sees zero.
        const double mv = shown("%.0f", value);
        const double u = mv > 1e-6 ? mv / 1000 / kSqrt2 / kDbuReference : kSilentRatio;
        std::snprintf(buf, size, "%.0f mV (%+.1f dBu)", value, 20 * std::log10(u));
    } else if (p.min < 0) {
        std::snprintf(buf, size, "%+.1f", value);
    } else if (id == kEq1Freq || id == kEq2Freq) {
        // The knob is rounded as it is printed, so the Hz figure matches the value shown, and the
        // result is then capped at kShownFrequencyLimit.
        const double hz = std::min(kShownFrequencyLimit, displayedFrequency(shown("%.1f", value)));
        std::snprintf(buf, size, "%.1f (%.0f Hz)", value, hz);
    } else {
        std::snprintf(buf, size, "%.1f", value);
    }
}

double paramFromText(int id, const char* text) {
    const ParamDef& p = PD[id];
    // A text only has to start with a name, and names are tried in table order, so "On (foot)"
    // gives 1 for an on/off switch.
    for (int32_t i = 0; p.names && i < p.count; ++i)
        if (std::strncmp(text, p.names[i], std::strlen(p.names[i])) == 0) return i;
    const CNumbers c;
    return std::strtod(text, nullptr);
}

bool isSwitchType(int id) { return isEnumerated(id) && id != kOversampling && id != kInputReference; }

bool sameSelection(int id, double a, double b) {
    // The taper compares by the index taperFromParameter gives, and on/off switches compare by
    // side of 0.5, so 0.0 and 0.4 match while 0.4 and 0.6 do not.
    if (id == kPotTaper) return tal::taperFromParameter(a) == tal::taperFromParameter(b);
    return (a > 0.5) == (b > 0.5);
}
