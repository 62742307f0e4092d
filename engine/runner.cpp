#include "runner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "mat.h"

namespace dk {

namespace {

constexpr int kRescueCalls = 4;
constexpr int kRescueIter = 60;
constexpr double kRescueStep = 10.0;
constexpr int kLineSearchTrials = 6;
constexpr int kStallWindow = 5;

// max that lets a NaN through and keeps it, so divergence is never hidden.
inline void maxInto(double& m, double x) {
    if (m == m && !(x <= m)) m = x;
}

// Gaussian elimination with partial pivoting, in place on a (n x n) and b.
// N > 0 makes the size a compile-time constant so every loop unrolls.
template <int N>
bool gaussSolve(int nRun, double* a, double* b) {
    const int n = N > 0 ? N : nRun;
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(a[k * n + k]);
        for (int r = k + 1; r < n; ++r) {
            const double m = std::fabs(a[r * n + k]);
            if (m > best) { best = m; p = r; }
        }
        if (!(best >= kPivotMin)) return false;
        if (p != k) {
            for (int c = 0; c < n; ++c) std::swap(a[p * n + c], a[k * n + c]);
            std::swap(b[p], b[k]);
        }
        const double inv = 1.0 / a[k * n + k];
        for (int r = k + 1; r < n; ++r) {
            const double l = a[r * n + k] * inv;
            if (l == 0.0) continue;
            for (int c = k + 1; c < n; ++c) a[r * n + c] -= l * a[k * n + c];
            b[r] -= l * b[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int c = k + 1; c < n; ++c) s -= a[k * n + c] * b[c];
        b[k] = s / a[k * n + k];
    }
    return true;
}

using SolveFn = bool (*)(int, double*, double*);
constexpr int kMaxUnrolledGauss = 16;

template <int... I>
constexpr auto makeSolveTable(std::integer_sequence<int, I...>) {
    struct T { SolveFn f[sizeof...(I)]; };
    return T{{&gaussSolve<I>...}};
}
constexpr auto kSolve = makeSolveTable(std::make_integer_sequence<int, kMaxUnrolledGauss + 1>());

inline bool solveDense(int n, double* a, double* b) {
    return kSolve.f[n <= kMaxUnrolledGauss ? n : 0](n, a, b);
}

}  // namespace

void Runner::set(const Sys& s) {
    const bool keepStates = !x.empty() && static_cast<int>(x.size()) == s.nx;
    sys = s;
    if (!keepStates) x.assign(sys.nx, 0.0);
    // The states and the input are never tested for zero, device currents are.
    sys.P.fin(sys.P.ncols, dense, sys.P.ncols);
    sys.K.fin(sys.K.ncols, dense, 0);
    const int np = sys.np;
    if (static_cast<int>(v.size()) != np) {
        v.assign(np, 0.0);
        i.assign(np, 0.0);
    }
    p0.assign(sys.P.outSize(), 0.0);
    if (static_cast<int>(jac.size()) != kJacStride * np) jac.assign(static_cast<size_t>(kJacStride) * np, 0.0);
    A.assign(static_cast<size_t>(np) * np, 0.0);
    dv.assign(np, 0.0);
    vSave.assign(np, 0.0);
    vOld.assign(np, 0.0);
    res.assign(np, 0.0);
    q.assign(np, 0.0);
    iq.assign(np, 0.0);
    vPrev = v;

    int ng = 0;
    for (size_t d = 0; d < devs.size(); ++d)
        ng = std::max(ng, groupOf(d) + 1);
    gDevs.assign(ng + 1, {});
    gPorts.assign(ng + 1, {});
    for (size_t d = 0; d < devs.size(); ++d) {
        const int g = groupOf(d);
        for (int target : {g, ng}) {
            gDevs[target].push_back(static_cast<int>(d));
            for (int k = 0; k < devs[d].nPorts; ++k) gPorts[target].push_back(devs[d].port + k);
        }
    }
    integDevs.clear();
    for (size_t d = 0; d < devs.size(); ++d)
        if (devs[d].integ) {
            integDevs.push_back(static_cast<int>(d));
            devs[d].halfT = sys.T / 2.0;
        }
    z.assign(static_cast<size_t>(sys.nx) + sys.nu + np, 0.0);
    ki.assign(sys.K.outSize(), 0.0);
    probeI.assign(probe.size(), 0.0);

    findPortOutputs();
    w.assign(xy.outSize(), 0.0);

    const int groups = ng + 1;
    lu.assign(groups, {});
    piv.assign(groups, {});
    luOk.assign(groups, 0);
    gBlk.assign(groups, {});
    portFlat.assign(np, 0.0);
    contScale.assign(np, 0.0);
    for (int k = 0; k < np; ++k) contScale[k] = 1.0 / std::max(std::fabs(sys.Mpi(k, k)), 1e-12);
    if (flatZoneFn)
        for (const Dev& d : devs)
            if (d.nPorts == 1) portFlat[d.port] = flatZoneFn(d);
    setPredictEdges();
    gFirst.assign(groups, -1);
    gPortAt.assign(groups, -1);
    gFlatMax.assign(groups, 0.0);
    gCount.assign(groups, 0);
    gActive.assign(groups, -1);
    gCleanAt.assign(groups, 0);
    gExitRes.assign(groups, 0.0);
    ++qEpoch;
    for (int g = 0; g < groups; ++g) {
        const size_t n = gPorts[g].size();
        lu[g].assign(n * n, 0.0);
        piv[g].assign(n, 0);
        for (int d : gDevs[g]) gBlk[g].push_back({devs[d].port, devs[d].nPorts});
        const std::vector<int>& ds = gDevs[g];
        bool run = !ds.empty();
        for (size_t k = 1; k < ds.size() && run; ++k) run = ds[k] == ds[k - 1] + 1;
        if (run) {
            gFirst[g] = ds.front();
            gCount[g] = static_cast<int>(ds.size());
        }
        const std::vector<int>& ps = gPorts[g];
        bool range = !ps.empty();
        for (size_t k = 1; k < ps.size() && range; ++k) range = ps[k] == ps[k - 1] + 1;
        gPortAt[g] = range ? ps.front() : -1;
        for (int k : ps) gFlatMax[g] = std::max(gFlatMax[g], portFlat[k]);
    }
}

// Y row r equals [P K] row k entry for entry: then y[r] = q[k], which the
// solver keeps current anyway, up to the order of rounding.
void Runner::findPortOutputs() {
    const Sys::Csr& Y = sys.Y;
    const int split = sys.nx + sys.nu;
    portOutputs.clear();
    yRestRows.clear();
    for (int r = 0; r < Y.rows(); ++r) {
        int port = -1;
        for (int k = 0; k < sys.np && port < 0; ++k) {
            const int pn = sys.P.rowStart[k + 1] - sys.P.rowStart[k];
            const int kn = sys.K.rowStart[k + 1] - sys.K.rowStart[k];
            if (Y.rowStart[r + 1] - Y.rowStart[r] != pn + kn) continue;
            bool same = true;
            for (int j = 0; j < pn + kn && same; ++j) {
                const int yj = Y.rowStart[r] + j;
                const bool inP = j < pn;
                const int oj = inP ? sys.P.rowStart[k] + j : sys.K.rowStart[k] + j - pn;
                const int c = inP ? sys.P.col[oj] : split + sys.K.col[oj];
                const double v0 = inP ? sys.P.val[oj] : sys.K.val[oj];
                same = Y.col[yj] == c && Y.val[yj] == v0;
            }
            if (same) port = k;
        }
        if (port >= 0)
            portOutputs.push_back({r, port});
        else
            yRestRows.push_back(r);
    }
    // The other rows ride below X's: one pass over z for both, and with X's
    // row count padded to whole registers, often for free.
    xy = sys.X;
    xy.appendRows(Y, yRestRows);
    xy.fin(xy.ncols, dense, sys.nx + sys.nu);
}

void Runner::evalDevice(int d) {
    const Dev& dev = devs[d];
    double J[kJacStride];
    fn(dev, v.data() + dev.port, i.data() + dev.port, J);
    const int m = dev.nPorts;
    double* rows = &jac[static_cast<size_t>(dev.port) * kJacStride];
    if (m == 1) {
        rows[0] = J[0];
        return;
    }
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) rows[r * kJacStride + c] = J[r * m + c];
}

