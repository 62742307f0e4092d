/*
 * Maps knob rotations to pot track fractions under each taper law and to equaliser frequencies,
 * and a parameter value to a taper. kFields lets Setting walk its twelve continuous fields by
 * index.
 */
#include "parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace tal {

namespace {

// (1/m - 1)^2 for a mid-rotation fraction m: the curve passes m at r = 0.5.
constexpr double kLog15Base = 32.111111111111114;
constexpr double kLog10Base = 81.0;

struct FreqPoint { double r; double hz; };
constexpr FreqPoint kFreqPoints[] = {{0, 50}, {0.29, 100}, {0.5, 250}, {0.71, 500}, {1, 2500}};

}  // namespace

double Setting::* const Setting::kFields[Setting::kContinuous] = {
    &Setting::volume,   &Setting::treble, &Setting::middle,    &Setting::bass,
    &Setting::eq1Level, &Setting::eq1Q,   &Setting::eq1Freq,   &Setting::eq1Preset,
    &Setting::eq2Level, &Setting::eq2Q,   &Setting::eq2Freq,   &Setting::eq2Preset};

double clampRotation(double r) {
    if (!(r > 0)) return 0.0;
    return r >= 1 ? 1.0 : r;
}

double potFraction(int32_t taper, double rotation) {
    const double r = clampRotation(rotation);
    // Exact endpoints keep pow rounding off 0 and 1. At mid-rotation the log 10 law gives (9 - 1)
    // / 80 = 0.1.
    if (r == 0.0 || r == 1.0) return r;
    switch (taper) {
        case kLog15: return (std::pow(kLog15Base, r) - 1) / (kLog15Base - 1);
        case kLog10: return (std::pow(kLog10Base, r) - 1) / (kLog10Base - 1);
        default: return r;
    }
}

double eqKnobFrequency(double r) {
    const double d = clampRotation(r);
    size_t k = 1;
    while (k + 1 < std::size(kFreqPoints) && d > kFreqPoints[k].r) ++k;
    const FreqPoint lo = kFreqPoints[k - 1], hi = kFreqPoints[k];
    return lo.hz * std::pow(hi.hz / lo.hz, (d - lo.r) / (hi.r - lo.r));
}

int32_t taperFromParameter(double value) {
    // Limited first: lround of a huge value or infinity is unspecified.
    const long r = std::lround(value >= 0 ? std::min(value, 2.0) : 0.0);
    if (r >= 2) return kLinear;
    return r == 1 ? kLog10 : kLog15;
}

}  // namespace tal
