// worst-case: renders short, hard inputs through one amp at a grid of extreme
// settings and prints, per case, the processing cost as a share of one core
// and the runner's counters. The reference line is the ordinary demo (the
// built-in bass line at 100 mV, default setting) at the same factor.
//
//   build/worst-case [--os 2|4] [--seconds S] [--full] [--filter TEXT]
//
// Two costs: this thread's CPU time (not wall time, so other processes on a
// shared machine disturb it less, but still by tens of percent), and device
// evaluations per circuit step, which are exact and stand for the
// instruction count (each Newton iteration re-evaluates its group's devices
// and moves q by their currents' columns). Settings that build the same
// circuit under two names run once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "amp.h"
#include "cache.h"
#include "circuit.h"
#include "demo_cases.h"
#include "fpmode.h"
#include "testsignal.h"
#include "thread_time.h"

namespace {

const double kPi = 3.141592653589793;
constexpr double kFs = 48000;
constexpr int kBlock = 64;

struct Input {
    const char* name;
    double volts;  // input sample 1.0 = this many volts at the jack
    std::vector<float> samples;
};

std::vector<float> sineSweep(double seconds) {
    const size_t n = static_cast<size_t>(seconds * kFs);
    std::vector<float> out(n);
    const double f0 = 40, f1 = 5000, rate = std::log(f1 / f0) / seconds;
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k) / kFs;
        out[k] = static_cast<float>(std::sin(2 * kPi * f0 * (std::exp(rate * t) - 1) / rate));
    }
    return out;
}

// Slap-like train: every 125 ms a click and a fast-decaying low string.
std::vector<float> slapTrain(double seconds) {
    const size_t n = static_cast<size_t>(seconds * kFs);
    const size_t period = static_cast<size_t>(0.125 * kFs);
    std::vector<float> out(n);
    for (size_t k = 0; k < n; ++k) {
        const double t = double(k % period) / kFs;
        const double click = std::exp(-t / 0.0008) * std::sin(2 * kPi * 2500 * t);
        const double body = std::exp(-t / 0.04) * std::sin(2 * kPi * 82.4 * t);
        out[k] = static_cast<float>(0.6 * click + 0.4 * body);
    }
    return out;
}

struct Case {
    std::string name;
    tal::Setting setting;
    bool powerClip = true;
};

using bench::allCentre;

const char* const kKnob[tal::Setting::kContinuous] = {"volume", "treble", "middle", "bass", "eq1Level", "eq1Q",
                                                      "eq1Freq", "eq1Preset", "eq2Level", "eq2Q", "eq2Freq",
                                                      "eq2Preset"};
const char* const kTaper[3] = {"log15", "log10", "linear"};

std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

// What sets a case's circuit apart: its element values and the power amp.
std::vector<double> circuitKey(const Case& c) {
    tal::Built b;
    tal::buildInto(b, tal::Parts(), c.setting);
    std::vector<double> key{c.powerClip ? 1.0 : 0.0};
    for (const auto* elements : {&b.net.rs, &b.net.cs})
        for (const dk::Net::R2& e : *elements) key.insert(key.end(), {double(e.a), double(e.b), e.value});
    for (const dk::Net::VC& e : b.net.vcs) key.push_back(e.gm);
    for (const dk::Net::Isrc& e : b.net.isrcs) key.push_back(e.gain);
    return key;
}

// The cases in order, each circuit once (under its first name): all knobs
// at an end read the same under every pot law, and an EQ frequency sweep
// passes the centre.
std::vector<Case> distinct(const std::vector<Case>& cases) {
    std::vector<Case> out;
    std::vector<std::vector<double>> seen;
    for (const Case& c : cases) {
        std::vector<double> key = circuitKey(c);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        out.push_back(c);
    }
    return out;
}

std::vector<Case> grid(bool full) {
    std::vector<Case> out;
    const std::vector<int32_t> tapers = full ? std::vector<int32_t>{tal::kLog15, tal::kLog10, tal::kLinear}
                                             : std::vector<int32_t>{tal::kLog15, tal::kLinear};
    for (int32_t taper : tapers) {
        const std::string tp = std::string(" ") + kTaper[taper];
        tal::Setting s = allCentre();
        s.taper = taper;
        out.push_back({"centre" + tp, s});
        for (int k = 0; k < tal::Setting::kContinuous; ++k)
            for (double end : {0.0, 1.0}) {
                tal::Setting e = s;
                e.continuous(k) = end;
                out.push_back({std::string(kKnob[k]) + fmt("=%g", end) + tp, e});
            }
        for (int eq = 0; eq < 2; ++eq)
            for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                tal::Setting e = s;
                (eq == 0 ? e.eq1Level : e.eq2Level) = 1;
                (eq == 0 ? e.eq1Freq : e.eq2Freq) = f;
                out.push_back({std::string(eq == 0 ? "eq1Level=1 eq1Freq" : "eq2Level=1 eq2Freq") + fmt("=%g", f) + tp,
                               e});
            }
        tal::Setting v = s;
        v.volume = 1;
        v.treble = 1;
        out.push_back({"volume=1 treble=1" + tp, v});
        tal::Setting up = s;
        for (int k = 0; k < tal::Setting::kContinuous; ++k) up.continuous(k) = 1;
        out.push_back({"everything=1" + tp, up});
        out.push_back({"everything=1 power linear" + tp, up, false});
        out.push_back({"centre power linear" + tp, s, false});
    }
    return distinct(out);
}

