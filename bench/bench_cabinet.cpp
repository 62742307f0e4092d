// The cabinet stage's cost per cabinet at 48 kHz, the microphone's glide,
// building the cabinets for a rate, and the editor's response curve.
// "core%" is the share of one core the stage takes to keep up at 48 kHz.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "cabinet_stage.h"
#include "response.h"
#include "testsignal.h"
#include "thread_time.h"

namespace {

constexpr double kRate = 48000;
constexpr int kHostBlock = 64;

// Seconds of the bass line through the stage in host blocks (as amp output
// and DI alike), moving the microphone if asked; sets "core%".
void play(benchmark::State& st, tal::CabinetStage& stage, bool moveMicrophone) {
    constexpr double kSeconds = 1;
    const std::vector<float> line = tal::bassRiff(kRate, kSeconds, 0.5);
    std::vector<float> io(line.size());
    double busy = 0;
    for (auto _ : st) {
        io = line;
        const double t0 = bench::threadSeconds();
        for (size_t at = 0; at < io.size(); at += kHostBlock) {
            if (moveMicrophone) stage.setMicPosition(double(at % 9600) / 9600);
            stage.process(line.data() + at, io.data() + at, kHostBlock);
        }
        busy += bench::threadSeconds() - t0;
        benchmark::DoNotOptimize(io.data());
    }
    st.counters["core%"] = 100 * busy / (double(st.iterations()) * kSeconds);
}

void BM_CabinetStage(benchmark::State& st) {
    tal::CabinetStage stage;
    stage.prepare(kRate);
    stage.setCabinet(static_cast<int>(st.range(0)));
    stage.setMicPosition(0.3);
    stage.setBlend(double(st.range(1)) / 100);
    stage.setDiGain(0.3);
    stage.reset();
    st.SetLabel(tal::cabinetChoiceName(static_cast<int>(st.range(0))));
    play(st, stage, false);
}
BENCHMARK(BM_CabinetStage)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 50}})
    ->ArgNames({"cabinet", "di%"})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(40);

// The microphone always moving, through the cabinet with the most sections.
void BM_CabinetMicrophoneGlide(benchmark::State& st) {
    tal::CabinetStage stage;
    stage.prepare(kRate);
    stage.setCabinet(2);
    stage.reset();
    play(st, stage, true);
}
BENCHMARK(BM_CabinetMicrophoneGlide)->Unit(benchmark::kMicrosecond)->Iterations(40);

// Every built-in cabinet designed for a host rate (activation).
void BM_CabinetPrepare(benchmark::State& st) {
    tal::builtInModel(0);
    for (auto _ : st) {
        tal::CabinetStage stage;
        stage.prepare(kRate);
        benchmark::DoNotOptimize(&stage);
    }
}
BENCHMARK(BM_CabinetPrepare)->Unit(benchmark::kMicrosecond);

// The editor's curve: one cabinet's level at the plot's frequencies.
void BM_CabinetPlotCurve(benchmark::State& st) {
    const tal::CabinetModel& m = tal::builtInModel(1);
    std::vector<double> curve(tal::kCurvePoints);
    for (auto _ : st) {
        for (int k = 0; k < tal::kCurvePoints; ++k) curve[k] = m.levelDb(tal::curveFrequency(k), 0.3);
        benchmark::DoNotOptimize(curve.data());
    }
}
BENCHMARK(BM_CabinetPlotCurve)->Unit(benchmark::kMicrosecond);

}  // namespace
