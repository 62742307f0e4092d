// The line the editor shows under the INPUT knob (the values' own texts are
// the parameter table's).
#pragma once
#include <string>

namespace talgui {

// The line under the INPUT knob: fixed reference, or the peak heard so far.
std::string inputReferenceText(double referenceParam, double peakDb);

}  // namespace talgui
