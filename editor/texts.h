// The editor's own texts: the line under the INPUT knob and the impulse
// response's (the values' texts are the parameter table's).
#pragma once
#include <string>

namespace talgui {

// The line under the INPUT knob: fixed reference, or the peak heard so far.
std::string inputReferenceText(double referenceParam, double peakDb);

// An impulse response's description ("name, 0.50 s, 44.1 kHz, stereo") as
// its name and its details ("0.50 s · 44.1 kHz · stereo"); a name may hold
// commas itself, the details never do.
struct ImpulseLines {
    std::string name, details;
};
ImpulseLines impulseLines(const std::string& description);

}  // namespace talgui
