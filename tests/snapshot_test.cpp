// The editor without a display: the plug-in's snapshot extension through the
// ABI, and talvor-render --snapshot writing it as a PNG.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "snapshot_ext.h"

namespace {

// An RGB24 pixel buffer for the snapshot to draw into, with rows `stride` bytes apart and `stride
// * height` bytes in all.
struct Frame {
    uint32_t width, height;
    int stride;
    std::vector<uint8_t> pixels;
    Frame(uint32_t w, uint32_t h)
        : width(w), height(h), stride(cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, int(w))),
          pixels(size_t(stride) * h) {}
    uint32_t at(uint32_t x, uint32_t y) const {
        // Reads row y as 32-bit words and masks off the top byte, which cairo's RGB24 leaves
        // unused, so colours compare as 0xRRGGBB.
        return reinterpret_cast<const uint32_t*>(pixels.data() + size_t(y) * size_t(stride))[x] & 0xFFFFFF;
    }
    // Pixels of the current curve's blue inside the plot's grid area (below
    // the legend, whose sample line has the same colour).
    int curvePixels() const {
        // `u` scales layout units to the frame. At width 1400, u is about 1.1667, top is 168 +
        // 228.67, giving 396, and bottom is 396 + 249.67, giving 645.
        const double u = width / 1200.0;
        const auto top = uint32_t(width * 240 / 2000.0 + (150 + 46) * u), bottom = uint32_t(top + 214 * u);
        int n = 0;
        // The `y < height` test keeps a band computed past the frame's last row from reading
        // outside the buffer.
        for (uint32_t y = top; y < bottom && y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) n += at(x, y) == 0x4DA3FF;
        return n;
    }
};

TEST(Snapshot, ExtensionDrawsTheFrameWithItsCurvesOnceTheModelIsBuilt) {
    testutil::Loaded l;
    const auto* snap = l.inst.ext<talvor_snapshot_t>(TALVOR_EXT_SNAPSHOT);
    ASSERT_NE(snap, nullptr);
    // Heights follow width * 990 / 2000 (1400 gives 693). Widths outside 700 to 2600 have no frame
    // and give 0.
    EXPECT_EQ(snap->frame_height(l.p(), 1400), 693u);
    EXPECT_EQ(snap->frame_height(l.p(), 2600), 1287u);
    EXPECT_EQ(snap->frame_height(l.p(), 699), 0u);
    EXPECT_EQ(snap->frame_height(l.p(), 2601), 0u);

    Frame f(1400, 693);
    // Each of these draws returns -1 and is refused: a width with no frame, a stride one pixel
    // short of a row, and null pixels.
    EXPECT_EQ(snap->draw(l.p(), 699, f.pixels.data(), uint32_t(f.stride)), -1);
    EXPECT_EQ(snap->draw(l.p(), 1400, f.pixels.data(), 1400 * 4 - 4), -1);  // rows too short
    EXPECT_EQ(snap->draw(l.p(), 1400, nullptr, uint32_t(f.stride)), -1);

    ASSERT_EQ(snap->draw(l.p(), 1400, f.pixels.data(), uint32_t(f.stride)), 0) << "the first frame starts the model";
    EXPECT_EQ(f.curvePixels(), 0);
    int32_t drawn = 0;
    // Polls every 50 ms, up to 1200 times (about a minute), until draw returns 1 for a frame with
    // the model's curves.
    for (int k = 0; k < 1200 && drawn == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drawn = snap->draw(l.p(), 1400, f.pixels.data(), uint32_t(f.stride));
    }
    ASSERT_EQ(drawn, 1);
    EXPECT_GT(f.curvePixels(), 1000);  // 3 units wide across 784 units of plot
    EXPECT_EQ(f.at(700, 200), 0x191B1F) << "the lower area's strip";
}

#ifdef TALVOR_RENDER_PATH
// Returns the renderer's exit code with its output discarded, or -1 when it ended by a signal.
int run(const std::string& args) {
    const std::string cmd = std::string("'") + TALVOR_RENDER_PATH + "' --plugin '" + TALVOR_CLAP_PATH + "' " + args +
                            " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Snapshot, RendererWritesThePngAtTheWidthAsked) {
    const std::string png = testing::TempDir() + "talvor-snapshot.png";
    // Removing any earlier file keeps a stale PNG from passing the checks below.
    std::remove(png.c_str());
    ASSERT_EQ(run("--snapshot '" + png + "' --width 1000 --set Treble=4"), 0);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 1000);
    EXPECT_EQ(cairo_image_surface_get_height(s), 495);
    cairo_surface_destroy(s);
    std::remove(png.c_str());

    // 600 is below the smallest frame width, and a missing folder cannot be written, so both runs
    // must fail.
    EXPECT_NE(run("--snapshot '" + png + "' --width 600"), 0);
    EXPECT_NE(run("--snapshot /nonexistent-dir/x.png"), 0);
}
#endif

}  // namespace
