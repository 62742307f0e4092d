// Runner: linear steps against exact discrete and continuous solutions, the
// group bookkeeping, the escalation paths and the integrating devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "compiler.h"
#include "runner.h"

namespace {

const double kPi = 3.141592653589793;

// Linear conductance g (par[0]) on each of its ports.
void linearDev(const dk::Dev& d, const double* v, double* i, double* J) {
    for (int r = 0; r < d.nPorts; ++r)
        for (int c = 0; c < d.nPorts; ++c) J[r * d.nPorts + c] = r == c ? d.par[0] : 0.0;
    for (int r = 0; r < d.nPorts; ++r) i[r] = d.par[0] * v[r];
}

// Antiparallel diodes, Is = par[0], nVt = par[1].
void diodePair(const dk::Dev& d, const double* v, double* i, double* J) {
    const double x = v[0] / d.par[1];
    i[0] = d.par[0] * (std::exp(x) - std::exp(-x));
    J[0] = d.par[0] * (std::exp(x) + std::exp(-x)) / d.par[1];
}

dk::Sys compileOnce(const dk::Net& net, double fs) {
    dk::Compiler c;
    dk::Sys s = c.compile(net, fs);
    EXPECT_TRUE(s.valid);
    return s;
}

// Source u through R into node "o", C from "o" to ground.
dk::Net rcLowPass(double R, double C) {
    dk::Net net;
    net.srcs.push_back({net.n("o"), R, 0});
    net.c("o", "0", C);
    net.outs.push_back({net.n("o"), 0});
    return net;
}

// Amplitude and phase of the runner's steady-state response to a sine, by
// correlation over whole periods after the transient has died away.
std::complex<double> measureSine(dk::Runner& r, double fs, double f, int settle, int periods) {
    const int perPeriod = static_cast<int>(std::lround(fs / f));
    std::complex<double> acc = 0;
    double y[8];
    for (int n = 0; n < settle + periods * perPeriod; ++n) {
        const double t = n / fs;
        const double u = std::sin(2 * kPi * f * t);
        r.step(&u, y);
        if (n >= settle) acc += y[0] * std::exp(std::complex<double>(0, -2 * kPi * f * t));
    }
    return acc * 2.0 / double(periods * perPeriod) * std::complex<double>(0, 1);
}

}  // namespace

TEST(Runner, RcStepMatchesBilinearRecursionAndContinuousSolution) {
    const double R = 1000, C = 1e-6, fs = 48000, T = 1 / fs, k = 2 * R * C / T;
    dk::Runner r;
    r.set(compileOnce(rcLowPass(R, C), fs));
    double yPrev = 0, uPrev = 0;
    for (int n = 0; n < 480; ++n) {
        const double u = 1.0;
        double y;
        r.step(&u, &y);
        // Bilinear image of 1/(1 + sRC), written out independently.
        const double expect = ((k - 1) * yPrev + u + uPrev) / (k + 1);
        EXPECT_NEAR(y, expect, 1e-12);
        // The trapezoidal rule sees the step as a ramp over the first sample:
        // against the continuous answer it lags by T/2, error below 1 %.
        const double t = n * T;
        EXPECT_NEAR(y, 1 - std::exp(-(t + T / 2) / (R * C)), 2e-3);
        yPrev = y;
        uPrev = u;
    }
    EXPECT_EQ(r.stats.lastIters, 0);
}

// Series R-L-C driven by a sine: the trapezoidal rule maps H(s) exactly onto
// the warped frequency (2/T) tan(wT/2), so the measured response matches the
// analytic one evaluated there, to the precision of the measurement.
TEST(Runner, RlcSineResponseMatchesWarpedAnalyticValue) {
    const double R = 50, L = 10e-3, C = 2.2e-6, fs = 48000, T = 1 / fs;
    dk::Net net;
    net.srcs.push_back({net.n("s"), R, 0});
    dk::Net::Ind ind;
    ind.windings = {{net.n("s"), net.n("c")}};
    ind.l = dk::Mat(1, 1);
    ind.l(0, 0) = L;
    net.inds.push_back(ind);
    net.c("c", "0", C);
    net.outs.push_back({net.n("c"), 0});
    for (double f : {300.0, 1000.0, 1500.0}) {
        dk::Runner r;
        r.set(compileOnce(net, fs));
        const std::complex<double> got = measureSine(r, fs, f, 9600, 30);
        const std::complex<double> s(0, 2 / T * std::tan(kPi * f * T));
        const std::complex<double> want = 1.0 / (1.0 + s * R * C + s * s * L * C);
        EXPECT_NEAR(std::abs(got), std::abs(want), 2e-3 * std::abs(want)) << f;
        EXPECT_NEAR(std::arg(got / want), 0.0, 2e-3) << f;
    }
}

