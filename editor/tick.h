// What one timer tick takes from the audio side into the editor, and the
// status line's bookkeeping. The caller reads the instance; these are plain.
#pragma once
#include <cstdint>
#include <string>

#include "gui.h"

namespace talgui {

// Values the audio side published, read one by one (no snapshot across them).
struct AudioReadings {
    double inputPeak = 0;  // linear, 1.0 = full scale
    double cpuLoad = 0;    // 1.0 = one core
    int osFactor = 1;
    double sampleRate = 0;
    bool idle = false;
    bool active = false;
    bool running = false;  // the host called process lately
    double meters[5] = {0, 0, 0, 0, 0};
};

// The status line kept in the instance.
struct StatusLine {
    std::string& text;
    int32_t& ticks;  // ticks since text was replaced
};

// Load, factor and rate; without audio "not processing" in place of the
// load (and of the rate while inactive, when there is none).
std::string formatStatus(const AudioReadings& r);
// Replaces the shown text every 15 ticks, or at once when anything but the
// load figure changed; returns whether it replaced it.
bool updateStatus(StatusLine line, const std::string& formatted);
// Input peak, meter hold, live flags. Without audio the meters fall to rest.
void takeReadings(Gui& g, const AudioReadings& r);

}  // namespace talgui
