// The instance record's birth and teardown: parameters at their defaults,
// and every thread joined and model freed at the end.
#include "plugin.h"

#include "core.h"

SharedState::SharedState() {
    for (int id = 0; id < kParamCount; ++id) params[id].store(PD[id].def);
    for (auto& m : meters) m.store(0.0);
}

Plugin::~Plugin() {
    joinModelBuild(this);
    releaseCabinetVoices(this);
    plot.cancel = true;
    if (plot.thread.joinable()) plot.thread.join();
    deleteLiveModels(this);
    delete plot.pending;
    delete plot.core;
}
