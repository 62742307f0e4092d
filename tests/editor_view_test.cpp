// What a user sees, read back from the editor's window: knob pointers after
// host changes, LEDs, switch levers, meters while playing, the response
// plot and the oversampling caption during a rebuild.
#include <algorithm>
#include <cmath>

#include "editor_fixture.h"
#include "gui.h"

#include <cairo.h>

using namespace edtest;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;
// Pixel tests run at the width where one design unit is one pixel.
constexpr uint32_t kWide = 2000;

// Share of the points along a ray from `from` to `to` pixels out of `centre`,
// at `deg` degrees clockwise from straight up, that show `colour`.
double rayShare(const xtest::Image& img, Point centre, double deg, double from, double to, xtest::Rgb colour,
                int tolerance) {
    const double a = deg * kPi / 180;
    int hits = 0, points = 0;
    for (double r = from; r <= to; r += 1, ++points)
        hits += distance(img.at(centre.x + r * std::sin(a), centre.y - r * std::cos(a)), colour) <= tolerance;
    return static_cast<double>(hits) / points;
}

// An active, processing instance that plays a steady tone.
struct Playing {
    host::AudioBlock block{1, 1, kBlock};
    double phase = 0;
    void start(Editor& e) {
        ASSERT_TRUE(e.loaded.inst.activate(kRate, 1, kBlock));
        ASSERT_TRUE(e.loaded.inst.startProcessing());
    }
    void play(Editor& e, double seconds, double level) {
        for (int k = 0; k < seconds * kRate / kBlock; ++k) {
            for (float& v : block.in32[0]) v = float(level * std::sin(phase += 2 * kPi * 110 / kRate));
            block.process(e.p(), kBlock);
            e.loaded.inst.pumpMainThread();
        }
    }
    // Two ticks with a block just before each: the first frame (curves and
    // all) may take long on a busy machine, and the editor must not take
    // that for the audio stopping.
    void playAndTick(Editor& e, double level) {
        for (int k = 0; k < 2; ++k) {
            play(e, double(kBlock) / kRate, level);
            e.tick();
        }
    }
};

// Mean row of a curve's pixels in one column of the plot, or -1.
double curveRow(const xtest::Image& img, const Layout& l, double hz, xtest::Rgb colour = kCurveNow) {
    const Point top = l.plot(plotX(hz), kPlotTopY), bottom = l.plot(plotX(hz), kPlotBottomY);
    double sum = 0;
    int n = 0;
    for (int y = int(top.y); y <= int(bottom.y); ++y)
        if (distance(img.at(top.x, y), colour) <= 40) sum += y, ++n;
    return n ? sum / n : -1;
}

// Coloured pixels along the middle of one DRIVE meter's bar.
int barPixels(const xtest::Image& img, const Layout& l, int row) {
    const double mid = kMeterRowTop + kMeterRowStep * row + 6.5;
    int n = 0;
    for (double a = kMeterBarX; a < kMeterBarX + kMeterBarWidth; a += 1 / l.u()) {
        const Point p = l.lower(a, mid);
        const xtest::Rgb c = img.at(p.x, p.y);
        n += distance(c, kMeterGreen) <= 30 || distance(c, kMeterAmber) <= 30 || distance(c, kMeterRed) <= 30;
    }
    return n;
}

// Ink width of the status line (right part of the lower area's top line).
double statusWidth(const Editor& e) {
    return inkWidth(e.look(), e.layout.lower(500, 4), e.layout.lower(1200, 26));
}

int curvePixels(const xtest::Image& img, const Layout& l, xtest::Rgb colour) {
    const Point a = l.plot(kPlotLeft, kPlotTopY), b = l.plot(kPlotRight, kPlotBottomY);
    return img.count(int(a.x), int(a.y), int(b.x) + 1, int(b.y) + 1, colour, 30);
}

}  // namespace

