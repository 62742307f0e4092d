#include "texts.h"

#include <cmath>
#include <cstdio>

namespace talgui {

namespace {

constexpr double kDbuVolts = 0.7745966692;  // 0 dBu, rms
constexpr double kSmallestMv = 1e-6;

}  // namespace

void inputKnobText(double millivolts, char* buf, size_t size) {
    const double mv = millivolts > kSmallestMv ? millivolts : kSmallestMv;
    const double dbu = 20 * std::log10(mv / 1000 / std::sqrt(2.0) / kDbuVolts);
    std::snprintf(buf, size, "%.0f mV · %+.1f dBu", millivolts, dbu);
}

void outputKnobText(double db, char* buf, size_t size) { std::snprintf(buf, size, "%+.1f dB", db); }

std::string inputReferenceText(double referenceParam, double peakDb) {
    if (referenceParam > 0.5) return "at 0 dBFS (old) · click: auto";
    if (peakDb < -900) return "at your peak (not heard yet)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "at your peak (%.1f dBFS) · reset", peakDb);
    return buf;
}

}  // namespace talgui
