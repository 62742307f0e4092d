// Small-signal frequency response of the amplifier at the speaker terminals,
// from the circuit linearised at a core's operating point plus the linear
// power-amplifier model, relative to its own level at 1 kHz.
#pragma once
#include <complex>
#include <vector>

#include "core.h"
#include "parts.h"

namespace tal {

constexpr int kCurvePoints = 120;

// Frequency of curve point k: 20 Hz .. 20 kHz, logarithmically spaced.
double curveFrequency(int k);
// |H| of the analog power-amplifier model at f (Hz).
double powerAmpMagnitude(const Parts& p, double f);
// Applies s to core and fills `curve` with kCurvePoints levels in dB re 1 kHz.
void responseCurve(Core& core, const Setting& s, std::vector<double>& curve);
// Speaker volts per volt at the input jack at f (Hz), the devices at zero
// signal (limiters open, diode pair at its zero-bias conductance).
std::complex<double> smallSignalGain(const Parts& p, const Setting& s, double f);

}  // namespace tal
