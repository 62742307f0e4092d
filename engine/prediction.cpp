#include <cmath>

#include "runner.h"

namespace dk {

// After the linear prediction (vPrev holds the last solution, v the
// extrapolated voltages): a port outside its device's flat zone, or leaving
// it, repeats its last solution, and so does a device without a flat zone
// whose own limiting would move the extrapolation.
void Runner::holdLimitedPorts() {
    const int np = sys.np;
    const double* __restrict last = vPrev.data();
    const double* __restrict flat = portFlat.data();
    double* __restrict next = v.data();
    for (int k = 0; k < np; ++k) {
        const bool resting = (std::fabs(last[k]) < flat[k]) & (std::fabs(next[k]) < flat[k]);
        next[k] = (flat[k] > 0) & !resting ? last[k] : next[k];
    }
    double predicted[kJacStride];
    for (int dd : unzonedDevs) {
        const Dev& d = devs[dd];
        for (int c = 0; c < d.nPorts; ++c) predicted[c] = v[d.port + c];
        limitFn(&d, 1, vPrev.data(), v.data());
        bool moved = false;
        for (int c = 0; c < d.nPorts; ++c) moved = moved || v[d.port + c] != predicted[c];
        for (int c = 0; c < d.nPorts; ++c) v[d.port + c] = moved ? vPrev[d.port + c] : predicted[c];
    }
}

}  // namespace dk
