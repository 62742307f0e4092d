#include "mat.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dk {

void setIdentity(Mat& m) {
    std::fill(m.a.begin(), m.a.end(), 0.0);
    for (int k = 0; k < std::min(m.rows, m.cols); ++k) m(k, k) = 1.0;
}

// Row operations as y += (-f) x: the same bits as y -= f x. Columns of a
// left of j are never read again, so only those right of it are updated.
bool eliminateColumn(Mat& a, Mat& w, int j, double* scale) {
    const int n = a.rows;
    const int s = a.cols;
    double* A = a.a.data();
    double* W = w.a.data();
    int p = j;
    double best = std::fabs(A[j * s + j]);
    for (int r = j + 1; r < n; ++r) {
        const double v = std::fabs(A[r * s + j]);
        if (v > best) { best = v; p = r; }
    }
    if (!(best >= kPivotMin)) return false;
    if (p != j) {
        for (int c = j; c < n; ++c) std::swap(A[p * s + c], A[j * s + c]);
        for (int c = 0; c < n; ++c) std::swap(W[p * n + c], W[j * n + c]);
    }
    const double inv = 1.0 / A[j * s + j];
    for (int c = j + 1; c < n; ++c) A[j * s + c] *= inv;
    for (int c = 0; c < n; ++c) W[j * n + c] *= inv;
    for (int r = 0; r < n; ++r) scale[r] = r == j ? 0.0 : -A[r * s + j];
    addOuter(n, n - j - 1, scale, A + j * s + j + 1, A + j + 1, s);
    addOuter(n, n, scale, W + j * n, W, n);
    return true;
}

bool invert(Mat& m) {
    const int n = m.rows;
    if (n < 1) {
        m = Mat();
        return true;
    }
    Mat w(n, n);
    setIdentity(w);
    std::vector<double> scale(n);
    for (int j = 0; j < n; ++j)
        if (!eliminateColumn(m, w, j, scale.data())) return false;
    m = std::move(w);
    return true;
}

namespace {

// One body for every size: with N a compile-time constant the loops unroll;
// N = 0 means "use the runtime n" (general path).
template <int N>
void backSubstitute(int nRun, const double* lu, double* b) {
    const int n = N > 0 ? N : nRun;
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int c = k + 1; c < n; ++c) s -= lu[k * n + c] * b[c];
        b[k] = s / lu[k * n + k];
    }
}

// The elimination; with Rhs it carries b along (the row swaps and the
// forward substitution in the same order as lusImpl's) and ends with the
// back substitution.
template <int N, bool Rhs>
bool eliminate(int nRun, double* a, int* piv, double* b) {
    const int n = N > 0 ? N : nRun;
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(a[k * n + k]);
        for (int r = k + 1; r < n; ++r) {
            const double v = std::fabs(a[r * n + k]);
            if (v > best) { best = v; p = r; }
        }
        if (!(best >= kPivotMin)) return false;
        piv[k] = p;
        if (p != k) {
            for (int c = 0; c < n; ++c) std::swap(a[p * n + c], a[k * n + c]);
            if (Rhs) std::swap(b[p], b[k]);
        }
        const double s = 1.0 / a[k * n + k];
        for (int r = k + 1; r < n; ++r) {
            const double l = a[r * n + k] * s;
            a[r * n + k] = l;
            if (l == 0.0) continue;
            for (int c = k + 1; c < n; ++c) a[r * n + c] -= l * a[k * n + c];
            if (Rhs) b[r] -= l * b[k];
        }
    }
    if (Rhs) backSubstitute<N>(n, a, b);
    return true;
}

template <int N>
bool luImpl(int n, double* a, int* piv) {
    return eliminate<N, false>(n, a, piv, nullptr);
}

template <int N>
bool luSolveImpl(int n, double* a, int* piv, double* b) {
    return eliminate<N, true>(n, a, piv, b);
}

template <int N>
void lusImpl(int nRun, const double* lu, const int* piv, double* b) {
    const int n = N > 0 ? N : nRun;
    for (int k = 0; k < n; ++k)
        if (piv[k] != k) std::swap(b[k], b[piv[k]]);
    for (int k = 0; k + 1 < n; ++k)
        for (int r = k + 1; r < n; ++r) b[r] -= lu[r * n + k] * b[k];
    backSubstitute<N>(n, lu, b);
}

using LuFn = bool (*)(int, double*, int*);
using LusFn = void (*)(int, const double*, const int*, double*);
using LuSolveFn = bool (*)(int, double*, int*, double*);

template <int... I>
constexpr auto makeLuTable(std::integer_sequence<int, I...>) {
    struct T { LuFn lu[sizeof...(I)]; LusFn lus[sizeof...(I)]; LuSolveFn solve[sizeof...(I)]; };
    return T{{&luImpl<I>...}, {&lusImpl<I>...}, {&luSolveImpl<I>...}};
}

constexpr int kMaxUnrolled = 32;
// Index 0 is the general loop, 1..32 the unrolled sizes.
constexpr auto kLuTable = makeLuTable(std::make_integer_sequence<int, kMaxUnrolled + 1>());

}  // namespace

bool luAny(int n, double* a, int* piv) {
    if (n <= 0) return true;
    return kLuTable.lu[n <= kMaxUnrolled ? n : 0](n, a, piv);
}

void lusAny(int n, const double* lu, const int* piv, double* b) {
    if (n <= 0) return;
    kLuTable.lus[n <= kMaxUnrolled ? n : 0](n, lu, piv, b);
}

bool luSolve(int n, double* a, int* piv, double* b) {
    if (n <= 0) return true;
    return kLuTable.solve[n <= kMaxUnrolled ? n : 0](n, a, piv, b);
}

namespace {

inline void addScaledLoop(int n, double a, const double* __restrict x, double* __restrict y) {
    for (int k = 0; k < n; ++k) y[k] += a * x[k];
}

// AVX without FMA: four entries per instruction, rounded as in the default
// version's two. (The versions are picked here: a caller in another file
// would bind to the default one.)
#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target("avx"))) void addScaledVersion(int n, double a, const double* x, double* y) {
    addScaledLoop(n, a, x, y);
}
__attribute__((target("default")))
#endif
void addScaledVersion(int n, double a, const double* x, double* y) {
    addScaledLoop(n, a, x, y);
}

inline void addOuterLoop(int rows, int cols, const double* a, const double* __restrict x, double* m, int stride) {
    for (int r = 0; r < rows; ++r) {
        const double s = a[r];
        if (s == 0.0) continue;
        double* __restrict y = m + static_cast<size_t>(r) * stride;
        for (int c = 0; c < cols; ++c) y[c] += s * x[c];
    }
}

// AVX-512 and AVX without FMA, rounded as the default version.
#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target("avx512f"))) void addOuterVersion(int rows, int cols, const double* a, const double* x,
                                                        double* m, int stride) {
    addOuterLoop(rows, cols, a, x, m, stride);
}
__attribute__((target("avx"))) void addOuterVersion(int rows, int cols, const double* a, const double* x, double* m,
                                                    int stride) {
    addOuterLoop(rows, cols, a, x, m, stride);
}
__attribute__((target("default")))
#endif
void addOuterVersion(int rows, int cols, const double* a, const double* x, double* m, int stride) {
    addOuterLoop(rows, cols, a, x, m, stride);
}

}  // namespace

void addScaled(int n, double a, const double* x, double* y) { addScaledVersion(n, a, x, y); }

void addOuter(int rows, int cols, const double* a, const double* x, double* m, int stride) {
    addOuterVersion(rows, cols, a, x, m, stride);
}

}  // namespace dk
