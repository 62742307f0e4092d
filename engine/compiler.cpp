#include "compiler.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace dk {

namespace {

// A rank-one update with a resistor below this, before or after, loses
// digits (a tiny resistor dominates its rows): a fresh inversion falls due.
constexpr double kMinPreciseOhms = 10.0;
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

// zb = Z B: one column per input.
void zTimesB(const Net& net, const Mat& z, Mat& zb) {
    std::fill(zb.a.begin(), zb.a.end(), 0.0);
    auto addColumn = [&](int node, int in, double weight) {
        if (node <= 0) return;
        for (int r = 0; r < zb.rows; ++r) zb(r, in) += z(r, node - 1) * weight;
    };
    for (const auto& s : net.srcs)
        if (s.node != 0) addColumn(s.node, s.in, 1.0 / s.r);
    for (const auto& s : net.isrcs) {
        addColumn(s.b, s.in, s.gain);
        addColumn(s.a, s.in, -s.gain);
    }
}

inline double pairOfColumn(const Mat& m, int a, int b, int col) {
    return (a > 0 ? m(a - 1, col) : 0.0) - (b > 0 ? m(b - 1, col) : 0.0);
}

// Fills, for each target (blk, cols), blk(r, c) = -e(rowPairs[r])^T Z e(cols[c]).
// The row difference Z(a, :) - Z(b, :) is formed once per row pair in diff
// and shared by the targets; each entry is then the difference of two of its
// elements.
struct PairTarget { Mat* blk; const PairList* cols; };

void negatedPairBlocks(const Mat& z, const PairList& rowPairs, std::vector<double>& diff, PairTarget t1,
                       PairTarget t2) {
    const int n = z.cols;
    diff[0] = 0.0;
    for (size_t r = 0; r < rowPairs.size(); ++r) {
        const auto [a, b] = rowPairs[r];
        const double* za = a > 0 ? z.a.data() + static_cast<size_t>(a - 1) * n : nullptr;
        const double* zb = b > 0 ? z.a.data() + static_cast<size_t>(b - 1) * n : nullptr;
        for (int k = 0; k < n; ++k) diff[k + 1] = (za ? za[k] : 0.0) - (zb ? zb[k] : 0.0);
        for (const PairTarget& t : {t1, t2}) {
            const int cols = t.blk->cols;
            double* out = t.blk->a.data() + r * cols;
            for (int c = 0; c < cols; ++c) out[c] = diff[(*t.cols)[c].second] - diff[(*t.cols)[c].first];
        }
    }
}

void inputBlock(Mat& blk, const Mat& zb, const PairList& rowPairs) {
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

// Which node voltages a current injected at each node can move, for any
// element values: G's pattern closed transitively, i.e. where Z = G^-1 can
// be non-zero. reach[c][r] for nodes 1..n; ground never moves.
using Reach = std::vector<std::vector<char>>;

Reach reachability(const Net& net) {
    const int n = net.nodes;
    std::vector<std::vector<int>> moves(n + 1);  // column c -> rows r with G(r, c) possibly non-zero
    auto edge = [&](int c, int r) {
        if (c > 0 && r > 0) moves[c].push_back(r);
    };
    auto twoWay = [&](int a, int b) {
        edge(a, b);
        edge(b, a);
    };
    auto trans = [&](int a, int b, int cp, int cn) {
        for (int c : {cp, cn})
            for (int r : {a, b}) edge(c, r);
    };
    for (const auto& r : net.rs) twoWay(r.a, r.b);
    for (const auto& c : net.cs) twoWay(c.a, c.b);
    for (const auto& v : net.vcs) trans(v.a, v.b, v.cp, v.cn);
    for (const auto& ind : net.inds)
        for (const auto& [aj, bj] : ind.windings)
            for (const auto& [ak, bk] : ind.windings) trans(aj, bj, ak, bk);
    Reach reach(n + 1, std::vector<char>(n + 1, 0));
    std::vector<int> todo;
    for (int c = 1; c <= n; ++c) {
        std::vector<char>& seen = reach[c];
        seen[c] = 1;
        todo.assign(1, c);
        while (!todo.empty()) {
            const int at = todo.back();
            todo.pop_back();
            for (int r : moves[at]) {
                if (seen[r]) continue;
                seen[r] = 1;
                todo.push_back(r);
            }
        }
    }
    return reach;
}

// Whether a current from any of the column nodes can move any of the row nodes.
bool anyReach(const Reach& reach, std::pair<int, int> rowNodes, std::initializer_list<int> colNodes) {
    for (int c : colNodes)
        if (c > 0)
            for (int r : {rowNodes.first, rowNodes.second})
                if (r > 0 && reach[c][r]) return true;
    return false;
}

Mat pairMarks(const Reach& reach, const PairList& rows, const PairList& cols) {
    Mat m(static_cast<int>(rows.size()), static_cast<int>(cols.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < cols.size(); ++c)
            m(int(r), int(c)) = anyReach(reach, rows[r], {cols[c].first, cols[c].second}) ? 1.0 : 0.0;
    return m;
}

Mat inputMarks(const Reach& reach, const Net& net, const PairList& rows, int nu) {
    Mat m(static_cast<int>(rows.size()), nu);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const auto& s : net.srcs)
            if (anyReach(reach, rows[r], {s.node})) m(int(r), s.in) = 1.0;
        for (const auto& s : net.isrcs)
            if (anyReach(reach, rows[r], {s.a, s.b})) m(int(r), s.in) = 1.0;
    }
    return m;
}

}  // namespace

