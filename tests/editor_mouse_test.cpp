// The mouse through XTest, as a user moves it over the editor's window, and
// what the host receives: gesture begin, values and gesture end, in order.
#include <algorithm>
#include <cmath>

#include "editor_fixture.h"
#include "gui.h"

using namespace edtest;

namespace {

// Mouse tests run where one lower-area unit is one pixel and a design unit
// is 0.6 pixels, so drag distances land on whole pixels.
constexpr uint32_t kWidth = 1200;
constexpr unsigned kWheelUp = 4, kWheelDown = 5;
constexpr int kInputControl = talgui::kInputKnob, kOutputControl = talgui::kOutputKnob;
constexpr int kMicControl = talgui::kMicKnob, kBlendControl = talgui::kBlendKnob;

// Where to grab a control, by control id (0..14 panel knobs, then the lower knobs).
Point controlAt(const Layout& l, int control) {
    return control >= kInputControl ? l.lowerKnob(control - kInputControl) : l.knob(control);
}

int paramOf(int control) {
    return control >= kInputControl ? talgui::LOWER_KNOBS[control - kInputControl].param : talgui::KPARAM[control];
}

// Pixels of pointer travel per unit of the control's drag scale (design
// units for the panel, lower-area units for the lower knobs).
double pixelsPerUnit(const Layout& l, int control) { return control >= kInputControl ? l.u() : l.s(); }

std::string valueLine(int param, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "value %d %.4g", param, v);
    return buf;
}

Lines gesture(int param, const std::vector<double>& values) {
    Lines out{"begin " + std::to_string(param)};
    for (double v : values) out.push_back(valueLine(param, v));
    out.push_back("end " + std::to_string(param));
    return out;
}

class MouseTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        e.open(*display, kWidth);
    }
    // Lets the next press on the same knob start a drag, not a double click.
    static void waitOutDoubleClick() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
    void clickAt(Point at, unsigned button = 1) {
        moveTo(e, at);
        pointer->click(button);
        e.tick();
    }
    // Sets a parameter as the host would and forgets the events that caused.
    void hostSets(int param, double v) {
        e.hostSets(param, v);
        e.tick();
        e.flush();
    }
    Editor e;
};

}  // namespace

TEST_F(MouseTest, DraggingAKnobSendsOneGesture) {
    struct Case {
        int control;
        double start;    // parameter value
        double upUnits;  // pointer travel upwards in the control's drag units
        double want;
    };
    const double inputStart = 100;
    const double inputWant = inputValue(inputPosition(inputStart) + 40 * 0.05);
    const std::vector<Case> cases = {
        {0, 3, 100, 7},                  // Volume: 100 design units are 4 steps
        {0, 3, -100, 0},                 // stops at the bottom
        {0, 8, 100, 10},                 // and at the top
        {1, -2, 100, 2},                 // Treble is bipolar
        {6, 5, 10, 5.4},                 // EQ 1 frequency, a small move
        {kInputControl, inputStart, 40, inputWant},
        {kOutputControl, 0, -40, outputValue(outputPosition(0) - 40 * 0.05)},
        {kMicControl, 25, 40, 45},     // 200 units for 0 to 100 %
        {kBlendControl, 80, 100, 100},
    };
    for (const Case& c : cases) {
        const int param = paramOf(c.control);
        hostSets(param, c.start);
        const Point at = controlAt(e.layout, c.control);
        moveTo(e, at);
        waitOutDoubleClick();
        pointer->press(1);
        e.tick();
        moveTo(e, {at.x + 7, at.y - c.upUnits * pixelsPerUnit(e.layout, c.control)});  // sideways travel is ignored
        e.tick();
        pointer->release(1);
        e.tick();
        EXPECT_EQ(e.flush(), gesture(param, {c.want})) << "control " << c.control << " from " << c.start;
        EXPECT_DOUBLE_EQ(e.value(param), c.want);
    }
}

