#include "sys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dk {

namespace {

// The dense kernel, written once over a vector of L doubles and compiled
// per ISA below: 2 lanes (SSE2), 4 (AVX2 with FMA), 8 (AVX-512).
// (Spelled per width: GCC drops vector_size on a dependent alias.)
template <int L>
struct VecOf;
template <>
struct VecOf<2> { typedef double type __attribute__((vector_size(16))); };
template <>
struct VecOf<4> { typedef double type __attribute__((vector_size(32))); };
template <>
struct VecOf<8> { typedef double type __attribute__((vector_size(64))); };
template <int L>
using Vec = typename VecOf<L>::type;

// Vectors pass by reference: no by-value vector ABI, which differs per ISA.
template <int L>
__attribute__((always_inline)) inline void addScaled(Vec<L>& acc, const double* p, double x) {
    Vec<L> v;
    std::memcpy(&v, p, sizeof v);
    acc += v * x;
}

// The first min(n, L) lanes of v.
template <int L>
__attribute__((always_inline)) inline void storeFirst(double* out, const Vec<L>& v, int n) {
    if (n >= L) {
        std::memcpy(out, &v, sizeof v);
        return;
    }
    double lanes[L];
    std::memcpy(lanes, &v, sizeof v);
    for (int k = 0; k < n; ++k) out[k] = lanes[k];
}

// in[0] and in[1] both +-0, tested on their bits: one branch, no compares.
inline bool bothZero(const double* in) {
    uint64_t a, b;
    std::memcpy(&a, in, sizeof a);
    std::memcpy(&b, in + 1, sizeof b);
    return ((a | b) << 1) == 0;
}

// The chunk's accumulators, named one by one through constant indices only,
// so that they live in registers from the first column to the store.
template <int L, int NV>
struct Accumulators {
    Vec<L> even[NV];
    Vec<L> odd[NV];
};

template <int L, int NV>
__attribute__((always_inline)) inline void addPair(Accumulators<L, NV>& acc, const double* col0, int stride,
                                                   double x0, double x1) {
    const double* col1 = col0 + stride;
#pragma GCC unroll 8
    for (int b = 0; b < NV; ++b) {
        addScaled<L>(acc.even[b], col0 + L * b, x0);
        addScaled<L>(acc.odd[b], col1 + L * b, x1);
    }
}

// NV * L rows of a column-major operator as a sum of scaled columns,
// acc += column(c) * in[c], with the accumulators in registers. Even and
// odd columns feed two separate sets so that no FMA waits on the one
// before; a pair of inputs from testFrom on that is exactly zero (idle
// devices' currents) is skipped, which leaves every sum as it was. Writes
// the first `rows` results, or whole vectors when `whole`.
template <int L, int NV>
__attribute__((always_inline)) inline void denseRows(const double* cm, int stride, int ncols, int testFrom,
                                                    const double* in, double* out, int rows, bool whole) {
    Accumulators<L, NV> acc;
#pragma GCC unroll 8
    for (int b = 0; b < NV; ++b) acc.even[b] = acc.odd[b] = Vec<L>{};
    const size_t pairStride = 2 * static_cast<size_t>(stride);
    const double* col = cm;
    int c = 0;
    const int untested = std::min(testFrom, ncols) & ~1;
    for (; c < untested; c += 2, col += pairStride) addPair(acc, col, stride, in[c], in[c + 1]);
    for (; c + 2 <= ncols; c += 2, col += pairStride)
        if (!bothZero(in + c)) addPair(acc, col, stride, in[c], in[c + 1]);
    if (c < ncols) {
#pragma GCC unroll 8
        for (int b = 0; b < NV; ++b) addScaled<L>(acc.even[b], col + L * b, in[c]);
    }
    for (int b = 0; b < NV && L * b < rows; ++b)
        storeFirst<L>(out + L * b, acc.even[b] + acc.odd[b], whole ? L : rows - L * b);
}

// Rows in chunks of up to NVMAX vectors, sized so that both accumulator
// sets and the two broadcast inputs fit the ISA's registers; every row's sum
// is formed exactly as in one pass. Columns are padded to a multiple of 8
// rows, so a chunk never reads past its column.
template <int L, int NVMAX>
__attribute__((always_inline)) inline void denseChunks(const double* colMajor, int rows, int rowsPad, int ncols,
                                                      int testFrom, const double* in, double* out, bool whole) {
    static_assert(NVMAX >= 1 && NVMAX <= 6, "chunk sizes 1..6 vectors");
    for (int first = 0; first < rows; first += L * NVMAX) {
        const double* cm = colMajor + first;
        const int left = rows - first;
        double* o = out + first;
        switch (std::min(NVMAX, (left + L - 1) / L)) {
            case 1: denseRows<L, 1>(cm, rowsPad, ncols, testFrom, in, o, left, whole); break;
            case 2: denseRows<L, std::min(2, NVMAX)>(cm, rowsPad, ncols, testFrom, in, o, left, whole); break;
            case 3: denseRows<L, std::min(3, NVMAX)>(cm, rowsPad, ncols, testFrom, in, o, left, whole); break;
            case 4: denseRows<L, std::min(4, NVMAX)>(cm, rowsPad, ncols, testFrom, in, o, left, whole); break;
            case 5: denseRows<L, std::min(5, NVMAX)>(cm, rowsPad, ncols, testFrom, in, o, left, whole); break;
            default: denseRows<L, NVMAX>(cm, rowsPad, ncols, testFrom, in, o, left, whole); break;
        }
    }
}

// One version per ISA, picked at load time, so the shipped build stays
// portable to any x86-64 while modern cores use FMA and AVX-512.
#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target("arch=x86-64-v4"))) void denseApply(const double* cm, int rows, int rowsPad, int ncols,
                                                         int testFrom, const double* in, double* out, bool whole) {
    denseChunks<8, 6>(cm, rows, rowsPad, ncols, testFrom, in, out, whole);
}
__attribute__((target("arch=x86-64-v3"))) void denseApply(const double* cm, int rows, int rowsPad, int ncols,
                                                         int testFrom, const double* in, double* out, bool whole) {
    denseChunks<4, 6>(cm, rows, rowsPad, ncols, testFrom, in, out, whole);
}
__attribute__((target("default")))
#endif
void denseApply(const double* cm, int rows, int rowsPad, int ncols, int testFrom, const double* in, double* out,
                bool whole) {
    denseChunks<2, 4>(cm, rows, rowsPad, ncols, testFrom, in, out, whole);
}

