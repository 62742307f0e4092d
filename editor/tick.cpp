#include "tick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talgui {

namespace {

constexpr int32_t kStatusRefreshTicks = 14;  // replaced on the 15th tick: about 0.5 s
constexpr double kMeterFall = 0.85;          // per tick: half in about 0.15 s
constexpr char kSeparator[] = " · ";

}  // namespace

std::string formatStatus(const AudioReadings& r) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "CPU %.0f %% of one core · %dx oversampling · %.0f Hz%s", 100 * r.cpuLoad,
                  r.osFactor, r.sampleRate, r.idle ? " · idle (silent input)" : "");
    return buf;
}

bool updateStatus(StatusLine line, const std::string& formatted) {
    const size_t at = formatted.find(kSeparator);
    const std::string tail = at == std::string::npos ? std::string() : formatted.substr(at);
    ++line.ticks;
    if (line.ticks <= kStatusRefreshTicks && tail == line.tail && !line.text.empty()) return false;
    line.ticks = 0;
    line.tail = tail;
    line.text = formatted;
    return true;
}

void takeReadings(Gui& g, const AudioReadings& r) {
    g.peakDb = r.inputPeak > 0 ? 20 * std::log10(r.inputPeak) : -999;
    g.metersLive = r.active && !r.idle;
    g.running4x = r.osFactor > 3 ? 1 : 0;
    for (int k = 0; k < 5; ++k) g.meterHold[k] = std::max(kMeterFall * g.meterHold[k], r.meters[k]);
}

}  // namespace talgui
