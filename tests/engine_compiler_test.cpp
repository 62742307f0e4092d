// Compiler: analytic companion models, incremental updates against full
// compiles, and every fall-back to a full inversion.
#include <gtest/gtest.h>

#include <cmath>

#include "compiler.h"

namespace {

// A ladder of RC sections with ports and outputs: about the shape of the
// amplifier's nets, big enough to exercise the rank-one updates.
dk::Net ladder(int sections, double scale = 1.0) {
    dk::Net net;
    net.srcs.push_back({net.n("in"), 1000.0, 0});
    std::string prev = "in";
    for (int k = 0; k < sections; ++k) {
        const std::string a = "a" + std::to_string(k), b = "b" + std::to_string(k);
        net.r(prev, a, 1000.0 * scale * (1 + k % 3));
        net.c(a, "0", 1e-8 * (1 + k % 5));
        net.r(a, b, 2200.0);
        net.r(b, "0", 47000.0);
        net.vcs.push_back({0, net.n(b), net.n(a), 0, 1e-3});
        net.ports.push_back({net.n(b), 0});
        net.outs.push_back({net.n(a), net.n(b)});
        prev = b;
    }
    net.r("tail", "0", 100.0);  // the only path of its node: removing it is singular
    return net;
}

double maxRelDiff(const dk::Mat& a, const dk::Mat& b) {
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_EQ(a.cols, b.cols);
    double scale = 0, diff = 0;
    for (size_t k = 0; k < a.a.size(); ++k) {
        scale = std::max(scale, std::fabs(b.a[k]));
        diff = std::max(diff, std::fabs(a.a[k] - b.a[k]));
    }
    return scale > 0 ? diff / scale : diff;
}

// All nine blocks agree to this relative precision: a few hundred rank-one
// updates on a well-conditioned 60-node inverse lose at most ~1e-12.
constexpr double kBlockTol = 1e-9;

void expectSameBlocks(const dk::Sys& a, const dk::Sys& b) {
    for (auto m : {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxi, &dk::Sys::Mpx, &dk::Sys::Mpu,
                   &dk::Sys::Mpi, &dk::Sys::Myx, &dk::Sys::Myu, &dk::Sys::Myi})
        EXPECT_LT(maxRelDiff(a.*m, b.*m), kBlockTol);
}

dk::Sys freshCompile(const dk::Net& net, double fs) {
    dk::Compiler c;
    return c.compile(net, fs);
}

}  // namespace

TEST(Compiler, RcCompanionGivesTrapezoidalPole) {
    const double R = 1000, C = 1e-6, fs = 48000, T = 1 / fs;
    dk::Net net;
    net.r("1", "0", R);
    net.c("1", "0", C);
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, fs);
    ASSERT_TRUE(s.valid);
    EXPECT_NEAR(s.Mxx(0, 0), -1 / (1 / R + 2 * C / T), 1e-15);
    const double pole = -(2 * s.gc[0] * s.Mxx(0, 0) + 1);
    const double k = 2 * R * C / T;
    EXPECT_NEAR(pole, (k - 1) / (k + 1), 1e-14);
    EXPECT_EQ(s.nx, 1);
    EXPECT_EQ(s.nu, 0);
}

TEST(Compiler, SameNetTwiceIsIncrementalAndIdentical) {
    dk::Net net = ladder(30);
    dk::Compiler comp;
    dk::Sys a = comp.compile(net, 96000);
    dk::Sys b = comp.compile(net, 96000);
    EXPECT_EQ(comp.updates, 1);
    EXPECT_EQ(comp.fullCount, 1u);
    EXPECT_EQ(comp.incCount, 1u);
    EXPECT_EQ(a.Mxx.a, b.Mxx.a);
    EXPECT_EQ(a.Myi.a, b.Myi.a);
}

TEST(Compiler, ChangedResistorsMatchFullCompile) {
    for (int changed : {1, 12}) {
        dk::Net net = ladder(30);
        dk::Compiler comp;
        comp.compile(net, 96000);
        for (int k = 0; k < changed; ++k) net.rs[3 * k].value *= 1.7;
        dk::Sys inc = comp.compile(net, 96000);
        EXPECT_EQ(comp.incCount, 1u) << changed;
        expectSameBlocks(inc, freshCompile(net, 96000));
    }
}

