// Our host library's audio side with the real plug-in: what a program that
// plays the instance (the standalone, the LV2 and VST3 modules) relies on.
#include <gtest/gtest.h>

#include <cmath>

#include "host.h"
#include "plugin_fixture.h"

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kMaxFrames = 64;
constexpr uint32_t kFrames = 1000;  // longer than the activation's maximum, and no multiple of it

std::vector<float> tone(uint32_t frames) {
    std::vector<float> t(frames);
    for (uint32_t k = 0; k < frames; ++k) t[k] = float(0.3 * std::sin(2 * 3.141592653589793 * 110 * k / kRate));
    return t;
}

}  // namespace

// Blocks longer than the activation's maximum are split on the host's sample
// clock: the output is what blocks of the maximum give, and a parameter
// change set from another thread arrives with the next call.
TEST(HostProcessor, SplitsLongBlocksAndPassesPendingChanges) {
    const std::vector<float> in = tone(kFrames);
    std::vector<float> split(kFrames), direct(kFrames);
    {
        testutil::Loaded l;
        host::Processor proc(l.inst, 1);
        ASSERT_TRUE(l.inst.configurePorts(1));
        proc.setParam(0, 8);  // Volume, waiting before activation
        ASSERT_TRUE(proc.activate(kRate, kMaxFrames));
        EXPECT_EQ(l.inst.value(0), 8);
        const float* ins[] = {in.data()};
        float* outs[] = {split.data()};
        ASSERT_TRUE(proc.process(ins, outs, kFrames));
        proc.setParam(0, 3);
        EXPECT_EQ(l.inst.value(0), 8) << "not before the next call";
        float next = 0;
        float* nextOut[] = {&next};
        ASSERT_TRUE(proc.process(ins, nextOut, 1));
        EXPECT_EQ(l.inst.value(0), 3);
    }
    testutil::Loaded l;
    ASSERT_TRUE(l.inst.configurePorts(1));
    l.inst.setByFlush(0, 8);
    ASSERT_TRUE(l.inst.activate(kRate, 1, kMaxFrames));
    ASSERT_TRUE(l.inst.startProcessing());
    host::AudioBlock block(1, 1, kMaxFrames);
    for (uint32_t at = 0; at < kFrames; at += kMaxFrames) {
        const uint32_t n = std::min(kMaxFrames, kFrames - at);
        std::copy(in.begin() + at, in.begin() + at + n, block.in32[0].begin());
        block.process(l.p(), n);
        std::copy(block.out32[0].begin(), block.out32[0].begin() + n, direct.begin() + at);
    }
    EXPECT_EQ(split, direct);
}

// Silence, not a call into the plug-in, while inactive or once the main
// thread has asked processing to stop; changes made meanwhile reach the
// instance through a flush.
TEST(HostProcessor, SilentWhileInactiveOrStoppedAndFlushesWhatWaits) {
    testutil::Loaded l;
    host::Processor proc(l.inst, 2);
    std::vector<float> in(kMaxFrames, 0.5f), left(kMaxFrames, 1.0f), right(kMaxFrames, 1.0f);
    const float* ins[] = {in.data(), in.data()};
    float* outs[] = {left.data(), right.data()};
    EXPECT_FALSE(proc.process(ins, outs, kMaxFrames));
    EXPECT_EQ(left, std::vector<float>(kMaxFrames, 0.0f));
    proc.setParam(17, -6);
    proc.flushPending();
    EXPECT_EQ(l.inst.value(17), -6);

    ASSERT_TRUE(proc.activate(kRate, kMaxFrames));
    ASSERT_TRUE(proc.process(ins, outs, kMaxFrames));
    EXPECT_TRUE(l.inst.processing());
    proc.requestStop();
    EXPECT_FALSE(proc.stopAnswered());
    std::fill(left.begin(), left.end(), 1.0f);
    EXPECT_FALSE(proc.process(ins, outs, kMaxFrames));
    EXPECT_TRUE(proc.stopAnswered());
    EXPECT_FALSE(l.inst.processing());
    EXPECT_EQ(left, std::vector<float>(kMaxFrames, 0.0f));
}
