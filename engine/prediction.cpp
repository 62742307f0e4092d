#include <cmath>

#include "runner.h"

namespace dk {

// After the linear prediction (vPrev holds the last solution, v the
// extrapolated voltages): a device that leaves, or is outside, its flat zone
// and whose limiting would move the extrapolation repeats its last solution.
// Devices resting in their flat zone keep the extrapolation untouched.
void Runner::holdLimitedPorts() {
    double predicted[kJacStride];
    for (const Dev& d : devs) {
        bool flat = true;
        for (int k = d.port; k < d.port + d.nPorts; ++k)
            flat = flat && std::fabs(vPrev[k]) < portFlat[k] && std::fabs(v[k]) < portFlat[k];
        if (flat) continue;
        for (int c = 0; c < d.nPorts; ++c) predicted[c] = v[d.port + c];
        limitFn(&d, 1, vPrev.data(), v.data());
        bool moved = false;
        for (int c = 0; c < d.nPorts; ++c) moved = moved || v[d.port + c] != predicted[c];
        if (moved)
            for (int k = d.port; k < d.port + d.nPorts; ++k) v[k] = vPrev[k];
    }
}

}  // namespace dk
