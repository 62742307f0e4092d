// Real-time safety of process(): a counting operator new/delete, malloc and
// pthread_mutex_lock in this binary see every heap allocation and every lock
// the plug-in (and the C libraries it calls) makes on the calling thread.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "amp.h"
#include "cabinet_stage.h"
#include "di_match.h"
#include "handover.h"
#include "impulse.h"
#include "impulse_voice.h"
#include "plugin.h"
#include "plugin_fixture.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;
thread_local long mallocs = 0;
// Out-of-memory injection: on this thread from the given counted allocation
// on (-1 never), or on every thread but the test's own.
thread_local long failFrom = -1;
thread_local bool testThread = false;
std::atomic<bool> failOtherThreads{false};

struct Count {
    long allocs, mutexLocks, mallocs;
};

// Counts what one call of f does on this thread.
template <class F>
Count measure(F f) {
    allocations = locks = mallocs = 0;
    counting = true;
    f();
    counting = false;
    return {allocations, locks, mallocs};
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
// Inlined into a caller, these free what the operator new above took from
// malloc, which GCC takes for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// C code (KissFFT, libsamplerate) allocates with malloc directly.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t n) noexcept {
    if (counting) ++mallocs;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) noexcept {
    if (counting) ++mallocs;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) noexcept {
    if (counting) ++mallocs;
    return __libc_realloc(p, n);
}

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
        for (int k = 0; k < 2000 && !rec()->models.readyAmps.load(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rec()->models.readyAmps.load() != nullptr;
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

// The editor's gestures reach the host through process too, through a
// lock-free queue.
TEST(RealTime, SteadyStateProcessAllocatesNothingAndLocksNothing) {
    Session s;
    s.play(0.3f, false);  // the first block resets and applies the parameters
    for (int k = 0; k < 50; ++k) s.play(0.3f, false);
    for (bool stereo : {false, true}) {
        for (int k = 0; k < 200; ++k) {
            if (k % 10 == 0) s.rec()->editor.events.push({17, 0, EditorEvent::kGestureBegin});
            const Count c = s.play(0.3f, stereo);
            ASSERT_EQ(c.allocs, 0) << "block " << k << (stereo ? " stereo" : " mono");
            ASSERT_EQ(c.mutexLocks, 0) << "block " << k;
        }
    }
    EditorEvent left{};
    EXPECT_FALSE(s.rec()->editor.events.pop(&left)) << "process passed every editor event on";
    // Silence, and then idle, allocate and lock nothing either.
    for (int k = 0; k < int(2.5 * 48000 / kBlock); ++k) {
        const Count c = s.play(0.0f, false);
        ASSERT_EQ(c.allocs, 0) << "silent block " << k;
        ASSERT_EQ(c.mutexLocks, 0);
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
            ASSERT_EQ(c.mutexLocks, 0) << what << ", block " << k;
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
    EXPECT_EQ(s.rec()->models.osFactor, 4);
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
        ASSERT_EQ(c.mutexLocks, 0) << "block " << k;
    }
    EXPECT_EQ(s.rec()->models.osFactor, 4);
    EXPECT_EQ(s.rec()->models.ampR->os, 4);
}

// A model build that runs out of memory is tried again a little later.
TEST(RealTime, AFailedRebuildIsRetried) {
    Session s;
    s.play(0.3f, false);
    s.inst.setByFlush(16, 1);
    s.play(0.3f, false);  // the audio thread asks for the rebuild
    failOtherThreads = true;
    s.inst.pumpMainThread();
    for (int k = 0; k < 400 && s.rec()->build.busy; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    failOtherThreads = false;
    ASSERT_FALSE(s.rec()->build.busy);
    for (int k = 0; k < 1000 && s.rec()->models.osFactor != 4; ++k) {
        s.play(0.3f, false);
        s.inst.pumpMainThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s.rec()->models.osFactor, 4);
}

// The cabinet stage on the audio thread: settings, cabinet changes with
// their crossfades, the microphone's glide, the DI, a reset and the copy a
// second channel takes.
TEST(RealTime, CabinetStageAllocatesNothingAndTakesNoLock) {
    tal::CabinetStage left, right;
    left.prepare(48000);
    right.prepare(48000);
    std::array<float, kBlock> di{}, io{};
    for (uint32_t k = 0; k < kBlock; ++k) di[k] = 0.3f * std::sin(0.05f * float(k));
    tal::Setting s;
    s.volume = 0.6;
    tal::defaultDiMatch();  // built off the audio thread
    const Count c = measure([&] {
        for (int b = 0; b < 600; ++b) {
            if (b % 50 == 0) {
                left.setCabinet(b / 50 % tal::kCabinetChoices);
                left.setMicPosition((b % 150) / 150.0);
                left.setBlend(b % 100 == 0 ? 0.5 : 0);
                left.setDiGain(tal::defaultDiMatch().gain(s, 0.1));
            }
            io = di;
            left.process(di.data(), io.data(), int(kBlock));
        }
        left.reset();
        right = left;
    });
    EXPECT_EQ(c.allocs, 0);
    EXPECT_EQ(c.mutexLocks, 0);
}

// The cabinet stage in the plug-in's process: cabinet changes, the DI, a
// stereo response of its own on each side taken from its build thread, a
// second response replacing it mid-play and the response dropped; the audio
// thread allocates, frees and locks nothing (the main thread frees).
TEST(RealTime, CabinetsAndResponsesInProcessAllocateNothing) {
    Session s;
    auto stereoResponse = [](float tilt) {
        std::vector<float> l(4800), r(4800);
        for (size_t k = 0; k < l.size(); ++k) {
            l[k] = float(std::exp(-double(k) / 400) * std::cos(0.05 * double(k)));
            r[k] = tilt * l[k] * float(std::cos(0.01 * double(k)));
        }
        auto ir = std::make_shared<tal::Impulse>();
        std::string why;
        EXPECT_TRUE(tal::makeImpulse("test", 48000, l, r, ir.get(), &why)) << why;
        return std::shared_ptr<const tal::Impulse>(ir);
    };
    auto waitForVoice = [&] {
        for (int k = 0; k < 2000 && !s.rec()->ir.handover.hasOffer(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        joinImpulseBuild(s.rec());
    };
    for (int k = 0; k < 20; ++k) s.play(0.3f, false);
    s.inst.setByFlush(kDiBlend, 30);
    setImpulse(s.rec(), stereoResponse(0.8f), "");
    waitForVoice();
    long allocs = 0, mallocs = 0, locks = 0;
    auto playCounted = [&](int blocks, bool stereo) {
        for (int k = 0; k < blocks; ++k) {
            const Count c = s.play(0.3f, stereo);
            allocs += c.allocs;
            mallocs += c.mallocs;
            locks += c.mutexLocks;
        }
    };
    for (int choice : {1, 3, tal::kCabinetExternal}) {
        s.inst.setByFlush(kCabinet, choice);
        playCounted(20, false);  // identical channels: the right response on the left model's output
        playCounted(20, true);
    }
    setImpulse(s.rec(), stereoResponse(-0.5f), "");
    waitForVoice();
    playCounted(40, true);
    s.inst.pumpMainThread();  // the replaced voice is freed here
    clearImpulse(s.rec());
    playCounted(40, false);
    EXPECT_EQ(allocs, 0);
    EXPECT_EQ(mallocs, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(s.rec()->cabinet.voice, nullptr) << "the dropped response went out";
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

// An impulse response's voice, built off this thread and taken through the
// handover, plays at every block size (long enough for each partition's
// work to come round) and gives way, without any allocation or lock.
TEST(RealTime, ImpulseVoiceAllocatesNothing) {
    tal::Impulse ir;
    std::string message;
    std::vector<float> l(96000), r(96000);  // 2 s: both FFT stages
    for (size_t k = 0; k < l.size(); ++k) {
        l[k] = static_cast<float>(std::exp(-1e-4 * double(k)) * std::sin(0.01 * double(k * k % 10007)));
        r[k] = 0.5f * l[k];
    }
    ASSERT_TRUE(tal::makeImpulse("a", 44100, l, r, &ir, &message)) << message;
    tal::Handover<tal::ImpulseVoice> handover;
    std::thread builder([&] {
        handover.offer(std::make_unique<tal::ImpulseVoice>(std::make_shared<tal::Impulse>(ir), 48000, 2));
    });
    builder.join();
    const std::vector<float> in(8192, 0.25f);
    std::vector<float> out(8192);
    tal::ImpulseVoice* voice = nullptr;
    EXPECT_EQ(measure([&] { voice = handover.take(); }).allocs, 0);
    ASSERT_NE(voice, nullptr);
    for (int block : {1, 17, 64, 1000, 4096, 8192}) {
        for (int k = 0; k < 16384 / block + 2; ++k) {
            const Count c = measure([&] {
                voice->process(0, in.data(), out.data(), block);
                voice->process(1, in.data(), out.data(), block);
            });
            ASSERT_EQ(c.allocs + c.mallocs + c.mutexLocks, 0) << "block size " << block;
        }
    }
    const Count c = measure([&] { handover.retire(voice); });
    EXPECT_EQ(c.allocs + c.mallocs + c.mutexLocks, 0);
    handover.freeRetired();
}
