// Parts, pot laws, device models and the amplifier's netlist, including its
// small-signal behaviour computed by the engine's AC analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "amp_testutil.h"
#include "circuit.h"
#include "devices.h"
#include "fastmath.h"
#include "parts.h"

using namespace tal;

namespace {

using testutil::allCentre;

// The resistor the builder wrote between two named nodes (first match).
double resistorBetween(const Built& b, const char* x, const char* y) {
    const int a = b.net.names.at(x), c = std::string(y) == "0" ? 0 : b.net.names.at(y);
    for (const auto& r : b.net.rs)
        if ((r.a == a && r.b == c) || (r.a == c && r.b == a)) return r.value;
    ADD_FAILURE() << "no resistor " << x << "-" << y;
    return 0;
}

std::vector<double> resistorsBetween(const Built& b, const char* x, const char* y) {
    const int a = b.net.names.at(x), c = std::string(y) == "0" ? 0 : b.net.names.at(y);
    std::vector<double> out;
    for (const auto& r : b.net.rs)
        if ((r.a == a && r.b == c) || (r.a == c && r.b == a)) out.push_back(r.value);
    return out;
}

Built build(const Setting& s) {
    Built b;
    buildInto(b, Parts(), s);
    return b;
}

double gainDb(const Built& b, const char* node, double f) { return testutil::gainDb(b, b.net.names.at(node), f); }

// Largest level change of node against the all-centre setting over [lo, hi],
// with the frequency at which it happens (log grid, 60 points per decade).
struct Extreme { double db; double hz; };
Extreme extremeChange(const Setting& s, const char* node, double lo, double hi, bool largest = true) {
    const Built ref = build(allCentre()), b = build(s);
    Extreme e{largest ? -1e9 : 1e9, 0};
    for (double f = lo; f <= hi * 1.0001; f *= std::pow(10.0, 1.0 / 60)) {
        const double d = gainDb(b, node, f) - gainDb(ref, node, f);
        if (largest ? d > e.db : d < e.db) e = {d, f};
    }
    return e;
}

}  // namespace

TEST(PartsAndSettings, PotLawsAndFrequencyKnob) {
    struct Case { int32_t taper; double r; double fraction; };
    for (Case c : {Case{kLog15, 0.5, 0.15}, Case{kLog10, 0.5, 0.10}, Case{kLinear, 0.5, 0.5},
                   Case{kLog15, 0, 0}, Case{kLog10, 1, 1}, Case{kLinear, -3, 0}, Case{kLog15, 7, 1}}) {
        EXPECT_NEAR(potFraction(c.taper, c.r), c.fraction, 1e-15) << c.taper << " " << c.r;
    }
    EXPECT_EQ(potFraction(kLog15, std::nan("")), 0.0);
    const double points[][2] = {{0, 50}, {0.29, 100}, {0.5, 250}, {0.71, 500}, {1, 2500}};
    for (auto& p : points) EXPECT_NEAR(eqKnobFrequency(p[0]), p[1], 1e-9 * p[1]);
    EXPECT_NEAR(eqKnobFrequency(0.855), std::sqrt(500.0 * 2500.0), 1e-9);
    EXPECT_EQ(eqKnobFrequency(-1), 50);
    EXPECT_EQ(eqKnobFrequency(2), 2500);
    struct TaperCase { double value; int32_t law; };
    for (TaperCase c : {TaperCase{1.4, kLog10}, TaperCase{1.6, kLinear}, TaperCase{9, kLinear},
                        TaperCase{-1, kLog15}, TaperCase{0.4, kLog15}, TaperCase{1e30, kLinear},
                        TaperCase{INFINITY, kLinear}, TaperCase{-INFINITY, kLog15}, TaperCase{NAN, kLog15}})
        EXPECT_EQ(taperFromParameter(c.value), c.law) << c.value;
    const Setting d;
    EXPECT_EQ(d.volume, 0);
    EXPECT_TRUE(d.eq1On && d.eq2On);
    EXPECT_EQ(d.taper, kLog15);
}

