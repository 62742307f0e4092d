// Response curves for the editor: a plot core per sample rate, built on a
// background job, then two small-signal curves per request.
#include <memory>

#include "amp.h"
#include "cabinet.h"
#include "cache.h"
#include "core.h"
#include "fpmode.h"
#include "impulse.h"
#include "plugin.h"
#include "response.h"

namespace {

// Every continuous control sits at 0.5 with the current taper, so the reference curve changes only
// with the taper.
tal::Setting referenceSetting(const Plugin* p) {
    tal::Setting s;
    for (int k = 0; k < tal::Setting::kContinuous; ++k) s.continuous(k) = 0.5;
    s.taper = tal::taperFromParameter(p->param(kPotTaper));
    return s;
}

void plotJob(Plugin* p, double rate) {
    dk::ScopedFlushDenormals ftz;
    try {
        // The cancel flag lets the destructor stop a build in progress; only the amp's core is
        // kept, and the rest is freed.
        std::unique_ptr<tal::Amp> amp(tal::newAmp(rate, 2, &p->plot.cancel));
        if (amp) {
            auto core = std::make_unique<tal::Core>(amp->core);
            amp.reset();
            std::lock_guard<std::mutex> lock(p->plot.mutex);
            // A newer result replaces one the main thread has not yet taken.
            delete p->plot.pending;
            p->plot.pending = core.release();
            p->plot.pendingRate = rate;
        }
    } catch (...) {
    }
    // busy drops whether or not a core was built, so a later curves call can start another job.
    p->plot.busy.exchange(false);
    p->plot.ready.exchange(true);
}

}  // namespace

void startPlotJob(Plugin* p, double rate) {
    if (p->plot.busy.exchange(true)) return;
    // The finished thread is joined before its std::thread is reassigned, because assigning over a
    // joinable one calls std::terminate.
    if (p->plot.thread.joinable()) p->plot.thread.join();
    try {
        p->plot.thread = std::thread(plotJob, p, rate);
    } catch (...) {
        p->plot.busy = false;
    }
}

void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference) {
    // A core built for another rate is unusable, and a pending core is adopted only if it was
    // built for the current rate.
    if (!p->plot.core || p->plot.coreRate != p->sampleRate) {
        {
            std::lock_guard<std::mutex> lock(p->plot.mutex);
            if (p->plot.pending && p->plot.pendingRate == p->sampleRate) {
                delete p->plot.core;
                p->plot.core = p->plot.pending;
                p->plot.pending = nullptr;
                p->plot.coreRate = p->plot.pendingRate;
            }
        }
        if (!p->plot.core || p->plot.coreRate != p->sampleRate) {
            startPlotJob(p, p->sampleRate);
            // Empty curves mean the core is not ready yet; a later call draws them.
            current.clear();
            reference.clear();
            return;
        }
    }
    dk::ScopedFlushDenormals ftz;
    tal::responseCurve(*p->plot.core, p->setting(), current);
    tal::responseCurve(*p->plot.core, referenceSetting(p), reference);
}

void cabinetCurve(Plugin* p, std::vector<double>& curve) {
    curve.clear();
    const int choice = tal::cabinetChoice(p->param(kCabinet));
    if (choice == tal::kCabinetOff) return;
    if (choice == tal::kCabinetExternal) {
        ImpulseRecord& ir = p->ir;
        if (!ir.impulse) return;
        if (ir.curveOf != ir.impulse) {  // a response's curve takes an FFT: once per response
            // Mono or stereo as the output is, the same choice buildImpulseVoice makes.
            tal::impulseCurve(*ir.impulse, p->shared.outChannels > 1 ? 2 : 1, ir.curve);
            ir.curveOf = ir.impulse;
        }
        curve = ir.curve;
        return;
    }
    const tal::CabinetModel& model = tal::builtInModel(choice - 1);
    const double mic = p->param(kMicPosition) / 100;
    // One level for each curve point, with mic taken as the parameter over 100 (50 gives 0.5).
    for (int k = 0; k < tal::kCurvePoints; ++k) curve.push_back(model.levelDb(tal::curveFrequency(k), mic));
}
