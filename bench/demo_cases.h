// The settings and inputs the benchmarks, demo-render and worst-case share:
// the built-in bass line (peak 0.5) or white noise (peak 1) played at
// inputVolts per unit.
#pragma once
#include <cstdint>
#include <vector>

#include "parts.h"

namespace bench {

inline tal::Setting allCentre() {
    tal::Setting s;
    for (int k = 0; k < tal::Setting::kContinuous; ++k) s.continuous(k) = 0.5;
    return s;
}

inline tal::Setting allMaximum() {
    tal::Setting s;
    for (int k = 0; k < tal::Setting::kContinuous; ++k) s.continuous(k) = 1;
    return s;
}

// Uniform white noise in [-1, 1), the same every time.
inline std::vector<float> whiteNoise(double fs, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * fs));
    uint32_t s = 2024u;
    for (float& v : out) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>((s >> 8) * (2.0 / 16777216.0) - 1.0);
    }
    return out;
}

struct DemoCase {
    const char* name;
    tal::Setting setting;
    double inputVolts;  // "Instrument level (mV peak)" / 1000
    bool noise = false; // white noise instead of the bass line
};

// clean and driven are the demo's renders (100 mV, volume 5 or 9); maxed has
// every tone and EQ knob at maximum at 100 mV; clipping (volume 10 at
// 5000 mV) and allmax (every knob at maximum at 5000 mV) drive every op-amp
// stage into its 13.5 V limit; worst is the worst of worst-case's grid,
// every knob at maximum with white noise at the 20 V input limit.
inline std::vector<DemoCase> demoCases() {
    tal::Setting driven = allCentre();
    driven.volume = 0.9;
    tal::Setting maxed = allMaximum();
    maxed.volume = 0.5;
    tal::Setting loud = allCentre();
    loud.volume = 1;
    return {
        {"clean", allCentre(), 0.1}, {"driven", driven, 0.1}, {"maxed", maxed, 0.1},
        {"clipping", loud, 5.0},     {"allmax", allMaximum(), 5.0},
        {"worst", allMaximum(), 20.0, true},
    };
}

}  // namespace bench
