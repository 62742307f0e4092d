// The audio path as a host sees it: fades, the silent run of a switch
// change, idle, gap reset, input reference, channel plan, block sizes,
// 64-bit buffers and bad samples. Internal state is read through the
// instance record behind plugin_data, which the test shares by header.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "amp.h"
#include "plugin.h"
#include "plugin_fixture.h"

namespace {

const double kPi = 3.141592653589793;
constexpr double kRate = 48000;
constexpr uint32_t kBlock = 512;

struct Session : testutil::Loaded {
    explicit Session(uint32_t maxFrames = kBlock, double rate = kRate) {
        EXPECT_TRUE(inst.activate(rate, 1, maxFrames));
        EXPECT_TRUE(inst.startProcessing());
    }
    Plugin* rec() const { return static_cast<Plugin*>(p()->plugin_data); }
};

// A bass tone, phase-continuous across blocks.
struct Tone {
    double f = 98, amp = 0.3, phase = 0;
    void fill(std::vector<float>& ch, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k, phase += 2 * kPi * f / kRate) ch[k] = float(amp * std::sin(phase));
    }
};

std::vector<float> run(Session& s, host::AudioBlock& b, Tone& t, int blocks, const host::InputEvents* ev = nullptr,
                       bool stereoDifferent = false) {
    std::vector<float> out;
    for (int k = 0; k < blocks; ++k) {
        t.fill(b.in32[0], b.frames());
        for (size_t c = 1; c < b.in32.size(); ++c) {
            b.in32[c] = b.in32[0];
            if (stereoDifferent)
                for (float& v : b.in32[c]) v *= 0.5f;
        }
        b.process(s.p(), b.frames(), k == 0 ? ev : nullptr);
        out.insert(out.end(), b.out32[0].begin(), b.out32[0].end());
    }
    return out;
}

// Longest run of exact zeros and where it starts.
std::pair<size_t, size_t> longestZeroRun(const std::vector<float>& v, size_t from) {
    size_t best = 0, at = 0, run = 0;
    for (size_t k = from; k < v.size(); ++k) {
        run = v[k] == 0.0f ? run + 1 : 0;
        if (run > best) { best = run; at = k + 1 - run; }
    }
    return {best, at};
}

double rms(const std::vector<float>& v, size_t from, size_t n) {
    double s = 0;
    for (size_t k = from; k < from + n; ++k) s += double(v[k]) * v[k];
    return std::sqrt(s / static_cast<double>(n));
}

}  // namespace

TEST(Processing, SwitchChangeFadesOutHoldsThirtyOneSilentSamplesAndFadesIn) {
    Session s;
    host::AudioBlock b(1, 1, kBlock);
    Tone t;
    run(s, b, t, 40);  // settle and pass the first-block reset
    host::InputEvents off;
    off.paramValue(8, 0);  // "EQ 1: On (foot switch)"
    const std::vector<float> out = run(s, b, t, 4, &off);
    // Fade-out over 144 samples (3 ms), then the switch sample, 30 more
    // silent ones, and the raised cosine's own zero at the start of the fade-in.
    for (size_t k = 144; k < 176; ++k) ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_NE(out[143], 0.0f);
    EXPECT_NE(out[176], 0.0f);
    EXPECT_EQ(longestZeroRun(out, 0).first, 32u);
    EXPECT_LT(std::fabs(out[140]), std::fabs(out[40]) * 0.05 + 1e-6);  // well into the fade-out
    EXPECT_EQ(s.rec()->audio.fadeDir, 0);                                      // 192-sample fade-in done
    EXPECT_FALSE(s.rec()->models.ampL->core.setting.eq1On);
}