TEST(DeviceModels, LimiterAndDiodePair) {
    const double lim = 13.5, diode[] = {2.5e-9, 0.045};
    const dk::Dev op = dk::makeDev(kOpLimiter, 0, 1, &lim);
    const dk::Dev dp = dk::makeDev(kDiodePair, 0, 1, diode);
    auto eval = [](const dk::Dev& d, double v) {
        double i, J[16];
        devFn(d, &v, &i, J);
        return std::pair<double, double>(i, J[0]);
    };
    EXPECT_EQ(eval(op, 0), (std::pair<double, double>(0, 0)));
    EXPECT_NEAR(eval(op, 13.5).first, 20 * std::log(2.0), 1e-12);
    EXPECT_NEAR(eval(op, 13.5).second, 5000, 1e-9);
    EXPECT_NEAR(eval(op, 13.6).first, 1000, 1e-9);
    EXPECT_NEAR(eval(op, 13.6).second, 1e4, 1e-9);
    for (double v : {0.3, 13.49, 13.5, 13.52, 20.0}) {
        EXPECT_EQ(eval(op, -v).first, -eval(op, v).first);
        EXPECT_EQ(eval(op, -v).second, eval(op, v).second);
    }
    EXPECT_EQ(eval(dp, 0).first, 0);
    EXPECT_NEAR(eval(dp, 0).second, 2 * 2.5e-9 / 0.045, 1e-20);
    const double e15 = 3269017.3724721107;
    EXPECT_NEAR(eval(dp, 0.9).first, 2.5e-9 * (e15 * 6 - std::exp(-20.0)), 1e-15);
    EXPECT_NEAR(eval(dp, 0.9).second, 2.5e-9 * (e15 + std::exp(-20.0)) / 0.045, 1e-12);
    // Derivative agrees with a central difference away from the branch points.
    for (double v : {-0.5, 0.2, 13.49, 13.51}) {
        const dk::Dev& d = std::fabs(v) < 1 ? dp : op;
        const double h = 1e-7;
        EXPECT_NEAR(eval(d, v).second, (eval(d, v + h).first - eval(d, v - h).first) / (2 * h),
                    1e-5 * std::max(1.0, eval(d, v).second));
    }
}

// The limiters' inline exp, expm1, log and log1p against libm over the ranges
// the ramp and its inverse use: within 2e-15 (expm1 above 0.35 is exp - 1).
TEST(DeviceModels, FastMathAgreesWithLibm) {
    struct Range { const char* name; double (*fast)(double); double (*libm)(double); double lo, hi; };
    const Range ranges[] = {
        {"exp", fastmath::exp, [](double x) { return std::exp(x); }, -700.0, 40.0},
        {"expm1", fastmath::expm1, [](double x) { return std::expm1(x); }, 0.0, 36.0},
        {"log", fastmath::log, [](double x) { return std::log(x); }, 1e-300, 1e16},
        {"log1p", fastmath::log1pUnit, [](double x) { return std::log1p(x); }, 0.0, 1.0},
    };
    for (const Range& r : ranges) {
        const bool geometric = r.lo > 0;
        double worst = 0;
        for (int k = 0; k <= 20000; ++k) {
            const double f = k / 20000.0;
            const double x = geometric ? r.lo * std::pow(r.hi / r.lo, f) : r.lo + (r.hi - r.lo) * f;
            const double want = r.libm(x);
            if (want != 0) worst = std::max(worst, std::fabs(r.fast(x) - want) / std::fabs(want));
        }
        for (double x : {1e-300, 1e-12, 0.35, 0.41421356237309503, 1.0})  // branch points and tiny arguments
            if (x >= r.lo && x <= r.hi && r.libm(x) != 0)
                worst = std::max(worst, std::fabs(r.fast(x) - r.libm(x)) / std::fabs(r.libm(x)));
        EXPECT_LT(worst, 2e-15) << r.name;
    }
}

// Newton limiting: where a step from (old) to (new) ends up.
TEST(DeviceModels, NewtonStepLimiting) {
    const double lim = 13.5, diode[] = {2.5e-9, 0.045};
    const dk::Dev op = dk::makeDev(kOpLimiter, 0, 1, &lim);
    const dk::Dev dp = dk::makeDev(kDiodePair, 0, 1, diode);
    // The limiting gets the device's current and slope at the start, as the
    // runner hands them over.
    auto limited = [](const dk::Dev& d, double from, double to) {
        double i, J[16];
        devFn(d, &from, &i, J);
        devLimit(&d, 1, &from, &i, J, &to);
        return to;
    };
    const double landing = 13.5 - 7 * 0.002;  // the knee's tail, 9 S
    struct Row { const dk::Dev* d; double from, to, expect; };
    const Row rows[] = {
        {&op, 0.0, 200.0, landing},       // out of the flat zone: stops at the tail
        {&op, 0.0, -200.0, -landing},
        {&op, 13.45, 13.6, landing},      // from the far tail, the same
        {&op, 5.0, 13.0, 13.0},           // inside the flat zone: untouched
        {&op, 14.0, 0.0, 0.0},            // turning off into the flat zone: untouched
        {&op, 13.51, 13.49, 13.42},       // no current predicted: off at once
        {&op, 14.0, 20.0, 20.0},          // on the line the ramp is the identity
        {&dp, 0.0, 0.05, 0.05},           // below the diode's knee: untouched
        {&dp, 0.0, 0.5, 6 * 0.045},       // from below it: lands where conduction begins
        {&dp, 0.3, 0.1, 2 * 0.045},       // no current predicted: down to the critical point
        {&dp, 0.05, 0.0, 0.0},            // below the critical point: untouched
    };
    for (const Row& r : rows) EXPECT_NEAR(limited(*r.d, r.from, r.to), r.expect, 1e-12) << r.from << " -> " << r.to;
    // Climbing a knee keeps the predicted current: the limited point carries
    // the current the linearisation at the start predicted for the full step
    // (for the diode pair up to the reverse diode's share, 1e-5 here).
    auto current = [](const dk::Dev& d, double v) {
        double i, J[16];
        devFn(d, &v, &i, J);
        return std::pair<double, double>(i, J[0]);
    };
    // A limiter or diode turning off along its knee goes further than the
    // step, to where its current is the predicted one.
    for (const auto& [d, from, to] : {std::tuple<const dk::Dev*, double, double>{&op, 13.49, 13.6},
                                      {&op, 13.499, 13.498}, {&dp, 0.3, 0.9}, {&dp, -0.3, -0.8},
                                      {&dp, 0.5, 0.48}}) {
        const double v = limited(*d, from, to);
        const auto [i0, g0] = current(*d, from);
        if (std::fabs(to) > std::fabs(from)) EXPECT_LT(std::fabs(v - from), std::fabs(to - from));
        else EXPECT_GT(std::fabs(v - from), std::fabs(to - from));
        EXPECT_NEAR(current(*d, v).first, i0 + g0 * (to - from), 1e-5 * std::fabs(i0 + g0 * (to - from)));
    }
}

