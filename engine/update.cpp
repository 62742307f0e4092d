// Applying a Newton step to a group's ports: the step limit, the devices'
// own voltage limiting, and the shortcut of a group that is off and stays off.
#include <cmath>

#include "runner.h"

namespace dk {

void Runner::limitStep(int n, double& scale) const {
    double s = 0.0;
    for (int j = 0; j < n; ++j) maxInto(s, std::fabs(dv[j]));
    scale = s > settings.maxStep ? settings.maxStep / s : 1.0;
}

void Runner::addStep(int g, double scale) {
    double* __restrict vv = v.data();
    const double* __restrict step = dv.data();
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) vv[ports[j]] += scale * step[j];
    });
}

// v += scale dv on the group's ports, then the devices' own voltage
// limiting against the voltages before the update, where their currents
// were iAt and their Jacobian rows jacAt.
void Runner::limitAndStep(int g, double scale, const double* iAt, const double* jacAt) {
    if (g == jointGroup()) ++qEpoch;  // every group's voltages move
    if (!limitFn) {
        addStep(g, scale);
        return;
    }
    withPorts(g, [&](auto ports, int n) {
        for (int j = 0; j < n; ++j) vOld[ports[j]] = v[ports[j]];
    });
    addStep(g, scale);
    const Group& gr = groups[g];
    if (gr.firstDev >= 0) {
        limitFn(&devs[gr.firstDev], gr.devCount, vOld.data(), iAt, jacAt, v.data());
        return;
    }
    for (int d : gr.devs) limitFn(&devs[d], 1, vOld.data(), iAt, jacAt, v.data());
}

// The plain Newton update; true when the group was off and stays off, so its
// devices would return the same zeros and need no call (nor any limiting).
bool Runner::applyStep(int g, double scale) {
    if (groups[g].active == 0) {
        const bool off = withPorts(g, [&](auto ports, int n) {
            bool stays = true;
            for (int j = 0; j < n; ++j) {
                const int k = ports[j];
                stays &= std::fabs(v[k] + scale * dv[j]) < portFlat[k];
            }
            return stays;
        });
        if (off) {
            if (g == jointGroup()) ++qEpoch;
            addStep(g, scale);
            return true;
        }
    }
    limitAndStep(g, scale);
    return false;
}

}  // namespace dk
