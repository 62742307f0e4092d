// Small helpers shared by the amplifier model's tests.
#pragma once
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "ac.h"
#include "circuit.h"
#include "devices.h"
#include "parts.h"

namespace testutil {

// Every rotation at its centre, both equalisers on, log 15 % law.
inline tal::Setting allCentre() {
    tal::Setting s;
    for (int k = 0; k < tal::Setting::kContinuous; ++k) s.continuous(k) = 0.5;
    return s;
}

// The devices as their conductances at zero signal (limiters open, diode
// pair 2 Is / nVt), in the form dk::acResponse takes.
struct Linearised {
    std::vector<std::vector<double>> jacs;
    std::vector<std::pair<int, int>> blocks;
};

inline Linearised atZeroSignal(const std::vector<dk::Dev>& devs) {
    Linearised l;
    for (const dk::Dev& d : devs) {
        double v = 0, i, J[16];
        tal::devFn(d, &v, &i, J);
        l.jacs.push_back({J[0]});
        l.blocks.emplace_back(d.port, 1);
    }
    return l;
}

// Level in dB of node `node` against the 1 V input, devices at zero signal.
inline double gainDb(const tal::Built& b, int node, double f) {
    const Linearised l = atZeroSignal(b.devs);
    return 20 * std::log10(std::abs(dk::acResponse(b.net, l.jacs, l.blocks, f, 0, node, 0)));
}

}  // namespace testutil
