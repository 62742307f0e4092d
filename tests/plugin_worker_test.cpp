// The model worker's life: rebuilds for a new oversampling factor while
// audio plays, stale results, cancellation, and nothing built while inactive.
// Runs under ThreadSanitizer and AddressSanitizer too (leaks included).
#include <gtest/gtest.h>

#include <chrono>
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
    host::AudioBlock block{1, 1, kBlock};
    double phase = 0;
    Plugin* rec() const { return static_cast<Plugin*>(p()->plugin_data); }
    void activate() {
        ASSERT_TRUE(inst.activate(kRate, 1, kBlock));
        ASSERT_TRUE(inst.startProcessing());
    }
    // One block of a steady tone; returns its output.
    std::vector<float> play() {
        for (float& v : block.in32[0]) v = float(0.3 * std::sin(phase += 2 * kPi * 110 / kRate));
        block.process(p(), kBlock);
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
        for (int k = 0; k < 2000 && rec()->readyAmps.load() == nullptr && rec()->workerBusy; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rec()->readyAmps.load() != nullptr;
    }
};

double rms(const std::vector<float>& v, size_t from, size_t n) {
    double s = 0;
    for (size_t k = from; k < from + n && k < v.size(); ++k) s += double(v[k]) * v[k];
    return std::sqrt(s / static_cast<double>(n));
}

}  // namespace

TEST(Worker, SwitchingToFourTimesWhilePlayingSwapsUnderFades) {
    Session s;
    s.activate();
    for (int k = 0; k < 100; ++k) s.play();
    const double steady = rms(s.play(), 0, kBlock);
    s.inst.setByFlush(16, 1);
    std::vector<float> out;
    ASSERT_TRUE(s.playUntil([&] { return s.rec()->osFactor == 4; }, &out));
    EXPECT_EQ(s.rec()->ampL->os, 4);
    EXPECT_EQ(s.rec()->protoAmp->os, 4);
    EXPECT_FALSE(s.rec()->workerBusy);
    // The old model played until the new one was ready: no silence before the swap fade.
    ASSERT_GT(out.size(), 4 * kBlock);
    EXPECT_GT(rms(out, 0, kBlock), 0.5 * steady);
    // The new model enters at the current setting: the block after the
    // 3 ms fade-in is already at the steady level (no swell from a
    // default-setting prototype).
    std::vector<float> after;
    for (int k = 0; k < 3; ++k) {
        auto o = s.play();
        after.insert(after.end(), o.begin(), o.end());
    }
    EXPECT_NEAR(rms(after, 144, 2 * kBlock), steady, 0.2 * steady);
    s.inst.pumpMainThread();  // frees the retired pair
    EXPECT_EQ(s.rec()->retiredAmps.load(), nullptr);
}

TEST(Worker, AStaleResultIsDiscardedAndNotRebuilt) {
    Session s;
    s.activate();
    s.play();
    s.inst.setByFlush(16, 1);                 // 2x -> 4x
    s.inst.pumpMainThread();                  // the build starts
    ASSERT_TRUE(s.rec()->workerBusy);
    s.inst.setByFlush(16, 0);                 // and back, before it ends
    ASSERT_TRUE(s.waitForWorker());
    const int requests = s.host.callbackRequests;
    s.play();                                 // takes and rejects the 4x result
    EXPECT_EQ(s.rec()->stagedAmps, nullptr);
    EXPECT_FALSE(s.rec()->workerBusy);
    EXPECT_GT(s.host.callbackRequests, requests);
    s.inst.pumpMainThread();                  // frees it; 2x is what is wanted: no build
    EXPECT_FALSE(s.rec()->workerBusy);
    EXPECT_EQ(s.rec()->osFactor, 2);
    EXPECT_EQ(s.rec()->retiredAmps.load(), nullptr);
    for (int k = 0; k < 20; ++k) s.play();
    EXPECT_EQ(s.rec()->ampL->os, 2);
}

TEST(Worker, AWaitingResultIsKeptUntilTakenAndFreedAtDestruction) {
    auto s = std::make_unique<Session>();
    s->activate();
    s->play();
    s->inst.setByFlush(16, 1);
    s->inst.pumpMainThread();
    ASSERT_TRUE(s->waitForWorker());
    s->inst.pumpMainThread();  // no audio thread: no second build
    EXPECT_TRUE(s->rec()->workerBusy);
    EXPECT_NE(s->rec()->readyAmps.load(), nullptr);
    s.reset();  // destroy with a result waiting: freed (the leak checker watches)
}

TEST(Worker, DestroyingDuringABuildCancelsIt) {
    auto s = std::make_unique<Session>();
    s->activate();
    s->play();
    s->inst.setByFlush(16, 1);
    s->inst.pumpMainThread();
    ASSERT_TRUE(s->rec()->workerBusy);
    s.reset();  // joins the cancelled build; the leak checker sees what it built
}

TEST(Worker, DeactivatingDuringABuildCancelsIt) {
    Session s;
    s.activate();
    s.play();
    s.inst.setByFlush(16, 1);
    s.inst.pumpMainThread();
    ASSERT_TRUE(s.rec()->workerBusy);
    s.inst.deactivate();
    EXPECT_FALSE(s.rec()->workerBusy);
    EXPECT_FALSE(s.rec()->worker.joinable());
    EXPECT_EQ(s.rec()->readyAmps.load(), nullptr);
    EXPECT_EQ(s.rec()->ampL, nullptr);
}

TEST(Worker, NothingIsBuiltWhileInactive) {
    Session s;
    s.inst.setByFlush(16, 1);
    s.p()->on_main_thread(s.p());
    EXPECT_FALSE(s.rec()->workerBusy);
    EXPECT_FALSE(s.rec()->worker.joinable());
    s.activate();  // the activation builds the wanted factor directly
    EXPECT_EQ(s.rec()->osFactor, 4);
    EXPECT_EQ(s.rec()->ampL->os, 4);
    s.inst.deactivate();
    ASSERT_TRUE(s.inst.activate(96000, 1, kBlock));  // a second rate replaces all three models
    EXPECT_EQ(s.rec()->protoAmp->fs, 96000);
    EXPECT_EQ(s.rec()->ampR->fs, 96000);
    EXPECT_FALSE(s.rec()->workerBusy);
}
