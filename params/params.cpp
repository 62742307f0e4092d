/*
 * Holds the parameter table PD and the functions that turn a plain value into display text and
 * back, into a knob position and back, into a help line and into the circuit setting. Every
 * function indexes PD by id without a range check, so callers pass 0..kParamCount-1. Text is
 * formatted and parsed inside a CNumbers scope, so numbers use a point whatever the host's locale.
 */
#include "params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cnumbers.h"

// Value names indexed by enumeration value; each array's size must equal the count given in the
// rows that use it.
const char* const N_ONOFF[2] = {"Off", "On"};
const char* const N_PWR[2] = {"Linear (no clipping)", "On (clipping at 100 W into 8 ohm)"};
const char* const N_OS[2] = {"2x", "4x"};
const char* const N_TAP[3] = {"Log 15 % (original)", "Log 10 %", "Linear"};
namespace vxin {
const char* const N_REF[2] = {"Peak of your playing (auto)", "0 dBFS (fixed, before this version)"};
}

namespace {
// Fills a function-local static array from tal::cabinetChoiceName; it runs once, while N_CAB is
// initialised.
const char* const* cabinetNames() {
    static const char* names[tal::kCabinetChoices];
    for (int k = 0; k < tal::kCabinetChoices; ++k) names[k] = tal::cabinetChoiceName(k);
    return names;
}
}  // namespace
// PD copies this pointer during its own initialisation, so N_CAB must stay defined above PD in
// this file.
const char* const* const N_CAB = cabinetNames();

namespace {

// The editor's short switch labels, indexed like the value names of the same row; paramHelp also
// reads the taper labels.
const char* const L_PWR[2] = {"LINEAR", "CLIP"};
const char* const L_OS[2] = {"2x", "4x"};
const char* const L_TAP[3] = {"LOG 15 %", "LOG 10 %", "LINEAR"};

constexpr const char* kFlat = "center = flat";
constexpr const char* kPresetHint = "gain when the EQ is on; center = unity";
constexpr const char* kQHint = "left = broad, right = narrow";

using K = ParamKind;
using T = ParamText;

}  // namespace

// The row index is the ParamId, so rows must stay in enum order. Fields follow ParamDef: name,
// min, max, default, kind, text, names, count, labels, step, aPot, hint.
const ParamDef PD[kParamCount] = {
    {"Volume", 0, 10, 5, K::Pot, T::Plain, nullptr, 0, nullptr, 0.1, true, ""},
    {"Treble", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kFlat},
    {"Middle", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kFlat},
    {"Bass", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kFlat},
    {"EQ 1: Level", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kFlat},
    {"EQ 1: Q", 0, 10, 5, K::Pot, T::Plain, nullptr, 0, nullptr, 0.1, true, kQHint},
    {"EQ 1: Frequency", 0, 10, 5, K::Pot, T::Frequency, nullptr, 0, nullptr, 0.1, false, ""},
    {"EQ 1: Preset level", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kPresetHint},
    {"EQ 1: On (foot switch)", 0, 1, 1, K::Switch, T::Name, N_ONOFF, 2, nullptr, 1, false, ""},
    {"EQ 2: Level", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kFlat},
    {"EQ 2: Q", 0, 10, 5, K::Pot, T::Plain, nullptr, 0, nullptr, 0.1, true, kQHint},
    {"EQ 2: Frequency", 0, 10, 5, K::Pot, T::Frequency, nullptr, 0, nullptr, 0.1, false, ""},
    {"EQ 2: Preset level", -5, 5, 0, K::Pot, T::Signed, nullptr, 0, nullptr, 0.1, false, kPresetHint},
    {"EQ 2: On (foot switch)", 0, 1, 1, K::Switch, T::Name, N_ONOFF, 2, nullptr, 1, false, ""},
    {"Power amp", 0, 1, 1, K::Switch, T::Name, N_PWR, 2, L_PWR, 1, false,
     "CLIP: clips at 100 W into 8 ohm like the amp; LINEAR: never clips"},
    {"Instrument level (mV peak)", 1, 5000, 100, K::Level, T::Millivolts, nullptr, 0, nullptr, 1, false,
     "your instrument's peak at the amp's input: higher drives it harder"},
    {"Oversampling (distortion)", 0, 1, 0, K::Choice, T::Name, N_OS, 2, L_OS, 1, false,
     "the rate the circuit runs at: 4x aliases less when it distorts, for about twice the CPU"},
    {"Output level (dB)", -36, 24, 0, K::Gain, T::Decibels, nullptr, 0, nullptr, 0.5, false,
     "level after the amp: louder or softer, the sound stays"},
    {"Pot taper (A pots)", 0, 2, 0, K::Switch, T::Name, N_TAP, 3, L_TAP, 1, false,
     "law of the A pots (volume and both Q knobs); log 15 % is the original"},
    {"Input reference", 0, 1, 0, K::Choice, T::Name, vxin::N_REF, 2, nullptr, 1, false, ""},
    // The cabinet crossfades on its own: no topology fade.
    {"Cabinet", 0, tal::kCabinetChoices - 1, tal::kCabinetOff, K::Choice, T::Name, N_CAB, tal::kCabinetChoices,
     nullptr, 1, false, "the speaker cabinet the microphone hears: off plays the amp's speaker terminals"},
    {"Microphone position (%)", 0, 100, tal::kMicPositionDefault, K::Pot, T::Microphone, nullptr,
     0, nullptr, 1, false, "the microphone on the cone's centre is brightest; towards its edge the top falls"},
    {"DI blend (%)", 0, 100, 0, K::Pot, T::Blend, nullptr, 0, nullptr, 1, false,
     "the instrument's direct signal beside the cabinet (or the amp), level matched to it"},
};