TEST(Runner, CoupledInductorsMatchAnalyticTransformer) {
    const double Rs = 100, Rl = 1000, L1 = 0.1, L2 = 0.4, M = 0.18, fs = 96000, T = 1 / fs;
    dk::Net net;
    net.srcs.push_back({net.n("p"), Rs, 0});
    net.r("s", "0", Rl);
    dk::Net::Ind ind;
    ind.windings = {{net.n("p"), 0}, {net.n("s"), 0}};
    ind.l = dk::Mat(2, 2);
    ind.l.a = {L1, M, M, L2};
    net.inds.push_back(ind);
    net.outs.push_back({net.n("s"), 0});
    for (double f : {50.0, 400.0, 3000.0}) {
        dk::Runner r;
        r.set(compileOnce(net, fs));
        const std::complex<double> got = measureSine(r, fs, f, 19200, 40);
        const std::complex<double> jw(0, 2 / T * std::tan(kPi * f * T));
        // V1 = jwL1 i1 + jwM i2, V2 = jwM i1 + jwL2 i2, i1 = (1 - V1)/Rs, i2 = -V2/Rl.
        const std::complex<double> a11 = Rs + jw * L1, a12 = jw * M, a21 = jw * M, a22 = Rl + jw * L2;
        const std::complex<double> det = a11 * a22 - a12 * a21;
        const std::complex<double> i2 = -a21 / det;  // solves [a11 a12; a21 a22][i1; i2] = [1; 0]
        const std::complex<double> want = -i2 * Rl;
        EXPECT_NEAR(std::abs(got), std::abs(want), 2e-3 * std::abs(want)) << f;
        EXPECT_NEAR(std::arg(got / want), 0.0, 2e-3) << f;
    }
}

TEST(Runner, SetKeepsOrResetsStateBySize) {
    dk::Net net = rcLowPass(1000, 1e-6);
    net.ports.push_back({net.n("o"), 0});
    const double g = 1e-4;
    net.r("o", "0", 1e5);
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, &g));
    r.fn = linearDev;
    dk::Sys s = compileOnce(net, 48000);
    r.set(s);
    double y;
    const double u = 1.0;
    for (int n = 0; n < 10; ++n) r.step(&u, &y);
    const auto x = r.x, v = r.v, i = r.i;
    r.set(s);
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.v, v);
    EXPECT_EQ(r.i, i);
    EXPECT_EQ(r.vPrev, r.v);

    net.c("o", "0", 1e-9);  // one more state: the circuit's memory is gone
    r.set(compileOnce(net, 48000));
    EXPECT_EQ(r.x, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.v, v);  // same port count: voltages kept
    net.ports.push_back({net.n("o"), 0});
    r.devs.push_back(dk::makeDev(0, 1, 1, &g));
    r.set(compileOnce(net, 48000));
    EXPECT_EQ(r.v, std::vector<double>(2, 0.0));
}

namespace {

// Three grounded 1 kOhm nodes, each a port with a 1 mS linear device: gives
// the runner its devices and returns the system for set().
dk::Sys threeLinearPorts(dk::Runner& r) {
    dk::Net net;
    for (const char* nd : {"a", "b", "c"}) {
        net.r(nd, "0", 1000);
        net.ports.push_back({net.n(nd), 0});
    }
    const double g = 1e-3;
    for (int k = 0; k < 3; ++k) r.devs.push_back(dk::makeDev(0, k, 1, &g));
    r.fn = linearDev;
    return compileOnce(net, 48000);
}

}  // namespace

