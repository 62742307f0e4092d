#include "compiler.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace dk {

namespace {

// Incremental updates are refused below this resistance: a tiny resistor
// dominates its rows and the rank-one correction loses precision.
constexpr double kMinIncrementalOhms = 10.0;
constexpr double kNearSingularUpdate = 1e-9;
constexpr double kFloatingNodeGuard = 1e-12;

// Adds g to the matrix entry of nodes (r, c); ground (0) has no row/column.
inline void addAt(Mat& m, int r, int c, double g) {
    if (r > 0 && c > 0) m(r - 1, c - 1) += g;
}

void stampConductance(Mat& g, int a, int b, double y) {
    addAt(g, a, a, y);
    addAt(g, b, b, y);
    addAt(g, a, b, -y);
    addAt(g, b, a, -y);
}

void stampTransconductance(Mat& g, int a, int b, int cp, int cn, double gm) {
    addAt(g, a, cp, gm);
    addAt(g, a, cn, -gm);
    addAt(g, b, cp, -gm);
    addAt(g, b, cn, gm);
}

// Z B: one column per input.
Mat zTimesB(const Net& net, const Mat& z, int nodes, int nu) {
    Mat zb(nodes, nu);
    auto addColumn = [&](int node, int in, double weight) {
        if (node <= 0) return;
        for (int r = 0; r < nodes; ++r) zb(r, in) += z(r, node - 1) * weight;
    };
    for (const auto& s : net.srcs)
        if (s.node != 0) addColumn(s.node, s.in, 1.0 / s.r);
    for (const auto& s : net.isrcs) {
        addColumn(s.b, s.in, s.gain);
        addColumn(s.a, s.in, -s.gain);
    }
    return zb;
}

inline double pairOfColumn(const Mat& m, int a, int b, int col) {
    return (a > 0 ? m(a - 1, col) : 0.0) - (b > 0 ? m(b - 1, col) : 0.0);
}

// Fills, for each target (blk, colPairs), blk(r, c) = -e(rowPairs[r])^T Z e(colPairs[c]).
// The row difference Z(a, :) - Z(b, :) is formed once per row pair and
// shared by the targets; each entry is then the difference of two of its
// elements.
struct PairTarget { Mat* blk; const PairList* cols; };

void negatedPairBlocks(const Mat& z, const PairList& rowPairs, std::initializer_list<PairTarget> targets) {
    const int rows = static_cast<int>(rowPairs.size());
    for (const PairTarget& t : targets) *t.blk = Mat(rows, static_cast<int>(t.cols->size()));
    const int n = z.cols;
    std::vector<double> diff(static_cast<size_t>(n) + 1, 0.0);  // diff[0] is ground
    for (int r = 0; r < rows; ++r) {
        const auto [a, b] = rowPairs[r];
        const double* za = a > 0 ? z.a.data() + static_cast<size_t>(a - 1) * n : nullptr;
        const double* zb = b > 0 ? z.a.data() + static_cast<size_t>(b - 1) * n : nullptr;
        for (int k = 0; k < n; ++k) diff[k + 1] = (za ? za[k] : 0.0) - (zb ? zb[k] : 0.0);
        for (const PairTarget& t : targets) {
            const int cols = t.blk->cols;
            double* out = t.blk->a.data() + static_cast<size_t>(r) * cols;
            for (int c = 0; c < cols; ++c) out[c] = diff[(*t.cols)[c].second] - diff[(*t.cols)[c].first];
        }
    }
}

void inputBlock(Mat& blk, const Mat& zb, const PairList& rowPairs) {
    blk = Mat(static_cast<int>(rowPairs.size()), zb.cols);
    for (size_t r = 0; r < rowPairs.size(); ++r)
        for (int k = 0; k < zb.cols; ++k)
            blk(int(r), k) = pairOfColumn(zb, rowPairs[r].first, rowPairs[r].second, k);
}

template <class T>
PairList pairsOf(const std::vector<T>& v) {
    PairList out;
    out.reserve(v.size());
    for (const auto& e : v) out.emplace_back(e.a, e.b);
    return out;
}

bool sameInd(const Net::Ind& a, const Net::Ind& b) {
    return a.windings == b.windings && a.l.rows == b.l.rows && a.l.cols == b.l.cols && a.l.a == b.l.a;
}

}  // namespace

