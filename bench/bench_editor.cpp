// One full editor frame: drawTo composed in a group and painted onto an image
// surface, as a timer tick presents it (the 33 ms timer is the budget).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gui.h"
#include "snapshot.h"

namespace {

// A Gui at the plug-in's defaults with live meters and two plausible curves.
struct BenchGui {
    double v[20] = {5, 2, -1, 3, 0, 5, 5, 0, 1, 0, 5, 5, 0, 1, 1, 100, 0, 0, 0, 0};
    std::vector<double> now, ref;
    talgui::Gui g;
    explicit BenchGui(int width) {
        for (int i = 0; i < 120; ++i) {
            const double x = i / 119.0;
            now.push_back(6 * std::sin(6 * x) - 8 * x);
            ref.push_back(-5 * std::exp(-8 * x));
        }
        g.getValue = [this](int id) { return v[id]; };
        g.getStatus = [] { return std::string("CPU 12 % of one core · 2x oversampling · 48000 Hz"); };
        g.getCurves = [this](std::vector<double>& n, std::vector<double>& r) { n = now, r = ref; };
        g.metersLive = true;
        const double meters[5] = {0.4, 0.8, 1.1, 0.2, 35};
        for (int k = 0; k < 5; ++k) g.meterHold[k] = meters[k];
        g.peakDb = -12.5;
        g.width = width;
        g.height = talgui::frameHeight(width);
        g.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
    }
};

void BM_EditorFrame(benchmark::State& st) {
    BenchGui b(static_cast<int>(st.range(0)));
    b.g.present();  // panel cache and curves, made once per width and setting
    for (auto _ : st) {
        b.g.present();
        benchmark::DoNotOptimize(cairo_image_surface_get_data(b.g.surface));
    }
}
BENCHMARK(BM_EditorFrame)->Arg(1400)->Arg(2600)->Unit(benchmark::kMillisecond);

}  // namespace