struct Result {
    double cpu = 0;  // share of one core, %
    uint64_t steps = 0, joint = 0, rescue = 0, iters = 0, cont = 0, evals = 0;
    int fails = 0;
    double evalsPerStep() const { return steps ? double(evals) / double(steps) : 0.0; }
};

struct Counters {
    uint64_t steps, joint, rescue, iters, cont, evals;
    int fails;
    explicit Counters(const dk::Runner& r)
        : steps(r.stats.nSteps), joint(r.stats.nJointSteps), rescue(r.stats.nRescueSteps), iters(r.stats.nIters),
          cont(r.stats.nContinuations), evals(r.stats.nDeviceEvals), fails(r.stats.fails) {}
};

Result run(const tal::Amp& proto, const Case& c, const Input& in) {
    tal::Amp amp = proto;
    amp.jumpTo(c.setting);
    amp.powerClip = c.powerClip;
    amp.inputVolts = in.volts;
    std::vector<float> buf(static_cast<size_t>(0.05 * kFs), 0.0f);  // let the new setting settle
    amp.process(buf.data(), static_cast<int>(buf.size()));
    buf = in.samples;
    Result res;
    double busy = 0;
    for (size_t at = 0; at < buf.size(); at += kBlock) {
        const Counters before(amp.core.runner);
        const double t0 = bench::threadSeconds();
        amp.process(buf.data() + at, static_cast<int>(std::min<size_t>(kBlock, buf.size() - at)));
        busy += bench::threadSeconds() - t0;
        const Counters after(amp.core.runner);
        if (after.steps < before.steps) continue;  // a divergence reset restored older counters
        res.steps += after.steps - before.steps;
        res.joint += after.joint - before.joint;
        res.rescue += after.rescue - before.rescue;
        res.iters += after.iters - before.iters;
        res.cont += after.cont - before.cont;
        res.evals += after.evals - before.evals;
        res.fails += after.fails - before.fails;
    }
    res.cpu = 100 * busy / (double(buf.size()) / kFs);
    return res;
}

void usage() {
    std::fprintf(stderr, "usage: worst-case [--os 2|4] [--seconds S] [--full] [--filter TEXT]\n");
}

}  // namespace

int main(int argc, char** argv) {
    int os = 2;
    double seconds = 0.5;
    bool full = false;
    std::string filter;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--os" && a + 1 < argc) os = std::atoi(argv[++a]);
        else if (arg == "--seconds" && a + 1 < argc) seconds = std::atof(argv[++a]);
        else if (arg == "--full") full = true;
        else if (arg == "--filter" && a + 1 < argc) filter = argv[++a];
        else { usage(); return 2; }
    }
    if ((os != 2 && os != 4) || !(seconds > 0)) { usage(); return 2; }
    dk::ScopedFlushDenormals ftz;
    std::unique_ptr<tal::Amp> proto(tal::newAmp(kFs, os, nullptr));

    const std::vector<Input> inputs = {
        {"demo 5V", 5.0, tal::bassRiff(kFs, seconds, 1.0)},
        {"sweep 5V", 5.0, sineSweep(seconds)},
        {"noise 20V", 20.0, bench::whiteNoise(kFs, seconds)},
        {"slap 5V", 5.0, slapTrain(seconds)},
    };
    const Input ordinary{"demo 0.1V", 0.1, tal::bassRiff(kFs, seconds, 1.0)};
    const Case centreCase{"centre log15", allCentre()};
    // The reference, run three times for a steadier figure (median).
    std::vector<Result> refs;
    for (int k = 0; k < 3; ++k) refs.push_back(run(*proto, centreCase, ordinary));
    std::sort(refs.begin(), refs.end(), [](const Result& a, const Result& b) { return a.cpu < b.cpu; });
    const double ref = refs[1].cpu, refEvals = refs[1].evalsPerStep();
    std::printf("48 kHz %dx, %.2f s per case; ordinary demo: %.1f %% of a core, %.2f device evaluations per step\n",
                os, seconds, ref, refEvals);
    std::printf("%-38s %-10s %7s %6s %10s %6s %9s %7s %7s %7s %6s\n", "setting", "input", "cpu%", "x ref",
                "evals/step", "x ref", "iter/step", "cont", "joint", "rescue", "fails");
    double worst = 0, worstEvals = 0;
    std::string worstName, worstEvalsName;
    for (const Case& c : grid(full))
        for (const Input& in : inputs) {
            const std::string name = c.name + " / " + in.name;
            if (!filter.empty() && name.find(filter) == std::string::npos) continue;
            const Result r = run(*proto, c, in);
            const double ratio = r.cpu / ref, evalsRatio = r.evalsPerStep() / refEvals;
            std::printf("%-38s %-10s %7.1f %6.1f %10.2f %6.2f %9.2f %7llu %7llu %7llu %6d\n", c.name.c_str(), in.name,
                        r.cpu, ratio, r.evalsPerStep(), evalsRatio, r.steps ? double(r.iters) / double(r.steps) : 0.0,
                        (unsigned long long)r.cont, (unsigned long long)r.joint, (unsigned long long)r.rescue,
                        r.fails);
            std::fflush(stdout);
            if (ratio > worst) { worst = ratio; worstName = name; }
            if (evalsRatio > worstEvals) { worstEvals = evalsRatio; worstEvalsName = name; }
        }
    std::printf("worst in CPU time: %s at %.1fx the ordinary demo\n", worstName.c_str(), worst);
    std::printf("worst in device evaluations: %s at %.2fx the ordinary demo\n", worstEvalsName.c_str(), worstEvals);
    return 0;
}