// Sizes, T, gc, gind, indAt, the node pairs, and storage for the nodal
// matrix and its inverse. False when an inductor group's inductance matrix
// is singular (net rejected).
bool Compiler::head(const Net& net, double fs, Sys& sys) {
    sys.nodes = net.nodes;
    sys.np = static_cast<int>(net.ports.size());
    sys.ny = static_cast<int>(net.outs.size());
    sys.nc = static_cast<int>(net.cs.size());
    sys.T = 1.0 / fs;
    int nu = 0;
    for (const auto& s : net.srcs) nu = std::max(nu, s.in + 1);
    for (const auto& s : net.isrcs) nu = std::max(nu, s.in + 1);
    sys.nu = nu;

    PairList states;
    for (const auto& c : net.cs) states.emplace_back(c.a, c.b);
    for (const auto& ind : net.inds) {
        sys.indAt.push_back(static_cast<int>(states.size()));
        for (const auto& w : ind.windings) states.push_back(w);
    }
    sys.nx = static_cast<int>(states.size());
    states_.size(std::move(states));
    ports_.size(pairsOf(net.ports));
    outs_.size(pairsOf(net.outs));

    for (const auto& c : net.cs) sys.gc.push_back(2.0 * c.value / sys.T);
    bool inductorsOk = true;
    for (const auto& ind : net.inds) {
        Mat gam = ind.l;
        if (!invert(gam)) {
            // No companion conductance exists: the net is rejected, the group left open.
            inductorsOk = false;
            gam = Mat(ind.l.rows, ind.l.cols);
        }
        for (double& v : gam.a) v *= sys.T / 2.0;
        sys.gind.push_back(std::move(gam));
    }
    g_ = Mat(net.nodes, net.nodes);
    fresh_ = Mat(net.nodes, net.nodes);
    scale_.assign(net.nodes, 0.0);
    return inductorsOk;
}

// The nodal matrix of the net's present values into g, in place.
void Compiler::stamp(const Net& net, const Sys& sys, Mat& g) const {
    std::fill(g.a.begin(), g.a.end(), 0.0);
    for (const auto& r : net.rs) stampConductance(g, r.a, r.b, 1.0 / r.value);
    for (const auto& s : net.srcs)
        if (s.node != 0) addAt(g, s.node, s.node, 1.0 / s.r);
    for (const auto& v : net.vcs) stampTransconductance(g, v.a, v.b, v.cp, v.cn, v.gm);
    for (size_t k = 0; k < net.cs.size(); ++k) stampConductance(g, net.cs[k].a, net.cs[k].b, sys.gc[k]);
    for (size_t k = 0; k < net.inds.size(); ++k) {
        const auto& w = net.inds[k].windings;
        for (size_t j = 0; j < w.size(); ++j)
            for (size_t i = 0; i < w.size(); ++i)
                stampTransconductance(g, w[j].first, w[j].second, w[i].first, w[i].second,
                                      sys.gind[k](int(j), int(i)));
    }
    for (int k = 0; k < net.nodes; ++k)
        if (g(k, k) == 0.0) g(k, k) = kFloatingNodeGuard;
}

Sys Compiler::compile(const Net& net, double fs) {
    Sys sys;
    compile(net, fs, sys);
    return sys;
}