// Where the four operators come from: [P; K; X; Y] row by row, each the
// blocks side by side.
struct OperatorLayout {
    Sys::Csr Sys::*op;
    int Sys::*rows;
    Mat Sys::*blocks[3];
    int count;
};
constexpr OperatorLayout kOperators[] = {
    {&Sys::P, &Sys::np, {&Sys::Mpx, &Sys::Mpu}, 2},
    {&Sys::K, &Sys::np, {&Sys::Mpi}, 1},
    {&Sys::X, &Sys::nx, {&Sys::Mxx, &Sys::Mxu, &Sys::Mxi}, 3},
    {&Sys::Y, &Sys::ny, {&Sys::Myx, &Sys::Myu, &Sys::Myi}, 3},
};

void shapeOperator(Sys& s, const Sys& structure, const OperatorLayout& l) {
    Sys::Csr& op = s.*l.op;
    const int rows = s.*l.rows;
    op = Sys::Csr();
    op.rowStart.reserve(static_cast<size_t>(rows) + 1);
    size_t capacity = 0;
    int ncols = 0;
    for (int b = 0; b < l.count; ++b) {
        capacity += (s.*l.blocks[b]).a.size();
        ncols += (s.*l.blocks[b]).cols;
    }
    op.col.reserve(capacity);
    for (int r = 0; r < rows; ++r) {
        int offset = 0;
        for (int b = 0; b < l.count; ++b) {
            const Mat& m = s.*l.blocks[b];
            const Mat& mark = structure.*l.blocks[b];
            for (int c = 0; c < m.cols; ++c)
                if (m(r, c) != 0.0 || mark(r, c) != 0.0) op.col.push_back(offset + c);
            offset += m.cols;
        }
        op.rowStart.push_back(static_cast<int>(op.col.size()));
    }
    op.val.assign(op.col.size(), 0.0);
    op.fin(ncols, false);
}

