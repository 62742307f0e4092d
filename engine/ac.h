// Small-signal AC analysis of a net in continuous time: devices replaced by
// their linear conductances, one input driven by a 1 V sinusoid.
#pragma once
#include <complex>
#include <utility>
#include <vector>

#include "net.h"

namespace dk {

// V(a) - V(b) at frequency f (Hz) for a 1 V source on input `in`.
// jacs[j] is the m x m conductance matrix of the device on ports
// blocks[j] = (first port, m). Singular systems give inf/NaN, never throw.
std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& jacs,
                                const std::vector<std::pair<int, int>>& blocks, double f, int in,
                                int a, int b);

}  // namespace dk