bool compileHead(const Net& net, double fs, Sys& sys, PairList& pairs, Mat& g) {
    sys.nodes = net.nodes;
    sys.np = static_cast<int>(net.ports.size());
    sys.ny = static_cast<int>(net.outs.size());
    sys.nc = static_cast<int>(net.cs.size());
    sys.T = 1.0 / fs;
    int nu = 0;
    for (const auto& s : net.srcs) nu = std::max(nu, s.in + 1);
    for (const auto& s : net.isrcs) nu = std::max(nu, s.in + 1);
    sys.nu = nu;

    pairs.clear();
    for (const auto& c : net.cs) pairs.emplace_back(c.a, c.b);
    sys.indAt.clear();
    for (const auto& ind : net.inds) {
        sys.indAt.push_back(static_cast<int>(pairs.size()));
        for (const auto& w : ind.windings) pairs.push_back(w);
    }
    sys.nx = static_cast<int>(pairs.size());

    g = Mat(net.nodes, net.nodes);
    for (const auto& r : net.rs) stampConductance(g, r.a, r.b, 1.0 / r.value);
    for (const auto& s : net.srcs)
        if (s.node != 0) addAt(g, s.node, s.node, 1.0 / s.r);
    for (const auto& v : net.vcs) stampTransconductance(g, v.a, v.b, v.cp, v.cn, v.gm);
    sys.gc.clear();
    for (const auto& c : net.cs) {
        const double gc = 2.0 * c.value / sys.T;
        sys.gc.push_back(gc);
        stampConductance(g, c.a, c.b, gc);
    }
    sys.gind.clear();
    bool inductorsOk = true;
    for (const auto& ind : net.inds) {
        Mat gam = ind.l;
        if (!invert(gam)) {
            // No companion conductance exists: the net is rejected, the group left open.
            inductorsOk = false;
            gam = Mat(ind.l.rows, ind.l.cols);
        }
        for (double& v : gam.a) v *= sys.T / 2.0;
        const int nw = static_cast<int>(ind.windings.size());
        for (int j = 0; j < nw; ++j)
            for (int k = 0; k < nw; ++k) {
                const auto [aj, bj] = ind.windings[j];
                const auto [ak, bk] = ind.windings[k];
                stampTransconductance(g, aj, bj, ak, bk, gam(j, k));
            }
        sys.gind.push_back(std::move(gam));
    }
    for (int k = 0; k < net.nodes; ++k)
        if (g(k, k) == 0.0) g(k, k) = kFloatingNodeGuard;
    return inductorsOk;
}

void compileTail(const Net& net, Sys& sys, const PairList& pairs, const Mat& z) {
    const PairList ports = pairsOf(net.ports);
    const PairList outs = pairsOf(net.outs);
    const Mat zb = zTimesB(net, z, net.nodes, sys.nu);
    negatedPairBlocks(z, pairs, {{&sys.Mxx, &pairs}, {&sys.Mxi, &ports}});
    inputBlock(sys.Mxu, zb, pairs);
    negatedPairBlocks(z, ports, {{&sys.Mpx, &pairs}, {&sys.Mpi, &ports}});
    inputBlock(sys.Mpu, zb, ports);
    negatedPairBlocks(z, outs, {{&sys.Myx, &pairs}, {&sys.Myi, &ports}});
    inputBlock(sys.Myu, zb, outs);
    sys.finish();
    sys.valid = true;
}

