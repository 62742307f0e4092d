// Whole frames read back from the window against committed pictures, at two
// widths. A pixel may differ where a neighbour within one pixel matches (a
// font's anti-aliasing, a half-pixel shift); a misplaced pointer, LED or
// curve leaves dozens of unmatched pixels.
//
// Regenerate after an intended change of the editor's look with
//   TALVOR_UPDATE_GOLDEN=1 ./editor_tests --gtest_filter='*Golden*'
// and look at the pictures before committing them.
#include <cstdlib>

#include "editor_fixture.h"

#include <cairo.h>

using namespace edtest;

namespace {

constexpr int kChannelTolerance = 48;
constexpr int kMaxUnmatched = 12;

bool saveImage(const xtest::Image& img, const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, img.width(), img.height());
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const xtest::Rgb c = img.at(x, y);
            reinterpret_cast<uint32_t*>(data + y * stride)[x] = 0xff000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
        }
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

xtest::Image loadImage(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return {};
    }
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    xtest::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            img.set(x, y, {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)});
        }
    cairo_surface_destroy(s);
    return img;
}

// Pixels of `a` with no pixel of `b` within one pixel that matches them.
int unmatched(const xtest::Image& a, const xtest::Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = b.contains(x + dx, y + dy) &&
                            distance(a.at(x, y), b.at(x + dx, y + dy)) <= kChannelTolerance;
            n += !found;
        }
    return n;
}

class GoldenTest : public EditorTest {
protected:
    // The editor with its response curves delivered and drawn.
    void openWithCurves(uint32_t width) {
        e.open(*display, width);
        for (int k = 0; k < 1000 && !e.record()->plot.ready; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(e.record()->plot.ready);
        e.tick();
    }
    void compare(const std::string& name) {
        // Past the curve-request throttle, a tick fetches the curves of the current setting.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        e.tick();
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(e.gui.size(&w, &h));
        ASSERT_TRUE(e.gui.setSize(w, h));  // presents the frame compared
        const xtest::Image actual = e.look();
        const std::string golden = std::string(TALVOR_GOLDEN_DIR) + "/" + name + ".png";
        if (std::getenv("TALVOR_UPDATE_GOLDEN")) {
            ASSERT_TRUE(saveImage(actual, golden));
            GTEST_SKIP() << "wrote " << golden;
        }
        const xtest::Image want = loadImage(golden);
        ASSERT_EQ(want.width(), actual.width()) << "no picture " << golden << "?";
        ASSERT_EQ(want.height(), actual.height());
        const int missing = unmatched(want, actual), extra = unmatched(actual, want);
        if (missing > kMaxUnmatched || extra > kMaxUnmatched) saveImage(actual, name + "-actual.png");
        EXPECT_LE(missing, kMaxUnmatched) << "elements of " << golden << " gone (see " << name << "-actual.png)";
        EXPECT_LE(extra, kMaxUnmatched) << "elements not in " << golden << " (see " << name << "-actual.png)";
    }
    Editor e;
};

}  // namespace

TEST_F(GoldenTest, DefaultSettingAtTheDefaultWidth) {
    openWithCurves(1400);
    compare("editor-default-1400");
}

TEST_F(GoldenTest, ChangedSettingAtASmallWidth) {
    openWithCurves(800);
    struct Set {
        int param;
        double value;
    };
    for (const Set& s : {Set{kVolume, 7}, Set{kTreble, -2}, Set{kBass, 3}, Set{kEq1Level, 4}, Set{kEq2On, 0},
                         Set{kEq2Q, 8}, Set{kPowerAmp, 0}, Set{kInstrumentLevel, 300}, Set{kOutputLevel, -6},
                         Set{kPotTaper, 2}, Set{kInputReference, 1}, Set{kCabinet, 2}, Set{kMicPosition, 60},
                         Set{kDiBlend, 40}})
        e.hostSets(s.param, s.value);
    compare("editor-changed-800");
}
