#include "core.h"

#include "devices.h"

namespace tal {

Core::Core(const Core& o) { *this = o; }

Core& Core::operator=(const Core& o) {
    if (this == &o) return *this;
    fs = o.fs;
    parts = o.parts;
    setting = o.setting;
    built = o.built;
    runner = o.runner;
    compiler = o.compiler;
    built.repoint(runner.devs);
    return *this;
}

void Core::init(double rate, const Parts& p, const Setting& s) {
    fs = rate;
    parts = p;
    setting = s;
    built = Built();
    buildInto(built, parts, s);
    // The names only serve while building; without them a copy of the net
    // allocates nothing.
    built.net.names.clear();
    runner = dk::Runner();
    if (!compiler.compile(built.net, fs, runner.sys)) return;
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
    reload();
    built.repoint(runner.devs);
}

// The compiler keeps the runner's own system current in place; set() then
// takes it as it is (its copy of itself copies nothing).
void Core::reload() { runner.set(runner.sys); }

void Core::apply(const Setting& s) {
    if (!ready()) return;
    setKnobs(built, parts, s);
    if (compiler.retune(built.net, runner.sys)) {
        reload();
    } else if (!compiler.valid()) {  // no inverse: back to the values that have one
        setKnobs(built, parts, setting);
        compiler.retune(built.net, runner.sys);
        reload();
        return;
    }
    setting = s;
}

void Core::refine() { refreshBy(kRefineColumns); }

void Core::settle() { refreshBy(built.net.nodes); }

void Core::refreshBy(int columns) {
    if (ready() && compiler.refresh(built.net, columns, runner.sys)) reload();
}

}  // namespace tal
