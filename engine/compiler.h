// Modified nodal analysis with trapezoidal companion models: net + rate ->
// discrete-time Sys. Keeps the last inverse so that a net differing only in
// resistor values is updated by Sherman-Morrison corrections instead.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "mat.h"
#include "net.h"
#include "sys.h"

namespace dk {

using PairList = std::vector<std::pair<int, int>>;

// Sizes, T, gc, gind, indAt, the state pairs and the nodal matrix G. False
// when an inductor group's inductance matrix is singular (net rejected).
bool compileHead(const Net& net, double fs, Sys& sys, PairList& pairs, Mat& g);
// The nine blocks from Z = G^-1, then finish() and valid.
void compileTail(const Net& net, Sys& sys, const PairList& pairs, const Mat& z);

class Compiler {
public:
    Net net;                 // net behind the cached inverse
    Mat z;                   // cached G^-1
    double fs = 0.0;
    bool valid = false;
    int updates = 0;         // incremental compiles since the last inversion
    int maxUpdates = 16;     // bounds round-off drift of the updated inverse
    int maxChanged = 12;     // past this a fresh inversion is cheaper
    uint64_t fullCount = 0;
    uint64_t incCount = 0;

    Compiler() = default;
    // Never copied: every owner keeps its own cache.
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    Sys compile(const Net& net, double fs);
    static bool sameTopo(const Net& a, const Net& b);

private:
    bool updateIncrementally(const Net& next);
};

}  // namespace dk
