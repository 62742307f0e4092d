// The model worker's life: rebuilds for a new oversampling factor while
// audio plays, stale results, cancellation, and nothing built while inactive.
// Runs under ThreadSanitizer and AddressSanitizer too (leaks included).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <thread>

#include "amp.h"
#include "plugin.h"
#include "plugin_fixture.h"

namespace {

const double kPi = 3.141592653589793;
constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;

struct Session : testutil::Loaded {
    explicit Session(uint32_t frames = kBlock) : block(1, 1, frames) {}
    host::AudioBlock block;
    double phase = 0;
    Plugin* rec() const { return static_cast<Plugin*>(p()->plugin_data); }
    void activate() {
        ASSERT_TRUE(inst.activate(kRate, 1, block.frames()));
        ASSERT_TRUE(inst.startProcessing());
    }
    // One block of a steady tone; returns its output.
    std::vector<float> play() {
        for (float& v : block.in32[0]) v = float(0.3 * std::sin(phase += 2 * kPi * 110 / kRate));
        block.process(p(), block.frames());
        return block.out32[0];
    }
    // Plays until pred() holds (or about ten seconds pass), honouring
    // main-thread requests as a host does.
    template <class Pred>
    bool playUntil(Pred pred, std::vector<float>* out = nullptr) {
        for (int k = 0; k < 4000; ++k) {
            if (pred()) return true;
            auto o = play();
            if (out) out->insert(out->end(), o.begin(), o.end());
            inst.pumpMainThread();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return pred();
    }
    bool waitForWorker() {
        for (int k = 0; k < 2000 && rec()->models.readyAmps.load() == nullptr && rec()->build.busy; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rec()->models.readyAmps.load() != nullptr;
    }
    // Asks for 4x and waits until its models are built, so that the test
    // does not depend on whether the model cache already holds them.
    bool fourTimesReady() {
        inst.setByFlush(16, 1);
        inst.pumpMainThread();
        return waitForWorker();
    }
};

// Longest run of exact zeros.
size_t longestZeroRun(const std::vector<float>& v) {
    size_t best = 0, run = 0;
    for (float x : v) best = std::max(best, run = x == 0.0f ? run + 1 : 0);
    return best;
}

double rms(const std::vector<float>& v, size_t from, size_t n) {
    double s = 0;
    for (size_t k = from; k < from + n && k < v.size(); ++k) s += double(v[k]) * v[k];
    return std::sqrt(s / static_cast<double>(n));
}

}  // namespace

// The old model plays until the new one is ready; then the output fades
// out and in (3 ms each) around the sample where the models change, at
// any block size.
TEST(Worker, SwitchingToFourTimesWhilePlayingSwapsUnderFades) {
    for (uint32_t frames : {64u, 512u, 4096u}) {
        Session s(frames);
        s.activate();
        std::vector<float> warm;
        for (uint32_t k = 0; k < 48000 / frames; ++k) {
            auto o = s.play();
            warm.insert(warm.end(), o.begin(), o.end());
        }
        const size_t periods = 3 * 48000 / 110;  // rms over whole periods of the tone
        const double steady = rms(warm, warm.size() - periods, periods);
        ASSERT_TRUE(s.fourTimesReady());
        std::vector<float> out;
        ASSERT_TRUE(s.playUntil([&] { return s.rec()->models.osFactor == 4; }, &out)) << frames;
        for (int k = 0; k < 2 + 2048 / int(frames); ++k) {
            auto o = s.play();
            out.insert(out.end(), o.begin(), o.end());
        }
        EXPECT_EQ(s.rec()->models.ampL->os, 4);
        EXPECT_EQ(s.rec()->models.protoAmp->os, 4);
        EXPECT_EQ(s.rec()->models.ampR->os, 4);
        EXPECT_FALSE(s.rec()->build.busy);
        EXPECT_LE(longestZeroRun(out), 2u) << frames;  // the fades meet: no silence to the end of a block
        // The new model enters at the current setting: after the fade-in
        // the output is at the steady level (no swell from a prototype).
        EXPECT_NEAR(rms(out, out.size() - periods, periods), steady, 0.1 * steady) << frames;
        s.inst.pumpMainThread();  // frees the retired pair
        EXPECT_EQ(s.rec()->models.retiredAmps.load(), nullptr);
    }
}

// A gap in the audio while the output fades out for a swap resets the
// models and brings the new ones in at once; nothing stays waiting.
TEST(Worker, AGapDuringTheSwapFadeSwapsAtTheReset) {
    Session s(32);
    s.activate();
    for (int k = 0; k < 20; ++k) s.play();
    ASSERT_TRUE(s.fourTimesReady());
    s.play();  // takes the result: 144 samples of fade-out to go
    ASSERT_NE(s.rec()->models.stagedAmps, nullptr);
    for (float& v : s.block.in32[0]) v = 0.1f;
    s.block.process(s.p(), 32, nullptr, nullptr, 48000 * 60);  // the host's clock jumped: a gap
    EXPECT_EQ(s.rec()->models.stagedAmps, nullptr);
    EXPECT_EQ(s.rec()->models.osFactor, 4);
    EXPECT_FALSE(s.rec()->build.busy);
    EXPECT_EQ(s.rec()->audio.fadeDir, 0);
}

// While idle nothing plays, so a result that arrives then is swapped in
// without fades and the first note after waking is not cut.
TEST(Worker, AResultArrivingWhileIdleIsSwappedAtOnce) {
    Session s;
    s.activate();
    for (int k = 0; k < 10; ++k) s.play();
    std::fill(s.block.in32[0].begin(), s.block.in32[0].end(), 0.0f);
    for (int k = 0; k < int(2.5 * kRate / kBlock) && !s.rec()->shared.idle; ++k) s.block.process(s.p(), kBlock);
    ASSERT_TRUE(s.rec()->shared.idle);
    host::InputEvents ev;
    ev.paramValue(16, 1);
    s.block.process(s.p(), kBlock, &ev);  // automation while idle asks for a rebuild
    s.inst.pumpMainThread();
    ASSERT_TRUE(s.waitForWorker());
    s.block.process(s.p(), kBlock);
    EXPECT_EQ(s.rec()->models.osFactor, 4);
    EXPECT_EQ(s.rec()->models.stagedAmps, nullptr);
    EXPECT_EQ(s.rec()->audio.fadeDir, 0);
    EXPECT_TRUE(s.rec()->shared.idle);
    s.play();
    EXPECT_FALSE(s.rec()->shared.idle);
    EXPECT_EQ(s.rec()->audio.fadeDir, 0);
}

TEST(Worker, AStaleResultIsDiscardedAndNotRebuilt) {
    Session s;
    s.activate();
    s.play();
    s.inst.setByFlush(16, 1);                 // 2x -> 4x
    s.inst.pumpMainThread();                  // the build starts
    ASSERT_TRUE(s.rec()->build.busy);
    s.inst.setByFlush(16, 0);                 // and back, before it ends
    ASSERT_TRUE(s.waitForWorker());
    s.play();                                 // takes and rejects the 4x result
    EXPECT_EQ(s.rec()->models.stagedAmps, nullptr);
    EXPECT_FALSE(s.rec()->build.busy);
    EXPECT_TRUE(s.host.callbackRequested()) << "the main thread is asked to free it";
    s.inst.pumpMainThread();                  // frees it; 2x is what is wanted: no build
    EXPECT_FALSE(s.rec()->build.busy);
    EXPECT_EQ(s.rec()->models.osFactor, 2);
    EXPECT_EQ(s.rec()->models.retiredAmps.load(), nullptr);
    for (int k = 0; k < 20; ++k) s.play();
    EXPECT_EQ(s.rec()->models.ampL->os, 2);
}

TEST(Worker, AWaitingResultIsKeptUntilTakenAndFreedAtDestruction) {
    auto s = std::make_unique<Session>();
    s->activate();
    s->play();
    s->inst.setByFlush(16, 1);
    s->inst.pumpMainThread();
    ASSERT_TRUE(s->waitForWorker());
    EXPECT_TRUE(s->rec()->build.busy);
    EXPECT_NE(s->rec()->models.readyAmps.load(), nullptr);
    s.reset();  // destroy with a result waiting: freed (the leak checker watches)
}

// With no audio playing nothing waits for a fade: the main thread installs
// the finished models, so the factor the player chose is the one shown and
// the next block plays it. The host may say so (stop_processing), have
// never started, or just stop calling process (a stopped transport).
TEST(Worker, AFactorChosenWhileNoAudioPlaysIsInstalledByTheMainThread) {
    enum class Stop { kStopProcessing, kNeverStarted, kNoMoreCalls };
    for (const Stop stop : {Stop::kStopProcessing, Stop::kNeverStarted, Stop::kNoMoreCalls}) {
        Session s;
        ASSERT_TRUE(s.inst.activate(kRate, 1, s.block.frames()));
        if (stop != Stop::kNeverStarted) {
            ASSERT_TRUE(s.inst.startProcessing());
            for (int k = 0; k < 10; ++k) s.play();
        }
        if (stop == Stop::kStopProcessing) s.inst.stopProcessing();
        if (stop == Stop::kNoMoreCalls) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        s.inst.setByFlush(16, 1);  // a click in the editor, or a state saved at 4x
        s.inst.pumpMainThread();
        // A build takes seconds under the sanitizers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (s.rec()->models.osFactor != 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            s.inst.pumpMainThread();  // the worker asks for the main thread when it is done
        }
        const int at = static_cast<int>(stop);
        ASSERT_EQ(s.rec()->models.osFactor, 4) << at;
        EXPECT_EQ(s.rec()->models.ampL->os, 4) << at;
        EXPECT_EQ(s.rec()->models.protoAmp->os, 4) << at;
        EXPECT_FALSE(s.rec()->build.busy) << at;
        EXPECT_EQ(s.rec()->models.stagedAmps, nullptr) << at;
        s.inst.pumpMainThread();  // frees the old models
        EXPECT_EQ(s.rec()->models.retiredAmps.load(), nullptr) << at;
        // The audio comes back on the new models at full level.
        if (stop != Stop::kNoMoreCalls) {
            ASSERT_TRUE(s.inst.startProcessing());
        }
        std::vector<float> out;
        for (int k = 0; k < 40; ++k) {
            auto o = s.play();
            out.insert(out.end(), o.begin(), o.end());
        }
        EXPECT_EQ(s.rec()->audio.fadeDir, 0) << at;
        EXPECT_GT(rms(out, out.size() - 2048, 2048), 0.01) << at;
    }
}

// Audio starting and stopping on its own thread while the main thread
// switches the factor and installs whatever is finished whenever processing
// is stopped: the two never hold the models at once (ThreadSanitizer
// watches), and the factor asked last is the one that runs.
TEST(Worker, MainThreadInstallsNeverOverlapAStartingBlock) {
    Session s;
    ASSERT_TRUE(s.inst.activate(kRate, 1, kBlock));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        host::AudioBlock block(1, 1, kBlock);
        double phase = 0;
        while (!done) {
            s.p()->start_processing(s.p());
            for (int k = 0; k < 3; ++k) {
                for (float& v : block.in32[0]) v = float(0.3 * std::sin(phase += 2 * kPi * 110 / kRate));
                block.process(s.p(), kBlock);
            }
            s.p()->stop_processing(s.p());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int round = 0; round < 4; ++round) {
        const int want = round % 2 == 0 ? 4 : 2;
        s.inst.setByFlush(16, want == 4 ? 1 : 0);
        // A build takes seconds under the sanitizers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (s.rec()->models.osFactor != want && std::chrono::steady_clock::now() < deadline) {
            s.p()->on_main_thread(s.p());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(s.rec()->models.osFactor, want) << "round " << round;
    }
    done = true;
    audio.join();
    s.p()->on_main_thread(s.p());
    EXPECT_EQ(s.rec()->models.ampL->os, 2);
}

TEST(Worker, DestroyingDuringABuildCancelsIt) {
    auto s = std::make_unique<Session>();
    s->activate();
    s->play();
    s->inst.setByFlush(16, 1);
    s->inst.pumpMainThread();
    ASSERT_TRUE(s->rec()->build.busy);
    s.reset();  // joins the cancelled build; the leak checker sees what it built
}

TEST(Worker, DeactivatingDuringABuildCancelsIt) {
    Session s;
    s.activate();
    s.play();
    s.inst.setByFlush(16, 1);
    s.inst.pumpMainThread();
    ASSERT_TRUE(s.rec()->build.busy);
    s.inst.deactivate();
    EXPECT_FALSE(s.rec()->build.busy);
    EXPECT_FALSE(s.rec()->build.thread.joinable());
    EXPECT_EQ(s.rec()->models.readyAmps.load(), nullptr);
    EXPECT_EQ(s.rec()->models.ampL, nullptr);
}

TEST(Worker, NothingIsBuiltWhileInactive) {
    Session s;
    s.inst.setByFlush(16, 1);
    s.p()->on_main_thread(s.p());
    EXPECT_FALSE(s.rec()->build.busy);
    EXPECT_FALSE(s.rec()->build.thread.joinable());
    s.activate();  // the activation builds the wanted factor directly
    EXPECT_EQ(s.rec()->models.osFactor, 4);
    EXPECT_EQ(s.rec()->models.ampL->os, 4);
    s.inst.deactivate();
    ASSERT_TRUE(s.inst.activate(96000, 1, kBlock));  // a second rate replaces all three models
    EXPECT_EQ(s.rec()->models.protoAmp->fs, 96000);
    EXPECT_EQ(s.rec()->models.ampR->fs, 96000);
    EXPECT_FALSE(s.rec()->build.busy);
}