namespace {

// dBu of a peak level in mV: RMS of a sine against 0.7746 V.
constexpr double kDbuReference = 0.7745966692;
constexpr double kSqrt2 = 1.4142135623730951;
// Used as the voltage ratio when the shown level is 0 mV, so that log10 gets a finite, positive
// argument.
constexpr double kSilentRatio = 9.128709292241653e-10;
// The printed frequency scale ends there.
constexpr double kShownFrequencyLimit = 2340;

// The value as a text shows it (printed with the format, read back), so
// that a figure derived from it reads the same after a round trip.
double shown(const char* format, double value) {
    // For example, shown("%.1f", 6.04) prints "6.0" and returns 6.0.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::strtod(text, nullptr);
}

double shownFrequency(double knob) {
    // The knob is first rounded to its printed tenth, then scaled from 0..10 to 0..1, so the Hz
    // figure matches the knob figure printed beside it.
    return std::min(kShownFrequencyLimit, tal::eqKnobFrequency(shown("%.1f", knob) / 10));
}

// The text of the name in lower case ("log 15 %").
std::string lowered(const char* text) {
    std::string s = text;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

double clampParam(int id, double v) { return std::max(PD[id].min, std::min(PD[id].max, v)); }

int32_t enumIndex(int id, double value) {
    // A NaN or an infinity becomes 0. Other values are clamped to ±1e9 so that lround cannot
    // overflow. On the three-name taper, 1.6 gives 2, 7 gives 2 and -3 gives 0.
    const long r = std::isfinite(value) ? std::lround(std::max(-1e9, std::min(1e9, value))) : 0;
    // A row without names (count 0) always gives 0.
    return static_cast<int32_t>(std::max(0L, std::min(static_cast<long>(PD[id].count) - 1, r)));
}

void paramText(int id, double value, char* buf, size_t size) {
    const CNumbers c;
    switch (PD[id].text) {
    case ParamText::Name: std::snprintf(buf, size, "%s", PD[id].names[enumIndex(id, value)]); break;
    case ParamText::Decibels: std::snprintf(buf, size, "%+.1f dB", value); break;
    case ParamText::Millivolts: {
        const double mv = shown("%.0f", value);
        // Uses the value as printed, rounded to whole mV. For 100 mV: 0.1 / 1.41421 / 0.77460 =
        // 0.09129, and 20·log10 gives -20.8 dBu.
        const double u = mv > 1e-6 ? mv / 1000 / kSqrt2 / kDbuReference : kSilentRatio;
        std::snprintf(buf, size, "%.0f mV (%+.1f dBu)", value, 20 * std::log10(u));
        break;
    }
    case ParamText::Signed: std::snprintf(buf, size, "%+.1f", value); break;
    case ParamText::Frequency: std::snprintf(buf, size, "%.1f (%.0f Hz)", value, shownFrequency(value)); break;
    case ParamText::Plain: std::snprintf(buf, size, "%.1f", value); break;
    case ParamText::Microphone: tal::micPositionText(value, buf, size); break;
    case ParamText::Blend: tal::diBlendText(value, buf, size); break;
    }
}

std::string paramText(int id, double value) {
    char buf[64];
    // Longer texts are cut to 63 characters by snprintf.
    paramText(id, value, buf, sizeof buf);
    return buf;
}

double paramFromText(int id, const char* text) {
    const ParamDef& p = PD[id];
    // A name is matched as a prefix of the text, case-sensitively, in name order, and the first
    // match wins. "On" misses "Off" and matches "On"; "Offset" would match "Off".
    for (int32_t i = 0; p.names && i < p.count; ++i)
        if (std::strncmp(text, p.names[i], std::strlen(p.names[i])) == 0) return i;
    const CNumbers c;
    // This value is not clamped. Text that does not start with a number gives 0.
    return std::strtod(text, nullptr);
}

bool sameSelection(int id, double a, double b) {
    // The taper and the cabinet compare by rounded index. Two-valued and unnamed parameters use
    // the 0.5 threshold.
    if (PD[id].count > 2) return enumIndex(id, a) == enumIndex(id, b);
    return (a > 0.5) == (b > 0.5);
}

double knobPosition(int id, double value) {
    const ParamDef& p = PD[id];
    if (p.kind == ParamKind::Level)
        return 10 * std::log(std::clamp(value, p.min, p.max) / p.min) / std::log(p.max / p.min);
    // Linear and unclamped: Treble +2 on -5..+5 gives 7.
    return (value - p.min) * (10 / (p.max - p.min));
}

double knobValue(int id, double position) {
    const ParamDef& p = PD[id];
    const double at = std::clamp(position, 0.0, 10.0) / 10;
    const double v = p.kind == ParamKind::Level ? p.min * std::pow(p.max / p.min, at) : p.min + at * (p.max - p.min);
    const double perStep = 1 / p.step;  // exact for the steps used (0.1, 0.5, 1)
    // Rounds to the step counted from min. Output level at position 3.33: v = -36 + 0.333·60 =
    // -16.02, which gives round(19.98·2)/2 = 20 above min, that is -16.0. For the instrument
    // level, position 5 gives 5000^0.5 = 70.7, stored as 71 mV.
    return p.min + std::round((v - p.min) * perStep) / perStep;
}

std::string paramHelp(int id, const double* values) {
    const ParamDef& p = PD[id];
    // Only A pots depend on other parameters; every other row returns its hint, possibly "".
    if (!p.aPot) return p.hint;
    // values must hold all kParamCount values. The law shown is the taper's short label in lower
    // case.
    const int32_t taper = tal::taperFromParameter(values[kPotTaper]);
    const std::string law = lowered(PD[kPotTaper].labels[taper]);
    // Both Q knobs have a hint and read, for example, "log 15 %; left = broad, right = narrow".
    if (*p.hint) return law + "; " + p.hint;
    char pot[64];
    const double rotation = (values[id] - p.min) / (p.max - p.min);
    // Only Volume gets here: the law's fraction at this rotation, as a percentage before the law's
    // name.
    std::snprintf(pot, sizeof pot, "pot %.0f %%, ", 100 * tal::potFraction(taper, rotation));
    return pot + law;
}

tal::Setting settingOf(const double* v) {
    // The parameter of each continuous field of a setting, in its order.
    static constexpr int kPots[tal::Setting::kContinuous] = {
        kVolume, kTreble, kMiddle, kBass, kEq1Level, kEq1Q, kEq1Freq, kEq1Preset, kEq2Level, kEq2Q, kEq2Freq, kEq2Preset};
    // kPots must list the parameters in the order of the Setting's continuous fields. Bipolar pots
    // map -5..+5 to 0..1, so 0 gives 0.5.
    tal::Setting t;
    // A pot's rotation 0..1 over its travel.
    for (int k = 0; k < tal::Setting::kContinuous; ++k)
        t.continuous(k) = (v[kPots[k]] - PD[kPots[k]].min) / (PD[kPots[k]].max - PD[kPots[k]].min);
    // The foot switches count as on above 0.5, like sameSelection does.
    t.eq1On = v[kEq1On] > 0.5;
    t.eq2On = v[kEq2On] > 0.5;
    t.taper = tal::taperFromParameter(v[kPotTaper]);
    return t;
}
