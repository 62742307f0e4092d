// Per-sample solver of a compiled circuit: finds port voltages p with
//   p = P [x; u] + Mpi i(p)
// by Newton iteration on groups of devices in a block Gauss-Seidel sweep,
// falling back to a joint solve over all devices and a damped rescue.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "net.h"
#include "sys.h"

namespace dk {

class Runner {
public:
    struct Blk { int port; int nPorts; };

    Sys sys;
    std::vector<double> x;      // states (history currents)
    std::vector<double> v;      // port voltages
    std::vector<double> i;      // port currents
    std::vector<double> w;      // state-element voltages of the last step, then yRestRows' outputs
    std::vector<double> p0;     // P [x; u] of the current sample
    std::vector<double> jac;    // device Jacobian rows, stride kJacStride
    std::vector<double> A;      // Newton matrix scratch
    std::vector<double> dv;     // Newton step / right-hand side
    std::vector<double> res;    // v - q per group port
    std::vector<double> q;      // p0 + Mpi i, kept current incrementally
    std::vector<double> iq;     // group currents before re-evaluation
    std::vector<double> vPrev;  // port voltages of the previous sample
    std::vector<double> vSave;  // line-search start
    std::vector<double> vOld;   // port voltages before a Newton update (limiting)
    bool damped = false;
    std::vector<Dev> devs;
    DevFn fn = nullptr;
    DevBatchFn batchFn = nullptr;  // optional, the same as fn for a run of devices
    LimFn limitFn = nullptr;       // optional, loaded by the owner with fn
    FlatZoneFn flatZoneFn = nullptr;  // optional, loaded by the owner with fn
    int maxIter = 12;
    int maxJoint = 4;
    int maxSweeps = 6;
    double tol = 1e-5;          // volts
    double maxStep = 30.0;      // volts
    int iters = 0;
    int lastIters = 0;
    int fails = 0;
    bool dense = true;
    bool luReset = false;
    int luMin = 8;
    bool jointDamped = false;
    bool luAlways = false;
    double luRatio = 0.25;
    std::vector<std::vector<double>> lu;
    std::vector<std::vector<int>> piv;
    std::vector<uint8_t> luOk;
    uint64_t nFactor = 0;
    uint64_t nReuse = 0;
    // Escalation statistics since construction: steps run, steps that needed
    // the joint solve, steps that needed the rescue, Newton iterations.
    uint64_t nSteps = 0;
    uint64_t nJointSteps = 0;
    uint64_t nRescueSteps = 0;
    uint64_t nIters = 0;
    // A step after one whose sweeps failed goes straight to the joint solve
    // (sweeps return once a joint solve converges); escalated is that state.
    bool jointAfterEscalation = false;
    bool escalated = false;
    // A group whose full Newton solve ends unconverged in a sweep (at the
    // iteration cap, or with its residual not halved over five iterations),
    // and the joint group before the rescue, are solved again by
    // pseudo-transient continuation from the previous sample's voltages
    // (continuation.cpp); nContinuations counts those solves, contScale
    // holds each port's driving-point conductance 1 / |Mpi(k, k)|, which
    // scales the flow.
    bool continuation = false;
    // A port with a flat zone is not predicted further out than its last
    // solution or the zone's edge (prediction.cpp): extrapolating a limiter
    // that swings into or along its knee runs far past it. Read by set().
    bool clampPrediction = false;
    std::vector<double> predictEdge;  // per port: that edge, or infinity
    uint64_t nContinuations = 0;
    std::vector<double> contScale;
    std::vector<std::vector<int>> gDevs;
    std::vector<std::vector<int>> gPorts;
    std::vector<int> group;
    std::vector<int> probe;
    std::vector<double> probeI;
    std::vector<double> z;      // [x; u; i]
    std::vector<double> ki;
    std::vector<std::vector<Blk>> gBlk;
    std::vector<int> integDevs;
    // Outputs whose row of Y is a port's row of [P K]: read from q instead
    // of a product; the other rows follow X's in xy, in the order of
    // yRestRows.
    struct PortOutput { int output; int port; };
    std::vector<PortOutput> portOutputs;
    // Per group: its devices as one run [gFirst, gFirst + gCount) of devs
    // when they are consecutive (gFirst -1 otherwise), and how many of them
    // have a non-zero Jacobian (-1: not known, scan).
    std::vector<int> gFirst;
    std::vector<int> gPortAt;  // first port when the group's ports are consecutive, else -1
    std::vector<int> gCount;
    std::vector<int> gActive;
    std::vector<double> portFlat;  // per port: |v| below this, the device is exactly off
    std::vector<double> gFlatMax;  // per group: the largest of its ports' portFlat
    // A group that converged keeps its exit residual until q changes (some
    // device's current moved) or the joint solve moves its voltages: qEpoch
    // counts those changes, gCleanAt holds the count at each group's exit.
    uint64_t qEpoch = 1;
    std::vector<uint64_t> gCleanAt;
    std::vector<double> gExitRes;
    std::vector<int> yRestRows;
    Sys::Csr xy;

    static constexpr int kJacStride = 16;
    static constexpr double kDiverged = 1e30;  // a residual this large (or not finite) has diverged

    // Loads a compiled system (valid must be true). States survive when the
    // sizes are unchanged, so a recompile continues the signal.
    void set(const Sys& s);
    // One sample: u holds nu inputs, y receives ny outputs. Never allocates.
    void step(const double* u, double* y);
    // Newton solve of group g; returns the entry residual (or the diverged one).
    double solveGroup(int g);
    // Newton matrix of group g, n x n row-major.
    void buildA(int g, double* a) const;

    int groupCount() const { return static_cast<int>(gDevs.size()); }

private:
    int jointGroup() const { return groupCount() - 1; }
    int groupOf(size_t d) const { return d < group.size() ? std::max(0, group[d]) : 0; }
    void evalDevice(int d);
    void evalAll();
    void reevaluateGroup(int g);
    double groupResidual(int g);
    double solveFull(int g);
    double solveReuse(int g);
    void limitStep(int n, double& scale) const;
    bool applyStep(int g, double scale);
    void limitAndStep(int g, double scale);
    void addStep(int g, double scale);
    template <class F>
    auto withPorts(int g, F&& f) const;
    void findPortOutputs();
    bool groupIsFlat(int g);
    void evalGroupDevices(int g);
    void markConverged(int g, double r);
    bool solveContinuation(int g);
    double fallBack(int g, double r0);
    void setPredictEdges();
    bool offStepLandsOnQ(int g, double r) const;

};

}  // namespace dk
