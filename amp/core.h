// One compiled, runnable instance of the amplifier circuit at one simulation
// rate. Every control change goes through apply(), which rebuilds the netlist
// and recompiles it while the runner keeps the circuit's state.
#pragma once
#include "circuit.h"
#include "compiler.h"
#include "net.h"
#include "parts.h"
#include "runner.h"

namespace tal {

class Core {
public:
    double fs = 0;  // simulation rate, Hz
    Parts parts;
    Setting setting;
    dk::Net net;
    dk::Runner runner;
    Built built;
    dk::Compiler compiler;

    // The runner's step limit. The device limiting keeps the limiters' knees
    // from overshooting, so the limit only guards against wild steps; a
    // tighter one (8 V) made an op-amp crossing its swing in one sample walk
    // there over several iterations.
    static constexpr double kMaxNewtonStep = 30.0;

    Core() = default;
    // Deep copy; the copy starts with an empty compiler of its own.
    Core(const Core& o);
    // Deep copy of everything but the compiler, which stays the destination's.
    Core& operator=(const Core& o);

    void init(double fs, const Parts& p, const Setting& s);
    // Makes s the compiled setting. A netlist that does not compile (a
    // singular nodal matrix) leaves the previous system running unchanged.
    void apply(const Setting& s);
    // A system is loaded: false only when the first compile failed (for
    // instance at a non-finite rate), and then the runner must not be stepped.
    bool ready() const { return runner.sys.valid; }
};

}  // namespace tal
