// Benchmarks of the engine's kernels and the amplifier model.
// Run: build/talvor-bench  (see README for the figures on this machine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "amp.h"
#include "cache.h"
#include "circuit.h"
#include "compiler.h"
#include "core.h"
#include "demo_cases.h"
#include "fpmode.h"
#include "mat.h"
#include "runner.h"
#include "testsignal.h"
#include "thread_time.h"

namespace {

using bench::allCentre;

// The amplifier circuit (88 nodes, 42 capacitors, 18 one-port devices in
// 4 groups, 18 outputs) at 96 kHz, playing a quiet tone: every state is
// live and the devices stay in their linear region.
tal::Core& settledCore() {
    static tal::Core core = [] {
        tal::Core c;
        c.init(96000, tal::Parts(), allCentre());
        double y[tal::kOutputCount];
        for (int k = 0; k < 20000; ++k) {
            const double u = 1e-3 * std::sin(0.01 * k);
            c.runner.step(&u, y);
        }
        return c;
    }();
    return core;
}

void BM_RunnerStep(benchmark::State& st) {
    tal::Core core = settledCore();
    double y[tal::kOutputCount];
    // One period of the tone, computed ahead so the loop times the step alone.
    constexpr int kPeriod = 628;
    std::vector<double> tone(kPeriod);
    for (int k = 0; k < kPeriod; ++k) tone[k] = 1e-3 * std::sin(2 * M_PI * k / kPeriod);
    int k = 0;
    for (auto _ : st) {
        core.runner.step(&tone[k], y);
        k = k + 1 == kPeriod ? 0 : k + 1;
        benchmark::DoNotOptimize(y);
    }
    st.counters["sweeps"] = core.runner.stats.lastIters;
}
BENCHMARK(BM_RunnerStep);

// The floor under step(): the operator products P, K and X with Y's other
// rows once each, as the runner applies them.
void BM_OperatorProducts(benchmark::State& st) {
    tal::Core core = settledCore();
    const dk::Runner& r = core.runner;
    std::vector<double> out(256);
    // [x; u; i] as in a step, every entry live.
    std::vector<double> z(r.x);
    z.insert(z.end(), r.sys.nu, 1e-3);
    z.insert(z.end(), r.i.begin(), r.i.end());
    for (double& v : z) v = v == 0 ? 1e-6 : v;
    for (auto _ : st) {
        r.sys.P.apply(z.data(), out.data());
        r.sys.K.apply(z.data() + r.sys.nx + r.sys.nu, out.data() + 64);
        r.stateOperator().apply(z.data(), out.data() + 96);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OperatorProducts);

void BM_LuFactorSolve(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a0(n * n), a(n * n), b(n);
    for (double& v : a0) v = u(rng);
    for (int k = 0; k < n; ++k) a0[k * n + k] += 4;
    std::vector<int> piv(n);
    for (auto _ : st) {
        a = a0;
        std::fill(b.begin(), b.end(), 1.0);
        dk::luAny(n, a.data(), piv.data());
        dk::lusAny(n, a.data(), piv.data(), b.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_LuFactorSolve)->DenseRange(1, 33, 1);

tal::Built builtAt(const tal::Setting& s) {
    tal::Built b;
    tal::buildInto(b, tal::Parts(), s);
    return b;
}

void BM_CompileFull(benchmark::State& st) {
    const tal::Built b = builtAt(allCentre());
    for (auto _ : st) {
        dk::Compiler c;
        benchmark::DoNotOptimize(c.compile(b.net, 96000));
    }
}
BENCHMARK(BM_CompileFull)->Unit(benchmark::kMicrosecond);

// One or twelve changed resistors taken in by rank-one updates (no
// re-inversion falls due: every value stays above 10 ohm).
void BM_CompileIncremental(benchmark::State& st) {
    const int changed = static_cast<int>(st.range(0));
    const tal::Built b = builtAt(allCentre());
    dk::Net net = b.net;
    dk::Compiler c;
    c.maxUpdates = 1 << 30;  // measure the update itself, not the refresh
    dk::Sys sys;
    c.compile(net, 96000, sys);
    int k = 0;
    for (auto _ : st) {
        const double scale = (k++ & 1) ? 1 / 1.1 : 1.1;
        for (int j = 0; j < changed; ++j) net.rs[5 * j + 3].value *= scale;
        benchmark::DoNotOptimize(c.retune(net, sys));
    }
}
BENCHMARK(BM_CompileIncremental)->Arg(1)->Arg(12)->Unit(benchmark::kMicrosecond);

// One glide step as the audio thread takes it: a knob moved a little, its
// values into the compiled system, the runner reloaded, and a slice of the
// re-inversion that bounds the updates' drift when one is due.
void BM_CoreApplyGlideStep(benchmark::State& st) {
    tal::Core core = settledCore();
    tal::Setting s = core.setting;
    int k = 0;
    for (auto _ : st) {
        s.volume = 0.5 + 0.001 * (k++ % 100);
        core.apply(s);
        core.refine();
    }
    st.counters["refreshes"] = double(core.compiler.refreshCount);
}
BENCHMARK(BM_CoreApplyGlideStep)->Unit(benchmark::kMicrosecond);

// A foot switch at the switch sample: two contacts of 1 ohm and 1 Gohm
// swapped by rank-one updates (the re-inversion it makes due runs later in
// slices, at BM_CoreRefineSlice's cost each).
void BM_CoreApplySwitch(benchmark::State& st) {
    tal::Core core = settledCore();
    tal::Setting s = core.setting;
    for (auto _ : st) {
        s.eq1On = !s.eq1On;
        core.apply(s);
    }
}
BENCHMARK(BM_CoreApplySwitch)->Unit(benchmark::kMicrosecond);

// A foot switch and the whole re-inversion it makes due, slice by slice as
// the glide ticks run them; "slices" counts the ticks it takes.
void BM_CoreSwitchAndRefresh(benchmark::State& st) {
    tal::Core core = settledCore();
    tal::Setting s = core.setting;
    int slices = 0;
    for (auto _ : st) {
        s.eq1On = !s.eq1On;
        core.apply(s);
        for (slices = 0; core.compiler.refreshDue(); ++slices) core.refine();
    }
    st.counters["slices"] = slices;
}
BENCHMARK(BM_CoreSwitchAndRefresh)->Unit(benchmark::kMicrosecond);

void BM_NewAmpCold(benchmark::State& st) {
    for (auto _ : st) {
        tal::Amp a;
        a.init(48000, 2, tal::Parts(), tal::Setting(), nullptr);
        benchmark::DoNotOptimize(a.ready);
    }
}
BENCHMARK(BM_NewAmpCold)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten seconds of the bass riff through one amp; the "cpu%" counter is the
// processing time (thread CPU time) as a percentage of the audio's duration.
// The cases (labelled) are clean (the demo), clipping (volume 10 at 5000 mV)
// and allmax (every knob at maximum at 5000 mV); the "opPeakV" counter, the
// largest op-amp output, shows the limiters at work (13.5 V).
void BM_AmpProcess(benchmark::State& st) {
    const double fs = static_cast<double>(st.range(0));
    const int os = static_cast<int>(st.range(1));
    static const char* const kCases[] = {"clean", "clipping", "allmax"};
    const char* name = kCases[st.range(2)];
    const double seconds = 10;
    const std::vector<float> riff = tal::bassRiff(fs, seconds, 0.5);
    std::unique_ptr<tal::Amp> amp(tal::newAmp(fs, os, nullptr));
    const std::vector<bench::DemoCase> cases = bench::demoCases();
    const bench::DemoCase& c = *std::find_if(cases.begin(), cases.end(), [&](const bench::DemoCase& d) {
        return std::string(d.name) == name;
    });
    st.SetLabel(name);
    amp->jumpTo(c.setting);
    amp->inputVolts = c.inputVolts;
    std::vector<float> buf(riff.size());
    double busy = 0;
    for (auto _ : st) {
        buf = riff;
        const double t0 = bench::threadSeconds();
        for (size_t at = 0; at < buf.size(); at += 512)
            amp->process(buf.data() + at, static_cast<int>(std::min<size_t>(512, buf.size() - at)));
        busy += bench::threadSeconds() - t0;
        benchmark::DoNotOptimize(buf.data());
    }
    st.counters["cpu%"] = 100.0 * busy / (double(st.iterations()) * seconds);
    st.counters["fails"] = amp->core.runner.stats.fails;
    st.counters["opPeakV"] = std::max({amp->peakIn, amp->peakTone, amp->peakEq1, amp->peakEq2});
}
BENCHMARK(BM_AmpProcess)
    ->ArgsProduct({{44100, 48000, 96000}, {2, 4}, {0, 1, 2}})
    ->ArgNames({"fs", "os", "case"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The still demo against continuous automation: ten seconds of the bass
// line through BM_AmpProcess's clean case at 48 kHz 2x, once with every
// knob still and once with the treble knob swept from one end to the other
// and back every two seconds (its target moved at every block of 512, as a
// host's automation does; the glide takes it in every 64 samples). The two
// run alternately, so the "ratio" of their CPU times sees the same load.
void BM_AmpAutomation(benchmark::State& st) {
    const double fs = 48000, seconds = 10, sweep = 2;
    const size_t block = 512;
    const std::vector<float> riff = tal::bassRiff(fs, seconds, 0.5);
    std::unique_ptr<tal::Amp> proto(tal::newAmp(fs, 2, nullptr));
    proto->jumpTo(allCentre());
    proto->inputVolts = 0.1;
    std::vector<float> buf(riff.size());
    double still = 0, swept = 0;
    uint64_t applied = 0;
    for (auto _ : st) {
        for (bool automate : {false, true}) {
            tal::Amp amp = *proto;
            buf = riff;
            const uint64_t before = amp.core.compiler.incCount;
            const double t0 = bench::threadSeconds();
            for (size_t at = 0; at < buf.size(); at += block) {
                if (automate) {
                    const double phase = std::fmod(double(at) / (sweep * fs), 1.0);
                    amp.target.treble = 1 - std::fabs(2 * phase - 1);
                }
                amp.process(buf.data() + at, static_cast<int>(std::min(block, buf.size() - at)));
            }
            (automate ? swept : still) += bench::threadSeconds() - t0;
            if (automate) applied = amp.core.compiler.incCount - before;
            benchmark::DoNotOptimize(buf.data());
        }
    }
    const double runs = double(st.iterations()) * seconds;
    st.counters["still%"] = 100.0 * still / runs;
    st.counters["swept%"] = 100.0 * swept / runs;
    st.counters["ratio"] = swept / still;
    st.counters["updates"] = double(applied);
}
BENCHMARK(BM_AmpAutomation)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The product runs every model with denormals flushed; so do the benchmarks.
int main(int argc, char** argv) {
    dk::ScopedFlushDenormals ftz;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
