// Per-sample solver of a compiled circuit: finds port voltages p with
//   p = P [x; u] + Mpi i(p)
// by Newton iteration on groups of devices in a block Gauss-Seidel sweep,
// falling back to a joint solve over all devices and a damped rescue.
//
// The work is split by concept: plan.cpp loads a system and plans the
// groups, group.cpp evaluates a group's devices and keeps q current,
// update.cpp applies a Newton step with its limiting, newton.cpp solves one
// group, active_solve.cpp its Newton step over the ports with a slope,
// continuation.cpp is the fallback of a stalled solve, prediction.cpp
// starts a sample, runner.cpp escalates and advances the states.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "net.h"
#include "sys.h"

namespace dk {

// The solver's knobs; the owner sets them before set() (clampPrediction is
// read there) or between steps.
struct RunnerSettings {
    int maxIter = 12;      // Newton iterations per group solve
    int maxJoint = 4;      // joint solves after failed sweeps
    int maxSweeps = 6;     // Gauss-Seidel sweeps over the groups
    double tol = 1e-5;     // volts
    double maxStep = 30.0; // volts: a Newton update is scaled down to this
    bool dense = true;     // dense operator kernels where they pay
    // Factor-reuse Newton (LU kept while the residual keeps falling by
    // luRatio per iteration) instead of a fresh factorisation every time.
    bool luAlways = false;
    double luRatio = 0.25;
    // A step after one whose sweeps failed goes straight to the joint solve
    // (sweeps return once a joint solve converges).
    bool jointAfterEscalation = false;
    // A group whose full Newton solve ends unconverged in a sweep (at the
    // iteration cap, with its residual not halved over five iterations, or
    // back at the residual of one of its last four iterations),
    // and the joint group before the rescue, are solved again by
    // pseudo-transient continuation from the previous sample's voltages
    // (continuation.cpp).
    bool continuation = false;
    // A port with a flat zone is not predicted further out than its last
    // solution or the zone's edge (prediction.cpp): extrapolating a limiter
    // that swings into or along its knee runs far past it.
    bool clampPrediction = false;
    // A group of one-port devices solves its Newton step over the ports
    // whose device has a slope only (active_solve.cpp).
    bool reducedNewton = true;
};

// What the solver did since construction.
struct RunnerStats {
    int lastIters = 0;  // escalation level of the last step: sweeps, then joint, continuation, rescue calls
    int fails = 0;      // singular matrices, diverged residuals, unconverged steps
    uint64_t nSteps = 0;
    uint64_t nJointSteps = 0;   // steps that needed the joint solve
    uint64_t nRescueSteps = 0;  // steps that needed the rescue
    uint64_t nIters = 0;        // Newton iterations
    uint64_t nDeviceEvals = 0;  // device evaluations (one device at one set of port voltages)
    uint64_t nContinuations = 0;
    uint64_t nFactor = 0;       // factor-reuse path: factorisations
    uint64_t nReuse = 0;        // and reuses
};

class Runner {
public:
    RunnerSettings settings;
    RunnerStats stats;

    // The devices and their owner's functions, loaded before set().
    std::vector<Dev> devs;
    std::vector<int> group;        // per device: its group (missing or negative: 0)
    DevFn fn = nullptr;
    DevBatchFn batchFn = nullptr;  // optional, the same as fn for a run of devices
    LimFn limitFn = nullptr;       // optional
    FlatZoneFn flatZoneFn = nullptr;  // optional

    // The solution, readable after a step.
    Sys sys;
    std::vector<double> x;      // states (history currents)
    std::vector<double> v;      // port voltages
    std::vector<double> vPrev;  // port voltages of the previous sample
    std::vector<double> i;      // port currents
    std::vector<double> q;      // p0 + Mpi i, kept current incrementally
    std::vector<double> jac;    // device Jacobian rows, stride kJacStride
    std::vector<double> w;      // state-element voltages of the last step, then yRestRows' outputs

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
    // Current into capacitor k over the last step (a state below sys.nc).
    double capacitorCurrent(int k) const;
    // The last step needed the joint solve or more (see jointAfterEscalation).
    bool escalated() const { return escalatedLast; }

    int groupCount() const { return static_cast<int>(groups.size()); }
    const std::vector<int>& groupDevices(int g) const { return groups[g].devs; }
    // [X; Y's rows that are not port voltages] as step() applies it to
    // [x; u; i] (for the benchmarks).
    const Sys::Csr& stateOperator() const { return xy; }

private:
    struct Blk { int port; int nPorts; };
    // One group of devices solved together, and its solver's memory.
    struct Group {
        std::vector<int> devs;
        std::vector<int> ports;     // the devices' ports, in device order
        std::vector<Blk> blocks;    // per device: its first port and port count
        int firstDev = -1;          // the devices as one run [firstDev, firstDev + devCount) of devs, or -1
        int devCount = 0;
        int firstPort = -1;         // the ports as one range from here, or -1
        double flatMax = 0;         // the largest of its ports' portFlat
        int active = -1;            // devices with a non-zero Jacobian (-1: not known, scan)
        // A group that converged keeps its exit residual until q changes
        // (some device's current moved) or the joint solve moves its
        // voltages: cleanAt holds qEpoch at its exit.
        uint64_t cleanAt = 0;
        double exitRes = 0;
        // Factor-reuse path (and the continuation's scratch).
        std::vector<double> lu;
        std::vector<int> piv;
        bool luOk = false;
    };
    // Outputs whose row of Y is a port's row of [P K]: read from q instead
    // of a product; the other rows follow X's in xy, in the order of
    // yRestRows.
    struct PortOutput { int output; int port; };

