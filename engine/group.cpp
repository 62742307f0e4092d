// A group's devices evaluated at the current voltages, with q = p0 + Mpi i
// kept current by the columns of the currents that moved, the group's
// residual, and its Newton matrix.
#include <algorithm>
#include <cmath>

#include "runner.h"

namespace dk {

void Runner::evalDevice(int d) {
    const Dev& dev = devs[d];
    double J[kJacStride];
    fn(dev, v.data() + dev.port, i.data() + dev.port, J);
    const int m = dev.nPorts;
    double* rows = &jac[static_cast<size_t>(dev.port) * kJacStride];
    if (m == 1) {
        rows[0] = J[0];
        return;
    }
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) rows[r * kJacStride + c] = J[r * m + c];
}

// Evaluates the devices of group g, in one call when they are a run.
void Runner::evalGroupDevices(int g) {
    Group& gr = groups[g];
    if (batchFn && gr.firstDev >= 0) {
        gr.active = batchFn(&devs[gr.firstDev], gr.devCount, v.data(), i.data(), jac.data());
        stats.nDeviceEvals += static_cast<uint64_t>(gr.devCount);
    } else {
        for (int d : gr.devs) evalDevice(d);
        gr.active = -1;
        stats.nDeviceEvals += gr.devs.size();
    }
    if (g == jointGroup()) {  // the joint group's devices are everyone's
        for (int h = 0; h < jointGroup(); ++h) groups[h].active = -1;
    } else {
        groups[jointGroup()].active = -1;
    }
}

void Runner::evalAll() {
    // Group by group (every device is in exactly one group below the joint
    // one); devices have no state, so the order does not matter.
    for (int g = 0; g < jointGroup(); ++g) evalGroupDevices(g);
    groups[jointGroup()].active = -1;
    ++qEpoch;
    // q = p0 + K i
    sys.K.applyPadded(i.data(), ki.data());
    for (int k = 0; k < sys.np; ++k) q[k] = p0[k] + ki[k];
}

void Runner::reevaluateGroup(int g) {
    // No restrict on the currents: evalDevice writes i while this reads it.
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) iq[ports[j]] = i[ports[j]];
    });
    evalGroupDevices(g);
    const int np = sys.np;
    double* __restrict qq = q.data();
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) {
            const int k = ports[j];
            const double delta = i[k] - iq[k];
            if (delta == 0.0) continue;
            ++qEpoch;
            addScaled(np, delta, &sys.MpiT(k, 0), qq);  // q += delta * column k of Mpi (row k of MpiT)
        }
    });
}

double Runner::groupResidual(int g) {
    const double* __restrict vv = v.data();
    const double* __restrict qq = q.data();
    double* __restrict rr = res.data();
    return withPorts(g, [&](auto ports, int n) {
        // |d| * 0 is NaN only for a non-finite d: their sum carries it past
        // the plain max.
        double r = 0.0, nonFinite = 0.0;
        for (int j = 0; j < n; ++j) {
            rr[j] = vv[ports[j]] - qq[ports[j]];
            const double a = std::fabs(rr[j]);
            r = std::max(r, a);
            nonFinite += a * 0.0;
        }
        return r + nonFinite;
    });
}

// The Jacobian of v - q(v): I - Mpi J over the group's ports.
void Runner::buildA(int g, double* a) const {
    const Group& gr = groups[g];
    const std::vector<int>& ports = gr.ports;
    const int n = static_cast<int>(ports.size());
    const Mat& mpi = sys.Mpi;
    if (static_cast<int>(gr.blocks.size()) == n) {  // one-port devices only: no block loops
        for (int r = 0; r < n; ++r) {
            const double* row = mpi.a.data() + static_cast<size_t>(ports[r]) * mpi.cols;
            for (int c = 0; c < n; ++c) {
                const int k = ports[c];
                a[r * n + c] = (r == c ? 1.0 : 0.0) - row[k] * jac[static_cast<size_t>(k) * kJacStride];
            }
        }
        return;
    }
    for (int r = 0; r < n; ++r) {
        const int k = ports[r];
        int c = 0;
        for (const Blk& b : gr.blocks) {
            for (int j = 0; j < b.nPorts; ++j) {
                double s = (k == b.port + j) ? 1.0 : 0.0;
                for (int t = 0; t < b.nPorts; ++t)
                    s -= mpi(k, b.port + t) * jac[static_cast<size_t>(b.port + t) * kJacStride + j];
                a[r * n + c + j] = s;
            }
            c += b.nPorts;
        }
    }
}

bool Runner::groupIsFlat(int g) {
    Group& gr = groups[g];
    if (gr.active >= 0) return gr.active == 0;
    int active = 0;
    for (const Blk& b : gr.blocks) {
        bool nonZero = false;
        for (int r = 0; r < b.nPorts; ++r) {
            const double* row = &jac[static_cast<size_t>(b.port + r) * kJacStride];
            for (int c = 0; c < b.nPorts; ++c) nonZero = nonZero || row[c] != 0.0;
        }
        active += nonZero;
    }
    gr.active = active;
    return active == 0;
}

}  // namespace dk