TEST_F(EditorTest, PanelKnobPointersFollowHostChanges) {
    Editor e;
    e.open(*display, kWide);
    struct Case {
        int knob;
        double value;
        double position;  // 0..10
    };
    // Unipolar and bipolar knobs at the ends and between.
    for (const Case& c : {Case{0, 0, 0}, Case{0, 10, 10}, Case{0, 2.5, 2.5}, Case{1, 5, 10}, Case{1, 0, 5},
                          Case{3, -4, 1}, Case{9, 7.5, 7.5}}) {
        e.hostSets(talgui::KPARAM[c.knob], c.value);
        e.tick();
        const xtest::Image img = e.look();
        const double angle = 30 * c.position - 150, r = talgui::TALKNOB[c.knob].radius * e.layout.s();
        const Point centre = e.layout.knob(c.knob);
        EXPECT_GE(rayShare(img, centre, angle, 0.25 * r, 0.6 * r, kPointer, 40), 0.7)
            << talgui::KNAME[c.knob] << " at " << c.value;
        EXPECT_LE(rayShare(img, centre, angle + 180, 0.25 * r, 0.6 * r, kPointer, 40), 0.3)
            << talgui::KNAME[c.knob] << " at " << c.value;
    }
}

TEST_F(EditorTest, LowerKnobsShowTheirScales) {
    Editor e;
    e.open(*display, kWide);
    e.hostSets(kCabinet, 1);  // the microphone's knob is lit for a built-in cabinet
    struct Case {
        int param;
        int knob;  // index into LOWER_KNOBS
        double value;
        double fraction;
    };
    const double ln5000 = std::log(5000.0);
    for (const Case& c : {Case{kInstrumentLevel, 0, 100, std::log(100.0) / ln5000}, Case{kInstrumentLevel, 0, 5000, 1},
                          Case{kInstrumentLevel, 0, 1, 0}, Case{kOutputLevel, 1, 0, 0.6},
                          Case{kOutputLevel, 1, -36, 0}, Case{kOutputLevel, 1, 24, 1}, Case{kMicPosition, 2, 25, 0.25},
                          Case{kMicPosition, 2, 100, 1}, Case{kDiBlend, 3, 0, 0}, Case{kDiBlend, 3, 70, 0.7}}) {
        e.hostSets(c.param, c.value);
        e.tick();
        const xtest::Image img = e.look();
        const Point centre = e.layout.lowerKnob(c.knob);
        const double angle = 300 * c.fraction - 150, u = e.layout.u();
        EXPECT_GE(rayShare(img, centre, angle, 8 * u, 17 * u, kLowerPointer, 40), 0.7) << c.param << " = " << c.value;
        EXPECT_LE(rayShare(img, centre, angle + 180, 8 * u, 17 * u, kLowerPointer, 40), 0.3)
            << c.param << " = " << c.value;
    }
}

TEST_F(EditorTest, LedsShowTheFootSwitches) {
    Editor e;
    e.open(*display, kWide);
    for (const bool firstOn : {true, false}) {
        e.hostSets(talgui::LED_PARAM[0], firstOn ? 1 : 0);
        e.hostSets(talgui::LED_PARAM[1], firstOn ? 0 : 1);
        e.tick();
        const xtest::Image img = e.look();
        const Point a = e.layout.led(0), b = e.layout.led(1);
        EXPECT_LE(distance(img.at(a.x, a.y), firstOn ? kLedOn : kLedOff), 12) << "EQ 1 LED, on = " << firstOn;
        EXPECT_LE(distance(img.at(b.x, b.y), firstOn ? kLedOff : kLedOn), 12) << "EQ 2 LED, on = " << !firstOn;
    }
}

