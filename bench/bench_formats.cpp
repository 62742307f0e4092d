// What the LV2 adapter adds to the CLAP plug-in's processing: the same 10 s
// of the bass riff through the .clap (loaded by the host library) and
// through the LV2 module's run(), each in the module as a host loads it.
// The "cpu%" counter is thread CPU time as a percentage of the audio.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <vector>

#include "host.h"
#include "testsignal.h"
#include "thread_time.h"

namespace {

constexpr double kRate = 48000, kSeconds = 10;
constexpr uint32_t kBlock = 512;

void BM_ClapProcess(benchmark::State& st) {
    const std::vector<float> riff = tal::bassRiff(kRate, kSeconds, 0.5);
    std::string error;
    auto lib = host::Library::open(TALVOR_CLAP_PATH, &error);
    host::Host h;
    host::Instance inst(*lib, h, lib->firstPluginId());
    inst.activate(kRate, 1, kBlock);
    inst.startProcessing();
    host::AudioBlock block(2, 2, kBlock);
    double busy = 0;
    for (auto _ : st) {
        const double t0 = bench::threadSeconds();
        for (size_t at = 0; at < riff.size(); at += kBlock) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(kBlock, riff.size() - at));
            std::copy_n(riff.begin() + static_cast<long>(at), n, block.in32[0].begin());
            std::copy_n(riff.begin() + static_cast<long>(at), n, block.in32[1].begin());
            block.process(inst.plugin(), n);
        }
        busy += bench::threadSeconds() - t0;
    }
    st.counters["cpu%"] = 100.0 * busy / (double(st.iterations()) * kSeconds);
}
BENCHMARK(BM_ClapProcess)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Lv2Run(benchmark::State& st) {
    const std::vector<float> riff = tal::bassRiff(kRate, kSeconds, 0.5);
    void* module = dlopen(TALVOR_LV2_MODULE, RTLD_NOW);
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2_descriptor"));
    const LV2_Descriptor* d = entry(1);  // stereo, as the CLAP above
    LV2_Handle h = d->instantiate(d, kRate, "", nullptr);
    float controls[21] = {5, 0, 0, 0, 0, 5, 5, 0, 1, 0, 5, 5, 0, 1, 1, 100, 0, 0, 0, 0, 0};
    std::vector<float> in[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> out[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    for (uint32_t k = 0; k < 21; ++k) d->connect_port(h, k, &controls[k]);
    for (uint32_t c = 0; c < 2; ++c) {
        d->connect_port(h, 21 + c, in[c].data());
        d->connect_port(h, 23 + c, out[c].data());
    }
    d->activate(h);
    double busy = 0;
    for (auto _ : st) {
        const double t0 = bench::threadSeconds();
        for (size_t at = 0; at < riff.size(); at += kBlock) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(kBlock, riff.size() - at));
            for (auto& c : in) std::copy_n(riff.begin() + static_cast<long>(at), n, c.begin());
            d->run(h, n);
        }
        busy += bench::threadSeconds() - t0;
    }
    st.counters["cpu%"] = 100.0 * busy / (double(st.iterations()) * kSeconds);
    d->deactivate(h);
    d->cleanup(h);
    dlclose(module);
}
BENCHMARK(BM_Lv2Run)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
