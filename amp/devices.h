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
// Newton voltage limiting (the engine's LimFn): a limiter port that steps
// from outside its conduction into it stops at the threshold, where the
// knee's slope is half the full conductance. Without this the step from the
// flat zone lands far beyond the limit (the op-amp's open-loop answer) and
// the next one falls back into the flat zone: two coupled limiters then
// cycle and never converge.
void devLimit(const dk::Dev& d, const double* vOld, double* vNew);

}  // namespace tal
