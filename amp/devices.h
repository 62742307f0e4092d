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

}  // namespace tal
