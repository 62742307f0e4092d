#include "devices.h"

#include <cmath>

namespace tal {

namespace {

// Limiter knee width (V) and the conductance beyond the limit (S), written
// as 20 / 0.002 = 1 / 0.0001 = 1e4 S.
constexpr double kKnee = 0.002;
constexpr double kInvKnee = 1 / kKnee;
constexpr double kRampScale = 20.0;
constexpr double kInvConductance = 0.0001;
// Below this ramp argument the ramp is exactly zero (no exp is taken).
constexpr double kRampOff = -40.0;

// Smooth ramp log(1 + e^z) and its slope, cut off where exp would be wasted.
inline void ramp(double z, double& p, double& q) {
    if (z > 35) { p = z; q = 1; return; }
    if (z < kRampOff) { p = 0; q = 0; return; }
    const double e = std::exp(z);
    p = std::log1p(e);
    q = e / (1 + e);
}

// Diode exponential continued linearly above 15 so that no argument
// overflows: E(u) = exp(u) up to 15, e^15 (1 + u - 15) above.
constexpr double kExpLimit = 15.0;
constexpr double kE15 = 3269017.3724721107;

inline double expLin(double u) { return u <= kExpLimit ? std::exp(u) : kE15 * (1 + u - kExpLimit); }
inline double expLinSlope(double u) { return u <= kExpLimit ? std::exp(u) : kE15; }

}  // namespace

void devFn(const dk::Dev& d, const double* v, double* i, double* J) {
    if (d.kind == kOpLimiter) {
        const double limit = d.par[0];
        // The common case, an op-amp well inside its swing: both ramps are off.
        if (std::fabs(v[0]) < limit + kRampOff * kKnee) {
            i[0] = 0;
            J[0] = 0;
            return;
        }
        double pa, qa, pb, qb;
        ramp((v[0] - limit) * kInvKnee, pa, qa);
        ramp((-v[0] - limit) * kInvKnee, pb, qb);
        i[0] = kRampScale * (pa - pb);
        J[0] = (qa + qb) / kInvConductance;
        return;
    }
    const double is = d.par[0], nvt = d.par[1];
    const double x = v[0] / nvt;
    i[0] = is * (expLin(x) - expLin(-x));
    J[0] = is * (expLinSlope(x) + expLinSlope(-x)) / nvt;
}

}  // namespace tal
