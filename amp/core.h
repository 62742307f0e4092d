// One compiled, runnable instance of the amplifier circuit at one simulation
// rate. The netlist is built once; a control change moves only the knob
// resistors' values, which apply() takes into the compiled system in place
// while the runner keeps the circuit's state.
#pragma once
#include "circuit.h"
#include "compiler.h"
#include "parts.h"
#include "runner.h"

namespace tal {

class Core {
public:
    double fs = 0;  // simulation rate, Hz
    Parts parts;
    Setting setting;
    Built built;    // the netlist at `setting` (without node names)
    dk::Runner runner;
    dk::Compiler compiler;

    // The runner's step limit. The device limiting keeps the limiters' knees
    // from overshooting, so the limit only guards against wild steps; a
    // tighter one (8 V) made an op-amp crossing its swing in one sample walk
    // there over several iterations.
    static constexpr double kMaxNewtonStep = 30.0;
    // Columns of a due re-inversion that one refine() eliminates.
    static constexpr int kRefineColumns = 8;

    Core() = default;
    // Deep copies: the copy goes on from where o is, its compiled system
    // included. Assignment between cores of the same circuit allocates nothing.
    Core(const Core& o);
    Core& operator=(const Core& o);

    // Builds, compiles (allocating) and loads the circuit at s.
    void init(double fs, const Parts& p, const Setting& s);
    // Makes s the compiled setting: the knob resistors' new values reach the
    // system as rank-one updates, in place. Never allocates and never locks.
    // A change that leaves no inverse keeps the previous system running.
    void apply(const Setting& s);
    // Eliminates a few more columns of a due re-inversion (see
    // dk::Compiler::refreshDue), reloading the system when it completes.
    // Never allocates; the audio thread calls it between blocks of samples.
    void refine();
    // Completes a due re-inversion at once: the system is then exactly what
    // a fresh compile at the setting gives.
    void settle();
    // A system is loaded: false only when the first compile failed (for
    // instance at a non-finite rate), and then the runner must not be stepped.
    bool ready() const { return runner.sys.valid; }

private:
    void reload();
    void refreshBy(int columns);
};

}  // namespace tal
