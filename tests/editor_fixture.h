// The editor as a host embeds it: an instance, the host's own X connection
// and window, the clap.gui calls and the host timer, plus where the editor's
// layout puts each element in window pixels.
#pragma once
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_gui.h"
#include "plugin.h"
#include "plugin_fixture.h"
#include "tables.h"
#include "xsession.h"

namespace edtest {

struct Point {
    double x, y;
};

// The editor's coordinate systems at one width: design units over the
// whole window (2000 across, the panel picture in the top 240) and the
// lower area's units (1200 across, origin at the panel's bottom edge).
struct Layout {
    static constexpr double kDesignWidth = 2000, kPanelHeight = 240, kLowerWidth = 1200;
    static constexpr double kPlotTop = 150;  // the plot's origin inside the lower area

    double width;
    double s() const { return width / kDesignWidth; }
    double u() const { return width / kLowerWidth; }
    Point panel(double x, double y) const { return {x * s(), y * s()}; }
    Point lower(double a, double b) const { return {a * u(), kPanelHeight * s() + b * u()}; }
    Point plot(double a, double b) const { return lower(a, kPlotTop + b); }
    // The centre of a rectangle of the lower area, and a lower knob's centre.
    Point centre(const talgui::Box& b) const { return lower(b.x + b.w / 2, b.y + b.h / 2); }
    Point lowerKnob(int index) const { return lower(talgui::LOWER_KNOBS[index].x, talgui::LOWER_KNOBS[index].y); }
    Point knob(int i) const { return panel(talgui::TALKNOB[i].x, talgui::TALKNOB[i].y); }
    Point led(int i) const { return panel(talgui::TALLED[i].x, talgui::TALLED[i].y); }
};

// Lower-area geometry of the editor (lower-area units).
constexpr double kLowerKnobY = 72;         // centre of INPUT and OUTPUT
constexpr double kSwitchX[3] = {60, 172, 290};  // lever columns, in SW_P order
constexpr double kSwitchLeft = 28, kSwitchSplit[2] = {148, 260}, kSwitchRight = 378;
constexpr double kSwitchTop = 26, kSwitchHalf = 88, kSwitchBottom = 148;
constexpr double kLeverTip[2] = {57, 119};  // ball of the upper and lower lever position
constexpr double kReferenceLineY = 142;     // inside the clickable input-reference line
constexpr double kMeterRowTop = 36, kMeterRowStep = 18, kMeterBarX = 585, kMeterBarWidth = 158;
// The plot (units of the lower area, origin at the plot's top left), and
// the row of its legend.
constexpr double kPlotLeft = 58, kPlotRight = 842, kPlotTopY = 46, kPlotBottomY = 260, kLegendRow = 30;
inline double plotX(double hz) { return kPlotLeft + (kPlotRight - kPlotLeft) * std::log(hz / 20) / std::log(1000.0); }

// Colours the editor draws with.
constexpr xtest::Rgb kPointer{28, 28, 30}, kLowerPointer{242, 242, 238};
constexpr xtest::Rgb kLedOn{255, 58, 40}, kLedOff{70, 22, 26};
constexpr xtest::Rgb kDotSelected{255, 217, 138}, kDotOther{80, 83, 90};
constexpr xtest::Rgb kMeterGreen{62, 194, 90}, kMeterAmber{232, 178, 60}, kMeterRed{255, 59, 42};
constexpr xtest::Rgb kMeterEmpty{15, 17, 20};
constexpr xtest::Rgb kCurveNow{77, 163, 255}, kCurveRef{141, 145, 154}, kCurveCabinet{242, 153, 74};
constexpr xtest::Rgb kStripBackground{25, 27, 31}, kPlotBackground{20, 22, 26};

// Knob positions 0..10 of the INPUT (mV) and OUTPUT (dB) knobs and back.
inline double inputPosition(double mv) { return 10 * std::log(std::clamp(mv, 1.0, 5000.0)) / std::log(5000.0); }
inline double inputValue(double p) { return std::round(std::pow(5000.0, std::clamp(p, 0.0, 10.0) / 10)); }
inline double outputPosition(double db) { return 10 * (db + 36) / 60; }
inline double outputValue(double p) { return std::round(2 * (6 * std::clamp(p, 0.0, 10.0) - 36)) / 2; }

inline double luminance(xtest::Rgb c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// The ink of one text line: leftmost to rightmost column brighter than the
// strip behind it, in pixels.
inline double inkWidth(const xtest::Image& img, Point topLeft, Point bottomRight) {
    int first = -1, last = -1;
    for (int x = int(topLeft.x); x < int(bottomRight.x); ++x)
        for (int y = int(topLeft.y); y < int(bottomRight.y); ++y)
            if (luminance(img.at(x, y)) > 70) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// Width in pixels of a caption of the lower area (size 12 unless told) at scale u.
inline double captionWidth(const char* text, double u, double size = 12, bool bold = false) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, u, u);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text, &ext);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ext.width * u;
}

