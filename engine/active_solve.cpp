// The Newton step of one group, dv = A^-1 dv with A = I - Mpi J over the
// group's ports. A one-port device whose slope is exactly 0 (a limiter in its
// flat zone) gives A a unit column: only the m ports with a slope are coupled,
//   (I - Mpi_SS J_S) dv_S = b_S,
// an m x m system, and each flat port f follows by substitution,
//   dv_f = b_f + sum_s Mpi(f, s) J_s dv_s.
// A clipping op-amp stage has one or two of its limiters on at a time: the
// solve shrinks from n^3 to m^3 and the matrix from n^2 entries to n m.
#include "mat.h"
#include "runner.h"

namespace dk {

bool Runner::solveNewtonStep(int g) {
    const Group& gr = groups[g];
    const std::vector<int>& ports = gr.ports;
    const int n = static_cast<int>(ports.size());
    const bool onePort = static_cast<int>(gr.blocks.size()) == n;
    int m = 0;
    int* at = activeAt.data();  // group-local indices of the ports with a slope
    if (settings.reducedNewton && onePort)
        for (int j = 0; j < n; ++j)
            if (jac[static_cast<size_t>(ports[j]) * kJacStride] != 0.0) at[m++] = j;
    if (m == 0 || m == n) {  // nothing to leave out (m == 0: not a one-port group, or reduction off)
        buildA(g, A.data());
        return luSolve(n, A.data(), pivA.data(), dv.data());
    }
    const Mat& mpi = sys.Mpi;
    double* r = A.data();
    double* xs = dvActive.data();
    for (int a = 0; a < m; ++a) {
        const double* row = mpi.a.data() + static_cast<size_t>(ports[at[a]]) * mpi.cols;
        for (int b = 0; b < m; ++b) {
            const int k = ports[at[b]];
            r[a * m + b] = (a == b ? 1.0 : 0.0) - row[k] * jac[static_cast<size_t>(k) * kJacStride];
        }
        xs[a] = dv[at[a]];
    }
    if (!luSolve(m, r, pivA.data(), xs)) return false;
    for (int j = 0, a = 0; j < n; ++j) {
        if (a < m && at[a] == j) {
            ++a;
            continue;
        }
        const double* row = mpi.a.data() + static_cast<size_t>(ports[j]) * mpi.cols;
        double s = dv[j];
        for (int b = 0; b < m; ++b) {
            const int k = ports[at[b]];
            s += row[k] * jac[static_cast<size_t>(k) * kJacStride] * xs[b];
        }
        dv[j] = s;
    }
    for (int a = 0; a < m; ++a) dv[at[a]] = xs[a];
    return true;
}

}  // namespace dk