// Evaluates the devices of group g, in one call when they are a run.
void Runner::evalGroupDevices(int g) {
    if (batchFn && gFirst[g] >= 0) {
        gActive[g] = batchFn(&devs[gFirst[g]], gCount[g], v.data(), i.data(), jac.data());
    } else {
        for (int d : gDevs[g]) evalDevice(d);
        gActive[g] = -1;
    }
    if (g == jointGroup())  // the joint group's devices are everyone's
        std::fill(gActive.begin(), gActive.end() - 1, -1);
    else
        gActive[jointGroup()] = -1;
}

void Runner::evalAll() {
    // Group by group (every device is in exactly one group below the joint
    // one); devices have no state, so the order does not matter.
    for (int g = 0; g < jointGroup(); ++g) evalGroupDevices(g);
    gActive[jointGroup()] = -1;
    ++qEpoch;
    // q = p0 + K i
    sys.K.applyPadded(i.data(), ki.data());
    for (int k = 0; k < sys.np; ++k) q[k] = p0[k] + ki[k];
}

// Calls f with group g's ports: a range (the usual case, indexed without a
// table) or the list.
template <class F>
auto Runner::withPorts(int g, F&& f) const {
    struct Range { int first; int operator[](int j) const { return first + j; } };
    struct List { const int* at; int operator[](int j) const { return at[j]; } };
    const int n = static_cast<int>(gPorts[g].size());
    return gPortAt[g] >= 0 ? f(Range{gPortAt[g]}, n) : f(List{gPorts[g].data()}, n);
}

