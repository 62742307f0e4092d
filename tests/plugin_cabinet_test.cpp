// The cabinet stage and its impulse response through the plug-in: off it
// plays the amp alone bit for bit; on, its sound does not depend on the
// host's block size; the response loads through the plug-in's own
// extension, travels in the state, and a file it cannot use changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "amp.h"
#include "audio_files.h"
#include "cache.h"
#include "fpmode.h"
#include "impulse_ext.h"
#include "plugin.h"
#include "plugin_fixture.h"
#include "testsignal.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000;

const std::vector<float>& bassLine() {
    static const std::vector<float> line = tal::bassRiff(kRate, 1.5, 0.5);
    return line;
}

// A response file of the test's own: a short decaying, band-limited noise.
std::string responseFile(const char* name, int frames) {
    const fs::path dir = fs::temp_directory_path() / ("talvor-cab-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<float> h(static_cast<size_t>(frames));
    uint32_t seed = 12345;
    double lp = 0;
    for (int k = 0; k < frames; ++k) {
        seed = seed * 1664525u + 1013904223u;
        lp += 0.3 * ((seed >> 8) / double(1 << 24) - 0.5 - lp);
        h[size_t(k)] = float(lp * std::exp(-k / (0.1 * frames)));
    }
    const std::string path = (dir / name).string();
    EXPECT_TRUE(testaudio::write(path, {h}, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    return path;
}

const talvor_impulse_t* impulseExt(const testutil::Loaded& l) {
    return l.inst.ext<talvor_impulse_t>(TALVOR_EXT_IMPULSE);
}

// The bass line through an instance in blocks of `block`, mono.
std::vector<float> render(testutil::Loaded& l, uint32_t block) {
    EXPECT_TRUE(l.inst.configurePorts(1));
    EXPECT_TRUE(l.inst.activate(kRate, 1, 4096));
    EXPECT_TRUE(l.inst.startProcessing());
    host::AudioBlock b(1, 1, block);
    std::vector<float> out;
    const std::vector<float>& in = bassLine();
    for (size_t at = 0; at < in.size(); at += block) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
        std::copy(in.begin() + long(at), in.begin() + long(at + n), b.in32[0].begin());
        b.process(l.p(), n);
        out.insert(out.end(), b.out32[0].begin(), b.out32[0].begin() + n);
    }
    l.inst.deactivate();
    return out;
}

}  // namespace

// With the cabinet off and no DI, the output is the amp's own, bit for bit
// (a fixed input reference and 0 dB out: nothing else touches a sample).
TEST(Cabinet, OffPlaysTheAmpAloneBitForBit) {
    testutil::Loaded l;
    l.inst.setByFlush(kInputReference, 1);
    l.inst.setByFlush(kMicPosition, 80);  // no cabinet: where a microphone would be changes nothing
    const std::vector<float> plugin = render(l, 64);

    Plugin defaults;
    defaults.setParam(kInputReference, 1);
    std::unique_ptr<tal::Amp> proto(tal::newAmp(kRate, 2, nullptr));
    proto->jumpTo(defaults.setting());  // as the plug-in's activation builds it
    tal::Amp amp(*proto);
    defaults.applyTo(&amp, true);
    std::vector<float> direct = bassLine();
    dk::ScopedFlushDenormals ftz;  // as the plug-in runs its models
    amp.process(direct.data(), static_cast<int>(direct.size()));
    ASSERT_EQ(plugin.size(), direct.size());
    for (size_t k = 0; k < direct.size(); ++k) ASSERT_EQ(plugin[k], direct[k]) << k;
}

// A cabinet with the DI under it, and a loaded response: the same output at
// every host block size, and the plug-in's latency stays 31.
TEST(Cabinet, SoundDoesNotDependOnTheBlockSize) {
    const std::string ir = responseFile("room.wav", 6000);
    for (int choice : {1, 2, tal::kCabinetExternal}) {
        std::vector<float> first;
        for (uint32_t block : {1u, 17u, 64u, 4096u}) {
            testutil::Loaded l;
            char why[256] = "";
            ASSERT_TRUE(impulseExt(l)->load(l.p(), ir.c_str(), why, sizeof why)) << why;
            l.inst.setByFlush(kCabinet, choice);
            l.inst.setByFlush(kDiBlend, 40);
            l.inst.setByFlush(kMicPosition, 60);
            const std::vector<float> out = render(l, block);
            EXPECT_EQ(l.inst.latency(), 31u);
            if (first.empty()) first = out;
            ASSERT_EQ(out, first) << "cabinet " << choice << " at blocks of " << block;
        }
        double energy = 0;
        for (float v : first) energy += double(v) * v;
        EXPECT_GT(energy, 1.0) << "the cabinet plays";
    }
}

// Loaded through the extension, described, carried in the state to another
// instance (no file needed there), refused with a reason when the file is
// no response, and forgotten on request.
TEST(Cabinet, ResponseLoadsTravelsInTheStateAndRefusesBadFiles) {
    const std::string ir = responseFile("cab.wav", 2205);
    testutil::Loaded a;
    const talvor_impulse_t* ext = impulseExt(a);
    ASSERT_NE(ext, nullptr);
    char text[256] = "", why[256] = "";
    EXPECT_FALSE(ext->describe(a.p(), text, sizeof text));
    ASSERT_TRUE(ext->load(a.p(), ir.c_str(), why, sizeof why)) << why;
    ASSERT_TRUE(ext->describe(a.p(), text, sizeof text));
    EXPECT_EQ(std::string(text), "cab.wav, 0.05 s, 44.1 kHz, mono");
    ASSERT_TRUE(ext->path(a.p(), text, sizeof text));
    EXPECT_EQ(std::string(text), ir);
    a.inst.setByFlush(kCabinet, tal::kCabinetExternal);

    for (const std::string& bad : {std::string("/nonexistent/x.wav"), std::string("/dev/zero"), fs::temp_directory_path().string()}) {
        EXPECT_FALSE(ext->load(a.p(), bad.c_str(), why, sizeof why)) << bad;
        EXPECT_NE(std::string(why).find(fs::path(bad).filename().string()), std::string::npos) << why;
        ASSERT_TRUE(ext->describe(a.p(), text, sizeof text)) << "the previous response stays";
    }

    std::string state;
    ASSERT_TRUE(a.inst.saveState(&state));
    EXPECT_NE(state.find("\nir.data.0="), std::string::npos);
    fs::remove(ir);
    testutil::Loaded b;
    ASSERT_TRUE(b.inst.loadState(state));
    ASSERT_TRUE(impulseExt(b)->describe(b.p(), text, sizeof text));
    EXPECT_EQ(std::string(text), "cab.wav, 0.05 s, 44.1 kHz, mono");
    EXPECT_FALSE(impulseExt(b)->path(b.p(), text, sizeof text)) << "from a state, not a file";
    EXPECT_EQ(render(a, 64), render(b, 64)) << "the session sounds the same without the file";

    // A state without the response's lines has none; one of an older version
    // (no keys for the stage) plays without a cabinet.
    ASSERT_TRUE(b.inst.loadState("0=5\n"));
    EXPECT_FALSE(impulseExt(b)->describe(b.p(), text, sizeof text));
    EXPECT_EQ(b.inst.value(kCabinet), 0);
    EXPECT_EQ(b.inst.value(kDiBlend), 0);
    ext->clear(a.p());
    EXPECT_FALSE(ext->describe(a.p(), text, sizeof text));
}