bool Compiler::compile(const Net& net, double fs, Sys& sys) {
    sys = Sys();
    ohms_.clear();
    valid_ = false;
    updates_ = 0;
    refreshAt_ = -1;
    const bool inductorsOk = head(net, fs, sys);
    stamp(net, sys, g_);
    if (!inductorsOk) return false;
    setIdentity(fresh_);
    for (int j = 0; j < net.nodes; ++j)
        if (!eliminateColumn(g_, fresh_, j, scale_.data())) return false;
    std::swap(z_, fresh_);
    fresh_ = Mat(net.nodes, net.nodes);
    valid_ = true;
    ++fullCount;
    for (const auto& r : net.rs) ohms_.push_back(r.value);
    freshOhms_ = ohms_;
    col_.assign(net.nodes, 0.0);
    row_.assign(net.nodes, 0.0);
    alongInputs_.assign(sys.nu, 0.0);
    diff_.assign(static_cast<size_t>(net.nodes) + 1, 0.0);
    zb_ = Mat(net.nodes, sys.nu);
    const int nx = sys.nx, np = sys.np, nu = sys.nu, ny = sys.ny;
    sys.Mxx = Mat(nx, nx), sys.Mxu = Mat(nx, nu), sys.Mxi = Mat(nx, np);
    sys.Mpx = Mat(np, nx), sys.Mpu = Mat(np, nu), sys.Mpi = Mat(np, np);
    sys.Myx = Mat(ny, nx), sys.Myu = Mat(ny, nu), sys.Myi = Mat(ny, np);
    fill(net, sys);
    sys.shape(structure(net, nu));
    sys.refill();
    sys.valid = true;
    return true;
}

// The blocks where values of this net's elements can make them non-zero.
Sys Compiler::structure(const Net& net, int nu) const {
    const Reach reach = reachability(net);
    Sys s;
    s.Mxx = pairMarks(reach, states_.at, states_.at);
    s.Mxi = pairMarks(reach, states_.at, ports_.at);
    s.Mxu = inputMarks(reach, net, states_.at, nu);
    s.Mpx = pairMarks(reach, ports_.at, states_.at);
    s.Mpi = pairMarks(reach, ports_.at, ports_.at);
    s.Mpu = inputMarks(reach, net, ports_.at, nu);
    s.Myx = pairMarks(reach, outs_.at, states_.at);
    s.Myi = pairMarks(reach, outs_.at, ports_.at);
    s.Myu = inputMarks(reach, net, outs_.at, nu);
    return s;
}

// The nine blocks from z_, then the operators' values.
void Compiler::fill(const Net& net, Sys& sys) {
    zTimesB(net, z_, zb_);
    negatedPairBlocks(z_, states_.at, diff_, {&sys.Mxx, &states_.at}, {&sys.Mxi, &ports_.at});
    inputBlock(sys.Mxu, zb_, states_.at);
    negatedPairBlocks(z_, ports_.at, diff_, {&sys.Mpx, &states_.at}, {&sys.Mpi, &ports_.at});
    inputBlock(sys.Mpu, zb_, ports_.at);
    negatedPairBlocks(z_, outs_.at, diff_, {&sys.Myx, &states_.at}, {&sys.Myi, &ports_.at});
    inputBlock(sys.Myu, zb_, outs_.at);
    sys.refill();
}

// z, the inverse with resistor r at `from` ohms, becomes the inverse with r
// at its present value: one Sherman-Morrison correction. False when the
// update is near singular (z untouched); precise turns false when it costs
// digits.
bool Compiler::update(Mat& z, const Net::R2& r, double from, bool& precise) {
    const int n = z.rows;
    const int a = r.a, b = r.b;
    const double d = 1.0 / r.value - 1.0 / from;
    for (int k = 0; k < n; ++k) {
        col_[k] = (a > 0 ? z(k, a - 1) : 0.0) - (b > 0 ? z(k, b - 1) : 0.0);
        row_[k] = (a > 0 ? z(a - 1, k) : 0.0) - (b > 0 ? z(b - 1, k) : 0.0);
    }
    const double j = (a > 0 ? col_[a - 1] : 0.0) - (b > 0 ? col_[b - 1] : 0.0);
    const double denom = 1.0 + d * j;
    if (!(std::fabs(denom) > kNearSingularUpdate)) return false;
    f_ = d / denom;
    for (int k = 0; k < n; ++k) scale_[k] = -(col_[k] * f_);
    addOuter(n, n, scale_.data(), row_.data(), z.a.data(), n);
    if (!(std::min(from, r.value) >= kMinPreciseOhms)) precise = false;
    return true;
}

void Compiler::Pairs::size(PairList pairs) {
    at = std::move(pairs);
    alongCol.assign(at.size(), 0.0);
    alongRow.assign(at.size(), 0.0);
}