void Runner::reevaluateGroup(int g) {
    // No restrict on the currents: evalDevice writes i while this reads it.
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) iq[ports[j]] = i[ports[j]];
    });
    evalGroupDevices(g);
    const int np = sys.np;
    double* __restrict qq = q.data();
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) {
            const int k = ports[j];
            const double delta = i[k] - iq[k];
            if (delta == 0.0) continue;
            ++qEpoch;
            // q += delta * column k of Mpi (row k of MpiT)
            const double* __restrict col = &sys.MpiT(k, 0);
            for (int r = 0; r < np; ++r) qq[r] += delta * col[r];
        }
    });
}

double Runner::groupResidual(int g) {
    const double* __restrict vv = v.data();
    const double* __restrict qq = q.data();
    double* __restrict rr = res.data();
    return withPorts(g, [&](auto ports, int n) {
        // |d| * 0 is NaN only for a non-finite d: their sum carries it past
        // the plain max.
        double r = 0.0, nonFinite = 0.0;
        for (int j = 0; j < n; ++j) {
            rr[j] = vv[ports[j]] - qq[ports[j]];
            const double a = std::fabs(rr[j]);
            r = std::max(r, a);
            nonFinite += a * 0.0;
        }
        return r + nonFinite;
    });
}

void Runner::buildA(int g, double* a) const {
    const std::vector<int>& ports = gPorts[g];
    const int n = static_cast<int>(ports.size());
    const Mat& mpi = sys.Mpi;
    if (static_cast<int>(gBlk[g].size()) == n) {  // one-port devices only: no block loops
        for (int r = 0; r < n; ++r) {
            const double* row = mpi.a.data() + static_cast<size_t>(ports[r]) * mpi.cols;
            for (int c = 0; c < n; ++c) {
                const int k = ports[c];
                a[r * n + c] = (r == c ? 1.0 : 0.0) - row[k] * jac[static_cast<size_t>(k) * kJacStride];
            }
        }
        return;
    }
    for (int r = 0; r < n; ++r) {
        const int k = ports[r];
        int c = 0;
        for (const Blk& b : gBlk[g]) {
            for (int j = 0; j < b.nPorts; ++j) {
                double s = (k == b.port + j) ? 1.0 : 0.0;
                for (int t = 0; t < b.nPorts; ++t)
                    s -= mpi(k, b.port + t) * jac[static_cast<size_t>(b.port + t) * kJacStride + j];
                a[r * n + c + j] = s;
            }
            c += b.nPorts;
        }
    }
}

bool Runner::groupIsFlat(int g) {
    if (gActive[g] >= 0) return gActive[g] == 0;
    int active = 0;
    for (const Blk& b : gBlk[g]) {
        bool nonZero = false;
        for (int r = 0; r < b.nPorts; ++r) {
            const double* row = &jac[static_cast<size_t>(b.port + r) * kJacStride];
            for (int c = 0; c < b.nPorts; ++c) nonZero = nonZero || row[c] != 0.0;
        }
        active += nonZero;
    }
    gActive[g] = active;
    return active == 0;
}

void Runner::limitStep(int n, double& scale) const {
    double s = 0.0;
    for (int j = 0; j < n; ++j) maxInto(s, std::fabs(dv[j]));
    scale = s > maxStep ? maxStep / s : 1.0;
}

void Runner::addStep(int g, double scale) {
    double* __restrict vv = v.data();
    const double* __restrict step = dv.data();
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) vv[ports[j]] += scale * step[j];
    });
}

