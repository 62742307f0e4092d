#include "sys.h"

#include <algorithm>
#include <initializer_list>

namespace dk {

namespace {

// Dense operator as a sum of scaled columns, acc += column(c) * in[c], with
// the accumulators held in registers: the row count is a compile-time
// multiple of 8 (one AVX-512 register), and even and odd columns feed two
// separate sets so that no FMA waits on the one before.
template <int NB>
__attribute__((always_inline)) inline void denseColumns(const double* cm, int ncols, const double* in, double* acc) {
    constexpr int R = 8 * NB;
    double even[R] = {}, odd[R] = {};
    int c = 0;
    for (; c + 2 <= ncols; c += 2) {
        const double x0 = in[c], x1 = in[c + 1];
        if (x0 == 0.0 && x1 == 0.0) continue;  // idle devices' currents cost nothing
        const double* col0 = cm + static_cast<size_t>(c) * R;
        const double* col1 = col0 + R;
        for (int r = 0; r < R; ++r) {
            even[r] += col0[r] * x0;
            odd[r] += col1[r] * x1;
        }
    }
    if (c < ncols) {
        const double x = in[c];
        const double* col = cm + static_cast<size_t>(c) * R;
        for (int r = 0; r < R; ++r) even[r] += col[r] * x;
    }
    for (int r = 0; r < R; ++r) acc[r] = even[r] + odd[r];
}

__attribute__((always_inline)) inline void denseColumnsAnySize(const double* cm, int rowsPad, int ncols,
                                                               const double* in, double* acc) {
    for (int r = 0; r < rowsPad; ++r) acc[r] = 0.0;
    for (int c = 0; c < ncols; ++c) {
        const double x = in[c];
        const double* col = cm + static_cast<size_t>(c) * rowsPad;
        for (int r = 0; r < rowsPad; ++r) acc[r] += col[r] * x;
    }
}

// Cloned per ISA so the shipped build stays portable to any x86-64 while
// modern cores use FMA and AVX-512.
#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void denseApply(const double* colMajor, int rowsPad, int ncols, const double* in, double* acc) {
    switch (rowsPad / 8) {
        case 1: denseColumns<1>(colMajor, ncols, in, acc); break;
        case 2: denseColumns<2>(colMajor, ncols, in, acc); break;
        case 3: denseColumns<3>(colMajor, ncols, in, acc); break;
        case 4: denseColumns<4>(colMajor, ncols, in, acc); break;
        case 5: denseColumns<5>(colMajor, ncols, in, acc); break;
        case 6: denseColumns<6>(colMajor, ncols, in, acc); break;
        case 7: denseColumns<7>(colMajor, ncols, in, acc); break;
        case 8: denseColumns<8>(colMajor, ncols, in, acc); break;
        default: denseColumnsAnySize(colMajor, rowsPad, ncols, in, acc); break;
    }
}

struct Block { const Mat* m; int offset; };

void buildCsr(Sys::Csr& op, int rows, std::initializer_list<Block> blocks) {
    op = Sys::Csr();
    op.rowStart.clear();
    op.rowStart.reserve(static_cast<size_t>(rows) + 1);
    size_t capacity = 0;
    for (const Block& b : blocks) capacity += b.m->a.size();
    op.col.reserve(capacity);
    op.val.reserve(capacity);
    for (int r = 0; r < rows; ++r) {
        op.rowStart.push_back(static_cast<int>(op.val.size()));
        for (const Block& b : blocks) {
            for (int c = 0; c < b.m->cols; ++c) {
                const double v = (*b.m)(r, c);
                if (v != 0.0) {
                    op.col.push_back(b.offset + c);
                    op.val.push_back(v);
                }
            }
        }
    }
    op.rowStart.push_back(static_cast<int>(op.val.size()));
}

}  // namespace

void Sys::Csr::fin(int n, bool allowDense) {
    ncols = n;
    const int r = rows();
    const long nnz = static_cast<long>(val.size());
    if (allowDense && ncols > 7 && r > 0 && 10 * nnz >= 6L * r * ncols) {
        makeDense();
    } else {
        dense = false;
        full.clear();
        colMajor.clear();
        accum.clear();
        rowsPad = 0;
    }
}

void Sys::Csr::makeDense() {
    const int r = rows();
    dense = true;
    full.assign(static_cast<size_t>(r) * ncols, 0.0);
    rowsPad = (r + 7) & ~7;
    colMajor.assign(static_cast<size_t>(rowsPad) * ncols, 0.0);
    accum.assign(rowsPad, 0.0);
    for (int i = 0; i < r; ++i)
        for (int j = rowStart[i]; j < rowStart[i + 1]; ++j) {
            full[static_cast<size_t>(i) * ncols + col[j]] = val[j];
            colMajor[static_cast<size_t>(col[j]) * rowsPad + i] = val[j];
        }
}

Sys::Csr Sys::Csr::pick(const std::vector<int>& rowList) const {
    Csr out;
    out.ncols = ncols;
    for (int r : rowList) {
        for (int j = rowStart[r]; j < rowStart[r + 1]; ++j) {
            out.col.push_back(col[j]);
            out.val.push_back(val[j]);
        }
        out.rowStart.push_back(static_cast<int>(out.val.size()));
    }
    if (dense && !rowList.empty()) out.makeDense();
    return out;
}

void Sys::Csr::apply(const double* in, double* out) const {
    const int r = rows();
    if (dense) {
        denseApply(colMajor.data(), rowsPad, ncols, in, accum.data());
        const double* acc = accum.data();
        for (int k = 0; k < r; ++k) out[k] = acc[k];
        return;
    }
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
    MpiT = Mat(Mpi.cols, Mpi.rows);
    for (int r = 0; r < Mpi.rows; ++r)
        for (int c = 0; c < Mpi.cols; ++c) MpiT(c, r) = Mpi(r, c);
    buildCsr(P, np, {{&Mpx, 0}, {&Mpu, nx}});
    buildCsr(K, np, {{&Mpi, 0}});
    buildCsr(X, nx, {{&Mxx, 0}, {&Mxu, nx}, {&Mxi, nx + nu}});
    buildCsr(Y, ny, {{&Myx, 0}, {&Myu, nx}, {&Myi, nx + nu}});
    P.fin(nx + nu, false);
    K.fin(np, false);
    X.fin(nx + nu + np, false);
    Y.fin(nx + nu + np, false);
}

}  // namespace dk
