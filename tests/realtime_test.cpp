// Real-time safety of process(): a counting operator new/delete and a
// counting pthread_mutex_lock in this binary see every heap allocation and
// every lock the plug-in makes on the calling thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "amp.h"
#include "plugin.h"
#include "plugin_fixture.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;
// Out-of-memory injection: on this thread from the given counted allocation
// on (-1 never), or on every thread but the test's own.
thread_local long failFrom = -1;
thread_local bool testThread = false;
std::atomic<bool> failOtherThreads{false};

struct Count {
    long allocs, mutexLocks;
};

// Counts what one call of f does on this thread.
template <class F>
Count measure(F f) {
    allocations = locks = 0;
    counting = true;
    f();
    counting = false;
    return {allocations, locks};
}

}  // namespace

void* operator new(size_t n) {
    if (counting && failFrom >= 0 && allocations >= failFrom) throw std::bad_alloc();
    if (counting) ++allocations;
    if (failOtherThreads && !testThread) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting) ++locks;
    return real(m);
}

namespace {

constexpr uint32_t kBlock = 256;

struct Session : testutil::Loaded {
    host::AudioBlock block{2, 2, kBlock};
    double phase = 0;
    Session() {
        testThread = true;
        EXPECT_TRUE(inst.activate(48000, 1, kBlock));
        EXPECT_TRUE(inst.startProcessing());
    }
    Plugin* rec() const { return static_cast<Plugin*>(p()->plugin_data); }
    // Asks for the other oversampling factor and waits for the worker's result.
    bool rebuildReady() {
        inst.setByFlush(16, desiredFactor(rec()) == 2 ? 1 : 0);
        inst.pumpMainThread();
        for (int k = 0; k < 2000 && !rec()->readyAmps.load(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rec()->readyAmps.load() != nullptr;
    }
    float peakOut() const {
        float m = 0;
        for (const auto& c : block.out32)
            for (float v : c) m = std::max(m, std::fabs(v));
        return m;
    }
    Count play(float amp, bool differentChannels, const host::InputEvents* ev = nullptr) {
        for (uint32_t k = 0; k < kBlock; ++k) {
            phase += 2 * 3.141592653589793 * 82.4 / 48000;
            block.in32[0][k] = float(amp * std::sin(phase));
            block.in32[1][k] = differentChannels ? float(amp * std::cos(phase)) : block.in32[0][k];
        }
        return measure([&] { block.process(p(), kBlock, ev); });
    }
};

}  // namespace

TEST(RealTime, SteadyStateProcessAllocatesNothingAndLocksOnlyTheEditorQueue) {
    Session s;
    s.play(0.3f, false);  // the first block resets and applies the parameters
    for (int k = 0; k < 50; ++k) s.play(0.3f, false);
    for (bool stereo : {false, true}) {
        for (int k = 0; k < 200; ++k) {
            const Count c = s.play(0.3f, stereo);
            ASSERT_EQ(c.allocs, 0) << "block " << k << (stereo ? " stereo" : " mono");
            ASSERT_EQ(c.mutexLocks, 1) << "block " << k;
        }
    }
    // Silence, and then idle, allocate nothing either.
    for (int k = 0; k < int(2.5 * 48000 / kBlock); ++k) {
        const Count c = s.play(0.0f, false);
        ASSERT_EQ(c.allocs, 0) << "silent block " << k;
        ASSERT_LE(c.mutexLocks, 1);
    }
}

// A parameter change takes no allocation on any path to the models: the
// first block after activation, a knob's glide, automation in every block
// (ends of travel included), foot switches and the pot law at the silent
// switch sample, a right model started from the left one, and a reset that
// copies the prototype back and applies the setting.
TEST(RealTime, ParameterChangesAllocateNothing) {
    Session s;
    auto play = [&](const char* what, int blocks, bool stereo, auto&& events) {
        for (int k = 0; k < blocks; ++k) {
            host::InputEvents ev;
            events(ev, k);
            const Count c = s.play(0.3f, stereo, &ev);
            ASSERT_EQ(c.allocs, 0) << what << ", block " << k;
            ASSERT_EQ(c.mutexLocks, 1) << what << ", block " << k;
        }
    };
    auto none = [](host::InputEvents&, int) {};
    play("first block", 1, false, none);
    play("a knob and its glide", 40, false, [](host::InputEvents& ev, int k) {
        if (k == 0) ev.paramValue(kVolume, 8);
    });
    play("automation", 200, false, [](host::InputEvents& ev, int k) {
        ev.paramValue(kTreble, std::clamp(6 * std::sin(0.05 * k), -5.0, 5.0));
        ev.paramValue(kEq2Q, 5 + 5 * std::cos(0.03 * k));
    });
    play("switches", 160, false, [](host::InputEvents& ev, int k) {
        if (k % 40 == 0) ev.paramValue(kEq1On, (k / 40) % 2);
        if (k == 60) ev.paramValue(kPotTaper, 2);
        if (k == 100) ev.paramValue(kEq2On, 0);
    });
    play("stereo", 40, true, [](host::InputEvents& ev, int k) {
        if (k == 20) ev.paramValue(kBass, 4);
    });
    play("reset", 1, false, [&](host::InputEvents& ev, int) {
        ev.paramValue(kMiddle, -3);
        s.p()->reset(s.p());
    });
    ASSERT_TRUE(s.rebuildReady());  // models built at the setting of their start
    play("reset with staged models", 40, false, [&](host::InputEvents& ev, int k) {
        if (k > 0) return;
        ev.paramValue(kEq1Level, 4);
        s.p()->reset(s.p());
    });
    EXPECT_EQ(s.rec()->osFactor, 4);
}

// The swap of rebuilt models, stereo with both models running, allocates
// and frees nothing: the right model comes ready from the worker.
TEST(RealTime, StereoSwapToANewFactorAllocatesNothing) {
    Session s;
    for (int k = 0; k < 20; ++k) s.play(0.3f, true);
    ASSERT_TRUE(s.rebuildReady());
    for (int k = 0; k < 10; ++k) {
        const Count c = s.play(0.3f, true);
        ASSERT_EQ(c.allocs, 0) << "block " << k;
        ASSERT_EQ(c.mutexLocks, 1) << "block " << k;
    }
    EXPECT_EQ(s.rec()->osFactor, 4);
    EXPECT_EQ(s.rec()->ampR->os, 4);
}

// A model build that runs out of memory is tried again a little later.
TEST(RealTime, AFailedRebuildIsRetried) {
    Session s;
    s.play(0.3f, false);
    s.inst.setByFlush(16, 1);
    s.play(0.3f, false);  // the audio thread asks for the rebuild
    failOtherThreads = true;
    s.inst.pumpMainThread();
    for (int k = 0; k < 400 && s.rec()->workerBusy; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    failOtherThreads = false;
    ASSERT_FALSE(s.rec()->workerBusy);
    for (int k = 0; k < 1000 && s.rec()->osFactor != 4; ++k) {
        s.play(0.3f, false);
        s.inst.pumpMainThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s.rec()->osFactor, 4);
}

// Nothing is thrown across the C boundary when creating an instance runs
// out of memory, whichever allocation fails.
TEST(RealTime, CreatingWithoutMemoryReturnsNull) {
    host::Host h;
    const clap_plugin_factory_t* f = testutil::plugin().factory();
    for (long k = 0; k < 4; ++k) {
        const clap_plugin_t* p = nullptr;
        failFrom = k;
        counting = true;
        EXPECT_NO_THROW(p = f->create_plugin(f, h.clap(), testutil::kPluginId)) << k;
        counting = false;
        failFrom = -1;
        if (p) p->destroy(p);
    }
}
