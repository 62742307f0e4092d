// The editor's event loop: mouse input turned into parameter changes, and a
// frame presented only when an event asks for one or the signature changed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <X11/Xlib.h>

#include "gui.h"
#include "tables.h"

namespace talgui {

namespace {

// A second click on the same knob within this time restores its default.
constexpr double kDoubleClickSeconds = 0.35;
// In knob units, 0..10 across the range, so 50 wheel notches cover a knob.
constexpr double kWheelStep = 0.2;
double defaultPosition(int control) {
    const int param = knobParam(control);
    // A knob with no parameter resets to the position of 0.0.
    return knobPosition(control, param < 0 ? 0.0 : PD[param].def);
}

// 60 steps per decade: small meter movements do not cause frames.
long meterStep(double m) { return std::lround(60 * std::log10(1 + std::clamp(m, 0.0, 999.0))); }

bool onCabinetSelector(int control) { return control >= kCabinetPrev && control <= kCabinetNext; }

// A click on the cabinet section's selector or buttons.
void cabinetClick(Gui& g, int control) {
    // The cabinet selector steps the cabinet, and the impulse buttons open the chooser or step
    // through responses.
    switch (control) {
        case kCabinetPrev: g.stepCabinet(-1, false); break;
        case kCabinetNext: g.stepCabinet(+1, false); break;
        case kCabinetName: g.stepCabinet(+1, true); break;
        case kImpulseOpen: g.openChooser(); break;
        case kImpulsePrev: g.stepImpulse(-1); break;
        case kImpulseNext: g.stepImpulse(+1); break;
        default: break;
    }
}

void buttonPress(Gui& g, const XButtonEvent& e, bool& redraw) {
    const double x = e.x, y = e.y;
    // X reports the wheel as buttons 4 (up) and 5 (down).
    if (e.button == Button4 || e.button == Button5) {
        const int k = g.hitKnob(x, y);
        int half = -1;
        // A switch is only looked for when no knob was hit.
        const int sw = k < 0 ? g.hitSwitch(x, y, half) : -1;
        const int up = e.button == Button4 ? 1 : -1;
        if (k >= 0) g.setKnob(k, g.knobVal(k) + up * kWheelStep);
        else if (sw >= 0) g.moveSwitch(sw, -up);
        else if (onCabinetSelector(g.hitCabinet(x, y))) g.stepCabinet(-up, false);
        redraw = true;
        return;
    }
    if (e.button != Button1) return;
    // X event time is in milliseconds; clickTime holds seconds.
    const double t = static_cast<double>(e.time) / 1000.0;
    int half = -1;
    if (g.hitInputReference(x, y)) {
        // A fixed reference is set to automatic; an automatic one has its peak restarted.
        if (g.getValue(kInputReference) > 0.5) g.setValue(kInputReference, 0);
        else if (g.resetPeak) g.resetPeak();
        redraw = true;
    } else if (const int k = g.hitKnob(x, y); k >= 0) {
        // A double click resets without starting a drag, so no gesture is opened.
        if (k == g.clickKnob && t - g.clickTime < kDoubleClickSeconds) {
            g.setKnob(k, defaultPosition(k));
        } else {
            g.dragKnob = k;
            g.dragY = y;
            g.dragStart = g.knobVal(k);
            // This opened gesture is closed on the left-button release.
            if (g.gesture) g.gesture(knobParam(k), true);
        }
        // Keeps the help line active for the knob while it is pressed.
        g.hoverActive = true;
        g.clickTime = t;
        g.clickKnob = k;
        redraw = true;
    } else if (const int led = g.hitLed(x, y); led >= 0) {
        const int param = LED_PARAM[led - kLed0];
        g.setValue(param, g.getValue(param) <= 0.5 ? 1 : 0);
        redraw = true;
    } else if (const int sw = g.hitSwitch(x, y, half); sw >= 0) {
        // Columns with their highest position on top pass 0. Others move by the half that was
        // clicked: half 1 gives +1, any other half -1.
        g.moveSwitch(sw, SWITCHES[switchColumn(sw)].highestOnTop ? 0 : half == 1 ? 1 : -1);
        redraw = true;
    } else if (const int c = g.hitCabinet(x, y); c >= 0) {
        cabinetClick(g, c);
        redraw = true;
    }
}

void motion(Gui& g, double x, double y, bool& redraw) {
    if (g.dragKnob >= 0) {
        const double s = g.width / kDesignWidth, u = g.width / kLowerWidth;
        // Example: a window twice kDesignWidth gives s = 2, so an upper knob moves 0.02 per pixel,
        // and 500 pixels cover 0..10.
        const double gain = g.dragKnob < kInputKnob ? 0.04 / s : 0.05 / u;  // 0..10 over 250 or 200 units
        // Measured from the press, so dragging upward (smaller y) raises the value.
        g.setKnob(g.dragKnob, g.dragStart + (g.dragY - y) * gain);
        redraw = true;
        return;
    }
    const int h = g.hitControl(x, y);
    // -1 means no control under the pointer.
    g.hoverActive = h != -1;
    if (h != g.hover) {
        g.hover = h;
        redraw = true;
    }
}

void handleEvent(Gui& g, const XEvent& ev, bool& redraw) {
    if (!g.window) return;
    if (ev.type == DestroyNotify) {
        // Destroy events for other windows are ignored.
        if (ev.xdestroywindow.window != g.window) return;
        // The host destroyed our parent: the window is already gone.
        if (g.surface) cairo_surface_destroy(g.surface);
        g.surface = nullptr;
        // A zero window stops handleEvent and pump from using it.
        g.window = 0;
        return;
    }
    if (ev.xany.window != g.window) return;
    switch (ev.type) {
        case ButtonPress:
            buttonPress(g, ev.xbutton, redraw);
            break;
        case ButtonRelease:
            // Only a left-button release that ends a drag matters.
            if (ev.xbutton.button != Button1 || g.dragKnob < 0) break;
            if (g.gesture) g.gesture(knobParam(g.dragKnob), false);
            g.dragKnob = -1;
            redraw = true;
            break;
        case MotionNotify:
            motion(g, ev.xmotion.x, ev.xmotion.y, redraw);
            break;
        case LeaveNotify: {
            const int old = g.hover;
            g.hover = -1;
            // During a drag, hoverActive stays set so the help line keeps the dragged knob.
            if (g.dragKnob < 0) g.hoverActive = false;
            if (old >= 0) redraw = true;
            break;
        }
        case Expose:
            redraw = true;
            break;
        default:
            break;
    }
}

}  // namespace

void Gui::pump() {
    if (!display) return;
    bool redraw = false;
    // Every queued event is handled before at most one frame.
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        handleEvent(*this, ev, redraw);
    }
    // Polled before the window test, so a pick still completes after the window is gone.
    if (const std::string picked = chooser.poll(); !picked.empty()) takePick(picked);
    if (!window) return;
    std::string sig = signature();
    // A frame is drawn only when an event asked for one or something shown changed.
    if (redraw || sig != lastSignature) {
        lastSignature = std::move(sig);
        present();
    }
}

