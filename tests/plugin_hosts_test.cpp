// The plug-in in hosts that behave differently, and the checks a CLAP
// conformance tool makes: a host that never answers request_callback, one
// that stalls while rendering offline, rescans after a state load, value
// texts that read back, and states that reproduce.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "amp.h"
#include "plugin.h"
#include "awkward_streams.h"
#include "plugin_fixture.h"

namespace {

const double kPi = 3.141592653589793;
constexpr double kRate = 48000;
constexpr uint32_t kBlock = 512;

struct Player {
    host::AudioBlock block{1, 1, kBlock};
    double phase = 0;
    int64_t steady = 0;
    // One block of a bass tone; returns its output.
    const std::vector<float>& play(const clap_plugin_t* p, int64_t steadyTime = -1, const host::InputEvents* ev = nullptr,
                                   float amp = 0.3f) {
        for (float& v : block.in32[0]) v = float(amp * std::sin(phase += 2 * kPi * 82.4 / kRate));
        block.process(p, kBlock, ev, nullptr, steadyTime);
        return block.out32[0];
    }
};

Plugin* record(const testutil::Loaded& l) { return static_cast<Plugin*>(l.p()->plugin_data); }

}  // namespace

// A host whose request_callback does nothing, that activates before it
// loads the state, but honours timers: 4x still arrives, whether asked for
// by the state, by a flush on the main thread or by automation, and the
// sound is the one a host that answers gets.
TEST(Hosts, FourTimesArrivesWithoutTheMainThreadCallback) {
    enum Way { kState, kFlush, kAutomation };
    std::vector<float> answered;
    for (bool answers : {true, false}) {
        for (Way way : {kState, kFlush, kAutomation}) {
            testutil::Loaded l;
            ASSERT_TRUE(l.inst.activate(kRate, 1, kBlock));
            EXPECT_EQ(l.host.timers.size(), 1u);  // the instance's own timer
            if (way == kState) {
                ASSERT_TRUE(l.inst.loadState("16=1\n19=0\n"));
            } else if (way == kFlush) {
                l.inst.setByFlush(16, 1);
            }
            ASSERT_TRUE(l.inst.startProcessing());
            host::InputEvents ev;
            ev.paramValue(16, 1);
            Player pl;
            int blocks = 0;
            for (; blocks < 300 && record(l)->models.osFactor != 4; ++blocks) {
                pl.play(l.p(), -1, way == kAutomation && blocks == 0 ? &ev : nullptr);
                if (answers) l.inst.pumpMainThread();
                l.inst.tickTimers();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_EQ(record(l)->models.osFactor, 4) << answers << " " << way;
            // Settled at 4x, a host that answers and one that does not hear the same.
            pl.phase = 0;
            for (int k = 0; k < 60; ++k) pl.play(l.p());
            const std::vector<float> out = pl.play(l.p());
            if (answered.empty()) answered = out;
            for (uint32_t k = 0; k < kBlock; ++k) ASSERT_NEAR(out[k], answered[k], 1e-4) << answers << " " << way;
            l.inst.deactivate();
            EXPECT_TRUE(l.host.timers.empty());
        }
    }
}

// A gap is a jump of the host's sample clock, not a pause of the wall clock
// (a stalled offline export); without the clock, offline rendering never
// counts a pause.
TEST(Hosts, AStallIsNoGapWhenTheSampleClockContinues) {
    struct Case { bool clock; bool jump; bool offline; bool pause; bool reset; };
    const Case cases[] = {
        {true, false, false, true, false}, {true, true, false, false, true}, {false, false, true, true, false},
        {false, false, false, true, true}, {false, false, false, false, false},
    };
    for (const Case& c : cases) {
        testutil::Loaded l;
        ASSERT_TRUE(l.inst.activate(kRate, 1, kBlock));
        ASSERT_EQ(l.inst.setRenderMode(c.offline), true);
        ASSERT_TRUE(l.inst.startProcessing());
        Player pl;
        int64_t clock = 1000;
        auto next = [&] {
            const int64_t t = c.clock ? clock : -1;
            clock += kBlock;
            return t;
        };
        for (int k = 0; k < 4; ++k) pl.play(l.p(), next(), nullptr, 0.9f);
        if (c.pause) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (c.jump) clock += 48000;
        pl.play(l.p(), next(), nullptr, 0.0f);
        // The loud tone's peak survives in the live model unless it was reset.
        EXPECT_EQ(record(l)->models.ampL->peakIn < 0.05, c.reset)
            << "clock " << c.clock << " jump " << c.jump << " offline " << c.offline << " pause " << c.pause;
    }
}

// The conformance tool's value conversions: for random values of every
// parameter, value -> text -> value -> text gives the same text.
TEST(Hosts, ValueTextsRoundTrip) {
    testutil::Loaded l;
    std::mt19937 rng(13);
    const clap_plugin_params_t* par = l.inst.params();
    for (uint32_t id = 0; id < par->count(l.p()); ++id) {
        clap_param_info_t info{};
        ASSERT_TRUE(par->get_info(l.p(), id, &info));
        std::uniform_real_distribution<double> value(info.min_value, info.max_value);
        for (int k = 0; k < 200; ++k) {
            const double v = (info.flags & CLAP_PARAM_IS_STEPPED) ? std::round(value(rng)) : value(rng);
            const std::string text = l.inst.text(id, v);
            double back = 0;
            ASSERT_TRUE(l.inst.fromText(id, text, &back)) << text;
            ASSERT_EQ(l.inst.text(id, back), text) << info.name << " at " << v;
            if (info.flags & CLAP_PARAM_IS_STEPPED) {
                ASSERT_EQ(back, v) << info.name;
            }
        }
    }
    // The figures in brackets follow the shown value.
    EXPECT_EQ(l.inst.text(6, 1.0101), l.inst.text(6, 1.0));
    EXPECT_EQ(l.inst.text(15, 152.48), l.inst.text(15, 152));
}

// The conformance tool's state reproducibility: random values saved by one
// instance load into another bit for bit, through whole and chunked
// streams; the host is told to read the values again only when a load
// changed them.
TEST(Hosts, StatesReproduceAndLoadingAnnouncesNewValues) {
    std::mt19937 rng(7);
    for (size_t chunk : {size_t(SIZE_MAX), size_t(1), size_t(7)}) {
        testutil::Loaded a;
        host::InputEvents in;
        const clap_plugin_params_t* par = a.inst.params();
        for (uint32_t id = 0; id < par->count(a.p()); ++id) {
            clap_param_info_t info{};
            par->get_info(a.p(), id, &info);
            double v = std::uniform_real_distribution<double>(info.min_value, info.max_value)(rng);
            if (info.flags & CLAP_PARAM_IS_STEPPED) v = std::round(v);
            in.paramValue(id, v);
        }
        par->flush(a.p(), in.clap(), nullptr);
        testutil::OutputStream saved(chunk);
        ASSERT_TRUE(a.inst.state()->save(a.p(), saved.clap()));

        testutil::Loaded b;
        testutil::InputStream stream(saved.data, chunk);
        ASSERT_TRUE(b.inst.state()->load(b.p(), stream.clap()));
        EXPECT_EQ(b.host.rescans, 1) << chunk;
        EXPECT_EQ(b.host.rescanFlags, uint32_t(CLAP_PARAM_RESCAN_VALUES));
        for (uint32_t id = 0; id < 20; ++id) EXPECT_EQ(b.inst.value(id), a.inst.value(id)) << id;
        std::string again;
        ASSERT_TRUE(b.inst.saveState(&again));
        EXPECT_EQ(again, saved.data);
        ASSERT_TRUE(b.inst.loadState(again));  // nothing changes: nothing to announce
        EXPECT_EQ(b.host.rescans, 1);
    }
}

// A fresh stereo instance with different channels from the first sample:
// both models start from the same settled state, so the first note sounds
// as later ones do. (With the automatic reference still learning from
// zero, a channel that peaks before the other is louder on the first note;
// a restored state carries the learned peak.)
TEST(Hosts, TheFirstNoteOfAFreshStereoInstanceSoundsAsLaterOnes) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "one thread only: nothing for the thread checker, minutes of its time";
#endif
    const uint32_t note = 24000, rest = 24000;
    auto input = [&](uint32_t k, int channel) {
        const uint32_t t = k % (note + rest);
        if (t >= note) return 0.0f;
        const double attack = channel == 0 ? std::min(1.0, t / 1440.0) : 1.0;  // left swells, right plucks
        const double f = channel == 0 ? 55.0 : 73.4, a = channel == 0 ? 0.5 : 0.3;
        return float(a * attack * std::exp(-double(t) / 12000) * std::sin(2 * kPi * f * t / kRate));
    };
    for (const char* state : {"19=1\n", "19=0\n999=0.5\n"}) {
        testutil::Loaded l;
        ASSERT_TRUE(l.inst.loadState(state));
        ASSERT_TRUE(l.inst.activate(kRate, 1, kBlock));
        ASSERT_TRUE(l.inst.startProcessing());
        host::AudioBlock b(2, 2, kBlock);
        float peak[3][2] = {};
        for (uint32_t at = 0; at < 3 * (note + rest); at += kBlock) {
            for (uint32_t k = 0; k < kBlock; ++k)
                for (int c = 0; c < 2; ++c) b.in32[c][k] = input(at + k, c);
            b.process(l.p(), kBlock);
            for (int c = 0; c < 2; ++c)
                for (float v : b.out32[c]) peak[at / (note + rest)][c] = std::max(peak[at / (note + rest)][c], std::fabs(v));
        }
        for (int c = 0; c < 2; ++c) EXPECT_NEAR(peak[0][c], peak[2][c], 0.01 * peak[2][c]) << state << " channel " << c;
    }
}
