// Reference renders: the amp's output for a few fixed inputs, committed as
// raw little-endian float32 files, so a faster evaluation of the same model
// is proven to leave the sound as it was. Where the arithmetic is unchanged
// the samples are identical; a change in the order of rounding may move a
// sample by at most 1e-7 of full scale.
//
// Regenerate (only when the model itself is meant to change):
//   TALVOR_WRITE_REFERENCE=1 build/tests/amp_tests --gtest_filter='ReferenceRenders.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amp.h"
#include "amp_testutil.h"
#include "cache.h"
#include "fpmode.h"
#include "testsignal.h"

using namespace tal;

namespace {

constexpr double kFs = 48000;
constexpr double kSeconds = 0.4;
constexpr double kTolerance = 1e-7;  // of full scale

struct Render {
    const char* name;
    int os;
    double inputVolts;
    Setting setting;
    double delaySeconds;  // the second channel of the stereo demo comes late
};

std::vector<Render> renders() {
    const Setting centre = testutil::allCentre();
    Setting driven = centre;
    driven.volume = 0.9;
    Setting hot = centre;
    hot.volume = 1;
    hot.treble = 1;
    return {
        {"clean-2x", 2, 0.1, centre, 0},
        {"driven-2x", 2, 0.1, driven, 0},
        {"clean-4x", 4, 0.1, centre, 0},
        {"stereo-right-2x", 2, 0.1, centre, 0.01},
        {"hot-2x", 2, 5.0, hot, 0},
    };
}

std::vector<float> renderOf(const Render& r) {
    dk::ScopedFlushDenormals ftz;
    std::unique_ptr<Amp> amp(newAmp(kFs, r.os, nullptr));
    amp->jumpTo(r.setting);
    amp->inputVolts = r.inputVolts;
    const std::vector<float> line = bassRiff(kFs, kSeconds, 0.5);
    const size_t late = static_cast<size_t>(r.delaySeconds * kFs);
    std::vector<float> buf(line.size(), 0.0f);
    for (size_t k = late; k < buf.size(); ++k) buf[k] = line[k - late];
    for (size_t at = 0; at < buf.size(); at += 512)
        amp->process(buf.data() + at, static_cast<int>(std::min<size_t>(512, buf.size() - at)));
    return buf;
}

std::string fixturePath(const Render& r) { return std::string(TALVOR_FIXTURE_DIR) + "/render-" + r.name + ".f32"; }

}  // namespace

TEST(ReferenceRenders, MatchTheCommittedFixtures) {
    const bool write = std::getenv("TALVOR_WRITE_REFERENCE") != nullptr;
    for (const Render& r : renders()) {
        const std::vector<float> out = renderOf(r);
        if (write) {
            std::ofstream f(fixturePath(r), std::ios::binary);
            f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
            ASSERT_TRUE(f.good()) << fixturePath(r);
            continue;
        }
        std::ifstream f(fixturePath(r), std::ios::binary);
        ASSERT_TRUE(f.good()) << fixturePath(r);
        std::vector<float> ref(out.size());
        f.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof(float)));
        ASSERT_EQ(f.gcount(), static_cast<std::streamsize>(ref.size() * sizeof(float))) << r.name;
        double worst = 0, peak = 0;
        size_t differing = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            const double d = std::fabs(double(out[k]) - double(ref[k]));
            worst = std::max(worst, d);
            differing += out[k] != ref[k];
            peak = std::max(peak, std::fabs(double(ref[k])));
        }
        EXPECT_GT(peak, 0.01) << r.name;  // the render is not silence
        EXPECT_LE(worst, kTolerance) << r.name << ": " << differing << " samples differ";
    }
}
