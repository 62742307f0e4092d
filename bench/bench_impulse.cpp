// Impulse responses: the convolver at 48 kHz (its share of a core at a host
// block size, the time of its slowest 64-frame block), making a voice from
// a file's response, and the response's lines in the saved state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "convolver.h"
#include "impulse.h"
#include "impulse_state.h"
#include "impulse_voice.h"
#include "thread_time.h"

namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 10;

// A cabinet-like response of `ms` milliseconds: noise decaying 60 dB over
// its length (every partition live), fixed seed.
std::vector<float> decayingResponse(int ms) {
    const int n = static_cast<int>(kRate * ms / 1000);
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 0.05f);
    std::vector<float> h(n);
    for (int k = 0; k < n; ++k) h[k] = g(rng) * static_cast<float>(std::pow(10.0, -3.0 * k / n));
    return h;
}

// The same as a stereo response at `rate` (the right a little quieter).
tal::Impulse stereoImpulse(int ms, double rate) {
    std::vector<float> l = decayingResponse(static_cast<int>(ms * rate / kRate)), r = l;
    for (float& v : r) v *= 0.7f;
    tal::Impulse ir;
    std::string message;
    tal::makeImpulse("bench.wav", rate, std::move(l), std::move(r), &ir, &message);
    return ir;
}

std::vector<float> input() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(static_cast<size_t>(kRate * kSeconds));
    for (float& v : x) v = u(rng);
    return x;
}

tal::Convolver prepared(int ms) {
    const std::vector<float> h = decayingResponse(ms);
    tal::Convolver c;
    c.prepare(h.data(), static_cast<int>(h.size()));
    return c;
}

// Ten seconds of noise through a response of range(0) ms in blocks of
// range(1) frames; "cpu%" is the processing time (thread CPU time) as a
// percentage of the audio's duration.
void BM_Convolver(benchmark::State& st) {
    tal::Convolver c = prepared(static_cast<int>(st.range(0)));
    const int block = static_cast<int>(st.range(1));
    const std::vector<float> x = input();
    std::vector<float> y(x.size());
    double busy = 0;
    for (auto _ : st) {
        const double t0 = bench::threadSeconds();
        for (size_t at = 0; at < x.size(); at += block)
            c.process(x.data() + at, y.data() + at, static_cast<int>(std::min<size_t>(block, x.size() - at)));
        busy += bench::threadSeconds() - t0;
        benchmark::DoNotOptimize(y.data());
    }
    st.counters["cpu%"] = 100.0 * busy / (double(st.iterations()) * kSeconds);
}
BENCHMARK(BM_Convolver)
    ->ArgsProduct({{200, 2000, 10000}, {1, 64, 512}})
    ->ArgNames({"ms", "block"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Each 64-frame block timed alone (thread CPU time, with the clock's own
// cost of about a microsecond) over ten seconds. The work repeats every 32
// blocks (2048 frames, the long stage's block), so the slowest position in
// that cycle, by its median, is the convolver's own worst block; the single
// worst block adds whatever the machine did to it. Both against the block's
// 1.33 ms.
void BM_ConvolverBlock64(benchmark::State& st) {
    constexpr int kBlock = 64;
    constexpr size_t kCycle = 2048 / kBlock;
    tal::Convolver c = prepared(static_cast<int>(st.range(0)));
    const std::vector<float> x = input();
    std::vector<float> y(kBlock);
    std::vector<double> times;
    times.reserve(x.size() / kBlock);
    for (auto _ : st) {
        times.clear();
        for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
            const double t0 = bench::threadSeconds();
            c.process(x.data() + at, y.data(), kBlock);
            times.push_back(bench::threadSeconds() - t0);
            benchmark::DoNotOptimize(y.data());
        }
    }
    double sum = 0, cycleWorst = 0;
    for (double t : times) sum += t;
    for (size_t phase = 0; phase < kCycle; ++phase) {
        std::vector<double> same;
        for (size_t k = phase; k < times.size(); k += kCycle) same.push_back(times[k]);
        std::nth_element(same.begin(), same.begin() + same.size() / 2, same.end());
        cycleWorst = std::max(cycleWorst, same[same.size() / 2]);
    }
    const double worst = *std::max_element(times.begin(), times.end());
    const double budget = kBlock / kRate;
    st.counters["mean_us"] = 1e6 * sum / double(times.size());
    st.counters["slowest_us"] = 1e6 * cycleWorst;
    st.counters["slowest%"] = 100.0 * cycleWorst / budget;
    st.counters["worst_us"] = 1e6 * worst;
    st.counters["worst%"] = 100.0 * worst / budget;
}
BENCHMARK(BM_ConvolverBlock64)->Arg(200)->Arg(2000)->Arg(10000)->ArgName("ms")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// A stereo response of range(0) ms at 44.1 kHz made ready for a stereo
// instance at 48 kHz: resampled, normalised, two convolvers planned. What a
// worker thread does after a file is chosen or the host's rate changes.
void BM_ImpulseVoiceBuild(benchmark::State& st) {
    const auto ir = std::make_shared<tal::Impulse>(stereoImpulse(static_cast<int>(st.range(0)), 44100));
    for (auto _ : st) {
        tal::ImpulseVoice v(ir, kRate, 2);
        benchmark::DoNotOptimize(&v);
    }
}
BENCHMARK(BM_ImpulseVoiceBuild)->Arg(200)->Arg(2000)->Arg(10000)->ArgName("ms")->Unit(benchmark::kMillisecond);

// A stereo response of range(0) ms at 48 kHz (range(1) = 1: mono) written
// to and read from its state lines; "bytes" is the text's size.
void BM_ImpulseState(benchmark::State& st) {
    tal::Impulse ir = stereoImpulse(static_cast<int>(st.range(0)), kRate);
    if (st.range(1) == 1) ir.right.clear();
    std::string text;
    for (auto _ : st) {
        text = tal::encodeImpulseState(ir);
        tal::Impulse back;
        std::string message;
        benchmark::DoNotOptimize(tal::decodeImpulseState(text, &back, &message));
    }
    st.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ImpulseState)
    ->ArgsProduct({{200, 2000, 10000}, {1, 2}})
    ->ArgNames({"ms", "channels"})
    ->Unit(benchmark::kMillisecond);
