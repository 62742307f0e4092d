// The start of a sample: p0 = P [x; u], the port voltages predicted from the
// last two solutions, and the devices evaluated there.
#include <algorithm>
#include <cmath>

#include "runner.h"

namespace dk {

// The step's linear prediction is clamped to +-max(|last solution|, edge):
// with clampPrediction a port with a flat zone gets the zone's edge, so it is
// never predicted further out than its last solution or that edge, whichever
// is further; other ports get infinity and keep the plain extrapolation. A
// clamp, not a switch: nearby histories give nearby predictions.
void Runner::setPredictEdges() {
    predictEdge.assign(sys.np, HUGE_VAL);
    if (!settings.clampPrediction) return;
    for (int k = 0; k < sys.np; ++k)
        if (portFlat[k] > 0) predictEdge[k] = portFlat[k];
}

void Runner::predict(const double* u) {
    const int nx = sys.nx, nu = sys.nu, np = sys.np;
    std::copy(x.begin(), x.end(), z.begin());
    for (int k = 0; k < nu; ++k) z[nx + k] = u[k];  // one input: no memcpy call
    sys.P.applyPadded(z.data(), p0.data());         // p0 = P [x; u]

    // v = 2 v - vPrev, clamped to +-max(|v|, edge).
    double* __restrict vv = v.data();
    double* __restrict vp = vPrev.data();
    const double* __restrict edge = predictEdge.data();
    for (int k = 0; k < np; ++k) {
        const double predicted = 2.0 * vv[k] - vp[k];
        const double reach = std::fabs(vv[k]);
        const double cap = reach > edge[k] ? reach : edge[k];
        const double low = predicted < -cap ? -cap : predicted;
        vp[k] = vv[k];
        vv[k] = low > cap ? cap : low;
    }
    evalAll();
}

}  // namespace dk