    std::vector<Group> groups;   // the owner's groups, then the joint group of all devices
    int joint = 0;               // the joint group's index
    std::vector<int> integDevs;  // devices carrying integrator states
    std::vector<double> portFlat;     // per port: |v| below this, the device is exactly off
    std::vector<double> predictEdge;  // per port: the prediction's clamp, or infinity
    std::vector<double> contScale;    // per port: driving-point conductance 1 / |Mpi(k, k)|
    std::vector<PortOutput> portOutputs;
    std::vector<int> yRestRows;
    Sys::Csr xy;
    // qEpoch counts the changes of q and of the joint group's voltages.
    uint64_t qEpoch = 1;
    bool damped = false;          // line search on the Newton steps (the rescue)
    bool escalatedLast = false;
    int stepIters = 0;            // Newton iterations of this step
    // Scratch, sized by set().
    std::vector<double> z;        // [x; u; i]
    std::vector<double> p0;       // P [x; u] of the current sample
    std::vector<double> ki;       // Mpi i
    std::vector<double> A;        // Newton matrix
    std::vector<int> pivA;        // its pivots
    std::vector<int> activeAt;    // a group's ports with a slope (group-local)
    std::vector<double> dvActive; // the Newton step on those
    std::vector<double> dv;       // Newton step / right-hand side
    std::vector<double> res;      // v - q per group port
    std::vector<double> iq;       // group currents before re-evaluation
    std::vector<double> vSave;    // line-search start
    std::vector<double> iSave;    // the currents and Jacobian rows there, indexed as i and jac
    std::vector<double> jacSave;
    std::vector<double> vOld;     // port voltages before a Newton update (limiting)

    // max that lets a NaN through and keeps it, so divergence is never hidden.
    static void maxInto(double& m, double x) {
        if (m == m && !(x <= m)) m = x;
    }
    int jointGroup() const { return joint; }
    int groupOf(size_t d) const { return d < group.size() ? std::max(0, group[d]) : 0; }
    // Calls f with group g's ports: a range (the usual case, indexed without
    // a table) or the list.
    template <class F>
    auto withPorts(int g, F&& f) const {
        struct Range { int first; int operator[](int j) const { return first + j; } };
        struct List { const int* at; int operator[](int j) const { return at[j]; } };
        const Group& gr = groups[g];
        const int n = static_cast<int>(gr.ports.size());
        return gr.firstPort >= 0 ? f(Range{gr.firstPort}, n) : f(List{gr.ports.data()}, n);
    }

    // plan.cpp
    void planGroups();
    void findPortOutputs();
    // group.cpp
    void evalDevice(int d);
    void evalGroupDevices(int g);
    void evalAll();
    void reevaluateGroup(int g);
    double groupResidual(int g);
    bool groupIsFlat(int g);
    // update.cpp
    void limitStep(int n, double& scale) const;
    void addStep(int g, double scale);
    // With the devices' currents and Jacobian rows at the voltages before the
    // update: the current ones (i, jac), or iAt and jacAt.
    void limitAndStep(int g, double scale) { limitAndStep(g, scale, i.data(), jac.data()); }
    void limitAndStep(int g, double scale, const double* iAt, const double* jacAt);
    bool applyStep(int g, double scale);
    // newton.cpp
    double solveFull(int g);
    double solveReuse(int g);
    void lineSearch(int g, double r, double scale);
    bool offStepLandsOnQ(int g, double r) const;
    // active_solve.cpp
    bool solveNewtonStep(int g);
    void markConverged(int g, double r) {
        groups[g].cleanAt = qEpoch;
        groups[g].exitRes = r;
    }
    // continuation.cpp
    bool solveContinuation(int g);
    // An unconverged full solve of group g falls back on the continuation.
    bool continues(int g) const { return settings.continuation && !damped && g != jointGroup(); }
    void buildContinuationA(int g, double G, double* a);
    double fallBack(int g, double r0);
    // prediction.cpp
    void setPredictEdges();
    void predict(const double* u);
    // runner.cpp
    void escalate();
    bool sweep();
    bool solveJoint();
    bool continueJoint();
    void rescue();
    void advanceIntegrators();
    void writeOutputs(double* y);
    void advanceStates();
};

}  // namespace dk
