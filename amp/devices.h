// The two nonlinear one-port devices of the amplifier, as the engine's
// device function: port voltage v[0] (V) in, current i[0] (A, into the first
// node) and dI/dV J[0] (S) out.
//   kind 0: op-amp output limiter, par -> {opLimit}
//   kind 1: antiparallel diode pair, par -> {diodeIs, diodeNVt}
#pragma once
#include "net.h"

namespace tal {

enum DevKind : int { kOpLimiter = 0, kDiodePair = 1 };

void devFn(const dk::Dev& d, const double* v, double* i, double* J);
// The same for a run of devices in one call (the engine's DevBatchFn):
// exactly devFn's values; returns how many have a non-zero slope.
int devBatch(const dk::Dev* d, int count, const double* v, double* i, double* jac);
// Newton voltage limiting (the engine's LimFn). A limiter port that moves
// along its knee, either way, keeps the current the linearisation predicted,
// taken back through the ramp, and one that climbs goes at least to the
// knee's tail, where a step out of the flat zone lands. Without this the step
// from the flat zone lands far beyond the limit (the op-amp's open-loop
// answer) and the next one falls back into the flat zone: coupled limiters
// then cycle and never converge. The diode pair gets the same treatment on
// its exponentials (junction limiting, both ways).
void devLimit(const dk::Dev* d, int count, const double* vOld, const double* iOld, const double* jacOld, double* vNew);
// The engine's FlatZoneFn: a limiter is exactly off within this distance
// of 0 V; the diode pair never is.
double devFlatZone(const dk::Dev& d);

}  // namespace tal
