#include "speaker.h"

#include <cmath>

namespace tal {

namespace {

const double kPi = 3.141592653589793;
const double kRhoC2 = kAirDensity * kSoundSpeed * kSoundSpeed;  // Pa, bulk modulus of air

// Acoustic impedance of the box behind one cone, Pa s/m^3.
std::complex<double> boxImpedance(const Lumped& l, std::complex<double> s) {
    if (l.map > 0) return 1.0 / (s * l.cab + l.gal + 1.0 / (s * l.map));
    return 1.0 / (s * l.cab) + l.rab;
}

// Zt(s) = s Mms + Rms + 1 / (s Cms) + Sd^2 Zb, N s/m.
std::complex<double> totalMechanical(const Driver& d, const Lumped& l, std::complex<double> s) {
    return s * l.mms + l.rms + 1.0 / (s * l.cms) + d.sd * d.sd * boxImpedance(l, s);
}

}  // namespace

Lumped lumpedElements(const Driver& d, const Box& b, int drivers) {
    Lumped l{};
    const double ws = 2 * kPi * d.fs;
    l.cms = d.vas / (kRhoC2 * d.sd * d.sd);
    l.mms = 1 / (ws * ws * l.cms);
    l.rms = ws * l.mms / d.qms;
    l.bl = std::sqrt(ws * l.mms * d.re / d.qes);
    const double vb = b.volume / drivers;
    l.cab = vb / kRhoC2;
    if (b.vented()) {
        const double wb = 2 * kPi * b.tuning;
        l.map = 1 / (wb * wb * l.cab);
        l.gal = wb * l.cab / b.q;
    } else {
        // Closed-box resonance wc = ws sqrt(1 + Vas / Vb).
        const double wc = ws * std::sqrt(1 + d.vas / vb);
        l.rab = wc * l.mms / (b.q * d.sd * d.sd);
    }
    return l;
}

std::complex<double> coilImpedance(const Driver& d, std::complex<double> s) {
    return d.re + s * d.le + s * d.l2 * d.r2 / (d.r2 + s * d.l2);
}

std::complex<double> terminalImpedance(const Driver& d, const Lumped& l, std::complex<double> s) {
    return coilImpedance(d, s) + l.bl * l.bl / totalMechanical(d, l, s);
}

std::complex<double> pressurePerVolt(const Driver& d, const Lumped& l, std::complex<double> s, double r) {
    // u = Bl E / (Ze Zt + Bl^2)
    const std::complex<double> u = l.bl / (coilImpedance(d, s) * totalMechanical(d, l, s) + l.bl * l.bl);
    std::complex<double> u0 = d.sd * u;
    if (l.map > 0) u0 *= s * l.cab * boxImpedance(l, s);
    return s * kAirDensity * u0 / (2 * kPi * r);
}

// The same with every impedance as a ratio of polynomials:
//   Ze = Ne / De,  De = R2 + s L2,  Ne = (Re + s Le) De + s L2 R2
// sealed: Zt = Nt / s,  Nt = Mms s^2 + (Rms + Sd^2 Rab) s + 1/Cms + Sd^2/Cab
//   p/E = rho Sd Bl / (2 pi r) s^2 De / (Ne Nt + Bl^2 s De)
// vented: Zb = Np / Dp,  Np = s Map,  Dp = Map Cab s^2 + Map Gal s + 1,
//   Zt = Nt / (s Dp),  Nt = (Mms s^2 + Rms s + 1/Cms) Dp + Sd^2 s Np
//   p/E = rho Sd Bl Cab / (2 pi r) s^3 De Np / (Ne Nt + Bl^2 s De Dp)
Transfer pressureTransfer(const Driver& d, const Lumped& l, double r) {
    const Poly s{0, 1};
    const Poly de{d.r2, d.l2};
    const Poly ne = Poly{d.re, d.le} * de + Poly{0, d.l2 * d.r2};
    const double k = kAirDensity * d.sd * l.bl / (2 * kPi * r);
    const double sd2 = d.sd * d.sd;
    const double bl2 = l.bl * l.bl;
    Transfer t;
    if (l.map > 0) {
        const Poly np{0, l.map};
        const Poly dp{1, l.map * l.gal, l.map * l.cab};
        const Poly nt = Poly{1 / l.cms, l.rms, l.mms} * dp + sd2 * (s * np);
        t.num = (k * l.cab) * (s * s * s * de * np);
        t.den = ne * nt + bl2 * (s * de * dp);
    } else {
        const Poly nt{1 / l.cms + sd2 / l.cab, l.rms + sd2 * l.rab, l.mms};
        t.num = k * (s * s * de);
        t.den = ne * nt + bl2 * (s * de);
    }
    return t;
}

double pistonDirectivity(double u) {
    const double a = std::fabs(u);
    if (a < 1e-6) return 1;
    if (a < kDirectivityJoin) return 2 * std::cyl_bessel_j(1.0, a) / a;
    return std::sqrt(8 / kPi) * std::pow(a, -1.5);
}

}  // namespace tal
