// demo-render: the built-in bass line through one amp, for instruction
// counts (bench/count-instructions runs it under callgrind and counts only
// inside tal::Amp::process).
//
//   build/demo-render [clean|driven|clipping] [--os 2|4] [--seconds S]
//
// clean and driven are the demo's renders (100 mV, volume 5 or 9); clipping
// is BM_AmpProcess's driven case (1 V, volume 9, EQ 1 level 8), where the
// op-amp limiters work.
//
// Prints the number of circuit steps it ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "amp.h"
#include "cache.h"
#include "fpmode.h"
#include "testsignal.h"

int main(int argc, char** argv) {
    bool driven = false, clipping = false;
    int os = 2;
    double seconds = 1.0;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "clean") driven = false;
        else if (arg == "driven") driven = true;
        else if (arg == "clipping") driven = clipping = true;
        else if (arg == "--os" && a + 1 < argc) os = std::atoi(argv[++a]);
        else if (arg == "--seconds" && a + 1 < argc) seconds = std::atof(argv[++a]);
        else {
            std::fprintf(stderr, "usage: demo-render [clean|driven|clipping] [--os 2|4] [--seconds S]\n");
            return 2;
        }
    }
    const double fs = 48000;
    dk::ScopedFlushDenormals ftz;
    std::unique_ptr<tal::Amp> amp(tal::newAmp(fs, os, nullptr));
    tal::Setting s;
    for (int k = 0; k < tal::Setting::kContinuous; ++k) s.continuous(k) = 0.5;
    if (driven) s.volume = 0.9;  // the demo's driven render: Volume 9
    if (clipping) s.eq1Level = 0.8;
    amp->target = s;
    amp->core.apply(s);
    amp->inputVolts = clipping ? 1.0 : 0.1;
    std::vector<float> buf = tal::bassRiff(fs, seconds, 0.5);
    const uint64_t before = amp->core.runner.stats.nSteps;
    for (size_t at = 0; at < buf.size(); at += 512)
        amp->process(buf.data() + at, static_cast<int>(std::min<size_t>(512, buf.size() - at)));
    std::printf("%llu\n", static_cast<unsigned long long>(amp->core.runner.stats.nSteps - before));
    return 0;
}
