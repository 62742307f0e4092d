/*
 * Builds and combines real polynomials of degree at most twelve in fixed arrays and evaluates them
 * by Horner's rule. roots writes the zero roots directly and rescales the rest to unit root
 * radius. It runs Durand-Kerner sweeps on the monic scaled polynomial, polishes each result with
 * guarded Newton steps on the original, and then makes real and conjugate roots exact.
 */
#include "poly.h"

#include <algorithm>
#include <cmath>

namespace tal {

namespace {

constexpr int kSweeps = 500;
constexpr int kPolishSteps = 3;
constexpr double kConverged = 1e-14;  // largest root move, relative to the unit radius
constexpr double kRealTolerance = 1e-7;  // |Im| / |root| below this: a real root

// Monic polynomial of degree n with coefficients a[0..n-1] (a[n] = 1).
std::complex<double> monicAt(const double* a, int n, std::complex<double> z) {
    std::complex<double> v = 1;
    for (int k = n - 1; k >= 0; --k) v = v * z + a[k];
    return v;
}

// Pairs nearly conjugate roots exactly and zeroes the imaginary part of real ones.
void tidyConjugates(std::complex<double>* r, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::fabs(r[i].imag()) <= kRealTolerance * std::abs(r[i])) r[i].imag(0);
    }
    for (int i = 0; i < n; ++i) {
        if (r[i].imag() <= 0) continue;
        int best = -1;
        // Each upper-half root is paired with the lower-half root nearest its conjugate, and both
        // become conjugates of their mean, so a pair that rounding left slightly apart comes out
        // exact.
        for (int j = 0; j < n; ++j)
            if (r[j].imag() < 0 && (best < 0 || std::abs(r[j] - std::conj(r[i])) < std::abs(r[best] - std::conj(r[i]))))
                best = j;
        if (best < 0) continue;
        const std::complex<double> mean = 0.5 * (r[i] + std::conj(r[best]));
        r[i] = mean;
        r[best] = std::conj(mean);
    }
}

}  // namespace

Poly::Poly(std::initializer_list<double> coefficients) {
    int k = 0;
    for (double v : coefficients) c[k++] = v;
    // An empty list gives the zero polynomial of degree 0. More than kCapacity coefficients would
    // not fit in c.
    degree = std::max(0, k - 1);
}

int Poly::trueDegree() const {
    int d = degree;
    while (d > 0 && c[d] == 0) --d;
    return d;
}

std::complex<double> Poly::at(std::complex<double> s) const {
    std::complex<double> v = 0;
    for (int k = degree; k >= 0; --k) v = v * s + c[k];
    return v;
}

Poly operator+(const Poly& a, const Poly& b) {
    Poly r;
    r.degree = std::max(a.degree, b.degree);
    for (int k = 0; k <= r.degree; ++k) r.c[k] = (k <= a.degree ? a.c[k] : 0) + (k <= b.degree ? b.c[k] : 0);
    return r;
}

Poly operator*(const Poly& a, const Poly& b) {
    Poly r;
    r.degree = a.degree + b.degree;
    for (int i = 0; i <= a.degree; ++i)
        for (int j = 0; j <= b.degree; ++j) r.c[i + j] += a.c[i] * b.c[j];
    return r;
}

Poly operator*(double k, const Poly& a) {
    Poly r = a;
    for (double& v : r.c) v *= k;
    return r;
}

int roots(const Poly& p, std::complex<double>* out) {
    const int top = p.trueDegree();
    int low = 0;
    while (low < top && p.c[low] == 0) out[low++] = 0;
    const int n = top - low;
    // Nothing is left to solve: every root, if there are any, has already been written as 0.
    if (n == 0) return top;
    // z = s / scale has monic coefficients a[k] = c[low + k] scale^(k - n) / c[top],
    // with the scale the geometric mean of the roots' magnitudes.
    const double scale = std::pow(std::fabs(p.c[low] / p.c[top]), 1.0 / n);
    double a[Poly::kCapacity];
    // Example: s^2 - 4 gives scale 2 and a = {-1, 0}, so z = +-1 and s = +-2.
    for (int k = 0; k < n; ++k) a[k] = p.c[low + k] * std::pow(scale, k - n) / p.c[top];
    std::complex<double> z[Poly::kCapacity];
    const std::complex<double> seed(0.4, 0.9);
    z[0] = 1;
    // The seed's magnitude is below 1, so its powers give distinct starting points.
    for (int k = 1; k < n; ++k) z[k] = z[k - 1] * seed;
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        double moved = 0;
        for (int i = 0; i < n; ++i) {
            std::complex<double> d = 1;
            for (int j = 0; j < n; ++j)
                if (j != i) d *= z[i] - z[j];
            const std::complex<double> step = monicAt(a, n, z[i]) / d;
            // z[i] is updated in place, so the later roots in the same sweep already use the new
            // value.
            z[i] -= step;
            moved = std::max(moved, std::abs(step));
        }
        if (moved < kConverged) break;
    }
    Poly dp;
    dp.degree = std::max(0, p.degree - 1);
    for (int k = 1; k <= p.degree; ++k) dp.c[k - 1] = k * p.c[k];
    for (int i = 0; i < n; ++i) {
        std::complex<double> s = z[i] * scale;
        for (int step = 0; step < kPolishSteps; ++step) {
            const std::complex<double> d = dp.at(s);
            if (std::abs(d) == 0) break;
            const std::complex<double> next = s - p.at(s) / d;
            // A Newton step is kept only when it lowers |p|, so polishing never leaves a root
            // worse. A zero derivative ends the polishing.
            if (!(std::abs(p.at(next)) < std::abs(p.at(s)))) break;
            s = next;
        }
        out[low + i] = s;
    }
    tidyConjugates(out + low, n);
    return top;
}

}  // namespace tal
