#include "mat.h"

#include <cmath>
#include <utility>

namespace dk {

bool invert(Mat& m) {
    const int n = m.rows;
    if (n < 1) {
        m = Mat();
        return true;
    }
    const int s = m.cols;
    Mat w(n, n);
    for (int k = 0; k < n; ++k) w(k, k) = 1.0;
    double* A = m.a.data();
    double* W = w.a.data();
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::fabs(A[j * s + j]);
        for (int r = j + 1; r < n; ++r) {
            const double v = std::fabs(A[r * s + j]);
            if (v > best) { best = v; p = r; }
        }
        if (!(best >= kPivotMin)) return false;
        if (p != j) {
            for (int c = 0; c < n; ++c) {
                std::swap(A[p * s + c], A[j * s + c]);
                std::swap(W[p * n + c], W[j * n + c]);
            }
        }
        const double inv = 1.0 / A[j * s + j];
        for (int c = 0; c < n; ++c) { A[j * s + c] *= inv; W[j * n + c] *= inv; }
        for (int r = 0; r < n; ++r) {
            if (r == j) continue;
            const double f = A[r * s + j];
            if (f == 0.0) continue;
            double* ar = A + r * s;
            double* wr = W + r * n;
            const double* aj = A + j * s;
            const double* wj = W + j * n;
            for (int c = 0; c < n; ++c) { ar[c] -= f * aj[c]; wr[c] -= f * wj[c]; }
        }
    }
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

}  // namespace

void addScaled(int n, double a, const double* x, double* y) { addScaledVersion(n, a, x, y); }

}  // namespace dk
