#include "core.h"

#include <utility>

#include "devices.h"

namespace tal {

Core::Core(const Core& o) { *this = o; }

Core& Core::operator=(const Core& o) {
    if (this == &o) return *this;
    fs = o.fs;
    parts = o.parts;
    setting = o.setting;
    net = o.net;
    runner = o.runner;
    built = o.built;
    built.repoint(runner.devs);
    return *this;
}

void Core::init(double rate, const Parts& p, const Setting& s) {
    fs = rate;
    parts = p;
    runner = dk::Runner();
    apply(s);
}

void Core::apply(const Setting& s) {
    Built next;
    buildInto(next, parts, s);
    const dk::Sys sys = compiler.compile(next.net, fs);
    if (!sys.valid) return;
    setting = s;
    built = std::move(next);
    net = built.net;
    runner.devs = built.devs;
    runner.group = built.devGroup;
    runner.fn = devFn;
    runner.batchFn = devBatch;
    runner.limitFn = devLimit;
    runner.flatZoneFn = devFlatZone;
    runner.settings.jointAfterEscalation = true;
    runner.settings.continuation = true;
    runner.settings.clampPrediction = true;
    runner.settings.maxStep = kMaxNewtonStep;
    runner.set(sys);
    built.repoint(runner.devs);
}

}  // namespace tal