TEST(Processing, ContinuousControlsGlideWithoutAFade) {
    Session s;
    host::AudioBlock b(1, 1, kBlock);
    Tone t;
    run(s, b, t, 40);
    host::InputEvents treble;
    treble.paramValue(1, 4);
    const std::vector<float> out = run(s, b, t, 20, &treble);
    EXPECT_LT(longestZeroRun(out, 0).first, 3u);
    for (size_t w = 1; w < out.size() / 256; ++w)
        EXPECT_GT(rms(out, w * 256, 256), 0.5 * rms(out, (w - 1) * 256, 256)) << w;
}

// A host nudging a switch within what it selects (a ramp, a fine move)
// must not cut the sound; crossing the threshold does.
TEST(Processing, SwitchesFadeOnlyWhenTheSelectionChanges) {
    struct Case { clap_id id; double from, to; bool fades; };
    const Case cases[] = {{8, 1, 0.9, false}, {18, 0, 0.4, false}, {14, 1, 0.6, false},
                          {13, 0, 0.3, false}, {18, 2, 1.6, false}, {8, 1, 0.4, true}, {18, 0, 0.6, true}};
    for (const Case& c : cases) {
        Session s;
        host::AudioBlock b(1, 1, kBlock);
        Tone t;
        host::InputEvents start;
        start.paramValue(c.id, c.from);
        run(s, b, t, 40, &start);
        host::InputEvents nudge;
        nudge.paramValue(c.id, c.to);
        const std::vector<float> out = run(s, b, t, 3, &nudge);
        EXPECT_EQ(longestZeroRun(out, 0).first >= 31, c.fades) << c.id << ": " << c.from << " -> " << c.to;
    }
}

TEST(Processing, SwitchChangeAtAResetIsImmediate) {
    Session s;
    host::AudioBlock b(1, 1, kBlock);
    Tone t;
    run(s, b, t, 10);
    s.p()->reset(s.p());
    host::InputEvents ev;
    ev.paramValue(14, 0);  // power amp linear, in the same block as the reset
    const std::vector<float> out = run(s, b, t, 3, &ev);
    EXPECT_LT(longestZeroRun(out, 0).first, 3u);
    EXPECT_FALSE(s.rec()->models.ampL->powerClip);
    EXPECT_FALSE(s.rec()->audio.topologyFade);
}