TEST(Runner, GroupsFollowTheOwnersNumbers) {
    dk::Runner r;
    const dk::Sys s = threeLinearPorts(r);
    r.group = {2};  // devices 1 and 2 fall back to group 0
    r.set(s);
    ASSERT_EQ(r.groupCount(), 4);  // 0, 1 (empty), 2 and the joint group
    EXPECT_EQ(r.groupDevices(0), (std::vector<int>{1, 2}));
    EXPECT_TRUE(r.groupDevices(1).empty());
    EXPECT_EQ(r.groupDevices(2), (std::vector<int>{0}));
    EXPECT_EQ(r.groupDevices(3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.solveGroup(1), 0.0);

    dk::Runner bare;  // no devices: the sweep converges at once
    bare.set(compileOnce(rcLowPass(1000, 1e-6), 48000));
    EXPECT_EQ(bare.groupCount(), 1);
    double y;
    const double u = 1;
    bare.step(&u, &y);
    EXPECT_EQ(bare.stats.lastIters, 0);
}

TEST(Runner, NewtonStepIsLimitedOnEveryPortOfTheGroup) {
    dk::Net net;
    net.r("a", "0", 1000);
    net.r("b", "0", 1000);
    net.ports.push_back({net.n("a"), 0});
    net.ports.push_back({net.n("b"), 0});
    const double g = 0.0;
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, &g));
    r.devs.push_back(dk::makeDev(0, 1, 1, &g));
    r.fn = linearDev;
    r.set(compileOnce(net, 48000));
    r.q = {40, 20};
    r.settings.maxIter = 1;
    r.solveGroup(0);
    EXPECT_DOUBLE_EQ(r.v[0], 30);
    EXPECT_DOUBLE_EQ(r.v[1], 15);
}

// A diverged port anywhere in a group is reported, never hidden by a
// finite residual after it.
TEST(Runner, NonFiniteResidualAnywhereInAGroupIsReported) {
    dk::Runner r;
    r.set(threeLinearPorts(r));
    for (int bad = 0; bad < 3; ++bad) {
        r.v = {0, 0, 0};
        r.q = {0, 0, 0};
        r.q[bad] = std::numeric_limits<double>::quiet_NaN();
        EXPECT_TRUE(std::isnan(r.solveGroup(0))) << "port " << bad;
    }
}

// The owner's limiting sees each device's voltages before and after the
// Newton update and has the last word on where the iterate lands.
TEST(Runner, DeviceLimitingShapesEachNewtonUpdate) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.ports.push_back({net.n("a"), 0});
    const double diode[] = {1e-14, 0.025};
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, diode));
    r.fn = diodePair;
    static std::vector<std::pair<double, double>> calls;
    calls.clear();
    // At most 0.1 V per update, whatever Newton asks for.
    r.limitFn = [](const dk::Dev*, int count, const double* vOld, const double*, const double*, double* vNew) {
        ASSERT_EQ(count, 1);
        calls.push_back({vOld[0], vNew[0]});
        vNew[0] = std::clamp(vNew[0], vOld[0] - 0.1, vOld[0] + 0.1);
    };
    r.settings.maxIter = 60;
    r.set(compileOnce(net, 48000));
    const double u = 2.0;
    double y;
    r.step(&u, &y);
    ASSERT_GT(calls.size(), 5u);  // 0 -> ~0.6 V in steps of 0.1 V
    EXPECT_EQ(calls.front().first, 0.0);
    for (size_t k = 1; k < calls.size(); ++k)
        EXPECT_NEAR(calls[k].first, std::clamp(calls[k - 1].second, calls[k - 1].first - 0.1, calls[k - 1].first + 0.1),
                    1e-15);
    // Still the circuit's solution: the diode current equals the resistor's.
    EXPECT_NEAR((u - r.v[0]) / 1000, r.i[0], 1e-8);
    EXPECT_EQ(r.stats.fails, 0);
}

