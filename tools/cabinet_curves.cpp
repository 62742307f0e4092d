// Draws the built-in cabinets' acoustic responses, as the README shows them:
// one panel per cabinet, the microphone at the cone's centre, half way and
// at its edge, and the realisation at 48 kHz over the centre's curve.
// Prints each cabinet's figures.
//   cabinet-curves OUT.png
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "cabinet.h"

namespace {

constexpr double kPanelW = 700, kPanelH = 400;
constexpr double kLeft = 56, kRight = 20, kTop = 52, kBottom = 44;
constexpr double kTopDb = 10, kBottomDb = -40;
constexpr double kRealisedRate = 48000;
constexpr double kLowB = 30.87;  // Hz, a five-string's lowest string

struct Rgb {
    double r, g, b;
};
constexpr Rgb kBack{20 / 255.0, 22 / 255.0, 26 / 255.0};
constexpr Rgb kGrid{42 / 255.0, 45 / 255.0, 51 / 255.0};
constexpr Rgb kDecade{58 / 255.0, 62 / 255.0, 70 / 255.0};
constexpr Rgb kZero{90 / 255.0, 94 / 255.0, 102 / 255.0};
constexpr Rgb kText{200 / 255.0, 204 / 255.0, 212 / 255.0};
constexpr Rgb kAxis{154 / 255.0, 158 / 255.0, 166 / 255.0};
constexpr Rgb kMarker{120 / 255.0, 96 / 255.0, 60 / 255.0};
constexpr Rgb kRealised{235 / 255.0, 235 / 255.0, 235 / 255.0};
struct Position {
    double at;
    const char* label;
    Rgb colour;
};
const Position kPositions[] = {{0, "microphone at the centre", {77 / 255.0, 163 / 255.0, 1}},
                               {0.5, "half way to the edge", {1, 176 / 255.0, 64 / 255.0}},
                               {1, "at the edge", {120 / 255.0, 200 / 255.0, 120 / 255.0}}};

void colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void text(cairo_t* cr, const std::string& s, double x, double y, double size, Rgb c, bool bold = false,
          bool right = false) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    colour(cr, c);
    cairo_move_to(cr, right ? x - e.x_advance : x, y);
    cairo_show_text(cr, s.c_str());
}

// A log axis over three decades: log(hz / 20) / log(1000) is 0 at 20 Hz and 1 at 20 kHz. The plot
// is 700 - 56 - 20 = 624 units wide, so 200 Hz, a third of the way along, lands at 56 + 208 = 264.
double xOf(double hz) { return kLeft + (kPanelW - kLeft - kRight) * std::log(hz / 20) / std::log(1000.0); }