// v += scale dv on the group's ports, then the devices' own voltage
// limiting against the voltages before the update.
void Runner::limitAndStep(int g, double scale) {
    if (g == jointGroup()) ++qEpoch;  // every group's voltages move
    if (!limitFn) {
        addStep(g, scale);
        return;
    }
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) vOld[ports[j]] = v[ports[j]];
    });
    addStep(g, scale);
    if (gFirst[g] >= 0) {
        limitFn(&devs[gFirst[g]], gCount[g], vOld.data(), v.data());
        return;
    }
    for (int d : gDevs[g]) limitFn(&devs[d], 1, vOld.data(), v.data());
}

// The plain Newton update; true when the group was off and stays off, so its
// devices would return the same zeros and need no call (nor any limiting).
bool Runner::applyStep(int g, double scale) {
    if (gActive[g] == 0) {
        const bool off = withPorts(g, [&](auto ports, int n) {
            bool stays = true;
            for (int j = 0; j < n; ++j) {
                const int k = ports[j];
                stays &= std::fabs(v[k] + scale * dv[j]) < portFlat[k];
            }
            return stays;
        });
        if (off) {
            if (g == jointGroup()) ++qEpoch;
            addStep(g, scale);
            return true;
        }
    }
    limitAndStep(g, scale);
    return false;
}

void Runner::markConverged(int g, double r) {
    gCleanAt[g] = qEpoch;
    gExitRes[g] = r;
}

double Runner::solveFull(int g) {
    const std::vector<int>& ports = gPorts[g];
    const int n = static_cast<int>(ports.size());
    double r0 = 0.0;
    double mark = 0.0;  // the residual kStallWindow iterations back, at checkpoints
    for (int it = 0, check = 0;;) {
        const double r = groupResidual(g);
        if (it == 0) r0 = r;
        if (!(r < kDiverged)) { ++fails; return r; }
        if (r < tol) {
            markConverged(g, r);
            return r0;
        }
        // A solve whose residual has not halved over kStallWindow iterations
        // is cycling between knees: the continuation, if on, takes over.
        if (it == check) {
            if (it > 0 && r > 0.5 * mark && continuation && !damped && g != jointGroup()) return fallBack(g, r0);
            mark = r;
            check += kStallWindow;
        }
        for (int j = 0; j < n; ++j) dv[j] = -res[j];
        double scale;
        // With every device of the group flat (limiters off) the Newton
        // matrix is the identity: the step is -res, its largest entry r.
        if (groupIsFlat(g)) {
            scale = r > maxStep ? maxStep / r : 1.0;
        } else {
            buildA(g, A.data());
            if (!solveDense(n, A.data(), dv.data())) { ++fails; return r0; }
            limitStep(n, scale);
        }
        if (damped) {
            for (int j = 0; j < n; ++j) vSave[j] = v[ports[j]];
            double lambda = 1.0;
            for (int t = 1; t <= kLineSearchTrials; ++t, lambda *= 0.5) {
                for (int j = 0; j < n; ++j) v[ports[j]] = vSave[j];
                limitAndStep(g, scale * lambda);
                reevaluateGroup(g);
                double trial = 0.0;
                for (int j = 0; j < n; ++j) maxInto(trial, std::fabs(v[ports[j]] - q[ports[j]]));
                if (trial < r) break;
            }
        } else if (!applyStep(g, scale)) {
            reevaluateGroup(g);
        } else if (scale == 1.0 && offStepLandsOnQ(g, r)) {
            ++iters;
            markConverged(g, 0.0);
            return r0;
        }
        ++it;
        ++iters;
        if (it >= maxIter) return fallBack(g, r0);
    }
}

// A group that is off and stays off has the identity as its Newton matrix:
// the whole step v -= (v - q) lands on q up to two roundings, at most
// 2 eps (|q| + r) with |q| below the flat zone. When that is far below the
// tolerance, the residual pass that would confirm it is skipped.
bool Runner::offStepLandsOnQ(int g, double r) const {
    return 4 * std::numeric_limits<double>::epsilon() * (gFlatMax[g] + r) < tol;
}