// The limiting is handed the device's current and slope at the voltages
// before the update, on the rescue's line search too, whose trials all start
// from the same voltages. A limiting that turns long steps around forces
// those trials.
TEST(Runner, DeviceLimitingSeesTheDeviceAtTheVoltagesBeforeTheUpdate) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.ports.push_back({net.n("a"), 0});
    static const double diode[] = {1e-14, 0.025};
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, diode));
    r.fn = diodePair;
    struct Seen { int calls = 0, retries = 0, mismatched = 0; double lastOld = 0; };
    static Seen seen;
    seen = Seen();
    r.limitFn = [](const dk::Dev* d, int, const double* vOld, const double* iOld, const double* jacOld, double* vNew) {
        double i, J;
        diodePair(*d, vOld, &i, &J);
        seen.mismatched += i != iOld[0] || J != jacOld[0];
        seen.retries += seen.calls > 0 && vOld[0] == seen.lastOld;
        ++seen.calls;
        seen.lastOld = vOld[0];
        const double step = vNew[0] - vOld[0];
        if (std::fabs(step) > 0.1) vNew[0] = vOld[0] - std::copysign(0.1, step);
    };
    r.settings.maxSweeps = 0;  // straight to the rescue
    r.settings.maxJoint = 0;
    r.set(compileOnce(net, 48000));
    const double u = 2.0;
    double y;
    r.step(&u, &y);
    EXPECT_EQ(r.stats.nRescueSteps, 1u);
    EXPECT_GT(seen.retries, 0);
    EXPECT_EQ(seen.mismatched, 0) << "of " << seen.calls << " calls";
}

// Newton on v^3 - 2v + 2 = 0 from 0 cycles 0, 1, 0, 1 ... with its residual
// halved against the first checkpoint's, so only the second would find the
// stall. The solve notices the cycle and hands over to the continuation
// within the first checkpoint's iterations.
TEST(Runner, CyclingNewtonFallsBackOnTheContinuationAtOnce) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.ports.push_back({net.n("a"), 0});
    static double m = 0;  // the port's Mpi: the residual is v - m i(v)
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, nullptr));
    r.fn = [](const dk::Dev&, const double* v, double* i, double* J) {
        i[0] = (3 * v[0] - v[0] * v[0] * v[0] - 2) / m;
        J[0] = (3 - 3 * v[0] * v[0]) / m;
    };
    static int cycleSteps;
    static bool cycling;
    cycleSteps = 0;
    cycling = true;
    r.limitFn = [](const dk::Dev*, int, const double* vOld, const double*, const double*, double* vNew) {
        const auto onCycle = [](double x) { return std::fabs(x) < 1e-9 || std::fabs(x - 1) < 1e-9; };
        cycling = cycling && onCycle(vOld[0]) && onCycle(vNew[0]);
        cycleSteps += cycling;
    };
    r.settings.continuation = true;
    r.set(compileOnce(net, 48000));
    m = r.sys.Mpi(0, 0);
    const double u = 0;
    double y;
    r.step(&u, &y);
    EXPECT_GE(r.stats.nContinuations, 1u);
    EXPECT_GE(cycleSteps, 2);
    EXPECT_LT(cycleSteps, 5);  // the stall check's window
}

// With clampPrediction a port with a flat zone is not extrapolated further
// out than its last solution or the zone's edge; one without a zone is left
// alone. maxIter 0 leaves the step's voltages at the prediction.
TEST(Runner, PredictionStaysWithinTheFlatZoneOrTheLastSolution) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.ports.push_back({net.n("a"), 0});
    const double diode[] = {1e-14, 0.025};
    struct Row { bool zoned; double before, last, expect; };
    const Row rows[] = {
        {true, 0.1, 0.12, 0.14},    // inside the zone: extrapolated
        {true, 0.1, 0.15, 0.18},    // would leave it: stops at its edge
        {true, 0.2, 0.3, 0.3},      // outside it and moving out: stays
        {true, 0.3, 0.25, 0.2},     // moving in: extrapolated
        {true, 0.1, -0.15, -0.18},  // the other side alike
        {false, 0.2, 0.5, 0.8},     // no zone: extrapolated
    };
    const double u = 0;
    double y;
    for (const Row& row : rows) {
        dk::Runner r;
        r.devs.push_back(dk::makeDev(0, 0, 1, diode));
        r.fn = diodePair;
        if (row.zoned) r.flatZoneFn = [](const dk::Dev&) { return 0.18; };
        r.settings.clampPrediction = true;
        r.settings.maxIter = 0;
        r.set(compileOnce(net, 48000));
        r.vPrev = {row.before};
        r.v = {row.last};
        r.step(&u, &y);
        EXPECT_NEAR(r.v[0], row.expect, 1e-15) << row.before << ", " << row.last;
    }
}

