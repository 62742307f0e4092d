#include "sos.h"

#include <algorithm>
#include <cmath>

namespace tal {

namespace {

const double kPi = 3.141592653589793;
constexpr double kPrewarpLimit = 0.35;  // of the rate: higher poles are matched there
// The mid match of a resonance: its pole radius, kept this far inside (of pi).
constexpr double kMatchLow = 0.02, kMatchHigh = 0.9;

// s = K (1 - z^-1) / (1 + z^-1), K prewarped at the pole radius.
Biquad bilinear(const AnalogSection& s, double fs) {
    const double w = std::min(s.poleRadius(), 2 * kPi * kPrewarpLimit * fs);
    const double K = w > 0 ? w / std::tan(w / (2 * fs)) : 2 * fs;
    const double K2 = K * K;
    const double B0 = s.b[0] + s.b[1] * K + s.b[2] * K2;
    const double B1 = 2 * (s.b[0] - s.b[2] * K2);
    const double B2 = s.b[0] - s.b[1] * K + s.b[2] * K2;
    const double A0 = s.a[0] + s.a[1] * K + s.a[2] * K2;
    const double A1 = 2 * (s.a[0] - s.a[2] * K2);
    const double A2 = s.a[0] - s.a[1] * K + s.a[2] * K2;
    return {B0 / A0, B1 / A0, B2 / A0, A1 / A0, A2 / A0};
}

// (b0 + b1 s) / (a0 + a1 s): the pole at z = e^(pT), the zero where the
// magnitude is the analog one at DC and at Nyquist (the sign of the gain kept).
Biquad firstOrderMatched(double b0, double b1, double a0, double a1, double fs) {
    const double r = std::exp(-a0 / a1 / fs);
    const std::complex<double> s(0, kPi * fs);
    const double sign = (b0 != 0 ? b0 / a0 : b1 / a1) < 0 ? -1 : 1;
    const double dc = b0 / a0;
    const double nyquist = sign * std::abs((b0 + b1 * s) / (a0 + a1 * s));
    return {0.5 * (dc * (1 - r) + nyquist * (1 + r)), 0.5 * (dc * (1 - r) - nyquist * (1 + r)), 0, -r, 0};
}

Biquad firstOrder(double b0, double b1, double a0, double a1, double fs, double bilinearBelow) {
    if (a1 == 0) return {b0 / a0, 0, 0, 0, 0};
    const double w = std::fabs(a0 / a1);
    if (w < 2 * kPi * bilinearBelow * fs) {
        // s = K (1 - z^-1) / (1 + z^-1) on a first-order section, K prewarped at the pole.
        const double wp = std::min(w, 2 * kPi * kPrewarpLimit * fs);
        const double K = wp / std::tan(wp / (2 * fs));
        const double A0 = a0 + a1 * K;
        return {(b0 + b1 * K) / A0, (b0 - b1 * K) / A0, 0, (a0 - a1 * K) / A0, 0};
    }
    return firstOrderMatched(b0, b1, a0, a1, fs);
}

Biquad product(const Biquad& x, const Biquad& y) {
    return {x.b0 * y.b0, x.b0 * y.b1 + x.b1 * y.b0, x.b1 * y.b1, x.a1 + y.a1, x.a1 * y.a1};
}

// Real roots of c0 + c1 s + c2 s^2 (c2 != 0) when it has them (a double
// root rounded to a slightly negative discriminant included), smaller magnitude first.
bool realRoots(const double* c, double* r) {
    constexpr double kDoubleRoot = 1e-12;
    double disc = c[1] * c[1] - 4 * c[0] * c[2];
    if (disc < -kDoubleRoot * c[1] * c[1]) return false;
    disc = std::max(disc, 0.0);
    const double q = -0.5 * (c[1] + std::copysign(std::sqrt(disc), c[1]));
    const double x = q / c[2], y = q != 0 ? c[0] / q : 0;
    r[0] = std::fabs(x) < std::fabs(y) ? x : y;
    r[1] = std::fabs(x) < std::fabs(y) ? y : x;
    return true;
}

// A conjugate pole pair at z = e^(pT) (beyond Nyquist, where that would
// fold, the pair stays at Nyquist with its decay e^(Re(p) T): continuous
// in the analog poles, and 1 far out) and a
// numerator whose magnitude is the analog one at DC, at the pole radius and
// at Nyquist: |B|^2 = B0 phi0 + B1 phi1 + B2 phi2 with phi1 = sin^2(w/2),
// phi0 = 1 - phi1, phi2 = 4 phi0 phi1, B0 = (b0 + b1 + b2)^2,
// B1 = (b0 - b1 + b2)^2, B2 = -4 b0 b2.
Biquad resonance(const AnalogSection& s, double fs) {
    Biquad q;
    const double mid = -s.a[1] / (2 * s.a[2]);
    const double e = std::exp(mid / fs);
    const double damped = std::sqrt(std::max(0.0, s.a[0] / s.a[2] - mid * mid));
    q.a1 = -2 * e * std::cos(std::min(damped / fs, kPi));
    q.a2 = e * e;
    auto analogPower = [&](double w) { return std::norm(s.at({0, w * fs})); };
    const double A0 = (1 + q.a1 + q.a2) * (1 + q.a1 + q.a2);
    const double A1 = (1 - q.a1 + q.a2) * (1 - q.a1 + q.a2);
    const double A2 = -4 * q.a2;
    const double wm = std::clamp(s.poleRadius() / fs, kMatchLow * kPi, kMatchHigh * kPi);
    const double p1 = std::sin(wm / 2) * std::sin(wm / 2), p0 = 1 - p1, p2 = 4 * p0 * p1;
    const double B0 = analogPower(0) * A0;
    const double B1 = analogPower(kPi) * A1;
    const double B2 = (analogPower(wm) * (A0 * p0 + A1 * p1 + A2 * p2) - B0 * p0 - B1 * p1) / p2;
    const double sign = s.b[0] / s.a[0] < 0 ? -1 : 1;
    const double sB0 = std::sqrt(B0), sB1 = std::sqrt(B1);
    const double W = 0.5 * (sB0 + sB1);
    // b0 and b2 are the roots of t^2 - W t - B2/4 (the larger one first: minimum phase);
    // a mid level out of reach takes the nearest reachable one.
    const double root = std::sqrt(std::max(0.0, W * W + B2));
    q.b0 = sign * 0.5 * (W + root);
    q.b1 = sign * 0.5 * (sB0 - sB1);
    q.b2 = sign * 0.5 * (W - root);
    return q;
}

}  // namespace

std::complex<double> AnalogSection::at(std::complex<double> s) const {
    return (b[0] + s * (b[1] + s * b[2])) / (a[0] + s * (a[1] + s * a[2]));
}

double AnalogSection::poleRadius() const {
    if (a[2] != 0) return std::sqrt(std::fabs(a[0] / a[2]));
    if (a[1] != 0) return std::fabs(a[0] / a[1]);
    return 0;
}

std::complex<double> Biquad::at(double hz, double fs) const {
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * hz / fs);
    return (b0 + z1 * (b1 + z1 * b2)) / (1.0 + z1 * (a1 + z1 * a2));
}

