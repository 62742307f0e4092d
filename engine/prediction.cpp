#include <cmath>

#include "runner.h"

namespace dk {

// After the linear prediction (vPrev holds the last solution, v the
// extrapolated voltages), a device resting in its flat zone keeps the
// extrapolation; one outside it, or leaving it, repeats its last solution.
// A device without a flat zone repeats it when its own limiting would move
// the extrapolation.
void Runner::holdLimitedPorts() {
    double predicted[kJacStride];
    for (const Dev& d : devs) {
        bool zoned = true, resting = true;
        for (int k = d.port; k < d.port + d.nPorts; ++k) {
            zoned = zoned && portFlat[k] > 0;
            resting = resting && std::fabs(vPrev[k]) < portFlat[k] && std::fabs(v[k]) < portFlat[k];
        }
        if (resting) continue;
        if (!zoned) {
            for (int c = 0; c < d.nPorts; ++c) predicted[c] = v[d.port + c];
            limitFn(&d, 1, vPrev.data(), v.data());
            bool moved = false;
            for (int c = 0; c < d.nPorts; ++c) moved = moved || v[d.port + c] != predicted[c];
            if (!moved) continue;
        }
        for (int k = d.port; k < d.port + d.nPorts; ++k) v[k] = vPrev[k];
    }
}

}  // namespace dk
