#include "testsignal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tal {

namespace {

// Notes of an E-minor riff (Hz) with their lengths in eighths at 110 bpm.
struct Note { double hz; int eighths; };
constexpr Note kRiff[] = {{41.2, 2}, {41.2, 1}, {55.0, 1}, {61.7, 2}, {73.4, 1}, {82.4, 1},
                          {61.7, 2}, {55.0, 2}, {49.0, 1}, {41.2, 3}, {98.0, 1}, {82.4, 1}};
constexpr double kEighth = 60.0 / 110 / 2;

// Small deterministic noise source for the pluck excitation.
struct Lcg {
    uint32_t s = 12345u;
    double next() {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) * (1.0 / 16777216.0) * 2 - 1;
    }
};

}  // namespace

std::vector<float> bassRiff(double fs, double seconds, double peak) {
    const size_t n = static_cast<size_t>(seconds * fs);
    std::vector<double> out(n, 0.0);
    Lcg rng;
    size_t start = 0;
    for (size_t note = 0; start < n; ++note) {
        const Note nt = kRiff[note % std::size(kRiff)];
        const size_t len = static_cast<size_t>(nt.eighths * kEighth * fs);
        const size_t period = std::max<size_t>(2, static_cast<size_t>(fs / nt.hz));
        std::vector<double> line(period);
        for (double& v : line) v = rng.next();
        // Soften the attack: a plucked string near the bridge, then a
        // string damping loop (two-point average with a little loss).
        for (size_t k = 1; k < period; ++k) line[k] = 0.5 * (line[k] + line[k - 1]);
        const size_t ring = std::min(n - start, len + static_cast<size_t>(0.05 * fs));
        for (size_t k = 0; k < ring; ++k) {
            const size_t i = k % period;
            const double next = line[(i + 1) % period];
            const double y = line[i];
            line[i] = 0.996 * 0.5 * (y + next);
            const double release = k < len ? 1.0 : std::exp(-double(k - len) / (0.01 * fs));
            out[start + k] += y * release;
        }
        start += len;
    }
    double maxAbs = 0;
    for (double v : out) maxAbs = std::max(maxAbs, std::fabs(v));
    std::vector<float> result(n);
    const double g = maxAbs > 0 ? peak / maxAbs : 0;
    for (size_t k = 0; k < n; ++k) result[k] = static_cast<float>(out[k] * g);
    return result;
}

}  // namespace tal