TEST(Processing, IdleAfterTwoSecondsOfSilenceAndWakesAtOnce) {
    Session s;
    host::AudioBlock b(2, 2, kBlock);
    Tone t;
    run(s, b, t, 10);
    t.amp = 0;
    run(s, b, t, int(2.3 * kRate / kBlock));  // the circuit's tail decays, then 2 s of silence
    ASSERT_TRUE(s.rec()->shared.idle);
    EXPECT_EQ(s.rec()->shared.cpuLoad, 0.0);
    for (const auto& m : s.rec()->shared.meters) EXPECT_EQ(m.load(), 0.0);
    for (auto& c : b.out32) std::fill(c.begin(), c.end(), 1.0f);
    run(s, b, t, 1);
    for (auto& c : b.out32)
        for (float v : c) ASSERT_EQ(v, 0.0f);
    // One audible sample wakes the block it is in.
    std::fill(b.in32[0].begin(), b.in32[0].end(), 0.0f);
    b.in32[0][300] = 0.5f;
    b.in32[1] = b.in32[0];
    b.process(s.p(), kBlock);
    EXPECT_FALSE(s.rec()->shared.idle);
    float peak = 0;
    for (float v : b.out32[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
}

TEST(Processing, APauseBetweenCallsResetsTheModels) {
    for (bool pause : {false, true}) {
        Session s;
        host::AudioBlock b(1, 1, kBlock);
        b.sampleClock = false;  // a host without a sample clock: the wall clock tells
        Tone t;
        t.amp = 0.9;
        run(s, b, t, 4);
        t.amp = 0;
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run(s, b, t, 1);
        // The loud tone's peak survives in the live model unless it was reset.
        EXPECT_EQ(s.rec()->models.ampL->peakIn < 0.05, pause) << pause;
    }
}

TEST(Processing, AutomaticInputReferenceScalesToThePeakPlayed) {
    struct Case { float autoIn; float fixedIn; };
    // 0.5 reads as 1.0; 0.001 is raised 100-fold at most; above 1000 by 0.001.
    for (Case c : {Case{0.5f, 1.0f}, Case{0.001f, 0.1f}, Case{2000.0f, 2.0f}}) {
        Session autoRef, fixedRef;
        fixedRef.inst.setByFlush(19, 1);
        host::AudioBlock a(1, 1, kBlock), f(1, 1, kBlock);
        for (int k = 0; k < 4; ++k) {
            std::fill(a.in32[0].begin(), a.in32[0].end(), c.autoIn);
            std::fill(f.in32[0].begin(), f.in32[0].end(), c.fixedIn);
            a.process(autoRef.p(), kBlock);
            f.process(fixedRef.p(), kBlock);
            ASSERT_EQ(a.out32[0], f.out32[0]) << c.autoIn;
        }
        EXPECT_EQ(autoRef.rec()->shared.inputPeak.load(), std::min(1000.0, double(c.autoIn)));
        EXPECT_EQ(fixedRef.rec()->shared.inputPeak.load(), 0.0);  // the fixed reference tracks nothing
    }
}

// A state loaded while the audio thread runs keeps the peak it carries: the
// audio thread's running peak must not overwrite it.
TEST(Processing, AStateLoadedWhileProcessingKeepsItsInputPeak) {
    Session s;
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        host::AudioBlock b(1, 1, kBlock);
        Tone t;
        t.amp = 0.01;  // quieter than every loaded peak
        while (!stop) {
            t.fill(b.in32[0], kBlock);
            b.process(s.p(), kBlock);
            ++blocks;
        }
    });
    int lost = 0;
#if defined(__SANITIZE_THREAD__)
    const int loads = 40;  // the thread checker looks at the accesses, not at the odds
#else
    const int loads = 600;  // the race hit about one load in 150
#endif
    for (int k = 0; k < loads; ++k) {
        const char* peak = k % 2 ? "0.5" : "0.25";
        ASSERT_TRUE(s.inst.loadState(std::string("19=0\n999=") + peak + "\n"));
        for (const long seen = blocks; blocks < seen + 2;) std::this_thread::yield();
        std::string saved;
        ASSERT_TRUE(s.inst.saveState(&saved));
        lost += saved.find(std::string("999=") + peak + "\n") == std::string::npos;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(lost, 0);
}

TEST(Processing, StereoChannelPlan) {
    Session s;
    host::AudioBlock b(2, 2, kBlock);
    Tone t;
    run(s, b, t, 6);
    EXPECT_TRUE(s.rec()->audio.rightIdle);  // identical channels: one model
    EXPECT_EQ(b.out32[0], b.out32[1]);

    // Different channels: the right model starts from the left one's state,
    // so a right channel that differs only from sample 200 on matches the
    // left exactly before it.
    t.fill(b.in32[0], kBlock);
    b.in32[1] = b.in32[0];
    for (uint32_t k = 200; k < kBlock; ++k) b.in32[1][k] *= 0.25f;
    b.process(s.p(), kBlock);
    EXPECT_FALSE(s.rec()->audio.rightIdle);
    for (uint32_t k = 0; k < 200; ++k) ASSERT_EQ(b.out32[0][k], b.out32[1][k]) << k;

    // Identical again: the right model runs on until one block agrees.
    run(s, b, t, 1);
    EXPECT_FALSE(s.rec()->audio.rightIdle);
    run(s, b, t, 400);
    EXPECT_TRUE(s.rec()->audio.rightIdle);
    EXPECT_EQ(b.out32[0], b.out32[1]);
}

// A mono line on a stereo port with a silent right input (as some hosts
// feed a mono track) runs one model: the right one rests once its output
// has died away, and wakes where silence leads the circuit, so its first
// note sounds as on a fresh mono channel.
TEST(Processing, ASilentRightInputRestsItsModel) {
    host::InputEvents fixedReference;  // unscaled input: the channels do not share a reference
    fixedReference.paramValue(19, 1);
    Session stereo, mono;
    host::AudioBlock sb(2, 2, kBlock), mb(1, 1, kBlock);
    Tone left, right;
    right.f = 123;
    auto playStereo = [&](bool rightSounds) {
        left.fill(sb.in32[0], kBlock);
        right.amp = rightSounds ? 0.3 : 0;
        right.fill(sb.in32[1], kBlock);
        sb.process(stereo.p(), kBlock, &fixedReference);
    };
    for (int k = 0; k < 40; ++k) playStereo(false);
    EXPECT_TRUE(stereo.rec()->audio.rightResting);
    EXPECT_FALSE(stereo.rec()->audio.inputsIdentical);
    for (float v : sb.out32[1]) ASSERT_EQ(v, 0.0f);
    float leftPeak = 0;
    for (float v : sb.out32[0]) leftPeak = std::max(leftPeak, std::fabs(v));
    EXPECT_GT(leftPeak, 0.01f);

    // The same right line on a mono instance that has been silent as long.
    Tone alone;
    alone.f = 123;
    alone.amp = 0;
    for (int k = 0; k < 40; ++k) {
        alone.fill(mb.in32[0], kBlock);
        mb.process(mono.p(), kBlock, &fixedReference);
    }
    right.phase = alone.phase = 0;
    alone.amp = 0.3;
    for (int k = 0; k < 3; ++k) {
        playStereo(true);
        alone.fill(mb.in32[0], kBlock);
        mb.process(mono.p(), kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) ASSERT_NEAR(sb.out32[1][i], mb.out32[0][i], 1e-4) << k << " " << i;
    }
    EXPECT_FALSE(stereo.rec()->audio.rightResting);
}

TEST(Processing, MonoInputFeedsEveryOutputChannel) {
    Session s;
    host::AudioBlock b(1, 3, kBlock);
    Tone t;
    run(s, b, t, 3);
    EXPECT_EQ(b.out32[0], b.out32[1]);
    EXPECT_EQ(b.out32[0], b.out32[2]);
    EXPECT_GT(rms(b.out32[0], 0, kBlock), 1e-4);
}

TEST(Processing, LargeBlocksAndDoubleBuffersGiveTheSameAudio) {
    Session small, large(1024), dbl;
    host::AudioBlock b1(1, 1, 1024), b4(1, 1, 4096);
    host::AudioBlock bd(1, 1, 1024, true);
    Tone t1, t4, td;
    std::vector<float> out1, out4, outd;
    for (int k = 0; k < 8; ++k) {
        t1.fill(b1.in32[0], 1024);
        b1.process(small.p(), 1024);
        out1.insert(out1.end(), b1.out32[0].begin(), b1.out32[0].end());
        std::vector<float> tmp(1024);
        td.fill(tmp, 1024);
        std::copy(tmp.begin(), tmp.end(), bd.in64[0].begin());
        bd.process(dbl.p(), 1024);
        for (double v : bd.out64[0]) outd.push_back(float(v));
    }
    for (int k = 0; k < 2; ++k) {  // the host exceeds the 1024 it promised
        t4.fill(b4.in32[0], 4096);
        b4.process(large.p(), 4096);
        out4.insert(out4.end(), b4.out32[0].begin(), b4.out32[0].end());
    }
    ASSERT_EQ(out1.size(), out4.size());
    for (size_t k = 0; k < out1.size(); ++k) ASSERT_NEAR(out1[k], out4[k], 1e-6) << k;
    EXPECT_EQ(out1, outd);
}

TEST(Processing, NonFiniteAndHugeInputGiveFiniteOutput) {
    Session s;
    host::AudioBlock b(2, 2, kBlock);
    const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e38f};
    for (int k = 0; k < 20; ++k) {
        for (uint32_t i = 0; i < kBlock; ++i) {
            b.in32[0][i] = bad[(i + k) % 6];
            b.in32[1][i] = float(std::sin(i * 0.01));
        }
        b.process(s.p(), kBlock);
        for (auto& c : b.out32)
            for (float v : c) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_TRUE(std::isfinite(s.rec()->shared.inputPeak.load()));
}

TEST(Processing, MissingBuffersAndPortsAreHandled) {
    Session s;
    clap_process_t proc{};
    proc.frames_count = 64;
    EXPECT_EQ(s.p()->process(s.p(), &proc), CLAP_PROCESS_CONTINUE);  // no ports at all
    float out0[64], out1[64];
    float* outs[2] = {out0, out1};
    std::fill(out0, out0 + 64, 1.0f);
    clap_audio_buffer_t inBuf{}, outBuf{};
    inBuf.channel_count = 2;  // neither 32- nor 64-bit pointers: read as silence
    outBuf.channel_count = 2;
    outBuf.data32 = outs;
    proc.audio_inputs = &inBuf;
    proc.audio_outputs = &outBuf;
    proc.audio_inputs_count = proc.audio_outputs_count = 1;
    EXPECT_EQ(s.p()->process(s.p(), &proc), CLAP_PROCESS_CONTINUE);
    for (float v : out0) ASSERT_TRUE(std::isfinite(v));
}

TEST(Processing, MetersAndLoadArePublished) {
    Session s;
    host::AudioBlock b(1, 1, kBlock);
    Tone t;
    t.amp = 0.8;
    s.inst.setByFlush(0, 9);
    run(s, b, t, 30);
    const Plugin* r = s.rec();
    EXPECT_GT(r->shared.meters[0].load(), 0.05);  // 100 mV through gain 11 against the 13.5 V limit
    EXPECT_GT(r->shared.meters[4].load(), 1.0);  // watts
    EXPECT_LT(r->shared.meters[4].load(), 130.0);
    EXPECT_GT(r->shared.cpuLoad.load(), 0.0);
}

// Any automation a host can send, every block, in any order: the output
// stays finite and the instance keeps playing.
TEST(Processing, AutomationStormKeepsTheOutputFinite) {
    Session s;
    host::AudioBlock b(2, 2, kBlock);
    Tone t;
    t.amp = 0.7;
    std::mt19937 rng(7);
    const double odd[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 0.5, 1, 0, 3};
    for (int k = 0; k < 300; ++k) {
        host::InputEvents ev;
        for (int e = static_cast<int>(rng() % 6); e > 0; --e) {
            const clap_id id = static_cast<clap_id>(rng() % 22);  // ids 20 and 21 do not exist
            const double v = rng() % 3 ? static_cast<int>(rng() % 1000) / 50.0 - 10.0 : odd[rng() % 9];
            ev.paramValue(id, v);
        }
        t.fill(b.in32[0], kBlock);
        for (uint32_t i = 0; i < kBlock; ++i) b.in32[1][i] = (k / 40) % 2 ? b.in32[0][i] : 0.5f * b.in32[0][i];
        b.process(s.p(), kBlock, &ev);
        s.inst.pumpMainThread();  // honours oversampling rebuilds as a host does
        for (auto& c : b.out32)
            for (float v : c) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f) << "block " << k;
    }
    for (int id = 0; id < kParamCount; ++id) EXPECT_TRUE(std::isfinite(s.inst.value(id))) << id;
    // Back at the defaults it plays as before: no fade or mute left hanging.
    host::InputEvents defaults;
    for (int id = 0; id < kParamCount; ++id) defaults.paramValue(static_cast<clap_id>(id), PD[id].def);
    const std::vector<float> out = run(s, b, t, 60, &defaults);
    EXPECT_GT(rms(out, out.size() - 4096, 4096), 1e-3);
    EXPECT_EQ(s.rec()->audio.fadeDir, 0);
}
