// The models of an instance: the live ones built at activation, rebuilt on
// the model worker thread when the oversampling factor changes, and freed on
// the main thread once the audio thread has given them up. The worker only
// builds; when and where its result goes in is the lifecycle's and the
// audio thread's.
#include <chrono>
#include <memory>

#include "cache.h"
#include "core.h"
#include "fpmode.h"
#include "plugin.h"

namespace {

// A failed build (out of memory) is tried again from the main thread, at
// most this often.
constexpr int64_t kBuildRetryNs = 250'000'000;

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void deletePairs(AmpPair* head) {
    while (head) {
        AmpPair* next = head->next;
        delete head;
        head = next;
    }
}

void buildBody(Plugin* p, double rate, int factor) {
    dk::ScopedFlushDenormals ftz;
    std::unique_ptr<tal::Amp> amp;
    std::unique_ptr<AmpPair> pair;
    try {
        amp.reset(tal::newAmp(rate, factor, &p->build.cancel));
        if (!amp) {
            p->build.busy = false;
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
        p->build.retryAfter = steadyNs() + kBuildRetryNs;
        p->build.busy = false;
        ask_main(p);
        return;
    }
    delete p->models.readyAmps.exchange(pair.release());  // an older result nobody took
    ask_main(p);  // with the audio stopped, the main thread installs it
}

}  // namespace

AmpPair::~AmpPair() {
    delete amp;
    delete proto;
    delete right;
}

void startModelBuild(Plugin* p, int factor) {
    if (steadyNs() < p->build.retryAfter) {  // the last build failed: ask again later
        ask_main(p);
        return;
    }
    if (p->build.thread.joinable()) p->build.thread.join();
    p->build.busy = true;
    try {
        p->build.thread = std::thread(buildBody, p, p->sampleRate, factor);
    } catch (...) {
        p->build.busy = false;
    }
}

void joinModelBuild(Plugin* p) {
    std::lock_guard<std::mutex> lock(p->build.mutex);
    p->build.cancel = true;
    if (p->build.thread.joinable()) p->build.thread.join();
    p->build.cancel = false;
    p->build.busy = false;
    delete p->models.readyAmps.exchange(nullptr);
    deletePairs(p->models.retiredAmps.exchange(nullptr));
    delete p->models.stagedAmps;
    p->models.stagedAmps = nullptr;
}

bool buildLiveModels(Plugin* p, int factor) {
    deleteLiveModels(p);
    try {
        dk::ScopedFlushDenormals ftz;
        p->models.protoAmp = tal::newAmp(p->sampleRate, factor, nullptr);
        p->models.protoAmp->jumpTo(p->setting());  // the first process call then compiles nothing
        p->models.ampL = new tal::Amp(*p->models.protoAmp);
        p->models.ampR = new tal::Amp(*p->models.protoAmp);
    } catch (...) {
        deleteLiveModels(p);
        return false;
    }
    p->models.osFactor = factor;
    return true;
}

void deleteLiveModels(Plugin* p) {
    ModelExchange& m = p->models;
    delete m.ampL;
    delete m.ampR;
    delete m.protoAmp;
    m.ampL = m.ampR = m.protoAmp = nullptr;
}

void pushRetired(Plugin* p, AmpPair* pair) {
    AmpPair* head = p->models.retiredAmps.load();
    do {
        pair->next = head;
    } while (!p->models.retiredAmps.compare_exchange_weak(head, pair));
}

void freeRetired(Plugin* p) { deletePairs(p->models.retiredAmps.exchange(nullptr)); }
