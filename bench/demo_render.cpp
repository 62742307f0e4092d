// demo-render: the built-in bass line through one amp, for instruction
// counts (bench/count-instructions runs it under callgrind and counts only
// inside tal::Amp::process).
//
//   build/demo-render [clean|driven|maxed|clipping|allmax|worst] [--os 2|4] [--seconds S]
//
// The cases are bench::demoCases() (demo_cases.h). Prints the number of
// circuit steps it ran, then the device evaluations and Newton iterations
// per step.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "amp.h"
#include "cache.h"
#include "demo_cases.h"
#include "fpmode.h"
#include "testsignal.h"

int main(int argc, char** argv) {
    const std::vector<bench::DemoCase> cases = bench::demoCases();
    const bench::DemoCase* chosen = &cases.front();
    int os = 2;
    double seconds = 1.0;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const bench::DemoCase* named = nullptr;
        for (const bench::DemoCase& c : cases)
            if (arg == c.name) named = &c;
        if (named) chosen = named;
        else if (arg == "--os" && a + 1 < argc) os = std::atoi(argv[++a]);
        else if (arg == "--seconds" && a + 1 < argc) seconds = std::atof(argv[++a]);
        else {
            std::fprintf(stderr, "usage: demo-render [clean|driven|maxed|clipping|allmax|worst] [--os 2|4] [--seconds S]\n");
            return 2;
        }
    }
    const double fs = 48000;
    dk::ScopedFlushDenormals ftz;
    std::unique_ptr<tal::Amp> amp(tal::newAmp(fs, os, nullptr));
    amp->jumpTo(chosen->setting);
    amp->inputVolts = chosen->inputVolts;
    std::vector<float> buf = chosen->noise ? bench::whiteNoise(fs, seconds) : tal::bassRiff(fs, seconds, 0.5);
    const dk::RunnerStats before = amp->core.runner.stats;
    for (size_t at = 0; at < buf.size(); at += 512)
        amp->process(buf.data() + at, static_cast<int>(std::min<size_t>(512, buf.size() - at)));
    const dk::RunnerStats& after = amp->core.runner.stats;
    const double steps = double(after.nSteps - before.nSteps);
    std::printf("%.0f %.3f %.3f\n", steps, double(after.nDeviceEvals - before.nDeviceEvals) / steps,
                double(after.nIters - before.nIters) / steps);
    return 0;
}