// An events list as readable lines: "begin 3", "value 3 5.2", "end 3".
inline std::vector<std::string> describe(const std::vector<host::RecordedEvents::Event>& events) {
    std::vector<std::string> out;
    char buf[64];
    for (const auto& e : events) {
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
            std::snprintf(buf, sizeof buf, "begin %u", e.paramId);
        else if (e.type == CLAP_EVENT_PARAM_GESTURE_END)
            std::snprintf(buf, sizeof buf, "end %u", e.paramId);
        else
            std::snprintf(buf, sizeof buf, "value %u %.4g", e.paramId, e.value);
        out.push_back(buf);
    }
    return out;
}
using Lines = std::vector<std::string>;

// One instance with its host side and, once opened, its editor in a
// top-level window of the host.
struct Editor {
    testutil::Loaded loaded;
    host::GuiExt gui{loaded.inst};
    const host::HostDisplay* x = nullptr;
    Window parent = 0;
    Layout layout{1400};

    Editor() = default;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    // The host closes the editor before the instance (which closes the
    // editor's X connection).
    ~Editor() { gui.destroy(); }

    const clap_plugin_t* p() const { return loaded.p(); }
    Plugin* record() const { return self(p()); }
    // The editor's own window (the child of the host window).
    Window window() const { return x->firstChild(parent); }

    // create, size, parent into a new host window at screen row `top`, show:
    // the usual host order.
    void open(const host::HostDisplay& display, uint32_t width, int top = 0) {
        x = &display;
        uint32_t w = width, h = 0;
        ASSERT_TRUE(gui.create());
        ASSERT_TRUE(gui.adjustSize(&w, &h));
        ASSERT_EQ(w, width);
        ASSERT_TRUE(gui.setSize(w, h));
        parent = display.createParent(static_cast<int>(w), static_cast<int>(h), 0, top);
        ASSERT_TRUE(gui.setParent(parent));
        ASSERT_TRUE(gui.show());
        layout = Layout{static_cast<double>(w)};
    }
    // One host timer tick, after X events sent to the editor had time to arrive.
    void tick(int n = 1) {
        for (int k = 0; k < n; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            loaded.inst.tickTimers();
        }
    }
    xtest::Image look() const { return xtest::grab(x->display(), window()); }
    // A host change of a parameter (events the editor queued are returned, in order).
    Lines hostSets(clap_id id, double value) {
        host::InputEvents in;
        in.paramValue(id, value);
        return flush(in);
    }
    // What the editor sent the host since the last flush.
    Lines flush(const host::InputEvents& in = host::InputEvents()) {
        host::RecordedEvents out;
        loaded.inst.params()->flush(p(), in.clap(), out.clap());
        return describe(out.events);
    }
    double value(clap_id id) const { return loaded.inst.value(id); }
};

// Skips without an X server; gives each test the host's connection and a
// pointer parked outside every editor.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const xtest::XServer& server = xtest::XServer::get();
        if (!server.available()) GTEST_SKIP() << "editor tests need an X server: " << server.reason();
        std::string error;
        display = host::HostDisplay::open(&error);
        ASSERT_TRUE(display) << error;
        pointer = std::make_unique<xtest::Pointer>(display->display());
        park();
    }
    void TearDown() override {
        // A test that failed mid-drag must not leave the server's button held.
        if (pointer) pointer->release(1);
    }
    void park() const {
        Display* d = display->display();
        Window root = DefaultRootWindow(d);
        pointer->moveTo(root, DisplayWidth(d, DefaultScreen(d)) - 1, DisplayHeight(d, DefaultScreen(d)) - 1);
    }
    void moveTo(const Editor& e, Point at) const { pointer->moveTo(e.window(), at.x, at.y); }

    std::unique_ptr<host::HostDisplay> display;
    std::unique_ptr<xtest::Pointer> pointer;
};

}  // namespace edtest