// A device of conductance -1/R on a node whose only other path is R makes
// the Newton matrix exactly singular.
TEST(Runner, SingularNewtonMatrixCountsAFailureAndEscalates) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.ports.push_back({net.n("a"), 0});
    const double g = -1e-3;
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, &g));
    r.fn = linearDev;
    r.set(compileOnce(net, 48000));
    r.q = {1.0};
    r.jac[0] = g;
    EXPECT_DOUBLE_EQ(r.solveGroup(0), 1.0);
    EXPECT_EQ(r.stats.fails, 1);
    EXPECT_EQ(r.v[0], 0.0);

    const double u = 1.0;
    double y[1];
    r.step(&u, y);
    EXPECT_EQ(r.stats.lastIters, r.settings.maxSweeps + r.settings.maxJoint + 4);  // every rescue call used
    EXPECT_EQ(r.settings.maxIter, 12);  // rescue settings restored
    EXPECT_EQ(r.settings.maxStep, 30.0);
    EXPECT_GT(r.stats.fails, 1 + 6 + 4 + 4);
    EXPECT_TRUE(std::isfinite(r.x.empty() ? 0.0 : r.x[0]));
}

// Two diode-loaded nodes tied by a small resistor, one device per group:
// a single Gauss-Seidel sweep cannot converge, the joint solve can.
TEST(Runner, EscalatesFromSweepsToJointAndRescue) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 100, 0});
    net.r("a", "b", 1);
    net.ports.push_back({net.n("a"), 0});
    net.ports.push_back({net.n("b"), 0});
    const double dpar[] = {2.5e-9, 0.045};
    auto make = [&] {
        dk::Runner r;
        r.devs.push_back(dk::makeDev(1, 0, 1, dpar));
        r.devs.push_back(dk::makeDev(1, 1, 1, dpar));
        r.fn = diodePair;
        r.group = {0, 1};
        r.set(compileOnce(net, 48000));
        return r;
    };
    const double u = 1.0;
    double y[1];
    dk::Runner joint = make();
    joint.settings.maxSweeps = 1;
    joint.step(&u, y);
    EXPECT_GE(joint.stats.lastIters, 1);
    EXPECT_LT(joint.stats.lastIters, 1 + joint.settings.maxJoint);
    EXPECT_EQ(joint.stats.fails, 0);

    dk::Runner rescue = make();
    rescue.settings.maxSweeps = 0;
    rescue.settings.maxJoint = 0;
    rescue.step(&u, y);
    EXPECT_GE(rescue.stats.lastIters, 1);
    EXPECT_LE(rescue.stats.lastIters, 4);
    EXPECT_EQ(rescue.stats.fails, 0);
    // Both reach the same operating point as a plain sweep with room to converge.
    dk::Runner plain = make();
    plain.settings.maxSweeps = 200;
    plain.step(&u, y);
    EXPECT_NEAR(joint.v[0], plain.v[0], 1e-5);
    EXPECT_NEAR(rescue.v[1], plain.v[1], 1e-5);

    // With jointAfterEscalation the step after an escalated one starts at
    // the joint solve; once that converges the next step sweeps again.
    dk::Runner skip = make();
    skip.settings.maxSweeps = 1;
    skip.settings.jointAfterEscalation = true;
    skip.step(&u, y);
    ASSERT_GE(skip.stats.lastIters, skip.settings.maxSweeps);
    const uint64_t joints = skip.stats.nJointSteps;
    const double u2 = 1.001;
    skip.step(&u2, y);
    EXPECT_EQ(skip.stats.nJointSteps, joints + 1);
    EXPECT_GE(skip.stats.lastIters, skip.settings.maxSweeps);
    EXPECT_FALSE(skip.escalated());
    dk::Runner ref = make();
    ref.settings.maxSweeps = 200;
    ref.step(&u, y);
    ref.step(&u2, y);
    EXPECT_NEAR(skip.v[0], ref.v[0], 1e-5);
    EXPECT_NEAR(skip.v[1], ref.v[1], 1e-5);
}

