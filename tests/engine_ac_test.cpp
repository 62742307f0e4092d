// Small-signal AC response against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "ac.h"

namespace {
const double kTwoPi = 6.283185307179586;
}

TEST(AcResponse, RcLowPassAndDegenerateRequests) {
    const double C = 1e-7;
    dk::Net net;
    net.srcs.push_back({net.n("1"), 1000, 0});
    net.c("1", "0", C);
    for (double f : {0.0, 100.0, 1591.5, 20000.0}) {
        const std::complex<double> want = 1.0 / (1.0 + std::complex<double>(0, kTwoPi * f * 1000 * C));
        EXPECT_LT(std::abs(dk::acResponse(net, {}, {}, f, 0, 1, 0) - want), 1e-12) << f;
    }
    EXPECT_EQ(dk::acResponse(net, {}, {}, 100, 1, 1, 0), 0.0);  // undriven input
    EXPECT_EQ(dk::acResponse(net, {}, {}, 100, 0, 1, 1), 0.0);
    EXPECT_EQ(dk::acResponse(dk::Net(), {}, {}, 100, 0, 1, 0), 0.0);
}

TEST(AcResponse, LinearisedDevicesAndControlledSources) {
    // Divider 1k / 1k with a device of 1 mS across the lower leg: 1/3 at every f.
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.r("a", "0", 1000);
    net.ports.push_back({net.n("a"), 0});
    const std::vector<std::pair<int, int>> blocks{{0, 1}};
    EXPECT_NEAR(std::abs(dk::acResponse(net, {{1e-3}}, blocks, 50, 0, 1, 0)), 1.0 / 3, 1e-12);
    EXPECT_NEAR(std::abs(dk::acResponse(net, {{0.0}}, blocks, 50, 0, 1, 0)), 0.5, 1e-12);
    // An inverting transconductance stage: gain -gm R.
    net.vcs.push_back({net.n("o"), 0, net.n("a"), 0, 2e-3});
    net.r("o", "0", 5000);
    EXPECT_NEAR(dk::acResponse(net, {}, {}, 50, 0, net.n("o"), 0).real(), -0.5 * 2e-3 * 5000, 1e-12);
}
