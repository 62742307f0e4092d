// A moving-coil loudspeaker in its cabinet, from Thiele/Small parameters, as
// lumped elements in SI units (ohm, henry, kg, m/N, N s/m, T m; acoustic
// elements in pressure per volume velocity: Pa s/m^3 and m^3/Pa).
//
// Electrical side, voltage E at the terminals, current i, cone velocity u:
//   E = Ze(s) i + Bl u,   Ze = Re + s Le + (s L2 || R2)
// where L2 || R2 is the voice coil's lossy inductance (eddy currents in the
// pole piece: at high frequencies only Le is left).
// Mechanical side, with the box's acoustic impedance Zb behind the cone:
//   Bl i = Zt(s) u,   Zt = s Mms + Rms + 1 / (s Cms) + Sd^2 Zb
// from the Thiele/Small figures:
//   Cms = Vas / (rho c^2 Sd^2),  Mms = 1 / (ws^2 Cms),  Rms = ws Mms / Qms,
//   Bl^2 = ws Mms Re / Qes,      ws = 2 pi fs.
// Sealed box of volume Vb per driver: Zb = 1 / (s Cab) + Rab, Cab = Vb / (rho c^2),
// Rab its absorption loss, set by Qa = wc Mms / (Sd^2 Rab).
// Vented box tuned to fb: the box compliance, the leakage Gal and the port's
// air mass Map in parallel: Zb = 1 / (s Cab + Gal + 1 / (s Map)),
//   Map = 1 / (wb^2 Cab),  Gal = wb Cab / Ql.
// What leaves the box, cone and port together, is the flow that compresses
// the box air: U0 = Sd u (sealed), U0 = Sd u s Cab Zb (vented); far away,
// in front of the cabinet (half space):
//   p(r) = s rho U0 / (2 pi r).
// N drivers in one box each see the box as a box of Vb / N of their own.
#pragma once
#include <complex>

#include "poly.h"

namespace tal {

constexpr double kAirDensity = 1.204;   // kg/m^3 at 20 C
constexpr double kSoundSpeed = 343.2;   // m/s at 20 C

struct Driver {
    double fs;   // free-air resonance, Hz
    double qms;  // mechanical Q at fs
    double qes;  // electrical Q at fs
    double vas;  // air volume of the suspension's compliance, m^3
    double re;   // voice-coil DC resistance, ohm
    double le;   // voice-coil inductance, H
    double l2;   // lossy inductance, H
    double r2;   // its loss resistance, ohm
    double sd;   // effective cone area, m^2
    double qts() const { return qms * qes / (qms + qes); }
};

struct Box {
    double volume;  // inner volume for all drivers, m^3
    double tuning;  // port tuning fb, Hz; 0 for a sealed box
    double q;       // losses: Qa of a sealed box, Ql of a vented one
    bool vented() const { return tuning > 0; }
};

// The elements of one driver in its share of the box.
struct Lumped {
    double mms, cms, rms, bl;  // kg, m/N, N s/m, T m
    double cab;                // m^3/Pa
    double rab = 0;            // Pa s/m^3 (sealed)
    double map = 0;            // kg/m^4 (vented)
    double gal = 0;            // m^3/(Pa s) (vented)
};

Lumped lumpedElements(const Driver& d, const Box& b, int drivers);

// Voice-coil impedance Ze(s), ohm.
std::complex<double> coilImpedance(const Driver& d, std::complex<double> s);
// Impedance at one driver's terminals, ohm.
std::complex<double> terminalImpedance(const Driver& d, const Lumped& l, std::complex<double> s);
// Sound pressure at r metres per terminal volt, one driver (Pa/V).
std::complex<double> pressurePerVolt(const Driver& d, const Lumped& l, std::complex<double> s, double r);

// The same pressure per volt as num(s) / den(s).
struct Transfer {
    Poly num, den;
};
Transfer pressureTransfer(const Driver& d, const Lumped& l, double r);

// Far-field directivity of a rigid circular piston in a baffle, u = k a sin(theta):
// 2 J1(u) / u over the main lobe, then the envelope of the side lobes,
// sqrt(8 / pi) u^-1.5 (a paper cone is no rigid piston: its nulls are filled).
// The two meet at kDirectivityJoin.
double pistonDirectivity(double u);
constexpr double kDirectivityJoin = 2.4444575840;

}  // namespace tal
