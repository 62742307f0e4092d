// Compiler: analytic companion models, retuned values against full
// compiles, the fresh inversion in slices, and the fall-backs.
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

double maxRelDiff(const std::vector<double>& a, const std::vector<double>& b) {
    EXPECT_EQ(a.size(), b.size());
    double scale = 0, diff = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        scale = std::max(scale, std::fabs(b[k]));
        diff = std::max(diff, std::fabs(a[k] - b[k]));
    }
    return scale > 0 ? diff / scale : diff;
}

// An operator as a dense row-major array: what it stores, wherever that is.
std::vector<double> dense(const dk::Sys::Csr& op) {
    std::vector<double> out(static_cast<size_t>(op.rows()) * op.ncols, 0.0);
    for (int r = 0; r < op.rows(); ++r)
        for (int j = op.rowStart[r]; j < op.rowStart[r + 1]; ++j) out[static_cast<size_t>(r) * op.ncols + op.col[j]] = op.val[j];
    return out;
}

// All nine blocks and the four operators agree to this relative precision:
// a few hundred rank-one updates on a well-conditioned 60-node inverse lose
// at most ~1e-12.
constexpr double kBlockTol = 1e-9;

void expectSameSystem(const dk::Sys& a, const dk::Sys& b, double tol = kBlockTol) {
    for (auto m : {&dk::Sys::Mxx, &dk::Sys::Mxu, &dk::Sys::Mxi, &dk::Sys::Mpx, &dk::Sys::Mpu,
                   &dk::Sys::Mpi, &dk::Sys::Myx, &dk::Sys::Myu, &dk::Sys::Myi}) {
        EXPECT_EQ((a.*m).rows, (b.*m).rows);
        EXPECT_LE(maxRelDiff((a.*m).a, (b.*m).a), tol);
    }
    for (auto op : {&dk::Sys::P, &dk::Sys::K, &dk::Sys::X, &dk::Sys::Y})
        EXPECT_LE(maxRelDiff(dense(a.*op), dense(b.*op)), tol);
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

TEST(Compiler, RetunedValuesMatchAFreshCompile) {
    struct Case {
        const char* what;
        int changed;
        void (*change)(dk::Net&);
        bool refreshDue;
    };
    const Case cases[] = {
        {"nothing", 0, [](dk::Net&) {}, false},
        {"one resistor", 1, [](dk::Net& n) { n.rs[0].value *= 1.7; }, false},
        {"twenty", 20, [](dk::Net& n) { for (int k = 0; k < 20; ++k) n.rs[3 * k].value *= 1.7; }, false},
        {"to 9.9 ohm", 1, [](dk::Net& n) { n.rs[0].value = 9.9; }, true},
        {"a short opened", 2, [](dk::Net& n) { n.rs[1].value = 1e9; n.rs[4].value = 1; }, true},
    };
    for (const Case& c : cases) {
        dk::Net net = ladder(30);
        net.rs[1].value = 1.0;
        dk::Compiler comp;
        dk::Sys sys;
        comp.compile(net, 96000, sys);
        c.change(net);
        EXPECT_EQ(comp.retune(net, sys), c.changed > 0) << c.what;
        EXPECT_EQ(comp.incCount, uint64_t(c.changed)) << c.what;
        EXPECT_EQ(comp.fullCount, 1u) << c.what;
        EXPECT_EQ(comp.refreshDue(), c.refreshDue) << c.what;
        expectSameSystem(sys, freshCompile(net, 96000));
    }
}

// The fresh inversion runs in slices while updates go on in between; values
// that moved meanwhile are corrected at its end. Without such moves it ends
// in exactly the system a fresh compile gives.
TEST(Compiler, RefreshRunsInSlicesAndCatchesUp) {
    for (bool moveMeanwhile : {false, true}) {
        dk::Net net = ladder(30);
        dk::Compiler comp;
        comp.maxUpdates = 4;
        dk::Sys sys;
        comp.compile(net, 96000, sys);
        for (int k = 1; k <= 4; ++k) {
            net.rs[2].value = 1000.0 + k;
            comp.retune(net, sys);
        }
        ASSERT_TRUE(comp.refreshDue());
        int slices = 0;
        while (!comp.refresh(net, 3, sys)) {
            ASSERT_TRUE(comp.refreshDue());
            if (moveMeanwhile) {
                net.rs[5].value += 10;
                net.rs[8].value *= 1.01;
                EXPECT_TRUE(comp.retune(net, sys));
                if (slices == 15) expectSameSystem(sys, freshCompile(net, 96000));
            }
            ++slices;
        }
        EXPECT_EQ(slices, (net.nodes + 2) / 3 - 1);
        EXPECT_FALSE(comp.refreshDue());
        EXPECT_EQ(comp.refreshCount, 1u);
        EXPECT_EQ(comp.updates(), moveMeanwhile ? 2 : 0);
        expectSameSystem(sys, freshCompile(net, 96000), moveMeanwhile ? kBlockTol : 0.0);
    }
}

// A near-singular update inverts at once; after values without an inverse
// the next values with one compile again.
TEST(Compiler, FallsBackToAnInversionAndSurvivesValuesWithoutOne) {
    dk::Net net = ladder(30);
    dk::Compiler comp;
    dk::Sys sys;
    comp.compile(net, 96000, sys);
    net.rs.back().value = 1e14;  // the tail's only path
    EXPECT_TRUE(comp.retune(net, sys));
    EXPECT_EQ(comp.fullCount, 2u);
    expectSameSystem(sys, freshCompile(net, 96000));

    net.rs[3].value = std::nan("");
    EXPECT_FALSE(comp.retune(net, sys));
    EXPECT_FALSE(comp.valid());
    net.rs[3].value = 2000;
    EXPECT_TRUE(comp.retune(net, sys));
    EXPECT_TRUE(comp.valid());
    expectSameSystem(sys, freshCompile(net, 96000));
}

TEST(Compiler, SingularNetIsReportedInvalid) {
    dk::Net net;  // two nodes tied to each other only: no path to ground
    net.r("a", "b", 100);
    net.r("a", "b", 220);
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_FALSE(s.valid);
    EXPECT_FALSE(comp.valid());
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
