// The saved state: text lines "key=value\n", keys 0..19 for the parameters
// (plain units, 17 significant digits) and 999 for the input-reference peak.
#pragma once
#include <cstddef>
#include <string>

#include "params.h"
#include "small_file.h"

constexpr int kPeakKey = 999;
constexpr double kPeakCeiling = 1000.0;

struct StateValues {
    double params[kParamCount];
    double inputPeak;
};

std::string encodeState(const StateValues& v);
// Tolerant reading: unknown lines ignored, values clamped, missing parameters
// at their defaults, and a state without key 19 keeps the fixed reference it
// was made with. False when no line sets a known key (a number for 0..19 or
// 999): such a text is no state, and loading it would reset every setting.
bool decodeState(const std::string& text, StateValues* out);
