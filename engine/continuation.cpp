// Pseudo-transient continuation: the solve a group falls back on when its
// Newton iteration stalls or cycles, typically where the sample's equation
// folds (a latch whose branch vanishes as the input moves) and the solution
// has to jump to another branch.
//
// Every port gets a fictitious capacitor across it, as a small parasitic one
// would give a real circuit. One backward-Euler step of that capacitor over a
// pseudo-time step adds the conductance G * contScale[k] to the device's
// slope in the Newton matrix, so the iterate follows the circuit's own damped
// flow out of the previous sample's solution, across the fold, to a stable
// solution.
// G shrinks as the residual falls (switched evolution relaxation), which
// turns the iteration into Newton's near the solution; the solution is the
// one of the undisturbed equation, checked against the same tolerance.
#include <algorithm>
#include <cmath>

#include "mat.h"
#include "runner.h"

namespace dk {

namespace {

constexpr int kContinuationIter = 120;
// Starting conductance, in units of each port's own driving-point
// conductance 1 / |Mpi(k, k)|: a flow slow enough to follow a latch.
constexpr double kStartG = 0.1;
// G never falls below this, so the flow keeps some damping where plain
// Newton would cycle between knees.
constexpr double kFloorG = 1e-3;
// G shrinks at most by this factor per step, however fast the residual falls.
// It does not grow on a step whose residual rises: leaving an unstable
// solution (a latch tipping over) raises the residual until the other branch
// is near, and slowing down there only prolongs the way.
constexpr double kFastestShrink = 0.25;
// A step that multiplies the residual by more than this is taken back, and
// the flow slowed down by kSlowDown.
constexpr double kRejectGrowth = 10.0;
constexpr double kSlowDown = 4.0;
// This many accepted steps without a new lowest residual: the iterate
// cycles between knees, and G goes back to kStartG.
constexpr int kStallSteps = 8;

}  // namespace

bool Runner::solveContinuation(int g) {
    Group& gr = groups[g];
    const std::vector<int>& ports = gr.ports;
    const int n = static_cast<int>(ports.size());
    if (n == 0 || settings.maxIter <= 0) return true;
    for (int k : ports) v[k] = vPrev[k];
    if (g == jointGroup()) ++qEpoch;
    reevaluateGroup(g);
    double* a = gr.lu.data();
    int* pv = gr.piv.data();
    gr.luOk = false;  // the storage serves as scratch here
    double G = kStartG;
    double r = groupResidual(g);
    double best = r;
    int sinceBest = 0;
    for (int it = 0; it < kContinuationIter; ++it) {
        if (!(r < kDiverged)) return false;
        if (r < settings.tol) {
            markConverged(g, r);
            return true;
        }
        buildContinuationA(g, G, a);
        for (int j = 0; j < n; ++j) dv[j] = -res[j];
        if (!luSolve(n, a, pv, dv.data())) return false;
        double scale;
        limitStep(n, scale);
        for (int j = 0; j < n; ++j) vSave[j] = v[ports[j]];
        limitAndStep(g, scale);
        reevaluateGroup(g);
        ++stepIters;
        const double next = groupResidual(g);
        if (!(next <= kRejectGrowth * r)) {
            for (int j = 0; j < n; ++j) v[ports[j]] = vSave[j];
            if (g == jointGroup()) ++qEpoch;
            reevaluateGroup(g);
            r = groupResidual(g);
            G *= kSlowDown;
            continue;
        }
        G = std::max(G * std::clamp(next / r, kFastestShrink, 1.0), kFloorG);
        r = next;
        if (r < best) {
            best = r;
            sinceBest = 0;
        } else if (++sinceBest >= kStallSteps) {
            G = std::max(G, kStartG);
            sinceBest = 0;
        }
    }
    if (!(r < settings.tol)) return false;
    markConverged(g, r);
    return true;
}

// The Newton matrix with the fictitious capacitors, I - Mpi (J + G C) over
// the group's ports, C the ports' contScale. A group of one-port devices
// takes each column's slope once.
void Runner::buildContinuationA(int g, double G, double* a) {
    const Group& gr = groups[g];
    const std::vector<int>& ports = gr.ports;
    const int n = static_cast<int>(ports.size());
    const Mat& mpi = sys.Mpi;
    if (static_cast<int>(gr.blocks.size()) != n) {
        buildA(g, a);
        for (int r = 0; r < n; ++r) {
            const double* row = mpi.a.data() + static_cast<size_t>(ports[r]) * mpi.cols;
            for (int c = 0; c < n; ++c) a[r * n + c] -= G * contScale[ports[c]] * row[ports[c]];
        }
        return;
    }
    double* slope = dvActive.data();
    for (int c = 0; c < n; ++c) {
        const int k = ports[c];
        slope[c] = jac[static_cast<size_t>(k) * kJacStride] + G * contScale[k];
    }
    for (int r = 0; r < n; ++r) {
        const double* row = mpi.a.data() + static_cast<size_t>(ports[r]) * mpi.cols;
        for (int c = 0; c < n; ++c) a[r * n + c] = (r == c ? 1.0 : 0.0) - row[ports[c]] * slope[c];
    }
}

// The full Newton solve of group g ended unconverged; r0 is its entry
// residual, which the sweep reads.
double Runner::fallBack(int g, double r0) {
    if (continues(g)) {
        ++stats.nContinuations;
        solveContinuation(g);
    }
    return r0;
}

}  // namespace dk
