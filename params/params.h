// The parameters, one row each: ids, ranges, defaults, units, how a knob
// turns, value names and texts, switch labels and what each does. The
// plug-in (CLAP params, state, the circuit setting), its editor (knobs,
// switches, texts, help line) and, through the plug-in's ABI, every front
// end read this one table. Values are always plain units (knob positions
// 0..10 or -5..+5, mV, dB, enumeration indices), never normalised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "cabinet_stage.h"
#include "parts.h"

enum ParamId : int {
    kVolume = 0, kTreble = 1, kMiddle = 2, kBass = 3,
    kEq1Level = 4, kEq1Q = 5, kEq1Freq = 6, kEq1Preset = 7, kEq1On = 8,
    kEq2Level = 9, kEq2Q = 10, kEq2Freq = 11, kEq2Preset = 12, kEq2On = 13,
    kPowerAmp = 14, kInstrumentLevel = 15, kOversampling = 16, kOutputLevel = 17,
    kPotTaper = 18, kInputReference = 19,
    // The stage after the amp; a state without them plays as before them.
    kCabinet = 20, kMicPosition = 21, kDiBlend = 22
};
constexpr int kParamCount = 23;

// What a parameter is, which decides how it is shown and how a change is
// taken: a pot on the panel's scale; the instrument's level (a knob of its
// own law); an output gain; a switch that changes the circuit (the output
// fades around it); a choice that does not (the plug-in takes it otherwise).
enum class ParamKind : uint8_t { Pot, Level, Gain, Switch, Choice };

// How a value reads: "7.0", "+2.0", "6.0 (348 Hz)", "100 mV (-20.8 dBu)",
// "+0.0 dB", its name, "25 % to the edge", "30 % DI".
enum class ParamText : uint8_t { Plain, Signed, Frequency, Millivolts, Decibels, Name, Microphone, Blend };

struct ParamDef {
    const char* name;
    double min;
    double max;
    double def;
    ParamKind kind;
    ParamText text;
    const char* const* names;   // value names of an enumeration, by value, or null
    int32_t count;              // entries of names
    const char* const* labels;  // the editor's short labels of a switch, by value, or null
    double step;                // the finest step the editor's knobs and wheel make, in plain units
    bool aPot;                  // an A pot: turns by the chosen pot law
    const char* hint;           // what it does, for the editor's help line ("" when the value says it)
};

extern const char* const N_ONOFF[2];
extern const char* const N_PWR[2];
extern const char* const N_OS[2];
extern const char* const N_TAP[3];
extern const char* const* const N_CAB;  // the cabinet choices (tal::cabinetChoiceName)
namespace vxin {
extern const char* const N_REF[2];
}

extern const ParamDef PD[kParamCount];

constexpr char kParamModule[] = "Korvel Talvor-III";

inline bool isEnumerated(int id) { return PD[id].names != nullptr; }
// A pot centred on 0 (-5..+5).
inline bool isBipolar(int id) { return PD[id].kind == ParamKind::Pot && PD[id].min < 0; }
// Switch-type: changing it alters the circuit's topology (fades the output).
inline bool isSwitchType(int id) { return PD[id].kind == ParamKind::Switch; }
// Clamped to the range as max(min, min(max, v)): a NaN becomes max.
double clampParam(int id, double v);
// Index of an enumeration's value: rounded and clamped to its names.
int32_t enumIndex(int id, double value);
// Display text of a value (as snprintf into buf of size bytes).
void paramText(int id, double value, char* buf, size_t size);
std::string paramText(int id, double value);
// Value of a text: a value name of an enumerated parameter, else strtod.
double paramFromText(int id, const char* text);
// Whether two values of a switch-type parameter select the same circuit:
// on/off by > 0.5, the taper by its rounded index.
bool sameSelection(int id, double a, double b);

// A knob's position on its 0..10 scale for a value, and back (rounded to
// the parameter's step): pots and gains turn linearly over their range, the
// instrument level logarithmically.
double knobPosition(int id, double value);
double knobValue(int id, double position);

// What a control does, with what the other values make of it (an A pot's
// law), for the help line: "" when the value text says it all.
std::string paramHelp(int id, const double* values);

// The circuit setting the parameter values ask for.
tal::Setting settingOf(const double* values);