TEST_F(MouseTest, WheelNotchesAreCompleteGestures) {
    struct Case {
        int control;
        unsigned button;
        double start, want;
    };
    for (const Case& c : {Case{0, kWheelUp, 5, 5.2}, Case{1, kWheelUp, 0, 0.2}, Case{1, kWheelDown, -5, -5},
                          Case{kInputControl, kWheelUp, 100, 119}, Case{kInputControl, kWheelDown, 100, 84},
                          Case{kOutputControl, kWheelUp, 0, 1}}) {
        const int param = paramOf(c.control);
        hostSets(param, c.start);
        clickAt(controlAt(e.layout, c.control), c.button);
        const Lines want = c.want == c.start ? Lines{} : gesture(param, {c.want});
        EXPECT_EQ(e.flush(), want) << "control " << c.control << " button " << c.button << " from " << c.start;
    }
    // The wheel over a switch column moves it: up is the upper label.
    hostSets(kPotTaper, 0);
    clickAt(e.layout.lower(kSwitchX[2], kSwitchHalf), kWheelDown);
    EXPECT_EQ(e.flush(), gesture(kPotTaper, {1}));
    clickAt(e.layout.lower(kSwitchX[2], kSwitchHalf), kWheelUp);
    EXPECT_EQ(e.flush(), gesture(kPotTaper, {0}));
}