TEST(Compiler, FallsBackToFullInversion) {
    struct Case {
        const char* what;
        void (*change)(dk::Net&, double& fs);
    };
    const Case cases[] = {
        {"13 resistors", [](dk::Net& n, double&) { for (int k = 0; k < 13; ++k) n.rs[3 * k].value *= 1.5; }},
        {"a capacitor", [](dk::Net& n, double&) { n.cs[2].value *= 2; }},
        {"the sample rate", [](dk::Net&, double& fs) { fs = 48000; }},
        {"9.9 ohm new value", [](dk::Net& n, double&) { n.rs[0].value = 9.9; }},
        {"near-singular update", [](dk::Net& n, double&) { n.rs.back().value = 1e14; }},
    };
    for (const Case& c : cases) {
        dk::Net net = ladder(30);
        double fs = 96000;
        dk::Compiler comp;
        comp.compile(net, fs);
        c.change(net, fs);
        dk::Sys s = comp.compile(net, fs);
        EXPECT_EQ(comp.fullCount, 2u) << c.what;
        EXPECT_EQ(comp.incCount, 0u) << c.what;
        expectSameBlocks(s, freshCompile(net, fs));
    }
    // An old value below 10 ohm also refuses the update.
    dk::Net net = ladder(30);
    net.rs[0].value = 9.9;
    dk::Compiler comp;
    comp.compile(net, 96000);
    net.rs[0].value = 1000;
    comp.compile(net, 96000);
    EXPECT_EQ(comp.fullCount, 2u);
}

TEST(Compiler, SixteenIncrementalCompilesThenAFullOne) {
    dk::Net net = ladder(10);
    dk::Compiler comp;
    comp.compile(net, 96000);
    for (int k = 1; k <= 17; ++k) {
        net.rs[0].value = 1000 + k;
        comp.compile(net, 96000);
        if (k <= 16) {
            EXPECT_EQ(comp.updates, k);
            EXPECT_EQ(comp.fullCount, 1u);
        }
    }
    EXPECT_EQ(comp.fullCount, 2u);
    EXPECT_EQ(comp.updates, 0);
    EXPECT_EQ(comp.incCount, 16u);
}

TEST(Compiler, SingularNetIsReportedInvalid) {
    dk::Net net;  // two nodes tied to each other only: no path to ground
    net.r("a", "b", 100);
    net.r("a", "b", 220);
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_FALSE(s.valid);
    EXPECT_FALSE(comp.valid);
    EXPECT_EQ(s.nodes, 2);
    EXPECT_DOUBLE_EQ(s.T, 1.0 / 48000);
    EXPECT_TRUE(s.Mxx.a.empty());
    EXPECT_EQ(s.X.rows(), 0);
    // A net with only ground, and an empty net, compile to empty valid systems.
    dk::Net groundOnly;
    groundOnly.r("0", "0", 50);
    groundOnly.c("0", "0", 1e-6);
    dk::Sys g = comp.compile(groundOnly, 48000);
    EXPECT_TRUE(g.valid);
    EXPECT_EQ(g.nx, 1);
    EXPECT_TRUE(comp.compile(dk::Net(), 48000).valid);
}

TEST(Compiler, NodeTouchedOnlyByAPortIsGuarded) {
    dk::Net net;
    net.r("a", "0", 1000);
    net.ports.push_back({net.n("lonely"), 0});
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    ASSERT_TRUE(s.valid);
    EXPECT_NEAR(s.Mpi(0, 0), -1e12, 1.0);  // 1/(1e-12 S)
}

TEST(Compiler, SingularInductanceMatrixIsRejected) {
    dk::Net net;
    net.r("a", "0", 10);
    net.r("b", "0", 10);
    dk::Net::Ind ind;
    ind.windings = {{net.n("a"), 0}, {net.n("b"), 0}};
    ind.l = dk::Mat(2, 2);
    ind.l.a = {1e-3, 1e-3, 1e-3, 1e-3};  // perfectly coupled: no inverse
    net.inds.push_back(ind);
    dk::Compiler comp;
    EXPECT_FALSE(comp.compile(net, 48000).valid);
}
