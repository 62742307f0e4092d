/*
 * Builds two display strings: the INPUT knob's reference line, and an impulse response's name and
 * details split from its comma-separated description.
 */
#include "texts.h"

#include <cstdio>

namespace talgui {

std::string inputReferenceText(double referenceParam, double peakDb) {
    if (referenceParam > 0.5) return "at 0 dBFS (old) · click: auto";
    // takeReadings stores -999 when no peak has arrived, so anything this low means no input yet.
    if (peakDb < -900) return "at your peak (not heard yet)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "at your peak (%.1f dBFS) · reset", peakDb);
    return buf;
}

ImpulseLines impulseLines(const std::string& description) {
    constexpr int kDetails = 3;  // length, rate, channels
    constexpr char kComma[] = ", ";
    size_t at = description.size();
    // Walks back to the third-last ", ", so "a, b, 0.50 s, 44.1 kHz, stereo" keeps "a, b" as the
    // name; fewer than three commas leave everything as the name.
    for (int k = 0; k < kDetails && at != std::string::npos; ++k)
        at = at == 0 ? std::string::npos : description.rfind(kComma, at - 1);
    if (at == std::string::npos) return {description, ""};
    std::string details = description.substr(at + 2);
    for (size_t c = details.find(kComma); c != std::string::npos; c = details.find(kComma, c))
        details.replace(c, 2, " · ");
    return {description.substr(0, at), details};
}

}  // namespace talgui