double Runner::solveReuse(int g) {
    const std::vector<int>& ports = gPorts[g];
    const int n = static_cast<int>(ports.size());
    double r0 = 0.0, prevR = 0.0;
    bool fresh = false;
    for (int it = 0;;) {
        const double r = groupResidual(g);
        if (it == 0) r0 = r;
        if (!(r < kDiverged)) { ++fails; luOk[g] = 0; return r; }
        if (r < tol) {
            markConverged(g, r);
            return r0;
        }
        if (it > 0 && !fresh && r > luRatio * prevR) luOk[g] = 0;
        if (luOk[g]) {
            ++nReuse;
            fresh = false;
        } else {
            buildA(g, lu[g].data());
            if (!luAny(n, lu[g].data(), piv[g].data())) { ++fails; return r0; }
            luOk[g] = 1;
            ++nFactor;
            fresh = true;
        }
        for (int j = 0; j < n; ++j) dv[j] = -res[j];
        lusAny(n, lu[g].data(), piv[g].data(), dv.data());
        double scale;
        limitStep(n, scale);
        limitAndStep(g, scale);
        reevaluateGroup(g);
        prevR = r;
        ++it;
        ++iters;
        if (it >= maxIter) return r0;
    }
}

double Runner::solveGroup(int g) {
    if (maxIter <= 0 || gPorts[g].empty()) return 0.0;
    // Nothing it depends on has moved since it converged: the residual a
    // new pass would find is the one it left with.
    if (gCleanAt[g] == qEpoch && gExitRes[g] < tol) return gExitRes[g];
    const int n = static_cast<int>(gPorts[g].size());
    if (!damped && (luAlways || (luReset && n >= luMin))) return solveReuse(g);
    return solveFull(g);
}

void Runner::step(const double* u, double* y) {
    const int nx = sys.nx, nu = sys.nu, np = sys.np;
    if (luReset) std::fill(luOk.begin(), luOk.end(), 0);

    std::copy(x.begin(), x.end(), z.begin());
    for (int k = 0; k < nu; ++k) z[nx + k] = u[k];  // one input: no memcpy call
    sys.P.applyPadded(z.data(), p0.data());  // p0 = P [x; u]

    // Linear prediction from the last two solutions, clamped where the owner
    // asked (predictEdge, prediction.cpp; infinite elsewhere).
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

    iters = 0;
    const int ng = jointGroup();
    bool converged = false;
    // Strongly coupled groups stay coupled from one sample to the next: after
    // a step that needed the joint solve, sweeping first mostly wastes work.
    const bool skipSweeps = jointAfterEscalation && escalated;
    for (int s = 0; s < maxSweeps && !converged && !skipSweeps; ++s) {
        double h = 0.0;
        for (int g = 0; g < ng; ++g) maxInto(h, solveGroup(g));
        if (h < tol) { lastIters = s; converged = true; }
    }
    escalated = !converged && !skipSweeps;
    if (!converged) {
        ++nJointSteps;
        damped = jointDamped;
        for (int j = 0; j < maxJoint; ++j)
            if (solveGroup(ng) < tol) {
                lastIters = maxSweeps + j;
                converged = true;
                break;
            }
        damped = false;
    }
    if (!converged && continuation) {
        ++nContinuations;
        if (solveContinuation(ng)) {
            lastIters = maxSweeps + maxJoint;
            converged = true;
        }
    }
    if (!converged) {
        ++nRescueSteps;
        std::copy(vPrev.begin(), vPrev.end(), v.begin());
        evalAll();
        const int savedIter = maxIter;
        const double savedStep = maxStep;
        damped = true;
        maxIter = kRescueIter;
        maxStep = kRescueStep;
        int calls = 0;
        while (calls < kRescueCalls && !converged) {
            ++calls;
            converged = solveGroup(ng) < tol;
        }
        maxIter = savedIter;
        maxStep = savedStep;
        damped = false;
        lastIters = maxSweeps + maxJoint + calls;
        if (!converged) ++fails;
        escalated = true;
    }

    ++nSteps;
    nIters += static_cast<uint64_t>(iters);

    for (int d : integDevs) {
        Dev& dev = devs[d];
        const double vNow = v[dev.port];
        const double h = (dev.prevV + vNow) * dev.halfT;
        for (int k = 0; k < dev.nInt; ++k) dev.st[k] = std::max(std::min(dev.st[k] + h, dev.lim[k]), -dev.lim[k]);
        dev.integral += h;
        dev.prevV = vNow;
    }

    std::copy(i.begin(), i.end(), z.begin() + nx + nu);
    xy.applyPadded(z.data(), w.data());  // w = X [x; u; i], then Y's other rows
    for (size_t j = 0; j < yRestRows.size(); ++j) y[yRestRows[j]] = w[sys.nx + j];
    for (const PortOutput& o : portOutputs) y[o.output] = q[o.port];
    for (size_t j = 0; j < probe.size(); ++j) {
        const int k = probe[j];
        probeI[j] = sys.gc[k] * w[k] + x[k];
    }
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

}  // namespace dk