TEST(Runner, FactorReusePathReachesTheSameSolution) {
    dk::Net net;
    net.srcs.push_back({net.n("in"), 1000, 0});
    for (int k = 0; k < 9; ++k) {
        const std::string nd = "n" + std::to_string(k);
        net.r(k == 0 ? "in" : "n" + std::to_string(k - 1), nd, 470);
        net.c(nd, "0", 1e-7);
        net.ports.push_back({net.n(nd), 0});
    }
    net.outs.push_back({net.n("n8"), 0});
    const double dpar[] = {2.5e-9, 0.045};
    auto make = [&](bool reuse) {
        dk::Runner r;
        for (int k = 0; k < 9; ++k) r.devs.push_back(dk::makeDev(1, k, 1, dpar));
        r.fn = diodePair;
        r.settings.luAlways = reuse;
        r.set(compileOnce(net, 96000));
        return r;
    };
    dk::Runner full = make(false), reuse = make(true);
    double yf, yr;
    for (int n = 0; n < 2000; ++n) {
        const double u = 3.0 * std::sin(2 * kPi * 200 * n / 96000.0);
        full.step(&u, &yf);
        reuse.step(&u, &yr);
        ASSERT_NEAR(yf, yr, 1e-4) << n;
    }
    EXPECT_GT(reuse.stats.nFactor, 0u);
    EXPECT_GT(reuse.stats.nReuse, 0u);
    EXPECT_EQ(reuse.stats.fails, 0);
}

TEST(Runner, CapacitorCurrentOnDemandAndIntegratorClamps) {
    const double R = 1000;
    dk::Net net = rcLowPass(R, 1e-6);
    net.ports.push_back({net.n("o"), 0});
    const double g = 0.0;
    dk::Runner r;
    dk::Dev d = dk::makeDev(0, 0, 1, &g);
    d.integ = true;
    d.nInt = 1;
    d.lim[0] = 1.0;
    r.devs.push_back(d);
    r.fn = linearDev;
    r.set(compileOnce(net, 1000));
    const double u = 1.0;
    double y;
    for (int n = 0; n < 3000; ++n) {
        r.step(&u, &y);
        EXPECT_NEAR(r.capacitorCurrent(0), (u - r.w[0]) / R, 1e-12);  // KCL at the node
    }
    EXPECT_GT(r.devs[0].integral, 2.5);  // ~1 V for ~3 s
    EXPECT_EQ(r.devs[0].st[0], 1.0);
    EXPECT_EQ(r.devs[0].halfT, 0.0005);
}

// A group of one-port devices of which only some have a slope: the Newton
// step solved over those ports alone, the flat ones following, equals the
// step over the whole group. Linear devices: one step lands on the solution.
TEST(Runner, NewtonStepOverTheActivePortsEqualsTheFullStep) {
    dk::Net net;
    const char* nodes[] = {"a", "b", "c", "d", "e"};
    net.srcs.push_back({net.n("a"), 100, 0});
    for (int k = 0; k < 5; ++k) {
        net.r(nodes[k], "0", 1000.0 * (k + 1));
        if (k > 0) net.r(nodes[k - 1], nodes[k], 220);
        net.ports.push_back({net.n(nodes[k]), 0});
    }
    net.r("a", "e", 470);
    const dk::Sys sys = compileOnce(net, 48000);
    struct Row { double g[5]; };
    const Row rows[] = {
        {{0, 2e-3, 0, 0, 0}},        // one active
        {{1e-2, 0, 0, 5e-3, 0}},     // two, apart
        {{0, 1e-3, 2e-3, 3e-3, 0}},  // three in a row
        {{1e-3, 1e-3, 1e-3, 1e-3, 1e-3}},  // all: the full path
    };
    for (const Row& row : rows) {
        double v[2][5];
        for (int reduced = 0; reduced < 2; ++reduced) {
            dk::Runner r;
            for (int k = 0; k < 5; ++k) r.devs.push_back(dk::makeDev(0, k, 1, &row.g[k]));
            r.fn = linearDev;
            r.settings.reducedNewton = reduced != 0;
            r.settings.maxIter = 1;
            r.set(sys);
            r.q = {3.0, -1.0, 2.0, 0.5, -4.0};
            for (int k = 0; k < 5; ++k) r.jac[k * dk::Runner::kJacStride] = row.g[k];  // the devices at v = 0
            r.solveGroup(0);
            for (int k = 0; k < 5; ++k) v[reduced][k] = r.v[k];
        }
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(v[1][k], v[0][k], 1e-12) << row.g[0] << " " << row.g[1] << " port " << k;
    }
}