Biquad discretise(const AnalogSection& s, double fs, double bilinearBelow) {
    auto first = [&](double b0, double b1, double a0, double a1) { return firstOrder(b0, b1, a0, a1, fs, bilinearBelow); };
    if (s.a[2] == 0) return first(s.b[0], s.b[1], s.a[0], s.a[1]);
    double p[2], z[2];
    if (realRoots(s.a, p)) {
        // Two real poles: two first-order factors, the smaller zero with the smaller pole.
        const double gain = s.b[2] != 0 ? s.b[2] / s.a[2] : s.b[1] != 0 ? s.b[1] / s.a[2] : s.b[0] / s.a[2];
        if (s.b[2] != 0) {
            if (!realRoots(s.b, z)) return bilinear(s, fs);
            return product(first(-gain * z[0], gain, -p[0], 1), first(-z[1], 1, -p[1], 1));
        }
        if (s.b[1] != 0) return product(first(-gain * s.b[0] / s.b[1], gain, -p[0], 1), first(1, 0, -p[1], 1));
        return product(first(gain, 0, -p[0], 1), first(1, 0, -p[1], 1));
    }
    // High-passes and resonances low in the band.
    if (s.b[0] == 0 || s.poleRadius() < 2 * kPi * bilinearBelow * fs) return bilinear(s, fs);
    return resonance(s, fs);
}

int discretise(const AnalogSection* s, int n, double fs, double bilinearBelow, Biquad* out) {
    int count = 0;
    int firstOrderAt = -1;  // a first-order biquad waiting for a partner
    for (int k = 0; k < n; ++k) {
        const Biquad q = discretise(s[k], fs, bilinearBelow);
        const bool firstOrder = q.b2 == 0 && q.a2 == 0;
        if (firstOrder && firstOrderAt >= 0) {
            out[firstOrderAt] = product(out[firstOrderAt], q);
            firstOrderAt = -1;
            continue;
        }
        if (firstOrder) firstOrderAt = count;
        out[count++] = q;
    }
    return count;
}

}  // namespace tal
