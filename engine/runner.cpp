// One sample: predict, escalate until the ports' equation is solved, then
// advance the integrators and the reactive states and write the outputs.
#include "runner.h"

#include <algorithm>

namespace dk {

namespace {

constexpr int kRescueCalls = 4;
constexpr int kRescueIter = 60;
constexpr double kRescueStep = 10.0;

}  // namespace

void Runner::step(const double* u, double* y) {
    predict(u);
    escalate();
    advanceIntegrators();
    writeOutputs(y);
    advanceStates();
}

// Sweeps over the groups, then the joint solve, its continuation and the
// damped rescue, each only when the one before did not converge.
void Runner::escalate() {
    stepIters = 0;
    // Strongly coupled groups stay coupled from one sample to the next: after
    // a step that needed the joint solve, sweeping first mostly wastes work.
    const bool skipSweeps = settings.jointAfterEscalation && escalatedLast;
    const bool swept = !skipSweeps && sweep();
    escalatedLast = !swept && !skipSweeps;
    if (!swept && !solveJoint() && !continueJoint()) rescue();
    ++stats.nSteps;
    stats.nIters += static_cast<uint64_t>(stepIters);
}

bool Runner::sweep() {
    for (int s = 0; s < settings.maxSweeps; ++s) {
        double h = 0.0;
        for (int g = 0; g < jointGroup(); ++g) maxInto(h, solveGroup(g));
        if (h < settings.tol) {
            stats.lastIters = s;
            return true;
        }
    }
    return false;
}

bool Runner::solveJoint() {
    ++stats.nJointSteps;
    for (int j = 0; j < settings.maxJoint; ++j)
        if (solveGroup(jointGroup()) < settings.tol) {
            stats.lastIters = settings.maxSweeps + j;
            return true;
        }
    return false;
}

bool Runner::continueJoint() {
    if (!settings.continuation) return false;
    ++stats.nContinuations;
    if (!solveContinuation(jointGroup())) return false;
    stats.lastIters = settings.maxSweeps + settings.maxJoint;
    return true;
}

// From the previous sample's solution, with a line search on shorter steps.
void Runner::rescue() {
    ++stats.nRescueSteps;
    std::copy(vPrev.begin(), vPrev.end(), v.begin());
    evalAll();
    const int savedIter = settings.maxIter;
    const double savedStep = settings.maxStep;
    damped = true;
    settings.maxIter = kRescueIter;
    settings.maxStep = kRescueStep;
    int calls = 0;
    bool converged = false;
    while (calls < kRescueCalls && !converged) {
        ++calls;
        converged = solveGroup(jointGroup()) < settings.tol;
    }
    settings.maxIter = savedIter;
    settings.maxStep = savedStep;
    damped = false;
    stats.lastIters = settings.maxSweeps + settings.maxJoint + calls;
    if (!converged) ++stats.fails;
    escalatedLast = true;
}

// Trapezoidal integral of port 0's voltage over the step,
//   h = (T/2) (v[n-1] + v[n]),
// added to the unclamped integral and to each clamped state,
//   st[k] = clamp(st[k] + h, -lim[k], lim[k]).
void Runner::advanceIntegrators() {
    for (int d : integDevs) {
        Dev& dev = devs[d];
        const double vNow = v[dev.port];
        const double h = (dev.prevV + vNow) * dev.halfT;
        for (int k = 0; k < dev.nInt; ++k) dev.st[k] = std::max(std::min(dev.st[k] + h, dev.lim[k]), -dev.lim[k]);
        dev.integral += h;
        dev.prevV = vNow;
    }
}

// w = X [x; u; i] with Y's rows that are not port voltages below; those
// that are come from q.
void Runner::writeOutputs(double* y) {
    const int nx = sys.nx, nu = sys.nu;
    std::copy(i.begin(), i.end(), z.begin() + nx + nu);
    xy.applyPadded(z.data(), w.data());
    for (size_t j = 0; j < yRestRows.size(); ++j) y[yRestRows[j]] = w[nx + j];
    for (const PortOutput& o : portOutputs) y[o.output] = q[o.port];
}

// Trapezoidal companion models. A capacitor k (gc = 2C/T) carries
//   i[n] = gc v[n] + x[n],   with the history x[n+1] = -(gc v[n] + i[n]) = -(2 gc v[n] + x[n]);
// a group of coupled inductors (Gamma = (T/2) L^-1) carries
//   i[n] = Gamma v[n] + x[n], with x[n+1] = i[n] + Gamma v[n] = x[n] + 2 Gamma v[n].
// w holds the element voltages v[n].
void Runner::advanceStates() {
    double* __restrict xs = x.data();
    const double* __restrict gc = sys.gc.data();
    const double* __restrict ws = w.data();
    const int nc = sys.nc;  // a local, so the stores cannot be taken to move it
    for (int k = 0; k < nc; ++k) xs[k] = -(2.0 * gc[k] * ws[k] + xs[k]);
    for (size_t gi = 0; gi < sys.gind.size(); ++gi) {
        const Mat& gam = sys.gind[gi];
        const int s0 = sys.indAt[gi];
        for (int r = 0; r < gam.rows; ++r) {
            double acc = 0.0;
            for (int c = 0; c < gam.cols; ++c) acc += gam(r, c) * w[s0 + c];
            x[s0 + r] += 2.0 * acc;
        }
    }
}

// From the companion model after the step: i[n] = -(gc v[n] + x[n+1]).
double Runner::capacitorCurrent(int k) const { return -(sys.gc[k] * w[k] + x[k]); }

}  // namespace dk
