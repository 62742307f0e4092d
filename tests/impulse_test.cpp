// Impulse-response files: every format and sample type the loader reads,
// the faults it refuses, trimming, resampling, normalisation, the plot
// curve, and the voice that plays a response.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio_files.h"
#include "convolver.h"
#include "handover.h"
#include "impulse.h"
#include "impulse_testutil.h"
#include "impulse_voice.h"
#include "response.h"
#include "testsignal.h"

using namespace tal;
using irtest::cabinet;

namespace {

namespace fs = std::filesystem;

struct Scratch {
    std::string dir;
    Scratch() {
        char tmpl[] = "/tmp/impulse-test-XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
    }
    ~Scratch() { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

Impulse fromSamples(const std::string& name, double rate, std::vector<float> l, std::vector<float> r = {}) {
    Impulse ir;
    std::string message;
    EXPECT_TRUE(makeImpulse(name, rate, std::move(l), std::move(r), &ir, &message)) << message;
    return ir;
}

std::vector<float> scaled(std::vector<float> v, float gain) {
    for (float& x : v) x *= gain;
    return v;
}

std::vector<float> withLeadingZeros(const std::vector<float>& v, int zeros) {
    std::vector<float> out(zeros, 0.0f);
    out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Largest difference, a missing sample counting as zero.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0;
    for (size_t k = 0; k < std::max(a.size(), b.size()); ++k)
        worst = std::max(worst, std::fabs(double(k < a.size() ? a[k] : 0.0f) - double(k < b.size() ? b[k] : 0.0f)));
    return worst;
}

std::vector<float> convolve(const std::vector<float>& h, const std::vector<float>& x) {
    Convolver c;
    c.prepare(h.data(), static_cast<int>(h.size()));
    std::vector<float> y(x.size());
    c.process(x.data(), y.data(), static_cast<int>(x.size()));
    return y;
}

}  // namespace

// Each row writes a cabinet's response (after some leading silence) with
// libsndfile and reads it back: the samples within the type's resolution.
TEST(ImpulseFile, ReadsEveryContainerAndSampleType) {
    struct Row {
        const char* file;
        int format;
        int channels;
        int rate;
        double resolution;
    };
    const Row rows[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0x1p-14},
        {"b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 0x1p-22},
        {"c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 96000, 1e-7},
        {"d.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 22050, 0},
        {"e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 0x1p-14},
        {"f.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 192000, 0x1p-22},
        {"g.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 48000, 0x1p-14},
        {"h.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 88200, 0x1p-22},
        {"i.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, 44100, 1e-7},
        {"j.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 32000, 0},
        {"k.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, 48000, 0x1p-14},
        {"l.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 1, 44100, 0x1p-22},
        {"m.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, 1, 48000, 1e-7},
        {"n.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 2, 96000, 0},
    };
    Scratch s;
    for (const Row& row : rows) {
        const std::vector<float> left = scaled(cabinet(row.rate, 5000), 0.5f);
        const std::vector<float> right = scaled(cabinet(row.rate, 3000, 80), 0.4f);
        testaudio::Channels written = {withLeadingZeros(left, 300)};
        if (row.channels == 2) written.push_back(withLeadingZeros(right, 300));
        ASSERT_TRUE(testaudio::write(s.path(row.file), written, row.rate, row.format)) << row.file;

        Impulse ir;
        std::string message;
        ASSERT_TRUE(loadImpulseFile(s.path(row.file), &ir, &message)) << message;
        const Impulse expected = fromSamples(row.file, row.rate, left, row.channels == 2 ? right : std::vector<float>{});
        EXPECT_EQ(ir.name, row.file);
        EXPECT_EQ(ir.rate, row.rate) << row.file;
        EXPECT_EQ(ir.channels(), row.channels) << row.file;
        EXPECT_LE(maxDifference(ir.left, expected.left), row.resolution) << row.file;
        EXPECT_LE(maxDifference(ir.right, expected.right), row.resolution) << row.file;
    }
    Impulse ir = fromSamples("my cab.wav", 44100, std::vector<float>(22050, 0.5f), std::vector<float>(22050, 0.5f));
    EXPECT_EQ(describeImpulse(ir), "my cab.wav, 0.50 s, 44.1 kHz, stereo");
}

// Silence before the onset goes (the onset is the first sample, in either
// channel, within 60 dB of the peak), and so does padding after the tail
// (more than 120 dB down); what remains is untouched.
TEST(ImpulseFile, TrimsSilenceBeforeTheOnsetAndPaddingAfterTheTail) {
    const std::vector<float> noise = irtest::decayingNoise(2000, 4, 1e-4);  // below -60 dB re the peak of 1
    std::vector<float> left = noise, right = noise;
    right[1500] = 2e-3f;  // -54 dB: the onset, though only in the right channel
    std::vector<float> body = cabinet(48000, 6000, 60, 6, 2000);
    float peak = 0;
    for (float v : body) peak = std::max(peak, std::fabs(v));
    body = scaled(body, 1.0f / peak);
    body.back() = 0.01f;
    left.insert(left.end(), body.begin(), body.end());
    right.insert(right.end(), body.begin(), body.end());
    left.resize(left.size() + 5000, 0.0f);
    right.resize(right.size() + 5000, 1e-7f);  // -140 dB
    const Impulse ir = fromSamples("x", 48000, left, right);
    ASSERT_EQ(ir.frames(), 500 + 2000);
    EXPECT_EQ(ir.right[0], 2e-3f);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), ir.left.begin() + 500));
}

// Every file that cannot be used: false, one line naming the file and the
// fault, and the response given in untouched.
TEST(ImpulseFile, RefusesBadFilesWithOneLineAndKeepsTheResponse) {
    Scratch s;
    auto writeWav = [&](const std::string& name, testaudio::Channels c, int rate, int format) {
        EXPECT_TRUE(testaudio::write(s.path(name), c, rate, format)) << name;
        return s.path(name);
    };
    auto writeBytes = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(s.path(name), std::ios::binary) << bytes;
        return s.path(name);
    };
    const std::vector<float> good = cabinet(48000, 5000);
    std::vector<float> withNan = good, withInf = good;
    withNan[100] = std::numeric_limits<float>::quiet_NaN();
    withInf[200] = -std::numeric_limits<float>::infinity();
    // RIFF/WAVE with a "fmt " chunk of 0 channels and 20 bytes of data.
    std::string zeroChannels("RIFF\x38\0\0\0WAVEfmt \x10\0\0\0\x01\0\0\0\x80\xbb\0\0\0\0\0\0\0\0\x10\0data\x14\0\0\0", 44);
    zeroChannels += std::string(20, '\1');

    struct Row {
        const char* what;
        std::function<std::string()> make;
        const char* phrase;
        bool needsNonRoot = false;
    };
    const std::vector<Row> rows = {
        {"not audio", [&] { return writeBytes("notes.wav", std::string(200, 'x')); }, "not an audio file"},
        {"empty", [&] { return writeWav("empty.wav", {{}}, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "holds no samples"},
        {"zero channels", [&] { return writeBytes("zero.wav", zeroChannels); }, "channel count is zero"},
        {"three channels",
         [&] { return writeWav("three.wav", {good, good, good}, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24); },
         "has 3 channels"},
        {"NaN", [&] { return writeWav("nan.wav", {withNan}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
         "NaN or infinite"},
        {"infinite", [&] { return writeWav("inf.caf", {good, withInf}, 48000, SF_FORMAT_CAF | SF_FORMAT_FLOAT); },
         "NaN or infinite"},
        {"silent",
         [&] { return writeWav("silent.flac", {std::vector<float>(800, 0.0f)}, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16); },
         "only silence"},
        {"too long",
         [&] { return writeWav("long.wav", {std::vector<float>(84000, 0.1f)}, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "is 10.50 s long; the limit is 10.00 s at 8 kHz"},
        {"rate", [&] { return writeWav("slow.wav", {good}, 4000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "sample rate 4 kHz is outside 8 to 768 kHz"},
        {"FIFO",
         [&] {
             EXPECT_EQ(mkfifo(s.path("pipe.wav").c_str(), 0600), 0);
             return s.path("pipe.wav");
         },
         "FIFO, socket or device"},
        {"device", [] { return std::string("/dev/zero"); }, "FIFO, socket or device"},
        {"folder", [&] { return s.dir; }, "is a folder"},
        {"vanished", [&] { return s.path("gone.wav"); }, "no such file"},
        {"unreadable",
         [&] {
             const std::string p = writeWav("locked.wav", {good}, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
             chmod(p.c_str(), 0);
             return p;
         },
         "cannot be read (Permission denied)", true},
    };
    const Impulse kept = fromSamples("kept.wav", 48000, good);
    for (const Row& row : rows) {
        if (row.needsNonRoot && geteuid() == 0) continue;  // root reads any file
        const std::string path = row.make();
        Impulse ir = kept;
        std::string message;
        EXPECT_FALSE(loadImpulseFile(path, &ir, &message)) << row.what;
        EXPECT_EQ(ir.left, kept.left) << row.what;
        EXPECT_EQ(ir.name, kept.name) << row.what;
        EXPECT_EQ(message.find('\n'), std::string::npos) << row.what;
        EXPECT_EQ(message.rfind(fs::path(path).filename().string() + ": ", 0), 0u) << row.what << ": " << message;
        EXPECT_NE(message.find(row.phrase), std::string::npos) << row.what << ": " << message;
    }
}

// The magnitude response survives 44.1 -> 48 and 96 kHz within 0.1 dB up
// to 90 % of 22.05 kHz, wherever it is within 60 dB of its maximum (further
// down, the resampler's own floor shows); the level within 0.01 dB. A
// cabinet's gradual onset gains no delay worth the name (its peak moves by
// less than 0.25 ms); a click's band-limited ringing is kept ahead of it.
TEST(ImpulseResample, KeepsMagnitudeAndLevelFrom44100) {
    struct Row {
        const char* what;
        std::vector<float> h;
        bool gradualOnset;
    };
    const Row rows[] = {
        {"dark cabinet", cabinet(44100, 5000), true},
        {"bright cabinet", cabinet(44100, 12000), true},
        {"abrupt noise", irtest::decayingNoise(2205, 3), false},
    };
    for (const Row& row : rows) {
        const Impulse ir = fromSamples(row.what, 44100, row.h);
        const std::vector<float> at44 = impulseAtRate(ir, 44100, 1)[0];
        std::vector<double> freqs;
        double top = 0;
        for (int i = 0; i <= 200; ++i) {
            freqs.push_back(20 * std::pow(0.9 * 22050 / 20, i / 200.0));
            top = std::max(top, irtest::magnitude(at44, 44100, freqs.back()));
        }
        for (double rate : {48000.0, 96000.0}) {
            const std::vector<float> h = impulseAtRate(ir, rate, 1)[0];
            double worst = 0;
            for (double f : freqs) {
                const double m = irtest::magnitude(at44, 44100, f);
                if (m > top * 1e-3) worst = std::max(worst, std::fabs(20 * std::log10(irtest::magnitude(h, rate, f) / m)));
            }
            EXPECT_LT(worst, 0.1) << row.what << " at " << rate;
            EXPECT_NEAR(impulseLevelDb(h, rate), impulseLevelDb(at44, 44100), 0.01) << row.what << " at " << rate;
            auto peakAt = [](const std::vector<float>& v) {
                return std::max_element(v.begin(), v.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                       v.begin();
            };
            const double lead = double(peakAt(h)) / rate - double(peakAt(at44)) / 44100;
            if (row.gradualOnset) {
                EXPECT_LT(std::fabs(lead), 0.25e-3) << row.what << " at " << rate;
            }
        }
    }
}

// A bass line through typical cabinets, and through responses that differ
// in level, length, rate and channels, normalised and measured as a loudness
// meter would (K-weighted mean square): within 1 dB of each other, for a
// bass through a passive pickup (rolling off above 2 kHz) and a darker one
// (above 800 Hz).
TEST(ImpulseLevel, SwitchingResponsesKeepsTheLoudnessWithinOneDb) {
    using irtest::cascadeResponse, irtest::highPass, irtest::lowPass, irtest::peak;
    auto oneByFifteen = [](double fs) {
        return cascadeResponse({highPass(45, 0.7, fs), peak(90, 1, 3, fs), lowPass(3500, 0.7, fs), lowPass(3500, 0.7, fs)},
                               static_cast<int>(0.2 * fs));
    };
    std::vector<float> roomy = oneByFifteen(48000);
    roomy.resize(24000, 0.0f);
    const std::vector<float> tail = irtest::decayingNoise(24000, 9, 0.002);
    for (size_t k = 200; k < roomy.size(); ++k) roomy[k] += tail[k];
    struct Row {
        const char* what;
        Impulse ir;
    };
    const Row rows[] = {
        {"1x15 sealed", fromSamples("a", 48000, oneByFifteen(48000))},
        {"4x10 with horn",
         fromSamples("b", 48000,
                     cascadeResponse({highPass(60, 1.0, 48000), peak(2500, 1, 3, 48000), lowPass(8000, 0.7, 48000)}, 9600))},
        {"8x10 sealed", fromSamples("c", 48000,
                                    cascadeResponse({highPass(50, 0.7, 48000), peak(100, 1, 4, 48000),
                                                     lowPass(4500, 0.7, 48000), lowPass(4500, 0.7, 48000)},
                                                    9600))},
        {"2x12 vented", fromSamples("d", 48000,
                                    cascadeResponse({highPass(55, 0.8, 48000), peak(1200, 1.5, 2, 48000),
                                                     lowPass(5000, 0.7, 48000), lowPass(5000, 0.7, 48000)},
                                                    9600))},
        {"quiet", fromSamples("e", 48000, scaled(oneByFifteen(48000), 0.01f))},
        {"roomy 0.5 s", fromSamples("f", 48000, roomy)},
        {"at 96 kHz", fromSamples("g", 96000, oneByFifteen(96000))},
        {"stereo, mid", fromSamples("h", 44100, cabinet(44100, 5000), scaled(cabinet(44100, 4000, 70), 3.0f))},
    };
    for (double pickupHz : {2000.0, 800.0}) {
        std::vector<float> bass = bassRiff(48000, 6, 0.5);
        irtest::Biquad pickup = lowPass(pickupHz, 0.6, 48000);
        for (float& v : bass) v = static_cast<float>(pickup.run(v));
        double lo = 1e9, hi = -1e9;
        for (const Row& row : rows) {
            const double loudness = irtest::loudnessDb(convolve(impulseAtRate(row.ir, 48000, 1)[0], bass));
            lo = std::min(lo, loudness);
            hi = std::max(hi, loudness);
        }
        EXPECT_LT(hi - lo, 1.0) << "roll-off at " << pickupHz << " Hz: from " << lo << " to " << hi << " dB";
    }
}

// A stereo response keeps its balance on a stereo instance (one gain) and
// plays its normalised mid on a mono one; a mono response plays once.
TEST(ImpulseLevel, StereoPlaysLeftAndRightOrTheirMid) {
    const std::vector<float> l = cabinet(48000, 5000), r = scaled(cabinet(48000, 4000, 80), 0.5f);
    const Impulse stereo = fromSamples("s", 48000, l, r);
    const std::vector<std::vector<float>> pair = impulseAtRate(stereo, 48000, 2);
    ASSERT_EQ(pair.size(), 2u);
    const float gain = pair[0][0] / l[0];
    EXPECT_LT(maxDifference(pair[0], scaled(l, gain)), 1e-6);
    EXPECT_LT(maxDifference(pair[1], scaled(r, gain)), 1e-6);
    const double meanPower =
        (std::pow(10, impulseLevelDb(pair[0], 48000) / 10) + std::pow(10, impulseLevelDb(pair[1], 48000) / 10)) / 2;
    EXPECT_NEAR(10 * std::log10(meanPower), 0.0, 0.01);

    const std::vector<std::vector<float>> mid = impulseAtRate(stereo, 48000, 1);
    ASSERT_EQ(mid.size(), 1u);
    std::vector<float> sum(l.size());
    for (size_t k = 0; k < l.size(); ++k) sum[k] = 0.5f * (l[k] + r[k]);
    EXPECT_LT(maxDifference(mid[0], scaled(sum, mid[0][0] / sum[0])), 1e-6);
    EXPECT_NEAR(impulseLevelDb(mid[0], 48000), 0.0, 0.01);

    EXPECT_EQ(impulseAtRate(fromSamples("m", 48000, l), 48000, 2).size(), 1u);
}

// The plot: a click is flat at 0 dB up to its file's Nyquist frequency and
// at the floor above; a low-pass follows its analytic magnitude (scaled by
// the normalising gain) within the smoothing's 0.3 dB.
TEST(ImpulseCurve, FollowsTheResponseUpToTheFilesNyquistFrequency) {
    std::vector<double> curve;
    impulseCurve(fromSamples("click", 32000, {1.0f}), 1, curve);
    ASSERT_EQ(curve.size(), static_cast<size_t>(kCurvePoints));
    for (int k = 0; k < kCurvePoints; ++k) {
        if (curveFrequency(k) < 16000 / std::pow(2.0, 1.0 / 12)) {
            EXPECT_NEAR(curve[k], 0.0, 0.01) << curveFrequency(k);
        } else if (curveFrequency(k) >= 16000) {
            EXPECT_EQ(curve[k], kImpulseCurveFloorDb) << curveFrequency(k);
        }
    }
    const std::vector<float> lp = irtest::cascadeResponse({irtest::lowPass(1000, 0.7, 48000)}, 4800);
    const Impulse ir = fromSamples("lp", 48000, lp);
    impulseCurve(ir, 1, curve);
    const double gainDb = -impulseLevelDb(ir.left, 48000);
    for (int k = 0; k < kCurvePoints; ++k) {
        const double f = curveFrequency(k);
        if (f < 50 || f > 10000) continue;
        EXPECT_NEAR(curve[k], gainDb + 20 * std::log10(irtest::magnitude(ir.left, 48000, f)), 0.3) << f;
    }
}

// A voice plays each channel's normalised response; with one response, the
// right channel takes over the left's history when the host's channels part.
TEST(ImpulseVoice, PlaysEachChannelAndTheRightContinuesFromTheLeft) {
    const std::vector<float> x = irtest::decayingNoise(60000, 5, 0.3);
    auto source = std::make_shared<Impulse>(
        fromSamples("st", 44100, cabinet(44100, 5000, 60, 6, 40000), cabinet(44100, 3000, 90, 6, 40000)));
    ImpulseVoice stereo(source, 48000, 2);
    EXPECT_TRUE(stereo.distinctRight());
    const std::vector<std::vector<float>> responses = impulseAtRate(*source, 48000, 2);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> y(x.size());
        for (size_t at = 0; at < x.size(); at += 500) stereo.process(c, x.data() + at, y.data() + at, 500);
        EXPECT_EQ(y, convolve(responses[c], x)) << c;
    }

    ImpulseVoice mono(std::make_shared<Impulse>(fromSamples("m", 48000, cabinet(48000, 5000))), 48000, 2);
    EXPECT_FALSE(mono.distinctRight());
    std::vector<float> left(x.size()), right(x.size());
    mono.process(0, x.data(), left.data(), 30000);  // identical channels: the left alone
    mono.matchRight();
    mono.process(0, x.data() + 30000, left.data() + 30000, 30000);
    mono.process(1, x.data() + 30000, right.data() + 30000, 30000);
    EXPECT_TRUE(std::equal(left.begin() + 30000, left.end(), right.begin() + 30000));
}

// Offers replace each other (the older freed by the offering thread); what
// the audio thread takes and gives up is freed by freeRetired.
TEST(ImpulseVoice, HandoverPassesTheLatestAndFreesTheRest) {
    struct Counted {
        explicit Counted(int* f) : freed(f) {}
        ~Counted() { ++*freed; }
        int* freed;
        Counted* next = nullptr;
    };
    int freed = 0;
    {
        Handover<Counted> h;
        EXPECT_EQ(h.take(), nullptr);
        h.offer(std::make_unique<Counted>(&freed));
        h.offer(std::make_unique<Counted>(&freed));
        EXPECT_EQ(freed, 1);
        Counted* playing = h.take();
        ASSERT_NE(playing, nullptr);
        EXPECT_FALSE(h.hasOffer());
        h.offer(std::make_unique<Counted>(&freed));
        h.retire(playing);
        h.retire(h.take());
        EXPECT_EQ(freed, 1);
        h.freeRetired();
        EXPECT_EQ(freed, 3);
        h.offer(std::make_unique<Counted>(&freed));
    }
    EXPECT_EQ(freed, 4);  // the untaken offer goes with the handover
}