// The last update of z_ carried into the nine blocks: with Z' = Z - f col
// row^T, each block entry -e_r^T Z e_c gains (e_r^T col) (f row^T e_c), and
// each input entry e_r^T Z B loses (e_r^T col) (f row^T B).
void Compiler::updateBlocks(const Net& net, Sys& sys) {
    auto at = [](const std::vector<double>& v, int node) { return node > 0 ? v[node - 1] : 0.0; };
    auto project = [&](const std::vector<double>& v, double scale, const PairList& pairs, std::vector<double>& out) {
        for (size_t k = 0; k < pairs.size(); ++k) out[k] = scale * (at(v, pairs[k].first) - at(v, pairs[k].second));
    };
    std::fill(alongInputs_.begin(), alongInputs_.end(), 0.0);
    for (const auto& s : net.srcs)
        if (s.node != 0) alongInputs_[s.in] -= f_ * at(row_, s.node) / s.r;
    for (const auto& s : net.isrcs) alongInputs_[s.in] -= f_ * (at(row_, s.b) * s.gain - at(row_, s.a) * s.gain);
    for (Pairs* cols : {&states_, &ports_}) project(row_, f_, cols->at, cols->alongRow);
    struct Rows { Pairs* pairs; Mat* toStates; Mat* toPorts; Mat* toInputs; };
    for (const Rows& g : {Rows{&states_, &sys.Mxx, &sys.Mxi, &sys.Mxu}, Rows{&ports_, &sys.Mpx, &sys.Mpi, &sys.Mpu},
                          Rows{&outs_, &sys.Myx, &sys.Myi, &sys.Myu}}) {
        project(col_, 1.0, g.pairs->at, g.pairs->alongCol);
        const int rows = static_cast<int>(g.pairs->at.size());
        const double* u = g.pairs->alongCol.data();
        addOuter(rows, g.toStates->cols, u, states_.alongRow.data(), g.toStates->a.data(), g.toStates->cols);
        addOuter(rows, g.toPorts->cols, u, ports_.alongRow.data(), g.toPorts->a.data(), g.toPorts->cols);
        addOuter(rows, g.toInputs->cols, u, alongInputs_.data(), g.toInputs->a.data(), g.toInputs->cols);
    }
}

// The present values inverted at once (a rank-one update was near singular,
// or the inverse was lost). False when they have no inverse.
bool Compiler::invertNow(const Net& net, Sys& sys) {
    refreshAt_ = -1;
    for (size_t k = 0; k < ohms_.size(); ++k) ohms_[k] = net.rs[k].value;
    stamp(net, sys, g_);
    setIdentity(fresh_);
    valid_ = false;
    for (int j = 0; j < net.nodes; ++j)
        if (!eliminateColumn(g_, fresh_, j, scale_.data())) return false;
    std::swap(z_, fresh_);
    valid_ = true;
    updates_ = 0;
    ++fullCount;
    fill(net, sys);
    return true;
}

bool Compiler::retune(const Net& net, Sys& sys) {
    if (ohms_.empty() || net.rs.size() != ohms_.size()) return false;
    bool changed = false, precise = true;
    for (size_t k = 0; k < ohms_.size(); ++k) {
        if (net.rs[k].value == ohms_[k]) continue;
        changed = true;
        if (!valid_ || !update(z_, net.rs[k], ohms_[k], precise)) return invertNow(net, sys);
        updateBlocks(net, sys);
        ohms_[k] = net.rs[k].value;
        ++updates_;
        ++incCount;
    }
    if (!changed) return false;
    if ((!precise || updates_ >= maxUpdates) && refreshAt_ < 0) startRefresh(net, sys);
    sys.refill();
    return true;
}

void Compiler::startRefresh(const Net& net, const Sys& sys) {
    for (size_t k = 0; k < freshOhms_.size(); ++k) freshOhms_[k] = net.rs[k].value;
    stamp(net, sys, g_);
    setIdentity(fresh_);
    refreshAt_ = 0;
}

bool Compiler::refresh(const Net& net, int columns, Sys& sys) {
    if (refreshAt_ < 0 || net.rs.size() != freshOhms_.size()) return false;
    const int n = g_.rows;
    for (const int end = std::min(n, refreshAt_ + columns); refreshAt_ < end; ++refreshAt_)
        if (!eliminateColumn(g_, fresh_, refreshAt_, scale_.data())) {
            refreshAt_ = -1;  // no inverse: the updated one carries on
            return false;
        }
    if (refreshAt_ < n) return false;
    refreshAt_ = -1;
    // The values that moved while the columns were eliminated.
    bool precise = true;
    int moved = 0;
    for (size_t k = 0; k < freshOhms_.size(); ++k) {
        if (net.rs[k].value == freshOhms_[k]) continue;
        if (!update(fresh_, net.rs[k], freshOhms_[k], precise)) return false;
        ++moved;
    }
    std::swap(z_, fresh_);
    for (size_t k = 0; k < ohms_.size(); ++k) ohms_[k] = net.rs[k].value;
    valid_ = true;
    updates_ = moved;
    incCount += static_cast<uint64_t>(moved);
    ++refreshCount;
    if (!precise) startRefresh(net, sys);
    fill(net, sys);
    return true;
}

}  // namespace dk
