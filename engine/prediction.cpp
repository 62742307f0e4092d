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
    if (!clampPrediction) return;
    for (int k = 0; k < sys.np; ++k)
        if (portFlat[k] > 0) predictEdge[k] = portFlat[k];
}

}  // namespace dk