TEST_F(EditorTest, SwitchLeversShowTheirPositions) {
    Editor e;
    e.open(*display, kWide);
    struct Case {
        int column;  // index into SW_P
        double value;
        int positions;
        int selected;  // 0 = top
    };
    for (const Case& c : {Case{0, 0, 2, 0}, Case{0, 1, 2, 1}, Case{1, 1, 2, 0}, Case{1, 0, 2, 1}, Case{2, 0, 3, 0},
                          Case{2, 1, 3, 1}, Case{2, 2, 3, 2}, Case{2, 1.6, 3, 2}}) {
        e.hostSets(talgui::SWITCHES[c.column].param, c.value);
        e.tick();
        const xtest::Image img = e.look();
        const double x = kSwitchX[c.column];
        const std::string what = "switch " + std::to_string(talgui::SWITCHES[c.column].param) + " = " + std::to_string(c.value);
        for (int k = 0; k < c.positions; ++k) {
            const Point dot = e.layout.lower(x + 13, 61 + 54.0 * k / (c.positions - 1));
            EXPECT_LE(distance(img.at(dot.x, dot.y), k == c.selected ? kDotSelected : kDotOther), 16)
                << what << ", marker " << k;
        }
        // The lever's ball sits at the upper or lower tip; the middle position points at the viewer.
        const bool ballUp = c.selected == 0, ballDown = c.selected == c.positions - 1;
        const Point up = e.layout.lower(x, kLeverTip[0]), down = e.layout.lower(x, kLeverTip[1]);
        EXPECT_EQ(luminance(img.at(up.x, up.y)) > 120, ballUp) << what;
        EXPECT_EQ(luminance(img.at(down.x, down.y)) > 120, ballDown) << what;
    }
}

TEST_F(EditorTest, MeterBarsWhilePlaying) {
    Editor e;
    e.open(*display, kWide);
    e.tick(2);
    const xtest::Image idle = e.look();
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(barPixels(idle, e.layout, row), 0) << "no bars while inactive, row " << row;

    Playing audio;
    audio.start(e);
    e.hostSets(kVolume, 9);
    audio.play(e, 0.35, 0.9);
    // Two ticks settle the hold on the published meters.
    audio.playAndTick(e, 0.9);
    const xtest::Image img = e.look();
    int widest = 0;
    for (int row = 0; row < 5; ++row) {
        const double m = e.record()->shared.meters[row].load();
        const double fraction = row < 4 ? std::min(m / 1.5, 1.0) : std::min(m / 125, 1.0);
        const double want = kMeterBarWidth * fraction * e.layout.u();
        EXPECT_NEAR(barPixels(img, e.layout, row), want, 3) << "row " << row << ", meter " << m;
        widest = std::max(widest, barPixels(img, e.layout, row));
    }
    EXPECT_GT(widest, 20) << "the tone drives at least one stage visibly";
}

// When the host stops calling process (transport stopped, instance
// deactivated) the last readings are no longer true: after a few hundred ms
// the meters rest and the status says so; the next blocks bring them back.
TEST_F(EditorTest, ReadingsRestWhenTheHostStopsProcessing) {
    Editor e;
    e.open(*display, kWide);
    const double u = e.layout.u();
    auto anyBar = [&] {
        const xtest::Image img = e.look();
        int n = 0;
        for (int row = 0; row < 5; ++row) n += barPixels(img, e.layout, row);
        return n;
    };
    Playing audio;
    audio.start(e);
    e.hostSets(kVolume, 9);
    audio.play(e, 0.35, 0.9);
    audio.playAndTick(e, 0.9);
    const double stopped = captionWidth("not processing · 2x oversampling · 48000 Hz", u);
    ASSERT_GT(std::abs(statusWidth(e) - stopped), 12) << "a load figure while playing";
    ASSERT_GT(anyBar(), 20);

    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the transport stopped
    e.tick(2);
    EXPECT_NEAR(statusWidth(e), stopped, 4);
    EXPECT_EQ(anyBar(), 0) << "meters at rest";
    EXPECT_EQ(e.record()->shared.meters[4].load(), 0.0) << "no stale watts when the audio comes back";

    audio.play(e, 0.15, 0.9);  // the transport runs again
    audio.playAndTick(e, 0.9);
    EXPECT_GT(std::abs(statusWidth(e) - stopped), 12) << "the load figure is back";
    EXPECT_GT(anyBar(), 20) << "the meters are back";

    e.loaded.inst.deactivate();  // at once, without waiting
    e.tick(2);
    EXPECT_NEAR(statusWidth(e), captionWidth("not processing · 2x oversampling", u), 4);
    EXPECT_EQ(anyBar(), 0);
}

