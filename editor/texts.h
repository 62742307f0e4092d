// Texts the editor shows under its controls, shared by the painters and the
// help line.
#pragma once
#include <cstddef>
#include <string>

namespace talgui {

// "100 mV · -20.8 dBu": peak millivolts of a sine and its rms level in dBu.
void inputKnobText(double millivolts, char* buf, size_t size);
// "+0.0 dB"
void outputKnobText(double db, char* buf, size_t size);
// The line under the INPUT knob: fixed reference, or the peak heard so far.
std::string inputReferenceText(double referenceParam, double peakDb);

}  // namespace talgui
