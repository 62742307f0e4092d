// The frequency-response plot (lower-area units, 860 x 300, left of the
// cabinet section) and the throttle that decides when the curves are asked
// for again.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "draw.h"
#include "paint.h"
#include "tables.h"

namespace talgui {

namespace {

// The plot's inner frame: curves and grid lines stay between these x and y bounds, and axis labels
// go in the margins outside them.
constexpr double kLeft = 58, kRight = kPlotWidth - 18, kTop = 46, kBottom = 260;
constexpr double kTitleBaseline = 19, kLegendY = 34;
// The cabinet's curve may take the scale down to here, no further: below,
// it only says that the cabinet does not reach there.
constexpr double kCabinetFloorDb = -40;
constexpr double kMarginDb = 3;  // between a curve's extreme and the scale's end
constexpr double kRequestInterval = 0.1;  // seconds between curve requests while knobs move
constexpr Rgb kPlotBack{20, 22, 26};
constexpr Rgb kTitle{200, 204, 212};
constexpr Rgb kMinorLine{35, 38, 43};
constexpr Rgb kZeroLine{90, 94, 102};
constexpr Rgb kLevelLine{42, 45, 51};
constexpr Rgb kDecadeLine{58, 62, 70};
constexpr Rgb kAxisText{154, 158, 166};
constexpr Rgb kRefCurve{141, 145, 154};
constexpr Rgb kNowCurve{77, 163, 255};
constexpr Rgb kCabinetCurve{242, 153, 74};
constexpr char kRefLabel[] = "volume 5, tone and EQ flat";
constexpr char kNowLabel[] = "current setting";
constexpr char kCabinetLabel[] = "cabinet at the microphone, re its pass band";
constexpr double kSwatch = 30, kSwatchGap = 8, kEntryGap = 28;

// A dB scale: its bottom and top values and the spacing of its level lines.
struct Range {
    double bottom, top, step;
};

// Log frequency axis over three decades: 20 Hz maps to kLeft, 20 kHz to kRight, and about 632 Hz
// (log ratio 0.5) to halfway between them.
double xOf(double hz) { return kLeft + (kRight - kLeft) * std::log(hz / 20) / std::log(1000.0); }

// Takes the finite extremes of all three curves, with low cabinet values raised to -37 so that,
// after the margin, it never pulls the bottom below -40. Example: curves spanning -12..+6 dB give
// bottom min(-15, -25) = -25 and top max(10, 15) = 15, a 40 dB span with 5 dB lines; -50..+20
// gives -55..25, wider than 60, so it widens to -60..30 with 10 dB lines.
Range rangeOf(const Gui& g) {
    double lo = INFINITY, hi = -INFINITY;
    auto take = [&](double d, double floor) {
        if (std::isfinite(d)) lo = std::min(lo, std::max(d, floor)), hi = std::max(hi, d);
    };
    for (const auto* curve : {&g.curveNow, &g.curveRef})
        for (double d : *curve) take(d, -INFINITY);
    for (double d : g.curveCabinet) take(d, kCabinetFloorDb + kMarginDb);
    // No finite point at all leaves lo above hi; both become 0, which yields the default -25..+15
    // scale.
    if (!(lo <= hi)) lo = hi = 0;
    // The scale always covers at least -25..+15 dB, in whole 5 dB steps.
    double bottom = std::min(std::floor((lo - kMarginDb) / 5) * 5, -25.0);
    double top = std::max(std::ceil((hi + kMarginDb) / 5) * 5, 15.0);
    if (top - bottom <= 60) return {bottom, top, 5};
    // Lines every 10 dB on a wide scale, 0 dB among them.
    bottom = std::floor(bottom / 10) * 10;
    top = std::ceil(top / 10) * 10;
    return {bottom, top, 10};
}

// Linear dB-to-y map; the clamp keeps points beyond the scale on the frame's edge instead of
// outside it.
double yOf(double d, const Range& r) {
    if (!std::isfinite(d)) return kBottom;  // a dead response point sits on the floor
    return std::clamp(kBottom - (d - r.bottom) * (kBottom - kTop) / (r.top - r.bottom), kTop, kBottom);
}

void vline(cairo_t* cr, double x, Rgb c) {
    setColour(cr, c);
    cairo_move_to(cr, x, kTop);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
}

void grid(cairo_t* cr, const Range& r) {
    cairo_set_line_width(cr, 1);
    // Minor lines at each multiple 1..9 of every decade that falls inside 20 Hz..20 kHz.
    for (double decade = 10; decade <= 10000; decade *= 10)
        for (int m = 1; m <= 9; ++m)
            if (m * decade >= 20 && m * decade <= 20000) vline(cr, xOf(m * decade), kMinorLine);
    // The tolerance keeps the top line even if repeated addition lands a hair above r.top.
    for (double d = r.bottom; d <= r.top + 1e-9; d += r.step) {
        const double y = yOf(d, r);
        const bool zero = std::fabs(d) < 1e-9;
        setColour(cr, zero ? kZeroLine : kLevelLine);
        cairo_move_to(cr, kLeft, y);
        cairo_line_to(cr, kRight, y);
        cairo_stroke(cr);
        char label[16];
        // The zero line is brighter and labelled "0" rather than with a sign; others read like
        // "+10" or "-25".
        if (zero) std::snprintf(label, sizeof label, "0");
        else std::snprintf(label, sizeof label, "%+.0f", d);
        text(cr, label, 50, y + 4, Align::Right, 12, kAxisText);
    }
    static const double kHz[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char* const kHzLabel[] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (int k = 0; k < 10; ++k) {
        vline(cr, xOf(kHz[k]), kDecadeLine);
        text(cr, kHzLabel[k], xOf(kHz[k]), 277, Align::Centre, 12, kAxisText);
    }
    text(cr, "Hz", (kLeft + kRight) / 2, 294, Align::Centre, 12, kAxisText);
    // Save and restore keep the rotation for the vertical "dB" label from leaking into later
    // drawing.
    cairo_save(cr);
    cairo_translate(cr, 18, (kTop + kBottom) / 2);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, "dB", 0, 4, Align::Centre, 12, kAxisText);
    cairo_restore(cr);
}

// Points are spread evenly by index across the width, the first at kLeft and the last at kRight; a
// single point sits at kLeft. The first line_to starts the path since no point is current.
void curvePath(cairo_t* cr, const std::vector<double>& curve, const Range& r) {
    const size_t n = curve.size();
    for (size_t i = 0; i < n; ++i)
        cairo_line_to(cr, kLeft + (kRight - kLeft) * double(i) / double(n > 1 ? n - 1 : 1), yOf(curve[i], r));
}

// Sets a dash pattern that persists in the context: callers clear it after stroking.
void referenceStyle(cairo_t* cr) {
    static const double dash[] = {8, 6};
    setColour(cr, kRefCurve);
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dash, 2, 0);
}

void currentStyle(cairo_t* cr) {
    setColour(cr, kNowCurve);
    cairo_set_line_width(cr, 3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void cabinetStyle(cairo_t* cr) {
    setColour(cr, kCabinetCurve);
    cairo_set_line_width(cr, 2.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

// One legend entry from x: its line's swatch and label; returns where the next starts.
double legendEntry(cairo_t* cr, double x, void (*style)(cairo_t*), const char* label) {
    style(cr);
    cairo_move_to(cr, x, kLegendY - 4);
    cairo_line_to(cr, x + kSwatch, kLegendY - 4);
    cairo_stroke(cr);
    // Clears any dash the style set, so later strokes are solid.
    cairo_set_dash(cr, nullptr, 0, 0);
    text(cr, label, x + kSwatch + kSwatchGap, kLegendY, Align::Left, 12, kTitle);
    // Next entry's x: swatch, gap, label width and the gap between entries.
    return x + kSwatch + kSwatchGap + advance(cr, label, 12) + kEntryGap;
}

void legend(cairo_t* cr, bool cabinet) {
    double x = legendEntry(cr, kLeft, currentStyle, kNowLabel);
    x = legendEntry(cr, x, referenceStyle, kRefLabel);
    if (cabinet) legendEntry(cr, x, cabinetStyle, kCabinetLabel);
}

}  // namespace

// Seconds on the monotonic clock; only differences between calls are used.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The key encodes the setting; a new key is fetched at once if more than kRequestInterval has
// passed or nothing has been fetched yet, otherwise plotStale records that the shown curves lag
// the setting.
void Gui::requestCurves(const double* v) {
    // The curves follow the circuit's setting only (not the levels, the
    // power amp or the oversampling).
    const tal::Setting setting = settingOf(v);
    char key[400];
    size_t used = 0;
    // snprintf reports the length it wanted, so used is clamped to the buffer's end, and once it
    // is full every further append does nothing.
    auto append = [&](const char* format, double value) {
        if (used >= sizeof key - 1) return;
        const int n = std::snprintf(key + used, sizeof key - used, format, value);
        if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof key - 1);
    };
    for (int k = 0; k < tal::Setting::kContinuous; ++k) append("%.4g|", 10 * setting.continuous(k));
    // With each flag 0 or 1, the three pack into one number: eq1On and taper set gives 1 + 4 = 5.
    append("%.0f|", setting.eq1On + 2.0 * setting.eq2On + 4.0 * setting.taper);
    const std::string k(key, used);
    const double t = secondsNow();
    // Without a getter, or with the key unchanged, there is nothing to fetch and nothing pending.
    if (!getCurves || k == plotKey) {
        plotStale = false;
    } else if (t - plotRequestTime > kRequestInterval || curveNow.empty()) {
        getCurves(curveNow, curveRef);
        plotKey = k;
        plotRequestTime = t;
        plotStale = false;
    } else {
        plotStale = true;
    }
    // Runs after the branches above so that a throttled cabinet request can still set plotStale
    // after they have cleared it.
    requestCabinetCurve(v, t);
}

// The cabinet's curve follows the choice, the microphone and the response
// playing; its requests are throttled like the circuit's.
void Gui::requestCabinetCurve(const double* v, double t) {
    // The key is the cabinet index and microphone position, plus the impulse's description when
    // the external cabinet is chosen.
    const int choice = enumIndex(kCabinet, v[kCabinet]);
    char head[64];
    std::snprintf(head, sizeof head, "%d|%.4g|", choice, v[kMicPosition]);
    std::string k = head;
    if (choice == tal::kCabinetExternal && impulseDescription) k += impulseDescription();
    if (!getCabinetCurve || k == cabinetKey) return;
    // An empty cabinetKey means no fetch yet, so the first one is never throttled.
    if (t - cabinetRequestTime > kRequestInterval || cabinetKey.empty()) {
        getCabinetCurve(curveCabinet);
        cabinetKey = k;
        cabinetRequestTime = t;
    } else {
        // Shares plotStale with the circuit curves: either throttled request marks the plot as
        // lagging.
        plotStale = true;
    }
}

// Drawn back to front: cabinet, then reference, then the current curve on top.
void drawPlot(cairo_t* cr, const Gui& g) {
    fillRect(cr, 0, 0, kPlotWidth, 300, kPlotBack);
    text(cr, "FREQUENCY RESPONSE  (small signal, speaker terminals, re 1 kHz)", kLeft, kTitleBaseline, Align::Left, 13,
         kTitle, Weight::Bold);
    const Range r = rangeOf(g);
    grid(cr, r);
    const bool cabinet = !g.curveCabinet.empty();
    if (cabinet) {
        curvePath(cr, g.curveCabinet, r);
        cabinetStyle(cr);
        cairo_stroke(cr);
    }
    if (!g.curveRef.empty()) {
        curvePath(cr, g.curveRef, r);
        referenceStyle(cr);
        cairo_stroke(cr);
        // Drops the reference's dash so the current curve is solid.
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    if (!g.curveNow.empty()) {
        curvePath(cr, g.curveNow, r);
        currentStyle(cr);
        cairo_stroke(cr);
    }
    legend(cr, cabinet);
}

}  // namespace talgui
