// Response curves for the editor: a plot core per sample rate, built on a
// background job, then two small-signal curves per request.
#include <memory>

#include "amp.h"
#include "cache.h"
#include "core.h"
#include "fpmode.h"
#include "plugin.h"
#include "response.h"

namespace {

tal::Setting referenceSetting(const Plugin* p) {
    tal::Setting s;
    for (int k = 0; k < tal::Setting::kContinuous; ++k) s.continuous(k) = 0.5;
    s.taper = tal::taperFromParameter(p->param(kPotTaper));
    return s;
}

void plotJob(Plugin* p, double rate) {
    dk::ScopedFlushDenormals ftz;
    try {
        std::unique_ptr<tal::Amp> amp(tal::newAmp(rate, 2, &p->plotCancel));
        if (amp) {
            auto core = std::make_unique<tal::Core>(amp->core);
            amp.reset();
            std::lock_guard<std::mutex> lock(p->plotMutex);
            delete p->plotPending;
            p->plotPending = core.release();
            p->plotPendingRate = rate;
        }
    } catch (...) {
    }
    p->plotBusy.exchange(false);
    p->plotReady.exchange(true);
}

}  // namespace

void startPlotJob(Plugin* p, double rate) {
    if (p->plotBusy.exchange(true)) return;
    if (p->plotThread.joinable()) p->plotThread.join();
    try {
        p->plotThread = std::thread(plotJob, p, rate);
    } catch (...) {
        p->plotBusy = false;
    }
}

void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference) {
    if (!p->plotCore || p->plotCoreRate != p->sampleRate) {
        {
            std::lock_guard<std::mutex> lock(p->plotMutex);
            if (p->plotPending && p->plotPendingRate == p->sampleRate) {
                delete p->plotCore;
                p->plotCore = p->plotPending;
                p->plotPending = nullptr;
                p->plotCoreRate = p->plotPendingRate;
            }
        }
        if (!p->plotCore || p->plotCoreRate != p->sampleRate) {
            startPlotJob(p, p->sampleRate);
            current.clear();
            reference.clear();
            return;
        }
    }
    dk::ScopedFlushDenormals ftz;
    tal::responseCurve(*p->plotCore, p->setting(), current);
    tal::responseCurve(*p->plotCore, referenceSetting(p), reference);
}
