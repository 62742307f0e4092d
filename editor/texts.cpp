#include "texts.h"

#include <cstdio>

namespace talgui {

std::string inputReferenceText(double referenceParam, double peakDb) {
    if (referenceParam > 0.5) return "at 0 dBFS (old) · click: auto";
    if (peakDb < -900) return "at your peak (not heard yet)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "at your peak (%.1f dBFS) · reset", peakDb);
    return buf;
}

}  // namespace talgui