TEST_F(EditorTest, PlotShowsTheCurrentCurveAndFollowsTheTone) {
    Editor e;
    e.open(*display, kWide);
    // The first frame asked for curves, which starts the response job; its delivery alone
    // brings them on screen, with nothing else changing in the editor.
    const double span = (kPlotRight - kPlotLeft) * e.layout.u();
    xtest::Image img = e.look();
    for (int k = 0; k < 1000 && curvePixels(img, e.layout, kCurveNow) <= span; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.tick();
        img = e.look();
    }
    EXPECT_GT(curvePixels(img, e.layout, kCurveNow), span) << "the current curve spans the plot";
    // Relative to 1 kHz, where both curves are 0 dB by definition.
    const double lowBefore = curveRow(img, e.layout, 1000) - curveRow(img, e.layout, 40);
    ASSERT_GE(curveRow(img, e.layout, 40), 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    e.hostSets(kBass, 5);
    double lowAfter = lowBefore;
    for (int k = 0; k < 20 && std::abs(lowAfter - lowBefore) < 1; ++k) {
        e.tick();
        img = e.look();
        lowAfter = curveRow(img, e.layout, 1000) - curveRow(img, e.layout, 40);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_GT(lowAfter, lowBefore + 4) << "full bass lifts the curve at 40 Hz above 1 kHz";
    // Where the current curve has left the flat reference, the dashed reference shows.
    EXPECT_GT(curvePixels(img, e.layout, kCurveRef), span / 10) << "the dashed reference curve";
}

// With a cabinet chosen its response is a third curve with its legend
// entry, following the microphone; with none, neither shows.
TEST_F(EditorTest, PlotShowsTheCabinetBesideTheCircuit) {
    Editor e;
    e.open(*display, kWide);
    const double span = (kPlotRight - kPlotLeft) * e.layout.u();
    auto legendPixels = [&](const xtest::Image& img) {
        const Point a = e.layout.plot(kPlotLeft, kLegendRow - 8), b = e.layout.plot(kPlotRight, kLegendRow + 4);
        return img.count(int(a.x), int(a.y), int(b.x), int(b.y), kCurveCabinet, 30);
    };
    // Past the request throttle, ticks until the plot shows what the last change asks for.
    auto settle = [&](auto shown) {
        xtest::Image img = e.look();
        for (int k = 0; k < 500 && !shown(img); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            e.tick();
            img = e.look();
        }
        return img;
    };
    xtest::Image img = settle([&](const xtest::Image& i) { return curvePixels(i, e.layout, kCurveNow) > span; });
    EXPECT_EQ(curvePixels(img, e.layout, kCurveCabinet), 0) << "no cabinet, no third curve";
    EXPECT_EQ(legendPixels(img), 0);

    e.hostSets(kMicPosition, 0);
    e.hostSets(kCabinet, 1);  // 1 x 15" sealed
    img = settle([&](const xtest::Image& i) { return curvePixels(i, e.layout, kCurveCabinet) > span; });
    EXPECT_GT(curvePixels(img, e.layout, kCurveCabinet), span) << "the cabinet's curve spans the plot";
    EXPECT_GT(legendPixels(img), 0) << "with its legend entry";
    const double centre = curveRow(img, e.layout, 3000, kCurveCabinet);
    ASSERT_GE(centre, 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    e.hostSets(kMicPosition, 100);  // at the cone's edge the top falls
    img = settle([&](const xtest::Image& i) { return curveRow(i, e.layout, 3000, kCurveCabinet) > centre + 10; });
    EXPECT_GT(curveRow(img, e.layout, 3000, kCurveCabinet), centre + 10);

    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    e.hostSets(kCabinet, 0);
    img = settle([&](const xtest::Image& i) { return curvePixels(i, e.layout, kCurveCabinet) == 0; });
    EXPECT_EQ(curvePixels(img, e.layout, kCurveCabinet), 0);
    EXPECT_EQ(legendPixels(img), 0);
}

// The selector names the choice and lights its dot; the microphone's knob
// is lit only for a built-in cabinet (a response or none has no microphone).
TEST_F(EditorTest, CabinetSectionShowsTheChoice) {
    Editor e;
    e.open(*display, kWide);
    const Layout& l = e.layout;
    const int choices = PD[kCabinet].count;
    const double u = l.u();
    for (int choice = 0; choice < choices; ++choice) {
        e.hostSets(kCabinet, choice);
        e.tick();
        const xtest::Image img = e.look();
        for (int k = 0; k < choices; ++k) {
            const Point dot = l.lower(talgui::CAB_NAME.x + talgui::CAB_NAME.w / 2 + 14 * (k - (choices - 1) / 2.0),
                                      talgui::kCabinetDotsY);
            EXPECT_EQ(distance(img.at(dot.x, dot.y), kDotSelected) <= 30, k == choice) << choice << ": dot " << k;
        }
        const talgui::Box& n = talgui::CAB_NAME;
        const double ink = inkWidth(img, l.lower(n.x + 2, n.y + 4), l.lower(n.x + n.w - 2, n.y + n.h - 4));
        EXPECT_NEAR(ink, captionWidth(PD[kCabinet].names[choice], u, 13, true), 4) << choice;
        const bool builtIn = choice >= 1 && choice <= 4;
        const double lit = rayShare(img, l.lowerKnob(2), 300 * 0.25 - 150, 8 * u, 17 * u, kLowerPointer, 40);
        EXPECT_EQ(lit > 0.7, builtIn) << choice;
    }
}

TEST_F(EditorTest, OversamplingCaptionSaysSwitchingUntilTheNewAmpsPlay) {
    Editor e;
    Playing audio;
    audio.start(e);
    e.open(*display, kWide);
    audio.play(e, 0.05, 0.3);
    const Point from = e.layout.lower(0, 131), to = e.layout.lower(kSwitchSplit[0] - 30, 149);
    const double steady = captionWidth("against aliasing", e.layout.u());
    const double switching = captionWidth("switching ...", e.layout.u());
    ASSERT_GT(std::abs(steady - switching), 12) << "the two captions are told apart by their width";
    e.tick();
    EXPECT_NEAR(inkWidth(e.look(), from, to), steady, 4) << "2x, running at 2x";

    // The host sets 4x; until the worker's amps are swapped in on the audio thread, the old ones play.
    e.hostSets(kOversampling, 1);
    e.tick();
    EXPECT_NEAR(inkWidth(e.look(), from, to), switching, 4) << "4x asked, 2x running";

    for (int k = 0; k < 400 && e.record()->models.osFactor != 4; ++k) {
        audio.play(e, 0.01, 0.3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(e.record()->models.osFactor, 4);
    e.tick();
    EXPECT_NEAR(inkWidth(e.look(), from, to), steady, 4) << "running at 4x";
}

// Mean luminance over a rectangle of window pixels.
double meanLuminance(const xtest::Image& img, Point from, Point to) {
    double sum = 0;
    int n = 0;
    for (int y = int(from.y); y <= int(to.y); ++y)
        for (int x = int(from.x); x <= int(to.x); ++x, ++n) sum += luminance(img.at(x, y));
    return n ? sum / n : 0;
}

// What the eye checks at the default and the largest width: the printed
// power rocker reads ON like its LED (the lit half is the "I" one), every
// DRIVE label at its full size with a gap before its bar, and the line
// under INPUT clear of the plot below it.
TEST_F(EditorTest, PrintedPartsAndLabelsReadRightAtEveryWidth) {
    for (const uint32_t width : {1400u, 2600u}) {
        Editor e;
        e.open(*display, width);
        e.tick();
        const xtest::Image img = e.look();
        const Layout& l = e.layout;
        const double x = talgui::POWER_ROCKER[0], y = talgui::POWER_ROCKER[1];
        const double upper = meanLuminance(img, l.panel(x - 6, y - 16), l.panel(x + 6, y - 4));
        const double lower = meanLuminance(img, l.panel(x - 6, y + 4), l.panel(x + 6, y + 16));
        EXPECT_GT(upper, lower + 20) << width << ": the \"I\" half is the lit one";

        static const char* const kLabels[] = {"input stage (IC101)", "volume + tone stages", "parametric EQ 1",
                                              "parametric EQ 2", "power amp"};
        const double u = l.u();
        for (int row = 0; row < 5; ++row) {
            const double top = kMeterRowTop + kMeterRowStep * row;
            const double ink = inkWidth(img, l.lower(430, top - 2), l.lower(kMeterBarX - 1, top + 14));
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
            cairo_t* cr = cairo_create(s);
            cairo_scale(cr, u, u);
            cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 11.5);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, kLabels[row], &ext);
            cairo_destroy(cr);
            cairo_surface_destroy(s);
            EXPECT_NEAR(ink, ext.width * u, 3) << width << ": " << kLabels[row] << " at its full size";
            EXPECT_LT(l.lower(440, 0).x + ink, l.lower(kMeterBarX - 1, 0).x - 6 * u) << width << ": gap before the bar";
        }

        // The lowest ink of the reference line stays two pixels or more above the plot's first row.
        const int plotTop = int(std::ceil(l.plot(0, 0).y));
        int lowestInk = -1;
        for (int row = plotTop - 1; row > plotTop - 12 * u && lowestInk < 0; --row)
            for (double a = talgui::LOWER_KNOBS[0].x - 85; a < talgui::LOWER_KNOBS[0].x + 85 && lowestInk < 0; a += 1 / u)
                if (luminance(img.at(l.lower(a, 0).x, row)) > 60) lowestInk = row;
        ASSERT_GE(lowestInk, 0) << width << ": the line under INPUT is found";
        EXPECT_LE(lowestInk, plotTop - 3) << width << ": descenders clear of the plot";
    }
}

// With the transport stopped, or the instance inactive, no audio waits for
// a fade: the factor the player clicks runs as soon as it is built, and
// the caption and the status line say so.
TEST_F(EditorTest, AFactorClickedWhileNoAudioPlaysIsShownOnceBuilt) {
    Editor e;
    Playing audio;
    audio.start(e);
    e.open(*display, kWide);
    audio.play(e, 0.05, 0.3);
    e.loaded.inst.stopProcessing();  // the transport stopped
    const double u = e.layout.u();
    const Point from = e.layout.lower(0, 131), to = e.layout.lower(kSwitchSplit[0] - 30, 149);
    const double steady = captionWidth("against aliasing", u);
    auto click = [&](double b) {
        moveTo(e, e.layout.lower(kSwitchLeft + 4, b));
        pointer->click(1);
        e.tick();
        park();  // the help line would take the status line's place
        e.tick();
    };
    click(kSwitchBottom - 4);  // 4x
    ASSERT_EQ(e.value(kOversampling), 1);
    for (int k = 0; k < 2000 && e.record()->models.osFactor != 4; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.tick();
    }
    ASSERT_EQ(e.record()->models.osFactor, 4) << "installed without a single block";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the status's "not processing" comes after 0.3 s
    e.tick();
    EXPECT_NEAR(inkWidth(e.look(), from, to), steady, 4) << "running at 4x";
    EXPECT_NEAR(statusWidth(e), captionWidth("not processing · 4x oversampling · 48000 Hz", u), 4);

    e.loaded.inst.deactivate();
    click(kSwitchTop + 4);  // 2x: what the next activation builds
    EXPECT_NEAR(inkWidth(e.look(), from, to), steady, 4) << "nothing to switch while inactive";
    EXPECT_NEAR(statusWidth(e), captionWidth("not processing · 2x oversampling", u), 4);
}

TEST_F(EditorTest, HelpLineTakesTheStatusPlaceWhileOverAControl) {
    Editor e;
    e.open(*display, 1400);
    e.tick();
    // The right part of the lower area's top line, where the status text ends.
    const Point from = e.layout.lower(500, 4), to = e.layout.lower(1200, 26);
    auto statusLine = [&] {
        const xtest::Image img = e.look();
        xtest::Image line(int(to.x - from.x), int(to.y - from.y));
        for (int y = 0; y < line.height(); ++y)
            for (int x = 0; x < line.width(); ++x) line.set(x, y, img.at(from.x + x, from.y + y));
        return line;
    };
    auto differing = [](const xtest::Image& a, const xtest::Image& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += distance(a.at(x, y), b.at(x, y)) > 40;
        return n;
    };
    const xtest::Image status = statusLine();
    std::vector<xtest::Image> helps;
    for (const Point at : {e.layout.knob(0), e.layout.knob(4), e.layout.led(1), e.layout.lower(talgui::LOWER_KNOBS[1].x, kLowerKnobY)}) {
        moveTo(e, at);
        e.tick();
        helps.push_back(statusLine());
        EXPECT_GT(differing(helps.back(), status), 50) << "a help line at " << at.x << ", " << at.y;
        for (size_t k = 0; k + 1 < helps.size(); ++k) EXPECT_GT(differing(helps.back(), helps[k]), 50);
    }
    park();  // the pointer leaves the window
    e.tick();
    EXPECT_EQ(differing(statusLine(), status), 0) << "the status text is back";
}

// Every control explains itself, the printed ones too: the line shown is
// the one the help text gives for that control (told by its width).
TEST_F(EditorTest, EveryControlHasAHelpLine) {
    Editor e;
    e.open(*display, 1400);
    e.tick();
    const Layout& l = e.layout;
    struct Case {
        const char* what;
        Point at;
        int control;
    };
    const Case cases[] = {
        {"crossover frequency", l.knob(13), 13},
        {"crossover HPF level", l.knob(14), 14},
        {"oversampling switch", l.lower(kSwitchX[0] + 30, 110), talgui::kSwitch0},
        {"power amp switch", l.lower(kSwitchX[1] + 30, 40), talgui::kSwitch0 + 1},
        {"pot taper switch", l.lower(kSwitchX[2], kSwitchHalf), talgui::kSwitch0 + 2},
        {"power LED", l.panel(talgui::POWER_LED.x, talgui::POWER_LED.y), talgui::kPower},
        {"power rocker", l.panel(talgui::POWER_ROCKER[0], talgui::POWER_ROCKER[1] + 15), talgui::kPower},
        {"INPUT knob", l.lower(talgui::LOWER_KNOBS[0].x, kLowerKnobY), talgui::kInputKnob},
        {"OUTPUT knob", l.lower(talgui::LOWER_KNOBS[1].x, kLowerKnobY + 10), talgui::kOutputKnob},
        {"input reference line", l.lower(talgui::LOWER_KNOBS[0].x, kReferenceLineY), talgui::kInputReferenceLine},
        {"previous cabinet", l.centre(talgui::CAB_PREV), talgui::kCabinetPrev},
        {"cabinet name", l.centre(talgui::CAB_NAME), talgui::kCabinetName},
        {"microphone knob", l.lowerKnob(2), talgui::kMicKnob},
        {"DI blend knob", l.lowerKnob(3), talgui::kBlendKnob},
        {"open a response", l.centre(talgui::IR_OPEN), talgui::kImpulseOpen},
        {"next response", l.centre(talgui::IR_NEXT), talgui::kImpulseNext},
        {"the response's name", l.centre(talgui::IR_TEXT), talgui::kImpulseName},
    };
    talgui::Gui mirror;  // the help texts at the instance's values
    mirror.getValue = [&](int id) { return e.value(id); };
    const talgui::Gui& shown = *e.record()->editor.gui;
    mirror.impulsePath = shown.impulsePath;
    mirror.impulseDescription = shown.impulseDescription;
    mirror.chooser.folders = shown.chooser.folders;
    const double u = l.u();
    for (const Case& c : cases) {
        moveTo(e, c.at);
        e.tick();
        mirror.hover = c.control;
        const std::string help = mirror.helpLine();
        ASSERT_FALSE(help.empty()) << c.what;
        EXPECT_NEAR(inkWidth(e.look(), l.lower(500, 4), l.lower(1200, 26)), captionWidth(help.c_str(), u), 4)
            << c.what << ": " << help;
    }
}
