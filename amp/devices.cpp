#include "devices.h"

#include <algorithm>
#include <cmath>

#include "fastmath.h"
#include "runner.h"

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

// Smooth ramp p = log(1 + e^z) and its slope q = e^z / (1 + e^z), cut off
// where exp would be wasted. Taken as max(z, 0) + log(1 + e^-|z|), so one
// exp in (0, 1] serves both sides of the knee.
inline void ramp(double z, double& p, double& q) {
    if (z > 35) { p = z; q = 1; return; }
    if (z < kRampOff) { p = 0; q = 0; return; }
    const double e = fastmath::exp(-std::fabs(z));
    p = std::max(z, 0.0) + fastmath::log1pUnit(e);
    q = (z > 0 ? 1 : e) / (1 + e);
}

// Diode exponential continued linearly above 15 so that no argument
// overflows: E(u) = exp(u) up to 15, e^15 (1 + u - 15) above.
constexpr double kExpLimit = 15.0;
constexpr double kE15 = 3269017.3724721107;

// Inverse of log(1 + e^z) for p > 0.
inline double rampInverse(double p) { return p > 35 ? p : fastmath::log(fastmath::expm1(p)); }
// Where a limiter that leaves its flat zone lands (ramp units): on the knee's
// exponential tail, conductance 1e4 S e^-7 ~ 9 S, near enough to the knee
// that few steps climb the rest of the way.
constexpr double kLimitLanding = -7.0;

inline double expLin(double u) { return u <= kExpLimit ? fastmath::exp(u) : kE15 * (1 + u - kExpLimit); }
inline double expLinSlope(double u) { return u <= kExpLimit ? fastmath::exp(u) : kE15; }
// Both at once: one exp serves the value and the slope.
struct ExpLin { double value, slope; };
inline ExpLin expLinWithSlope(double u) {
    if (u <= kExpLimit) {
        const double e = fastmath::exp(u);
        return {e, e};
    }
    return {kE15 * (1 + u - kExpLimit), kE15};
}
// Below this (units of nVt) the diode's current is too small to overshoot.
constexpr double kDiodeCritical = 2.0;
// Where a step from below the critical point lands at least (units of nVt).
constexpr double kDiodeLanding = 6.0;

}  // namespace

namespace {

inline void evalOne(const dk::Dev& d, double v, double& i, double& J) {
    if (d.kind == kOpLimiter) {
        const double limit = d.par[0];
        // The common case, an op-amp well inside its swing: both ramps are off.
        if (std::fabs(v) < limit + kRampOff * kKnee) {
            i = 0;
            J = 0;
            return;
        }
        double pa, qa, pb, qb;
        ramp((v - limit) * kInvKnee, pa, qa);
        ramp((-v - limit) * kInvKnee, pb, qb);
        i = kRampScale * (pa - pb);
        J = (qa + qb) / kInvConductance;
        return;
    }
    const double is = d.par[0], nvt = d.par[1];
    const double x = v / nvt;
    const ExpLin a = expLinWithSlope(x), b = expLinWithSlope(-x);
    i = is * (a.value - b.value);
    J = is * (a.slope + b.slope) / nvt;
}

}  // namespace

void devFn(const dk::Dev& d, const double* v, double* i, double* J) { evalOne(d, v[0], i[0], J[0]); }

int devBatch(const dk::Dev* d, int count, const double* v, double* i, double* jac) {
    int active = 0;
    for (int k = 0; k < count; ++k) {
        const int p = d[k].port;
        double& slope = jac[static_cast<size_t>(p) * dk::Runner::kJacStride];
        evalOne(d[k], v[p], i[p], slope);
        active += slope != 0.0;
    }
    return active;
}

namespace {

// The diode pair: a step along either exponential keeps the current the
// linearisation predicts, taken back through the exponential (the usual
// junction limiting), so no step lands far up the steep side; one from below
// the critical point lands at least at kDiodeLanding, where conduction
// begins. A step down keeps the predicted current too, and stops at the
// critical point when none is predicted (Newton alone creeps down the
// exponential one nVt per step).
void limitDiodePair(const dk::Dev& d, double vOld, double& vNew) {
    const double nvt = d.par[1];
    const double side = vNew >= 0 ? 1.0 : -1.0;
    const double xOld = side * vOld / nvt;
    const double xNew = side * vNew / nvt;
    const bool climbing = xNew > xOld;
    if (climbing ? xNew <= kDiodeCritical : xOld <= kDiodeCritical) return;
    const double predicted = expLin(xOld) + expLinSlope(xOld) * (xNew - xOld);
    double x = kDiodeCritical;
    if (predicted > kE15) x = kExpLimit + predicted / kE15 - 1;
    else if (predicted > 0) x = fastmath::log(predicted);
    if (climbing)
        x = std::max(x, std::min(kDiodeLanding, xNew));
    else
        x = std::max(x, kDiodeCritical);
    if (climbing || x < xNew) vNew = side * x * nvt;
}

// An op-amp limiter: see devLimit. iOld and jOld are its current and slope
// at vOld (read only past the flat zone's early exits).
void limitLimiter(const dk::Dev& d, double vOld, const double& iOld, const double& jOld, double& vNew) {
    const double limit = d.par[0];
    if (std::fabs(vNew) < limit + kRampOff * kKnee) return;  // lands in the flat zone: nothing to limit
    const double side = vNew >= 0 ? 1.0 : -1.0;
    const double zOld = (side * vOld - limit) * kInvKnee;
    double zNew = (side * vNew - limit) * kInvKnee;
    if (zNew <= zOld && zOld < kRampOff) return;
    // Map the ramp value the linearisation predicts back through the ramp:
    // exact on the exponential tail, the identity on the line. A limiter
    // turning off thus drops in one step to where its current is the
    // predicted one (Newton alone creeps down the exponential one knee width
    // per step), and off when none is predicted. Climbing, it goes at least
    // to the landing point: from the flat zone or the far tail the step
    // carries no knowledge of the knee. Every branch meets the next where
    // they join, so nearby iterates stay nearby. The ramp and its slope at
    // vOld are read back from the current and slope there: the other side's
    // ramp is exactly 0 wherever this one is not (the limit is far wider
    // than the knee).
    const double pOld = side * iOld / kRampScale;
    const double p0 = pOld > 0 ? pOld : 0.0;
    const double q0 = pOld > 0 ? jOld * kInvConductance : 0.0;
    const double predicted = p0 + q0 * (zNew - zOld);
    const double mapped = predicted > 0 ? std::max(rampInverse(predicted), kRampOff) : kRampOff;
    zNew = zNew > zOld ? std::max(std::min(zNew, kLimitLanding), std::min(zNew, mapped)) : std::min(zNew, mapped);
    vNew = side * (limit + zNew * kKnee);
}

}  // namespace

double devFlatZone(const dk::Dev& d) { return d.kind == kOpLimiter ? d.par[0] + kRampOff * kKnee : 0.0; }

void devLimit(const dk::Dev* d, int count, const double* vOld, const double* iOld, const double* jacOld, double* vNew) {
    for (int k = 0; k < count; ++k) {
        const int p = d[k].port;
        if (d[k].kind == kDiodePair)
            limitDiodePair(d[k], vOld[p], vNew[p]);
        else
            limitLimiter(d[k], vOld[p], iOld[p], jacOld[static_cast<size_t>(p) * dk::Runner::kJacStride], vNew[p]);
    }
}

}  // namespace tal
