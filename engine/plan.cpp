// Loading a compiled system: the scratch sized once, the groups planned, the
// outputs that are port voltages found.
#include <algorithm>
#include <cmath>

#include "runner.h"

namespace dk {

void Runner::set(const Sys& s) {
    const bool keepStates = !x.empty() && static_cast<int>(x.size()) == s.nx;
    sys = s;
    if (!keepStates) x.assign(sys.nx, 0.0);
    // The states and the input are never tested for zero, device currents are.
    sys.P.fin(sys.P.ncols, settings.dense, sys.P.ncols);
    sys.K.fin(sys.K.ncols, settings.dense, 0);
    const int np = sys.np;
    if (static_cast<int>(v.size()) != np) {
        v.assign(np, 0.0);
        i.assign(np, 0.0);
    }
    p0.assign(sys.P.outSize(), 0.0);
    if (static_cast<int>(jac.size()) != kJacStride * np) jac.assign(static_cast<size_t>(kJacStride) * np, 0.0);
    A.assign(static_cast<size_t>(np) * np, 0.0);
    pivA.assign(np, 0);
    activeAt.assign(np, 0);
    dvActive.assign(np, 0.0);
    dv.assign(np, 0.0);
    vSave.assign(np, 0.0);
    iSave.assign(np, 0.0);
    jacSave.assign(static_cast<size_t>(kJacStride) * np, 0.0);
    vOld.assign(np, 0.0);
    res.assign(np, 0.0);
    q.assign(np, 0.0);
    iq.assign(np, 0.0);
    vPrev = v;
    z.assign(static_cast<size_t>(sys.nx) + sys.nu + np, 0.0);
    ki.assign(sys.K.outSize(), 0.0);

    integDevs.clear();
    for (size_t d = 0; d < devs.size(); ++d)
        if (devs[d].integ) {
            integDevs.push_back(static_cast<int>(d));
            devs[d].halfT = sys.T / 2.0;
        }

    findPortOutputs();
    w.assign(xy.outSize(), 0.0);

    portFlat.assign(np, 0.0);
    contScale.assign(np, 0.0);
    for (int k = 0; k < np; ++k) contScale[k] = 1.0 / std::max(std::fabs(sys.Mpi(k, k)), 1e-12);
    if (flatZoneFn)
        for (const Dev& d : devs)
            if (d.nPorts == 1) portFlat[d.port] = flatZoneFn(d);
    setPredictEdges();
    planGroups();
    ++qEpoch;
}

// The owner's groups, then the joint group of all devices; per group its
// ports, whether its devices are one run and its ports one range, and the
// storage its solver keeps.
void Runner::planGroups() {
    int ng = 0;
    for (size_t d = 0; d < devs.size(); ++d) ng = std::max(ng, groupOf(d) + 1);
    groups.assign(ng + 1, Group());
    joint = ng;
    for (size_t d = 0; d < devs.size(); ++d)
        for (int target : {groupOf(d), ng}) {
            Group& gr = groups[target];
            gr.devs.push_back(static_cast<int>(d));
            gr.blocks.push_back({devs[d].port, devs[d].nPorts});
            for (int k = 0; k < devs[d].nPorts; ++k) gr.ports.push_back(devs[d].port + k);
        }
    for (Group& gr : groups) {
        const size_t n = gr.ports.size();
        gr.lu.assign(n * n, 0.0);
        gr.piv.assign(n, 0);
        const std::vector<int>& ds = gr.devs;
        bool run = !ds.empty();
        for (size_t k = 1; k < ds.size() && run; ++k) run = ds[k] == ds[k - 1] + 1;
        if (run) {
            gr.firstDev = ds.front();
            gr.devCount = static_cast<int>(ds.size());
        }
        const std::vector<int>& ps = gr.ports;
        bool range = !ps.empty();
        for (size_t k = 1; k < ps.size() && range; ++k) range = ps[k] == ps[k - 1] + 1;
        gr.firstPort = range ? ps.front() : -1;
        for (int k : ps) gr.flatMax = std::max(gr.flatMax, portFlat[k]);
    }
}

// Y row r equals [P K] row k entry for entry: then y[r] = q[k], which the
// solver keeps current anyway, up to the order of rounding.
void Runner::findPortOutputs() {
    const Sys::Csr& Y = sys.Y;
    const int split = sys.nx + sys.nu;
    portOutputs.clear();
    yRestRows.clear();
    for (int r = 0; r < Y.rows(); ++r) {
        int port = -1;
        for (int k = 0; k < sys.np && port < 0; ++k) {
            const int pn = sys.P.rowStart[k + 1] - sys.P.rowStart[k];
            const int kn = sys.K.rowStart[k + 1] - sys.K.rowStart[k];
            if (Y.rowStart[r + 1] - Y.rowStart[r] != pn + kn) continue;
            bool same = true;
            for (int j = 0; j < pn + kn && same; ++j) {
                const int yj = Y.rowStart[r] + j;
                const bool inP = j < pn;
                const int oj = inP ? sys.P.rowStart[k] + j : sys.K.rowStart[k] + j - pn;
                const int c = inP ? sys.P.col[oj] : split + sys.K.col[oj];
                const double v0 = inP ? sys.P.val[oj] : sys.K.val[oj];
                same = Y.col[yj] == c && Y.val[yj] == v0;
            }
            if (same) port = k;
        }
        if (port >= 0)
            portOutputs.push_back({r, port});
        else
            yRestRows.push_back(r);
    }
    // The other rows ride below X's: one pass over z for both, and with X's
    // row count padded to whole registers, often for free.
    xy = sys.X;
    xy.appendRows(Y, yRestRows);
    xy.fin(xy.ncols, settings.dense, sys.nx + sys.nu);
}

}  // namespace dk