// A text of everything the frame shows; an unchanged string means nothing needs repainting.
std::string Gui::signature() const {
    char buf[512];
    size_t used = 0;
    auto append = [&](const char* format, auto... args) {
        // Once the buffer is full, later fields are left out of the signature.
        if (used >= sizeof buf - 1) return;
        const int n = std::snprintf(buf + used, sizeof buf - used, format, args...);
        // snprintf returns the length it wanted, so used is clamped to the buffer.
        if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof buf - 1);
    };
    // Four significant digits: smaller changes cause no frame.
    for (int id = 0; id < kParamCount; ++id) append("%.4g|", getValue(id));
    append("%.1f|", peakDb);
    for (double m : meterHold) append("%ld|", meterStep(m));
    // While the plot is stale this changes every tenth of a second, forcing frames at that rate as
    // long as pump runs that often.
    const long tenths = plotStale ? static_cast<long>(std::chrono::duration<double>(
                                                          std::chrono::steady_clock::now().time_since_epoch())
                                                          .count() *
                                                      10)
                                  : 0;
    append("%d|%d|%d|%d|%d|%d|%ld|%d", int(metersLive), running4x, dragKnob, hover, int(hoverActive), width, tenths,
           int(chooser.way()));
    std::string sig(buf, used);
    // Unset callbacks add nothing.
    for (const auto* text : {&getStatus, &impulseDescription, &impulseProblem})
        if (*text) sig += (*text)() + '|';
    return sig + chooser.note();
}

}  // namespace talgui
