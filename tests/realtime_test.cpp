// Real-time safety of process(): a counting operator new/delete and a
// counting pthread_mutex_lock in this binary see every heap allocation and
// every lock the plug-in makes on the calling thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "plugin_fixture.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;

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
    if (counting) ++allocations;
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
        EXPECT_TRUE(inst.activate(48000, 1, kBlock));
        EXPECT_TRUE(inst.startProcessing());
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

TEST(RealTime, OnlyRecompilationsAllocate) {
    Session s;
    for (int k = 0; k < 20; ++k) s.play(0.3f, false);
    host::InputEvents ev;
    ev.paramValue(0, 8);  // volume: the model glides, recompiling every 64 samples
    EXPECT_GT(s.play(0.3f, false, &ev).allocs, 0);
    int quietBlocks = 0;
    for (int k = 0; k < 200; ++k) quietBlocks += s.play(0.3f, false).allocs == 0;
    EXPECT_GT(quietBlocks, 150);  // once the glide has arrived, no more
    EXPECT_EQ(s.play(0.3f, false).allocs, 0);
}
