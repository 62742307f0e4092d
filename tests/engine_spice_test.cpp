// Nonlinear circuits stepped by the runner against ngspice's transient
// analysis of the same netlist written as a SPICE deck.
//
// Both sides use the trapezoidal rule; ngspice is given the runner's sample
// period as its largest step but refines it at the clipping corners, and the
// comparison interpolates its points linearly. The difference is therefore the
// runner's own truncation error at a fixed step. For these tones (200 and
// 500 Hz at 96 kHz, the fastest edges some ten samples long) it stays below
// 1 % of the peak; at 1 kHz the clipper's edges shrink to three samples and
// the error reaches 2 %, which is the trapezoidal rule, not a fault.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "compiler.h"
#include "ngspice_runner.h"
#include "runner.h"

namespace {

const double kPi = 3.141592653589793;
constexpr double kFs = 96000.0;
constexpr double kRelTol = 0.01;

double softplus(double z) { return std::max(z, 0.0) + std::log1p(std::exp(-std::fabs(z))); }
double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// par = {Is, nVt}
void diodePair(const dk::Dev& d, const double* v, double* i, double* J) {
    const double x = v[0] / d.par[1];
    i[0] = d.par[0] * (std::exp(x) - std::exp(-x));
    J[0] = d.par[0] * (std::exp(x) + std::exp(-x)) / d.par[1];
}

// par = {limit L, knee s, conductance G}: G s (sp((v-L)/s) - sp((-v-L)/s))
void softLimiter(const dk::Dev& d, const double* v, double* i, double* J) {
    const double L = d.par[0], s = d.par[1], G = d.par[2];
    const double a = (v[0] - L) / s, b = (-v[0] - L) / s;
    i[0] = G * s * (softplus(a) - softplus(b));
    J[0] = G * (logistic(a) + logistic(b));
}

std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

struct Compared { double maxErr; double peak; };

// Steps the runner with a sine on input 0 and compares output 0 with the
// ngspice vector at every sample.
Compared compare(dk::Runner& r, const dk::Net& net, const std::string& deck, const std::string& vec,
                 double amp, double freq, double seconds) {
    dk::Compiler comp;
    r.set(comp.compile(net, kFs));
    const double T = 1.0 / kFs;
    const auto ref = testutil::runNgspice(deck, "tran " + num(T) + " " + num(seconds) + " 0 " + num(T), {vec});
    Compared c{0, 0};
    if (ref.x.empty()) return c;
    const int n = static_cast<int>(seconds * kFs);
    for (int k = 1; k <= n; ++k) {  // step k produces the solution at time k T
        const double u = amp * std::sin(2 * kPi * freq * k * T);
        double y[4];
        r.step(&u, y);
        const double want = ref.at(0, k * T);
        c.maxErr = std::max(c.maxErr, std::fabs(y[0] - want));
        c.peak = std::max(c.peak, std::fabs(want));
    }
    return c;
}

}  // namespace

TEST(EngineVsNgspice, DiodeClipper) {
    const double Is = 2.5e-9, nVt = 0.045;
    dk::Net net;
    net.srcs.push_back({net.n("out"), 2200, 0});
    net.c("out", "0", 22e-9);
    net.ports.push_back({net.n("out"), 0});
    net.outs.push_back({net.n("out"), 0});
    const double par[] = {Is, nVt};
    dk::Runner r;
    r.devs.push_back(dk::makeDev(1, 0, 1, par));
    r.fn = diodePair;
    const std::string deck =
        "diode clipper\n"
        "V1 in 0 SIN(0 5 200)\n"
        "R1 in out 2.2k\n"
        "C1 out 0 22n\n"
        "B1 out 0 I = " + num(Is) + "*(exp(v(out)/" + num(nVt) + ")-exp(-v(out)/" + num(nVt) + "))\n"
        ".options method=trap reltol=1e-7 abstol=1e-15 vntol=1e-10\n";
    const Compared c = compare(r, net, deck, "v(out)", 5.0, 200, 0.01);
    EXPECT_GT(c.peak, 0.5);  // the diodes clip near 0.6 V, far below the 5 V drive
    EXPECT_LT(c.peak, 0.8);
    EXPECT_LT(c.maxErr, kRelTol * c.peak);
    EXPECT_EQ(r.stats.fails, 0);
}

TEST(EngineVsNgspice, OpAmpStageWithSoftOutputLimiter) {
    const double L = 5.0, s = 0.05, G = 1000.0;
    dk::Net net;
    net.srcs.push_back({net.n("p"), 1000, 0});
    net.r("p", "0", 1e6);
    net.vcs.push_back({0, net.n("o"), net.n("p"), net.n("n"), 100.0});
    net.r("o", "0", 100);
    net.ports.push_back({net.n("o"), 0});
    net.r("o", "n", 10000);
    net.r("n", "g", 1000);
    net.c("g", "0", 1e-6);
    net.outs.push_back({net.n("o"), 0});
    const double par[] = {L, s, G};
    dk::Runner r;
    r.devs.push_back(dk::makeDev(0, 0, 1, par));
    r.fn = softLimiter;
    r.settings.maxStep = 8;
    const std::string sp = "(max({z},0)+ln(1+exp(-abs({z}))))";
    auto spOf = [&](const std::string& z) {
        std::string t = sp;
        for (size_t at; (at = t.find("{z}")) != std::string::npos;) t.replace(at, 3, z);
        return t;
    };
    const std::string a = "((v(o)-" + num(L) + ")/" + num(s) + ")";
    const std::string b = "((-v(o)-" + num(L) + ")/" + num(s) + ")";
    const std::string deck =
        "op-amp stage with soft limiter\n"
        "V1 in 0 SIN(0 1 500)\n"
        "Rs in p 1k\n"
        "Rb p 0 1meg\n"
        "G1 0 o p n 100\n"
        "Ro o 0 100\n"
        "Rf o n 10k\n"
        "Rg n g 1k\n"
        "Cg g 0 1u\n"
        "B1 o 0 I = " + num(G * s) + "*(" + spOf(a) + "-" + spOf(b) + ")\n"
        ".options method=trap reltol=1e-7 abstol=1e-15 vntol=1e-10\n";
    const Compared c = compare(r, net, deck, "v(o)", 1.0, 500, 0.01);
    EXPECT_GT(c.peak, 4.9);  // limited near 5 V although the stage asks for up to 11 V
    EXPECT_LT(c.peak, 5.3);
    EXPECT_LT(c.maxErr, kRelTol * c.peak);
    EXPECT_EQ(r.stats.fails, 0);
}
