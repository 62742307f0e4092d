// The amplifier's netlist, printed by talvor-netlist as a SPICE deck, run by
// ngspice: small-signal responses and a clipping transient against the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>

#include "amp_testutil.h"
#include "circuit.h"
#include "command_output.h"
#include "core.h"
#include "devices.h"
#include "ngspice_runner.h"
#include "spice.h"

using namespace tal;

namespace {

const double kPi = 3.141592653589793;

// talvor-netlist's deck without its final .end, so an analysis can follow.
std::string deckFromTool(const std::string& args) {
    const std::string cmd = std::string(TALVOR_NETLIST_TOOL) + " " + args;
    int status = 0;
    std::string out = commandOutput(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    const size_t end = out.rfind(".end");
    if (end != std::string::npos) out.erase(end);
    return out;
}

struct Named { const char* args; Setting setting; };

using testutil::allCentre;

std::vector<Named> settings() {
    std::vector<Named> v;
    const char* centreArgs =
        "volume=0.5 treble=0.5 middle=0.5 bass=0.5 eq1Level=0.5 eq1Q=0.5 eq1Freq=0.5 eq1Preset=0.5 "
        "eq2Level=0.5 eq2Q=0.5 eq2Freq=0.5 eq2Preset=0.5";
    v.push_back({centreArgs, allCentre()});
    Setting s = allCentre();
    s.treble = 1; s.bass = 0; s.middle = 0.8;
    v.push_back({"volume=0.5 treble=1 middle=0.8 bass=0 eq1Level=0.5 eq1Q=0.5 eq1Freq=0.5 eq1Preset=0.5 "
                 "eq2Level=0.5 eq2Q=0.5 eq2Freq=0.5 eq2Preset=0.5", s});
    s = allCentre();
    s.eq1Level = 1; s.eq1Q = 1; s.eq1Freq = 0.1; s.eq2Level = 0.1; s.eq2Freq = 0.9; s.eq2Q = 0.2; s.taper = kLinear;
    v.push_back({"volume=0.5 treble=0.5 middle=0.5 bass=0.5 eq1Level=1 eq1Q=1 eq1Freq=0.1 eq1Preset=0.5 "
                 "eq2Level=0.1 eq2Q=0.2 eq2Freq=0.9 eq2Preset=0.5 taper=2", s});
    s = Setting();
    s.volume = 0.3; s.eq1On = false; s.eq2Preset = 1;
    v.push_back({"volume=0.3 eq1On=0 eq2Preset=1", s});
    return v;
}

}  // namespace

// Both solve the same linear circuit; 0.05 dB leaves room only for ngspice's
// printed precision and its gmin conductances.
TEST(AmpVsNgspice, SmallSignalResponsesAgree) {
    for (const Named& n : settings()) {
        Built b;
        buildInto(b, Parts(), n.setting);
        const std::vector<const char*> nodes{"a1", "aT", "Z1", "Z2", "G"};
        std::vector<std::string> vecs;
        for (const char* nd : nodes) vecs.push_back("vdb(" + spiceNode(b.net.names.at(nd)) + ")");
        const auto ref = testutil::runNgspice(deckFromTool(n.args) + ".options reltol=1e-9\n",
                                              "ac dec 10 20 20k", vecs);
        ASSERT_FALSE(ref.x.empty()) << n.args;
        EXPECT_NEAR(ref.x.front(), 20, 1e-9);
        for (size_t k = 0; k < ref.x.size(); ++k)
            for (size_t c = 0; c < nodes.size(); ++c)
                ASSERT_NEAR(testutil::gainDb(b, b.net.names.at(nodes[c]), ref.x[k]), ref.cols[c][k], 0.05)
                    << n.args << " node " << nodes[c] << " at " << ref.x[k] << " Hz";
    }
}

namespace {

// talvor-netlist arguments for the continuous fields and the taper of s.
std::string argsOf(const Setting& s) {
    static const char* const names[Setting::kContinuous] = {"volume", "treble", "middle", "bass",
                                                            "eq1Level", "eq1Q", "eq1Freq", "eq1Preset",
                                                            "eq2Level", "eq2Q", "eq2Freq", "eq2Preset"};
    std::ostringstream a;
    a.precision(17);
    for (int k = 0; k < Setting::kContinuous; ++k) a << names[k] << "=" << s.continuous(k) << " ";
    a << "taper=" << s.taper;
    return a.str();
}

struct Transient {
    bool ran = false;
    double err = 0, peak = 0, peakA1 = 0;
    int fails = 0;
};

// A sine of `amp` volts at f Hz through the core at 96 kHz and through
// ngspice (same rule, steps no longer than one sample); compares node "G".
Transient transientAgainstNgspice(const Setting& s, double amp, double f, double seconds, double fs = 96000) {
    const double T = 1 / fs;
    Core core;
    core.init(fs, Parts(), s);
    const std::string args = "--large --source 'SIN(0 " + std::to_string(amp) + " " + std::to_string(f) + ")' " +
                             argsOf(s);
    std::ostringstream tran;
    tran.precision(17);
    tran << "tran " << T << " " << seconds << " 0 " << T << " uic";
    const int g = core.built.net.outs[kOutG].a, a1 = core.built.net.outs[kOutA1].a;
    const auto ref = testutil::runNgspice(
        deckFromTool(args) + ".options method=trap reltol=1e-6 abstol=1e-12 vntol=1e-7 itl4=100\n", tran.str(),
        {"v(" + spiceNode(g) + ")", "v(" + spiceNode(a1) + ")"});
    Transient t;
    if (ref.x.empty()) return t;
    t.ran = true;
    double y[kOutputCount];
    for (int k = 1; k <= int(seconds * fs); ++k) {
        const double u = amp * std::sin(2 * kPi * f * k * T);
        core.runner.step(&u, y);
        t.err = std::max(t.err, std::fabs(y[kOutG] - ref.at(0, k * T)));
        t.peak = std::max(t.peak, std::fabs(ref.at(0, k * T)));
        t.peakA1 = std::max(t.peakA1, std::fabs(y[kOutA1]));
    }
    t.fails = core.runner.stats.fails;
    return t;
}

}  // namespace

// A 100 Hz tone of 2 V at the jack overdrives the input op-amp (gain 11 into
// a 13.5 V limit) and, with volume and EQ boosted, the later stages too. The
// runner at 96 kHz and ngspice agree at node "G" within 1 % of its peak
// (measured: 0.23 %): what remains is the fixed step's truncation error at
// the limiters' corners, which ngspice refines and the runner cannot.
TEST(AmpVsNgspice, ClippingTransientAtPowerAmpInput) {
    Setting s = allCentre();
    s.volume = 0.8;
    s.eq1Level = 1;
    s.eq1Freq = 0.2;
    const Transient t = transientAgainstNgspice(s, 2.0, 100, 0.03);
    ASSERT_TRUE(t.ran);
    EXPECT_GT(t.peakA1, 13.4);  // the input stage is in its limiter
    EXPECT_LT(t.peakA1, 13.7);
    EXPECT_GT(t.peak, 1.0);
    EXPECT_LT(t.err, 0.01 * t.peak) << "largest difference " << t.err << " V, peak " << t.peak << " V";
    EXPECT_EQ(t.fails, 0);
}

// Settings that once made Newton stall (a hot input with a boost at the end
// of a pot's travel): every stage clips, and the circuit still matches
// ngspice within the same 1 % of the peak. At 192 kHz (4x at 48 kHz): at
// 96 kHz the treble boost's corners alone cost 1.1 %, the fixed step's
// truncation error, which halves at the doubled rate.
TEST(AmpVsNgspice, HotInputAtExtremeSettings) {
    struct Case { const char* name; Setting s; };
    std::vector<Case> cases;
    Setting s = allCentre();
    s.volume = 1; s.treble = 1;
    cases.push_back({"volume 10, treble +5", s});
    s = allCentre();
    s.eq1Level = 1; s.eq1Freq = 1; s.taper = kLinear;
    cases.push_back({"EQ 1 +5 at 10, linear", s});
    for (const Case& c : cases) {
        const Transient t = transientAgainstNgspice(c.s, 2.0, 100, 0.03, 192000);
        ASSERT_TRUE(t.ran) << c.name;
        EXPECT_GT(t.peakA1, 13.4) << c.name;
        EXPECT_GT(t.peak, 1.0) << c.name;
        EXPECT_LT(t.err, 0.01 * t.peak) << c.name << ": largest difference " << t.err << " V, peak " << t.peak << " V";
        EXPECT_EQ(t.fails, 0) << c.name;
    }
}
