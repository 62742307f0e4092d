// The 20 parameters: their table, plain-unit ranges and texts. Values are
// always plain units (knob positions, mV, dB, indices), never normalised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct ParamDef {
    const char* name;
    double min;
    double max;
    double def;
    const char* const* names;  // value names of an enumerated parameter, or null
    int32_t count;             // entries of names
};

constexpr int kParamCount = 20;

enum ParamId : int {
    kVolume = 0, kTreble = 1, kMiddle = 2, kBass = 3,
    kEq1Level = 4, kEq1Q = 5, kEq1Freq = 6, kEq1Preset = 7, kEq1On = 8,
    kEq2Level = 9, kEq2Q = 10, kEq2Freq = 11, kEq2Preset = 12, kEq2On = 13,
    kPowerAmp = 14, kInstrumentLevel = 15, kOversampling = 16, kOutputLevel = 17,
    kPotTaper = 18, kInputReference = 19
};

extern const char* const N_ONOFF[2];
extern const char* const N_PWR[2];
extern const char* const N_OS[2];
extern const char* const N_TAP[3];
namespace vxin {
extern const char* const N_REF[2];
}

extern const ParamDef PD[kParamCount];

constexpr char kParamModule[] = "Korvel Talvor-III";

inline bool isEnumerated(int id) { return PD[id].names != nullptr; }
// Clamped to the range as max(min, min(max, v)): a NaN becomes max.
double clampParam(int id, double v);
// Display text of a value (as snprintf into buf of size bytes).
void paramText(int id, double value, char* buf, size_t size);
// Value of a text: a value name of an enumerated parameter, else strtod.
double paramFromText(int id, const char* text);
// Displayed frequency (Hz) of an equaliser frequency knob at 0..10.
double displayedFrequency(double knob);
// Switch-type: changing it alters the circuit's topology (fades the output).
bool isSwitchType(int id);
// Whether two values of a switch-type parameter select the same circuit:
// on/off by > 0.5, the taper by its rounded index.
bool sameSelection(int id, double a, double b);