// Stored columns ascend within a row and the blocks lie side by side, so
// one walk along the row visits each block in turn; a block row stored
// whole (the usual case) is one copy.
void refillOperator(Sys& s, const OperatorLayout& l) {
    Sys::Csr& op = s.*l.op;
    const int rows = op.rows();
    for (int r = 0; r < rows; ++r) {
        int j = op.rowStart[r];
        const int end = op.rowStart[r + 1];
        int offset = 0;
        for (int b = 0; b < l.count; ++b) {
            const Mat& m = s.*l.blocks[b];
            const double* row = m.a.data() + static_cast<size_t>(r) * m.cols;
            if (m.cols > 0 && j + m.cols <= end && op.col[j + m.cols - 1] == offset + m.cols - 1) {
                std::copy(row, row + m.cols, op.val.begin() + j);
                j += m.cols;
            } else {
                for (; j < end && op.col[j] < offset + m.cols; ++j) op.val[j] = row[op.col[j] - offset];
            }
            offset += m.cols;
        }
    }
}

}  // namespace

void Sys::Csr::fin(int n, bool allowDense, int zeroTestFrom) {
    ncols = n;
    testFrom = zeroTestFrom;
    const int r = rows();
    const long nnz = static_cast<long>(val.size());
    if (allowDense && ncols > 7 && r > 0 && 10 * nnz >= 6L * r * ncols) {
        makeDense();
    } else {
        dense = false;
        colMajor.clear();
        rowsPad = 0;
    }
}

void Sys::Csr::makeDense() {
    const int r = rows();
    dense = true;
    rowsPad = (r + 7) & ~7;
    const size_t size = static_cast<size_t>(rowsPad) * ncols;
    if (val.size() == static_cast<size_t>(r) * ncols) {
        // Every entry stored (rows whole, columns in turn): transposed eight
        // rows at a time, so both sides move along cache lines, padding rows
        // written as zeros.
        colMajor.resize(size);
        for (int first = 0; first < rowsPad; first += 8) {
            const int n = std::min(8, r - first);
            const double* in = val.data() + static_cast<size_t>(first) * ncols;
            for (int c = 0; c < ncols; ++c) {
                double* out = colMajor.data() + static_cast<size_t>(c) * rowsPad + first;
                for (int i = 0; i < n; ++i) out[i] = in[static_cast<size_t>(i) * ncols + c];
                for (int i = std::max(n, 0); i < 8; ++i) out[i] = 0.0;
            }
        }
        return;
    }
    colMajor.assign(size, 0.0);
    for (int i = 0; i < r; ++i)
        for (int j = rowStart[i]; j < rowStart[i + 1]; ++j) colMajor[static_cast<size_t>(col[j]) * rowsPad + i] = val[j];
}

void Sys::Csr::appendRows(const Csr& from, const std::vector<int>& rowList) {
    for (int r : rowList) {
        for (int j = from.rowStart[r]; j < from.rowStart[r + 1]; ++j) {
            col.push_back(from.col[j]);
            val.push_back(from.val[j]);
        }
        rowStart.push_back(static_cast<int>(val.size()));
    }
}

void Sys::Csr::apply(const double* in, double* out) const {
    if (dense) {
        denseApply(colMajor.data(), rows(), rowsPad, ncols, testFrom, in, out, false);
        return;
    }
    applySparse(in, out);
}

void Sys::Csr::applyPadded(const double* in, double* out) const {
    if (dense) {
        denseApply(colMajor.data(), rows(), rowsPad, ncols, testFrom, in, out, true);
        return;
    }
    applySparse(in, out);
}

void Sys::Csr::applySparse(const double* in, double* out) const {
    const int r = rows();
    const int* cs = col.data();
    const double* vs = val.data();
    for (int i = 0; i < r; ++i) {
        double even = 0, odd = 0;
        int j = rowStart[i];
        const int end = rowStart[i + 1];
        for (; j + 2 <= end; j += 2) {
            even += vs[j] * in[cs[j]];
            odd += vs[j + 1] * in[cs[j + 1]];
        }
        if (j < end) even += vs[j] * in[cs[j]];
        out[i] = even + odd;
    }
}

void Sys::finish() {
    shape(*this);
    refill();
}

void Sys::shape(const Sys& structure) {
    for (const OperatorLayout& l : kOperators) shapeOperator(*this, structure, l);
}

void Sys::refill() {
    if (MpiT.rows != Mpi.cols || MpiT.cols != Mpi.rows) MpiT = Mat(Mpi.cols, Mpi.rows);
    for (int r = 0; r < Mpi.rows; ++r)
        for (int c = 0; c < Mpi.cols; ++c) MpiT(c, r) = Mpi(r, c);
    for (const OperatorLayout& l : kOperators) refillOperator(*this, l);
}

}  // namespace dk