TEST(CircuitNetlist, StructureOfTheDefaultBuild) {
    const Built b = build(Setting());
    EXPECT_EQ(b.devs.size(), 18u);
    EXPECT_EQ(b.net.ports.size(), 18u);
    EXPECT_EQ(b.net.outs.size(), 18u);
    EXPECT_EQ(b.net.srcs.size(), 1u);
    const std::vector<int> groups{0, 0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(b.devGroup, groups);
    for (size_t k = 0; k < b.devs.size(); ++k) {
        EXPECT_EQ(b.devs[k].port, int(k));
        EXPECT_EQ(b.devs[k].par, b.paramsFor(b.devs[k].kind));
    }
    EXPECT_EQ(b.devs[1].kind, kDiodePair);
    const char* order[] = {"in", "i1", "i2", "N", "a1", "n1"};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(b.net.names.at(order[k]), k + 1) << order[k];
    EXPECT_EQ(b.net.outs[0].a, b.net.names.at("G"));
    EXPECT_EQ(b.net.outs[17].a, b.net.names.at("Z2"));
    EXPECT_EQ(b.net.cs.size(), 42u);
    EXPECT_GT(b.net.nodes, 85);
    // Copies point into their own parameter block.
    const Built copy = b;
    for (const dk::Dev& d : copy.devs) EXPECT_EQ(d.par, copy.paramsFor(d.kind));
}

TEST(CircuitNetlist, ControlsBecomeComponentValues) {
    Setting s;
    EXPECT_EQ(resistorBetween(build(s), "vt", "vw"), 25000);
    EXPECT_EQ(resistorBetween(build(s), "vw", "0"), 1);
    s.volume = 1;
    EXPECT_EQ(resistorBetween(build(s), "vt", "vw"), 1);
    s.volume = 0.5;
    EXPECT_NEAR(resistorBetween(build(s), "vw", "0"), 3750, 1e-9);
    EXPECT_NEAR(resistorBetween(build(s), "vt", "vw"), 21250, 1e-9);

    const Built centre = build(allCentre());
    for (const char* w : {"tw", "wm", "wb"}) {
        EXPECT_NEAR(resistorBetween(centre, "Bn", w), 10000, 1e-9);
        EXPECT_NEAR(resistorBetween(centre, w, "A"), 10000, 1e-9);
    }
    s = Setting();
    s.eq1Freq = 1;
    s.eq1Q = 1;
    const Built hi = build(s);
    EXPECT_EQ(resistorBetween(hi, "H1", "i11"), 1000);
    EXPECT_EQ(resistorBetween(hi, "BP1", "qn1"), 25000);
    EXPECT_NEAR(resistorBetween(build(Setting()), "BP1", "i21"), 1 / (2 * M_PI * 50 * 68e-9), 1e-6);
    EXPECT_EQ(resistorBetween(build(Setting()), "BP1", "qn1"), 1);

    s = Setting();
    s.eq2On = false;
    const Built off = build(s);
    EXPECT_EQ(resistorsBetween(off, "ls2", "0"), (std::vector<double>{10000, 1}));
    EXPECT_EQ(resistorsBetween(off, "pq2", "0"), (std::vector<double>{100000, 1e9}));
    EXPECT_EQ(resistorsBetween(off, "ls1", "0"), (std::vector<double>{10000, 1e9}));
    EXPECT_EQ(resistorsBetween(off, "pq1", "0"), (std::vector<double>{100000, 1}));
}

// The small-signal figures of the circuit, each within the precision to
// which it is known (the last printed digit).
TEST(CircuitNetlist, SmallSignalFigures) {
    const Built c = build(allCentre());
    EXPECT_NEAR(gainDb(c, "a1", 1000), 20.8, 0.05);
    for (double f = 100; f <= 10000; f *= 1.2)
        EXPECT_NEAR(gainDb(c, "aT", f), gainDb(c, "Z1", f), 0.02) << f;
    EXPECT_NEAR(gainDb(c, "Z1", 1000) - gainDb(c, "Z2", 1000), 6.56, 0.005);
    EXPECT_NEAR(gainDb(c, "Z2", 1000) - gainDb(c, "G", 1000), 0.66, 0.005);

    struct Case {
        const char* what;
        std::function<void(Setting&)> set;
        const char* node;
        double lo, hi;
        bool boost;
        double db, dbTol, hz, hzTol;  // hzTol 0: frequency not checked
    };
    const Case cases[] = {
        {"treble 1", [](Setting& s) { s.treble = 1; }, "aT", 16000, 16000, true, 12.2, 0.05, 16000, 0},
        {"treble 0", [](Setting& s) { s.treble = 0; }, "aT", 16000, 16000, false, -12.2, 0.05, 16000, 0},
        {"bass 1", [](Setting& s) { s.bass = 1; }, "aT", 20, 2000, true, 11.6, 0.05, 91, 5},
        {"bass 0", [](Setting& s) { s.bass = 0; }, "aT", 20, 2000, false, -11.6, 0.05, 91, 5},
        {"middle 1", [](Setting& s) { s.middle = 1; }, "aT", 50, 5000, true, 10.9, 0.05, 316, 15},
        {"EQ 1 level 1 at frequency 0.5", [](Setting& s) { s.eq1Level = 1; }, "Z1", 20, 20000, true, 15.4, 0.05, 251, 8},
        // The band path's coupling capacitors take 0.1 dB at 50 Hz.
        {"EQ 1 level 1 at frequency 0", [](Setting& s) { s.eq1Level = 1; s.eq1Freq = 0; }, "Z1", 20, 20000, true, 15.3, 0.06, 51, 3},
        {"EQ 1 level 1 at frequency 1", [](Setting& s) { s.eq1Level = 1; s.eq1Freq = 1; }, "Z1", 20, 20000, true, 15.4, 0.1, 2290, 60},
        {"EQ 1 level 0", [](Setting& s) { s.eq1Level = 0; }, "Z1", 20, 20000, false, -15.4, 0.05, 251, 8},
        {"EQ 1 preset 1", [](Setting& s) { s.eq1Preset = 1; }, "Z1", 1000, 1000, true, 10.1, 0.05, 1000, 0},
        {"EQ 1 preset 0", [](Setting& s) { s.eq1Preset = 0; }, "Z1", 1000, 1000, false, -10.1, 0.05, 1000, 0},
    };
    for (const Case& k : cases) {
        Setting s = allCentre();
        k.set(s);
        const Extreme e = extremeChange(s, k.node, k.lo, k.hi, k.boost);
        EXPECT_NEAR(e.db, k.db, k.dbTol) << k.what;
        if (k.hzTol > 0) {
            EXPECT_NEAR(e.hz, k.hz, k.hzTol) << k.what;
        }
    }
}

TEST(CircuitNetlist, EqualiserSwitchAndQ) {
    // Off: level and preset pots hardly matter.
    for (auto set : {+[](Setting& s) { s.eq1Level = 1; }, +[](Setting& s) { s.eq1Level = 0; },
                     +[](Setting& s) { s.eq1Preset = 1; }, +[](Setting& s) { s.eq1Preset = 0; }}) {
        Setting offRef = allCentre();
        offRef.eq1On = false;
        Setting off = offRef;
        set(off);
        const Built a = build(offRef), b = build(off);
        for (double f = 10; f <= 10000; f *= 1.15)
            EXPECT_LT(std::fabs(gainDb(b, "Z1", f) - gainDb(a, "Z1", f)), 0.3) << f;
    }
    // Q: the boost is narrower at 1 than at 0 (level at one octave above the peak).
    auto octaveAbove = [](double q) {
        Setting s = allCentre();
        s.eq1Level = 1;
        s.eq1Q = q;
        const Built b = build(s), ref = build(allCentre());
        return gainDb(b, "Z1", 500) - gainDb(ref, "Z1", 500);
    };
    EXPECT_LT(octaveAbove(1.0), octaveAbove(0.5));
    EXPECT_LT(octaveAbove(0.5), octaveAbove(0.0));
}