TEST_F(MouseTest, DoubleClickResetsAKnobAndSlowClicksDoNot) {
    struct Case {
        int control;
        double start, defaultValue;
    };
    for (const Case& c : {Case{1, -3, 0}, Case{kInputControl, 1000, 100}, Case{kOutputControl, -12, 0},
                          Case{kMicControl, 90, 25}, Case{kBlendControl, 40, 0}}) {
        const int param = paramOf(c.control);
        hostSets(param, c.start);
        moveTo(e, controlAt(e.layout, c.control));
        waitOutDoubleClick();
        pointer->click(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        pointer->click(1);
        e.tick();
        Lines want = gesture(param, {});  // the first press starts (and ends) a drag
        for (const auto& line : gesture(param, {c.defaultValue})) want.push_back(line);
        EXPECT_EQ(e.flush(), want) << "control " << c.control;
        EXPECT_DOUBLE_EQ(e.value(param), c.defaultValue);
    }
    // Presses further apart than the double-click time are two drags.
    hostSets(kTreble, -3);
    moveTo(e, e.layout.knob(1));
    waitOutDoubleClick();
    pointer->click(1);
    e.tick();
    waitOutDoubleClick();
    pointer->click(1);
    e.tick();
    const Lines once = gesture(kTreble, {});
    Lines twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(e.flush(), twice);
    EXPECT_DOUBLE_EQ(e.value(kTreble), -3);
}

TEST_F(MouseTest, ClickWithoutMotionSendsBeginAndEndOnly) {
    hostSets(kMiddle, 1.5);
    clickAt(e.layout.knob(2));
    EXPECT_EQ(e.flush(), gesture(kMiddle, {}));
    EXPECT_DOUBLE_EQ(e.value(kMiddle), 1.5);
}

TEST_F(MouseTest, CrossoverKnobsDoNotReact) {
    for (int knob = 12; knob < talgui::kPanelKnobs; ++knob) {
        ASSERT_EQ(talgui::KPARAM[knob], -1);
        clickAt(e.layout.knob(knob));
        clickAt(e.layout.knob(knob), kWheelUp);
        EXPECT_EQ(e.flush(), Lines{}) << talgui::KNAME[knob];
    }
}

TEST_F(MouseTest, SwitchColumnHalves) {
    struct Case {
        int column;  // index into SW_P
        bool lowerHalf;
        double start, want;
    };
    const std::vector<Case> cases = {
        {2, false, 0, 0}, {2, true, 2, 2}, {2, true, 0, 1}, {2, false, 2, 1},  // pot taper steps, stops at the ends
        {1, false, 0, 1}, {1, true, 0, 1}, {1, false, 1, 0}, {1, true, 1, 0},  // power amp toggles either half
        {0, true, 0, 1},  {0, false, 1, 0}, {0, true, 1, 1},                   // oversampling
    };
    const double left[3] = {kSwitchLeft, kSwitchSplit[0], kSwitchSplit[1]};
    const double right[3] = {kSwitchSplit[0], kSwitchSplit[1], kSwitchRight};
    for (const Case& c : cases) {
        const int param = talgui::SWITCHES[c.column].param;
        hostSets(param, c.start);
        // Near the column's outer edge and the half's far end, away from the lever.
        const double a = c.column == 0 ? left[0] + 4 : right[c.column] - 4;
        const double b = c.lowerHalf ? kSwitchBottom - 4 : kSwitchTop + 4;
        clickAt(e.layout.lower(a, b));
        const Lines want = c.want == c.start ? Lines{} : gesture(param, {c.want});
        EXPECT_EQ(e.flush(), want) << "switch " << param << (c.lowerHalf ? " lower" : " upper") << " from " << c.start;
        EXPECT_EQ(e.value(param), c.want);
    }
    // Just outside the switch block nothing moves.
    hostSets(kPotTaper, 1);
    clickAt(e.layout.lower(kSwitchRight + 4, kSwitchHalf));
    clickAt(e.layout.lower(kSwitchX[2], kSwitchTop - 4));
    EXPECT_EQ(e.flush(), Lines{});
}

// The cabinet's selector: its arrows step and stop at the ends, a click on
// the name steps on and wraps around, the wheel steps like the arrows.
TEST_F(MouseTest, CabinetSelectorSteps) {
    struct Case {
        talgui::Box where;
        unsigned button;
        double start, want;
    };
    using talgui::CAB_NAME, talgui::CAB_NEXT, talgui::CAB_PREV;
    const std::vector<Case> cases = {
        {CAB_NEXT, 1, 0, 1}, {CAB_NEXT, 1, 5, 5}, {CAB_PREV, 1, 3, 2}, {CAB_PREV, 1, 0, 0},
        {CAB_NAME, 1, 2, 3}, {CAB_NAME, 1, 5, 0}, {CAB_NAME, kWheelUp, 3, 2}, {CAB_NEXT, kWheelDown, 4, 5},
    };
    for (const Case& c : cases) {
        hostSets(kCabinet, c.start);
        clickAt(e.layout.centre(c.where), c.button);
        const Lines want = c.want == c.start ? Lines{} : gesture(kCabinet, {c.want});
        EXPECT_EQ(e.flush(), want) << "box at " << c.where.x << " button " << c.button << " from " << c.start;
        EXPECT_EQ(e.value(kCabinet), c.want);
    }
}

TEST_F(MouseTest, LedClickWorksLikeTheFootSwitch) {
    for (int led = 0; led < talgui::kLeds; ++led) {
        const int param = talgui::LED_PARAM[led];
        hostSets(param, 0);
        clickAt(e.layout.led(led));
        EXPECT_EQ(e.flush(), gesture(param, {1})) << "LED " << led;
        clickAt(e.layout.led(led));
        EXPECT_EQ(e.flush(), gesture(param, {0})) << "LED " << led;
    }
}

TEST_F(MouseTest, InputReferenceLineSwitchesToAutomaticThenRestartsThePeak) {
    hostSets(kInputReference, 1);
    const Point line = e.layout.lower(talgui::LOWER_KNOBS[0].x, kReferenceLineY);
    clickAt(line);
    EXPECT_EQ(e.flush(), gesture(kInputReference, {0}));

    e.record()->shared.inputPeak = 0.5;
    clickAt(line);
    EXPECT_EQ(e.flush(), Lines{});
    EXPECT_EQ(e.record()->shared.inputPeak.load(), 0.0);
    EXPECT_TRUE(e.record()->shared.peakResetRequest.load());

    // The line is narrower than the lower area: beside it nothing happens.
    e.record()->shared.peakResetRequest = false;
    clickAt(e.layout.lower(talgui::LOWER_KNOBS[0].x - 90, kReferenceLineY));
    EXPECT_FALSE(e.record()->shared.peakResetRequest.load());
}

TEST_F(MouseTest, EventsReachTheHostThroughProcessToo) {
    host::AudioBlock block(1, 1, 256);
    ASSERT_TRUE(e.loaded.inst.activate(48000, 1, 256));
    ASSERT_TRUE(e.loaded.inst.startProcessing());
    host::RecordedEvents out;
    block.process(e.p(), 256, nullptr, &out);
    e.flush();

    const Point at = e.layout.knob(0);
    moveTo(e, at);
    pointer->press(1);
    e.tick();
    out.events.clear();
    block.process(e.p(), 256, nullptr, &out);
    EXPECT_EQ(describe(out.events), Lines{"begin 0"});
    moveTo(e, {at.x, at.y - 25 * e.layout.s()});
    e.tick();
    out.events.clear();
    block.process(e.p(), 256, nullptr, &out);
    EXPECT_EQ(describe(out.events), Lines{"value 0 6"});
    pointer->release(1);
    e.tick();
    out.events.clear();
    block.process(e.p(), 256, nullptr, &out);
    EXPECT_EQ(describe(out.events), Lines{"end 0"});
}
