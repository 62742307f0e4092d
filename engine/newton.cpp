// Newton's method on one group: the full variant (a fresh Newton matrix each
// iteration, with the rescue's line search) and the factor-reuse variant.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mat.h"
#include "runner.h"

namespace dk {

namespace {

constexpr int kLineSearchTrials = 6;
// A solve whose residual has not halved over this many iterations is
// cycling between knees.
constexpr int kStallWindow = 5;
// An iteration that comes back to the residual of one of the last
// kCycleMemory iterations (to 1e-9, as q's updates round differently on
// each pass) cycles between knees: the stall check would find it some
// iterations later.
constexpr int kCycleMemory = 4;

// recent holds count residuals (the last kCycleMemory of them).
bool revisits(const double* recent, int count, double r) {
    for (int k = 0; k < kCycleMemory && k < count; ++k)
        if (std::fabs(recent[k] - r) <= 1e-9 * r) return true;
    return false;
}

}  // namespace

double Runner::solveGroup(int g) {
    const Group& gr = groups[g];
    if (settings.maxIter <= 0 || gr.ports.empty()) return 0.0;
    // Nothing it depends on has moved since it converged: the residual a
    // new pass would find is the one it left with.
    if (gr.cleanAt == qEpoch && gr.exitRes < settings.tol) return gr.exitRes;
    if (!damped && settings.luAlways) return solveReuse(g);
    return solveFull(g);
}

// A group that is off and stays off has the identity as its Newton matrix:
// the whole step v -= (v - q) lands on q up to two roundings, at most
// 2 eps (|q| + r) with |q| below the flat zone. When that is far below the
// tolerance, the residual pass that would confirm it is skipped.
bool Runner::offStepLandsOnQ(int g, double r) const {
    return 4 * std::numeric_limits<double>::epsilon() * (groups[g].flatMax + r) < settings.tol;
}

double Runner::solveFull(int g) {
    const std::vector<int>& ports = groups[g].ports;
    const int n = static_cast<int>(ports.size());
    const double tol = settings.tol, maxStep = settings.maxStep;
    double r0 = 0.0;
    double mark = 0.0;  // the residual kStallWindow iterations back, at checkpoints
    double recent[kCycleMemory];  // residuals from the second iteration on, at (it - 2) % kCycleMemory
    for (int it = 0, check = 0;;) {
        const double r = groupResidual(g);
        if (it == 0) r0 = r;
        if (!(r < kDiverged)) { ++stats.fails; return r; }
        if (r < tol) {
            markConverged(g, r);
            return r0;
        }
        // A stalled or cycling solve: the continuation, if on, takes over.
        if (it == check) {
            if (it > 0 && r > 0.5 * mark && continues(g)) return fallBack(g, r0);
            mark = r;
            check += kStallWindow;
        }
        if (it >= 2) {
            if (continues(g) && revisits(recent, it - 2, r)) return fallBack(g, r0);
            recent[(it - 2) % kCycleMemory] = r;
        }
        for (int j = 0; j < n; ++j) dv[j] = -res[j];
        double scale;
        // With every device of the group flat (limiters off) the Newton
        // matrix is the identity: the step is -res, its largest entry r.
        if (groupIsFlat(g)) {
            scale = r > maxStep ? maxStep / r : 1.0;
        } else {
            if (!solveNewtonStep(g)) { ++stats.fails; return r0; }
            limitStep(n, scale);
        }
        if (damped) {
            lineSearch(g, r, scale);
        } else if (!applyStep(g, scale)) {
            reevaluateGroup(g);
        } else if (scale == 1.0 && offStepLandsOnQ(g, r)) {
            ++stepIters;
            markConverged(g, 0.0);
            return r0;
        }
        ++it;
        ++stepIters;
        if (it >= settings.maxIter) return fallBack(g, r0);
    }
}

// The rescue's damped update: the step scaled by 1, 1/2, 1/4 ... until the
// residual falls below r. Each trial starts from vSave, so its limiting
// reads the devices as they were there, not at the last trial.
void Runner::lineSearch(int g, double r, double scale) {
    const std::vector<int>& ports = groups[g].ports;
    const int n = static_cast<int>(ports.size());
    for (int j = 0; j < n; ++j) {
        const int k = ports[j];
        vSave[j] = v[k];
        iSave[k] = i[k];
        std::copy_n(&jac[static_cast<size_t>(k) * kJacStride], kJacStride, &jacSave[static_cast<size_t>(k) * kJacStride]);
    }
    double lambda = 1.0;
    for (int t = 1; t <= kLineSearchTrials; ++t, lambda *= 0.5) {
        for (int j = 0; j < n; ++j) v[ports[j]] = vSave[j];
        limitAndStep(g, scale * lambda, iSave.data(), jacSave.data());
        reevaluateGroup(g);
        double trial = 0.0;
        for (int j = 0; j < n; ++j) maxInto(trial, std::fabs(v[ports[j]] - q[ports[j]]));
        if (trial < r) break;
    }
}

// The LU of the Newton matrix is kept while each iteration still cuts the
// residual by luRatio; a slower one refactors at the next.
double Runner::solveReuse(int g) {
    Group& gr = groups[g];
    const int n = static_cast<int>(gr.ports.size());
    double r0 = 0.0, prevR = 0.0;
    bool fresh = false;
    for (int it = 0;;) {
        const double r = groupResidual(g);
        if (it == 0) r0 = r;
        if (!(r < kDiverged)) { ++stats.fails; gr.luOk = false; return r; }
        if (r < settings.tol) {
            markConverged(g, r);
            return r0;
        }
        if (it > 0 && !fresh && r > settings.luRatio * prevR) gr.luOk = false;
        if (gr.luOk) {
            ++stats.nReuse;
            fresh = false;
        } else {
            buildA(g, gr.lu.data());
            if (!luAny(n, gr.lu.data(), gr.piv.data())) { ++stats.fails; return r0; }
            gr.luOk = true;
            ++stats.nFactor;
            fresh = true;
        }
        for (int j = 0; j < n; ++j) dv[j] = -res[j];
        lusAny(n, gr.lu.data(), gr.piv.data(), dv.data());
        double scale;
        limitStep(n, scale);
        limitAndStep(g, scale);
        reevaluateGroup(g);
        prevR = r;
        ++it;
        ++stepIters;
        if (it >= settings.maxIter) return r0;
    }
}

}  // namespace dk
