// Known responses and measures for the impulse-response tests.
#pragma once
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace irtest {

constexpr double kPi = 3.141592653589793;

// A second-order section (RBJ cookbook), run sample by sample in double.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

inline Biquad lowPass(double f, double q, double fs) {
    const double w = 2 * kPi * f / fs, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - al) / a0};
}
inline Biquad highPass(double f, double q, double fs) {
    const double w = 2 * kPi * f / fs, al = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + al;
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - al) / a0};
}
inline Biquad peak(double f, double q, double db, double fs) {
    const double a = std::pow(10, db / 40), w = 2 * kPi * f / fs, al = std::sin(w) / (2 * q), c = std::cos(w);
    const double a0 = 1 + al / a;
    return {(1 + al * a) / a0, -2 * c / a0, (1 - al * a) / a0, -2 * c / a0, (1 - al / a) / a0};
}

// The impulse response of a cascade, n samples.
inline std::vector<float> cascadeResponse(std::vector<Biquad> sections, int n, double gain = 1.0) {
    std::vector<float> h(n);
    for (int k = 0; k < n; ++k) {
        double x = k == 0 ? gain : 0.0;
        for (Biquad& s : sections) x = s.run(x);
        h[k] = static_cast<float>(x);
    }
    return h;
}

// A cabinet-like response: a box's low end, a bump, a cone's top end.
inline std::vector<float> cabinet(double fs, double topHz, double lowHz = 60, double bumpDb = 6, int n = 0) {
    return cascadeResponse({highPass(lowHz, 0.7, fs), peak(2 * lowHz, 1, bumpDb, fs), peak(2500, 2, 4, fs),
                            lowPass(topHz, 0.7, fs), lowPass(topHz, 0.7, fs)},
                           n > 0 ? n : static_cast<int>(0.2 * fs));
}

// Noise decaying 60 dB over n samples, from its first sample on.
inline std::vector<float> decayingNoise(int n, unsigned seed, double amp = 0.5) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, amp);
    std::vector<float> h(n);
    for (int k = 0; k < n; ++k) h[k] = static_cast<float>(g(rng) * std::pow(10.0, -3.0 * k / n));
    return h;
}

// |H(f)| of h at rate fs, evaluated directly.
inline double magnitude(const std::vector<float>& h, double fs, double f) {
    std::complex<double> s = 0;
    const double w = 2 * kPi * f / fs;
    for (size_t k = 0; k < h.size(); ++k) s += double(h[k]) * std::polar(1.0, -w * double(k));
    return std::abs(s);
}

// Loudness of x at 48 kHz as a loudness meter measures it (ITU-R BS.1770:
// K-weighting, mean square, in dB), over the whole signal.
inline double loudnessDb(const std::vector<float>& x) {
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Biquad rlb{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double sum = 0;
    for (float v : x) {
        const double y = rlb.run(shelf.run(v));
        sum += y * y;
    }
    return 10 * std::log10(sum / static_cast<double>(x.size()));
}

}  // namespace irtest
