// Real polynomials of low degree in fixed storage, and their roots: the
// loudspeaker's transfer functions are built as polynomials in s and split
// into second-order sections at their roots.
#pragma once
#include <array>
#include <complex>

namespace tal {

struct Poly {
    static constexpr int kCapacity = 13;  // degree 12
    std::array<double, kCapacity> c{};    // c[k] multiplies s^k
    int degree = 0;

    Poly() = default;
    Poly(std::initializer_list<double> coefficients);  // lowest power first
    // Degree of the highest non-zero coefficient (0 for the zero polynomial).
    int trueDegree() const;
    std::complex<double> at(std::complex<double> s) const;
};

Poly operator+(const Poly& a, const Poly& b);
Poly operator*(const Poly& a, const Poly& b);
Poly operator*(double k, const Poly& a);

// The roots of p (trueDegree() of them; zero coefficients at the low end
// give exact roots at 0), complex pairs exactly conjugate and real roots
// with a zero imaginary part. Durand-Kerner iteration on p scaled to unit
// root radius, each root polished by Newton steps on p itself.
int roots(const Poly& p, std::complex<double>* out);

}  // namespace tal