// Clamps to the plotted range, then maps +10 dB to kTop (52) and -40 dB to 356; 0 dB lands at 52 +
// 304 * 10 / 50 = 112.8. An infinite negative level clamps to the bottom edge.
double yOf(double db) {
    const double d = std::fmax(kBottomDb, std::fmin(kTopDb, db));
    return kTop + (kPanelH - kTop - kBottom) * (kTopDb - d) / (kTopDb - kBottomDb);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1, Rgb c, double width) {
    colour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void grid(cairo_t* cr) {
    // Six lines from -40 to +10 dB; the 0 dB line is brighter. Labels are right-aligned 6 units
    // inside the left margin, and positive levels get a leading "+".
    for (double db = kBottomDb; db <= kTopDb; db += 10) {
        line(cr, kLeft, yOf(db), kPanelW - kRight, yOf(db), db == 0 ? kZero : kGrid, 1);
        text(cr, db == 0 ? "0" : (db > 0 ? "+" : "") + std::to_string(int(db)), kLeft - 6, yOf(db) + 4, 11, kAxis,
             false, true);
    }
    const double marks[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    const char* labels[] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (int k = 0; k < 10; ++k) {
        line(cr, xOf(marks[k]), kTop, xOf(marks[k]), kPanelH - kBottom, kDecade, 1);
        text(cr, labels[k], xOf(marks[k]) - 8, kPanelH - kBottom + 16, 11, kAxis);
    }
    // A thicker marker at low B, which figures also reports.
    line(cr, xOf(kLowB), kTop, xOf(kLowB), kPanelH - kBottom, kMarker, 2);
    text(cr, "low B", xOf(kLowB) + 4, kPanelH - kBottom - 6, 11, kMarker);
}

template <class Level>
void curve(cairo_t* cr, Level level, Rgb c, double width, bool dotted) {
    cairo_new_path(cr);
    // One sample per unit of x, inverting xOf to find each sample's frequency, so the curve is as
    // fine as the panel whatever the frequency. On a new path the first cairo_line_to acts as a
    // move.
    for (double x = kLeft; x <= kPanelW - kRight; x += 1) {
        const double hz = 20 * std::pow(1000.0, (x - kLeft) / (kPanelW - kLeft - kRight));
        cairo_line_to(cr, x, yOf(level(hz)));
    }
    static const double dots[] = {2, 4};
    cairo_set_dash(cr, dots, dotted ? 2 : 0, 0);
    colour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    // A dash count of 0 turns dashing off; without this reset the next panel's grid lines would be
    // dotted.
    cairo_set_dash(cr, nullptr, 0, 0);
}

// Where the centre's response, followed down from 200 Hz, falls 3 dB below the reference.
double lowCorner(const tal::CabinetModel& m) {
    // Steps down 1% at a time while the next step is still above -3 dB, stopping at 5 Hz if it
    // never gets there, and returns the last frequency above -3 dB.
    double hz = 200;
    while (hz > 5 && m.levelDb(hz / 1.01, 0) > -3) hz /= 1.01;
    return hz;
}

std::string figures(const tal::CabinetModel& m) {
    const tal::Cabinet& c = m.cabinet();
    // For a sealed box the air behind each driver stiffens it by k = sqrt(1 + Vas / Vb): when Vas
    // equals the volume per driver, k = sqrt 2, about 1.41, and fc = 1.41 fs. Qtc sums the
    // reciprocals of the raised electrical and mechanical Qs and the box's own Q. Volumes print
    // times 1000 as litres.
    const double perDriver = c.box.volume / c.drivers;
    const double k = std::sqrt(1 + c.driver.vas / perDriver);
    char box[96];
    if (c.box.vented())
        std::snprintf(box, sizeof box, "%.0f l, port at %.0f Hz", c.box.volume * 1000, c.box.tuning);
    else
        std::snprintf(box, sizeof box, "%.0f l sealed: fc %.0f Hz, Qtc %.2f", c.box.volume * 1000, c.driver.fs * k,
                      1 / (1 / (c.driver.qes * k) + 1 / (c.driver.qms * k) + 1 / c.box.q));
    char s[256];
    // Impedance is nominalOhms * series^2 / drivers: four 8-ohm drivers with series 2 give 8 * 4 /
    // 4 = 8 ohm.
    std::snprintf(s, sizeof s, "%s; -3 dB at %.0f Hz, low B %+.1f dB; %.1f ohm; %.0f dB SPL (2.83 V, 1 m)", box,
                  lowCorner(m), m.levelDb(kLowB, 0), c.nominalOhms * c.series * c.series / c.drivers,
                  m.sensitivityDb());
    return s;
}

void panel(cairo_t* cr, const tal::CabinetModel& m, double ox, double oy) {
    // save and restore keep this panel's translation from moving the next one.
    cairo_save(cr);
    cairo_translate(cr, ox, oy);
    cairo_rectangle(cr, 0, 0, kPanelW, kPanelH);
    colour(cr, kBack);
    cairo_fill(cr);
    text(cr, m.cabinet().name, kLeft, 22, 15, kText, true);
    text(cr, figures(m), kLeft, 40, 11, kAxis);
    grid(cr);
    for (const Position& p : kPositions) curve(cr, [&](double hz) { return m.levelDb(hz, p.at); }, p.colour, 2.5, false);
    // The response as realised at 48 kHz, drawn as 20 log10 of the magnitude of the design at each
    // frequency.
    const tal::CabinetDesign d = m.design(kRealisedRate);
    curve(cr, [&](double hz) { return 20 * std::log10(std::abs(d.at(hz))); }, kRealised, 1.2, true);
    cairo_restore(cr);
}

void legend(cairo_t* cr, double y) {
    double x = kLeft;
    for (const Position& p : kPositions) {
        line(cr, x, y - 4, x + 28, y - 4, p.colour, 2.5);
        text(cr, p.label, x + 34, y, 12, kText);
        // Entries sit 230 units apart; the realised entry follows the three positions, and the
        // reference note is right-aligned to the image's right margin.
        x += 230;
    }
    static const double dots[] = {2, 4};
    cairo_set_dash(cr, dots, 2, 0);
    line(cr, x, y - 4, x + 28, y - 4, kRealised, 1.2);
    cairo_set_dash(cr, nullptr, 0, 0);
    text(cr, "centre, as realised at 48 kHz", x + 34, y, 12, kText);
    text(cr, "dB re each cabinet's mean level from 80 Hz to 2 kHz on the centre", 2 * kPanelW - kRight, y, 12, kAxis,
         false, true);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cabinet-curves OUT.png\n");
        return 2;
    }
    constexpr double kLegend = 34;
    // Two panels across, two panels down, below a 34-unit legend band.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(2 * kPanelW), int(2 * kPanelH + kLegend));
    cairo_t* cr = cairo_create(s);
    colour(cr, {12 / 255.0, 13 / 255.0, 16 / 255.0});
    cairo_paint(cr);
    for (int k = 0; k < tal::kBuiltInCabinets; ++k) {
        const tal::CabinetModel& m = tal::builtInModel(k);
        // Column k % 2 and row k / 2: k = 3 goes to x 700, y 34 + 400 = 434.
        panel(cr, m, (k % 2) * kPanelW, kLegend + (k / 2) * kPanelH);
        std::printf("%s: %s\n", m.cabinet().name, figures(m).c_str());
    }
    legend(cr, 22);
    cairo_destroy(cr);
    // The surface is released either way; the result of the write decides the exit status.
    const bool ok = cairo_surface_write_to_png(s, argv[1]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    if (!ok) std::fprintf(stderr, "cabinet-curves: cannot write %s\n", argv[1]);
    // Drop Cairo's and fontconfig's caches, so that leak checkers see a clean exit.
    cairo_debug_reset_static_data();
    FcFini();
    return ok ? 0 : 1;
}
