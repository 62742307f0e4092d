/*
 * Computes a net's small-signal transfer at one frequency by stamping every element and the
 * devices' conductance blocks into one complex nodal matrix, indexed by node minus one with ground
 * dropped, and solving it. The driven input enters as a Norton current.
 */
#include "ac.h"

#include <cmath>
#include <utility>

namespace dk {

namespace {

using cd = std::complex<double>;

// Dense square complex matrix, row-major: entry (r, c) is a[r * n + c].
struct CMat {
    int n;
    std::vector<cd> a;
    explicit CMat(int size) : n(size), a(static_cast<size_t>(size) * size) {}
    cd& operator()(int r, int c) { return a[static_cast<size_t>(r) * n + c]; }
};

// Node 0 is ground and has no row or column, so its terms are dropped.
inline void addAt(CMat& y, int r, int c, cd v) {
    if (r > 0 && c > 0) y(r - 1, c - 1) += v;
}

// A current g times V(cp) - V(cn), flowing into a and out of b.
void stampTrans(CMat& y, int a, int b, int cp, int cn, cd g) {
    addAt(y, a, cp, g);
    addAt(y, a, cn, -g);
    addAt(y, b, cp, -g);
    addAt(y, b, cn, g);
}

// Gauss-Jordan inverse with modulus pivoting; no singularity test.
CMat invertComplex(CMat m) {
    const int n = m.n;
    CMat w(n);
    for (int k = 0; k < n; ++k) w(k, k) = 1.0;
    for (int j = 0; j < n; ++j) {
        int p = j;
        for (int r = j + 1; r < n; ++r)
            if (std::abs(m(r, j)) > std::abs(m(p, j))) p = r;
        if (p != j)
            for (int c = 0; c < n; ++c) {
                std::swap(m(p, c), m(j, c));
                std::swap(w(p, c), w(j, c));
            }
        const cd inv = 1.0 / m(j, j);
        for (int c = 0; c < n; ++c) { m(j, c) *= inv; w(j, c) *= inv; }
        for (int r = 0; r < n; ++r) {
            if (r == j) continue;
            const cd f = m(r, j);
            if (f == cd(0.0)) continue;
            for (int c = 0; c < n; ++c) { m(r, c) -= f * m(j, c); w(r, c) -= f * w(j, c); }
        }
    }
    return w;
}

// Gaussian elimination, then back substitution; y is overwritten and the solution is returned in
// place of c.
std::vector<cd> solve(CMat& y, std::vector<cd> c) {
    const int n = y.n;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int r = k + 1; r < n; ++r)
            if (std::abs(y(r, k)) > std::abs(y(p, k))) p = r;
        if (p != k) {
            for (int j = 0; j < n; ++j) std::swap(y(p, j), y(k, j));
            std::swap(c[p], c[k]);
        }
        for (int r = k + 1; r < n; ++r) {
            const cd l = y(r, k) / y(k, k);
            if (l == cd(0.0)) continue;
            for (int j = k + 1; j < n; ++j) y(r, j) -= l * y(k, j);
            c[r] -= l * c[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        cd s = c[k];
        for (int j = k + 1; j < n; ++j) s -= y(k, j) * c[j];
        c[k] = s / y(k, k);
    }
    return c;
}

}  // namespace

cd acResponse(const Net& net, const std::vector<std::vector<double>>& jacs,
              const std::vector<std::pair<int, int>>& blocks, double f, int in, int a, int b) {
    const int n = net.nodes;
    if (n == 0) return 0.0;
    const double omega = 6.283185307179586 * f;
    const cd jw(0.0, omega);
    CMat y(n);
    std::vector<cd> c(n);
    auto stamp = [&](int p, int q, cd adm) {
        addAt(y, p, p, adm);
        addAt(y, q, q, adm);
        addAt(y, p, q, -adm);
        addAt(y, q, p, -adm);
    };
    for (const auto& r : net.rs) stamp(r.a, r.b, 1.0 / r.value);
    for (const auto& cap : net.cs) stamp(cap.a, cap.b, jw * cap.value);
    for (const auto& s : net.srcs) {
        // A source on ground adds nothing.
        if (s.node == 0) continue;
        addAt(y, s.node, s.node, 1.0 / s.r);
        // Each source's 1/r loads its node, but only sources on input `in` inject the current of 1
        // V through it.
        if (s.in == in) c[s.node - 1] += 1.0 / s.r;
    }
    for (const auto& v : net.vcs) stampTrans(y, v.a, v.b, v.cp, v.cn, v.gm);
    // The inverse of jω L gives the admittance between each pair of windings, e.g. one winding of
    // 1 H at 1 kHz gives about -j 1.59e-4 S.
    for (const auto& ind : net.inds) {
        CMat zl(ind.l.rows);
        for (int r = 0; r < ind.l.rows; ++r)
            for (int k = 0; k < ind.l.cols; ++k) zl(r, k) = jw * ind.l(r, k);
        CMat gam = invertComplex(zl);
        const int nw = static_cast<int>(ind.windings.size());
        for (int j = 0; j < nw; ++j)
            for (int k = 0; k < nw; ++k)
                stampTrans(y, ind.windings[j].first, ind.windings[j].second, ind.windings[k].first,
                           ind.windings[k].second, gam(j, k));
    }
    // jacs[j] is row-major m x m, and entry (k, l) couples port k's current to port l's voltage.
    for (size_t j = 0; j < blocks.size() && j < jacs.size(); ++j) {
        const auto [first, m] = blocks[j];
        for (int k = first; k < first + m; ++k)
            for (int l = first; l < first + m; ++l) {
                const double g = jacs[j][static_cast<size_t>(k - first) * m + (l - first)];
                if (g == 0.0) continue;
                stampTrans(y, net.ports[k].a, net.ports[k].b, net.ports[l].a, net.ports[l].b, g);
            }
    }
    // A node with nothing attached gets a tiny admittance, so elimination meets a nonzero pivot.
    for (int k = 0; k < n; ++k)
        if (y(k, k) == cd(0.0)) y(k, k) = 1e-12;
    const std::vector<cd> v = solve(y, std::move(c));
    const cd va = a > 0 ? v[a - 1] : 0.0;
    const cd vb = b > 0 ? v[b - 1] : 0.0;
    return va - vb;
}

}  // namespace dk