bool Compiler::sameTopo(const Net& a, const Net& b) {
    if (a.nodes != b.nodes || a.rs.size() != b.rs.size() || a.cs.size() != b.cs.size() ||
        a.srcs.size() != b.srcs.size() || a.ports.size() != b.ports.size() ||
        a.outs.size() != b.outs.size() || a.vcs.size() != b.vcs.size() ||
        a.isrcs.size() != b.isrcs.size() || a.inds.size() != b.inds.size())
        return false;
    for (size_t k = 0; k < a.rs.size(); ++k)
        if (a.rs[k].a != b.rs[k].a || a.rs[k].b != b.rs[k].b) return false;
    for (size_t k = 0; k < a.cs.size(); ++k)
        if (a.cs[k].a != b.cs[k].a || a.cs[k].b != b.cs[k].b || a.cs[k].value != b.cs[k].value) return false;
    for (size_t k = 0; k < a.srcs.size(); ++k)
        if (a.srcs[k].node != b.srcs[k].node || a.srcs[k].r != b.srcs[k].r || a.srcs[k].in != b.srcs[k].in)
            return false;
    for (size_t k = 0; k < a.ports.size(); ++k)
        if (a.ports[k].a != b.ports[k].a || a.ports[k].b != b.ports[k].b) return false;
    for (size_t k = 0; k < a.outs.size(); ++k)
        if (a.outs[k].a != b.outs[k].a || a.outs[k].b != b.outs[k].b) return false;
    for (size_t k = 0; k < a.vcs.size(); ++k) {
        const auto &x = a.vcs[k], &y = b.vcs[k];
        if (x.a != y.a || x.b != y.b || x.cp != y.cp || x.cn != y.cn || x.gm != y.gm) return false;
    }
    for (size_t k = 0; k < a.isrcs.size(); ++k) {
        const auto &x = a.isrcs[k], &y = b.isrcs[k];
        if (x.a != y.a || x.b != y.b || x.in != y.in || x.gain != y.gain) return false;
    }
    for (size_t k = 0; k < a.inds.size(); ++k)
        if (!sameInd(a.inds[k], b.inds[k])) return false;
    return true;
}

// Applies one Sherman-Morrison correction per changed resistor to z. False
// (with z possibly partly updated) sends the caller to a full inversion.
bool Compiler::updateIncrementally(const Net& next) {
    std::vector<int> changed;
    for (size_t k = 0; k < next.rs.size(); ++k)
        if (next.rs[k].value != net.rs[k].value) changed.push_back(static_cast<int>(k));
    if (static_cast<int>(changed.size()) > maxChanged) return false;
    const int n = z.rows;
    std::vector<double> col(n), row(n);
    for (int k : changed) {
        const double r0 = net.rs[k].value;
        const double r1 = next.rs[k].value;
        if (!(std::min(r0, r1) >= kMinIncrementalOhms)) return false;
        const int a = net.rs[k].a, b = net.rs[k].b;
        const double d = 1.0 / r1 - 1.0 / r0;
        for (int r = 0; r < n; ++r) {
            col[r] = (a > 0 ? z(r, a - 1) : 0.0) - (b > 0 ? z(r, b - 1) : 0.0);
            row[r] = (a > 0 ? z(a - 1, r) : 0.0) - (b > 0 ? z(b - 1, r) : 0.0);
        }
        const double j = (a > 0 ? col[a - 1] : 0.0) - (b > 0 ? col[b - 1] : 0.0);
        const double denom = 1.0 + d * j;
        if (!(std::fabs(denom) > kNearSingularUpdate)) return false;
        const double f = d / denom;
        for (int r = 0; r < n; ++r) {
            const double cf = col[r] * f;
            if (cf == 0.0) continue;
            double* zr = &z(r, 0);
            for (int c = 0; c < n; ++c) zr[c] -= cf * row[c];
        }
        net.rs[k].value = r1;
    }
    return true;
}

Sys Compiler::compile(const Net& next, double rate) {
    Sys sys;
    PairList pairs;
    Mat g;
    if (!compileHead(next, rate, sys, pairs, g)) {
        valid = false;
        return sys;
    }

    const bool eligible = valid && rate == fs && updates < maxUpdates && sameTopo(net, next);
    if (eligible && updateIncrementally(next)) {
        ++updates;
        ++incCount;
        compileTail(next, sys, pairs, z);
        return sys;
    }
    z = std::move(g);
    if (!invert(z)) {
        valid = false;
        return sys;
    }
    net = next;
    ++fullCount;
    valid = true;
    updates = 0;
    fs = rate;
    compileTail(next, sys, pairs, z);
    return sys;
}

}  // namespace dk
