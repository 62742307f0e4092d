#include "tick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talgui {

namespace {

constexpr int32_t kStatusRefreshTicks = 14;  // replaced on the 15th tick: about 0.5 s
constexpr double kMeterFall = 0.85;          // per tick: half in about 0.15 s
constexpr char kSeparator[] = " · ";

// The text with the digits of its load figure (before the first separator)
// taken out: what must show at once when it changes.
std::string withoutLoadDigits(const std::string& s) {
    const size_t at = std::min(s.find(kSeparator), s.size());
    std::string head = s.substr(0, at);
    head.erase(std::remove_if(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }), head.end());
    return head + s.substr(at);
}

}  // namespace

std::string formatStatus(const AudioReadings& r) {
    char buf[160];
    if (!r.running && r.active)
        std::snprintf(buf, sizeof buf, "not processing · %dx oversampling · %.0f Hz", r.osFactor, r.sampleRate);
    else if (!r.running)
        std::snprintf(buf, sizeof buf, "not processing · %dx oversampling", r.osFactor);
    else
        std::snprintf(buf, sizeof buf, "CPU %.0f %% of one core · %dx oversampling · %.0f Hz%s", 100 * r.cpuLoad,
                      r.osFactor, r.sampleRate, r.idle ? " · idle (silent input)" : "");
    return buf;
}

bool updateStatus(StatusLine line, const std::string& formatted) {
    ++line.ticks;
    if (line.ticks <= kStatusRefreshTicks && !line.text.empty() &&
        withoutLoadDigits(formatted) == withoutLoadDigits(line.text))
        return false;
    line.ticks = 0;
    line.text = formatted;
    return true;
}

void takeReadings(Gui& g, const AudioReadings& r) {
    g.peakDb = r.inputPeak > 0 ? 20 * std::log10(r.inputPeak) : -999;
    g.metersLive = r.active && r.running && !r.idle;
    g.running4x = r.osFactor > 3 ? 1 : 0;
    for (int k = 0; k < 5; ++k)
        g.meterHold[k] = std::max(kMeterFall * g.meterHold[k], r.running ? r.meters[k] : 0.0);
}

}  // namespace talgui
