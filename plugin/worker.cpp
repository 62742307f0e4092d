// Models of an instance: built synchronously at activation, rebuilt on the
// model worker thread when the oversampling factor changes (installed by the
// audio thread, or by the main thread while no audio plays), and freed on
// the main thread once the audio thread has given them up.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "cache.h"
#include "core.h"
#include "fpmode.h"
#include "plugin.h"

namespace {

// Hosts give rates between 8 kHz and 768 kHz; outside that (0, negative,
// NaN, absurd) no circuit can be built and activation is refused.
constexpr double kMinRate = 1000.0;
constexpr double kMaxRate = 768000.0;
constexpr size_t kBufferSlack = 16;
// The audio counts as stopped after this long without a process call, or
// three of the host's longest blocks if that is longer.
constexpr double kQuietSeconds = 0.3;
constexpr int kQuietBlocks = 3;

void deletePairs(AmpPair* head) {
    while (head) {
        AmpPair* next = head->next;
        delete head;
        head = next;
    }
}

// A failed build (out of memory) is tried again from the main thread, at
// most this often.
constexpr int64_t kBuildRetryNs = 250'000'000;

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void workerBody(Plugin* p, double rate, int factor) {
    dk::ScopedFlushDenormals ftz;
    std::unique_ptr<tal::Amp> amp;
    std::unique_ptr<AmpPair> pair;
    try {
        amp.reset(tal::newAmp(rate, factor, &p->workerCancel));
        if (!amp) {
            p->workerBusy = false;
            return;
        }
        // Built at the current setting, so that the swap has nothing to compile.
        p->applyTo(amp.get(), true);
        amp->core.settle();
        auto proto = std::make_unique<tal::Amp>(*amp);
        auto right = std::make_unique<tal::Amp>(*amp);
        pair = std::make_unique<AmpPair>(amp.get(), proto.get(), right.get());
        amp.release();
        proto.release();
        right.release();
    } catch (...) {
        p->buildRetryAfter = steadyNs() + kBuildRetryNs;
        p->workerBusy = false;
        ask_main(p);
        return;
    }
    delete p->readyAmps.exchange(pair.release());  // an older result nobody took
    ask_main(p);  // with the audio stopped, the main thread installs it
}

void deleteModels(Plugin* p) {
    delete p->ampL;
    delete p->ampR;
    delete p->protoAmp;
    p->ampL = p->ampR = p->protoAmp = nullptr;
}

}  // namespace

AmpPair::~AmpPair() {
    delete amp;
    delete proto;
    delete right;
}

Plugin::Plugin() {
    for (int id = 0; id < kParamCount; ++id) params[id].store(PD[id].def);
    for (auto& m : meters) m.store(0.0);
}

Plugin::~Plugin() {
    joinWorker();
    plotCancel = true;
    if (plotThread.joinable()) plotThread.join();
    deleteModels(this);
    delete plotPending;
    delete plotCore;
}

void Plugin::joinWorker() {
    std::lock_guard<std::mutex> lock(workerMutex);
    workerCancel = true;
    if (worker.joinable()) worker.join();
    workerCancel = false;
    workerBusy = false;
    delete readyAmps.exchange(nullptr);
    deletePairs(retiredAmps.exchange(nullptr));
    delete stagedAmps;
    stagedAmps = nullptr;
    topologyFade = false;
    fadeLen = fadePos = fadeDir = muteHold = 0;
}

void pushRetired(Plugin* p, AmpPair* pair) {
    AmpPair* head = p->retiredAmps.load();
    do {
        pair->next = head;
    } while (!p->retiredAmps.compare_exchange_weak(head, pair));
}

bool activatePlugin(Plugin* p, double sampleRate, uint32_t maxFrames) {
    if (!(sampleRate >= kMinRate && sampleRate <= kMaxRate)) return false;
    try {
        p->joinWorker();
        p->sampleRate = sampleRate;
        const int f = desiredFactor(p);
        deleteModels(p);
        {
            dk::ScopedFlushDenormals ftz;
            p->protoAmp = tal::newAmp(sampleRate, f, nullptr);
            p->protoAmp->jumpTo(p->setting());  // the first process call then compiles nothing
            p->ampL = new tal::Amp(*p->protoAmp);
            p->ampR = new tal::Amp(*p->protoAmp);
        }
        p->osFactor = f;
        p->paramsDirty = true;
        p->inputsIdentical = p->rightIdle = true;
        p->silentSamples = 0;
        p->idle = false;
        p->resetRequest = true;
        p->lastProcessEnd = 0;
        p->quietNs = static_cast<int64_t>(1e9 * std::max(kQuietSeconds, kQuietBlocks * maxFrames / sampleRate));
        p->lastSteadyEnd = -1;
        p->bufL.assign(static_cast<size_t>(maxFrames) + kBufferSlack, 0.0f);
        p->bufR.assign(static_cast<size_t>(maxFrames) + kBufferSlack, 0.0f);
    } catch (...) {
        deleteModels(p);
        return false;
    }
    p->active = true;
    startShellTimer(p);
    return true;
}

void deactivatePlugin(Plugin* p) {
    p->active = false;
    p->processing = false;
    stopShellTimer(p);
    p->joinWorker();
    deleteModels(p);
}

void onMainThread(Plugin* p) {
    p->mainRequested = false;
    std::lock_guard<std::mutex> lock(p->workerMutex);
    installWhileStopped(p);
    deletePairs(p->retiredAmps.exchange(nullptr));
    if (!p->active) return;
    const int f = desiredFactor(p);
    if (p->osFactor == f || p->workerBusy) return;
    if (steadyNs() < p->buildRetryAfter) {  // the last build failed: ask again later
        ask_main(p);
        return;
    }
    if (p->worker.joinable()) p->worker.join();
    p->workerBusy = true;
    try {
        p->worker = std::thread(workerBody, p, p->sampleRate, f);
    } catch (...) {
        p->workerBusy = false;
    }
}
