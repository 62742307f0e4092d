// Second-order sections: analog ones in s, their images at a host rate, and
// a cascade of them running in direct form I.
#pragma once
#include <complex>

namespace tal {

// (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2), s in rad/s.
struct AnalogSection {
    double b[3] = {1, 0, 0};
    double a[3] = {1, 0, 0};
    std::complex<double> at(std::complex<double> s) const;
    // Magnitude of the poles (rad/s); 0 for a section without poles.
    double poleRadius() const;
};

// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    std::complex<double> at(double hz, double fs) const;
};

// The digital section at rate fs for an analog one. Poles low in the band
// (below bilinearBelow of the rate), sections with zeros at DC and
// resonances at or above Nyquist take the bilinear transform, prewarped at
// their pole radius: right in magnitude and phase where they act, squeezed
// towards Nyquist above. The others take their poles at z = e^(pT) and
// numerators whose magnitude matches the analog one at DC, at Nyquist and
// (resonances) at the pole radius: right in magnitude up to Nyquist, freer
// in phase. Sections with two real poles go as two first-order ones.
Biquad discretise(const AnalogSection& s, double fs, double bilinearBelow);
// A cascade of n sections; first-order ones are multiplied two to a
// biquad. Returns the count of biquads written to out.
int discretise(const AnalogSection* s, int n, double fs, double bilinearBelow, Biquad* out);

// A section's state in direct form I: its last two inputs and outputs.
// The state is the signal itself, so sections whose coefficients move (the
// microphone's) go on from where the signal is, without the jump the
// transposed forms' abstract state makes.
struct SectionState {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One sample through sections q[0..n).
inline double runCascade(const Biquad* q, SectionState* st, int n, double x) {
    for (int k = 0; k < n; ++k) {
        const Biquad& c = q[k];
        SectionState& m = st[k];
        const double y = c.b0 * x + c.b1 * m.x1 + c.b2 * m.x2 - c.a1 * m.y1 - c.a2 * m.y2;
        m.x2 = m.x1;
        m.x1 = x;
        m.y2 = m.y1;
        m.y1 = y;
        x = y;
    }
    return x;
}

}  // namespace tal
