#include "sys.h"

#include <initializer_list>

namespace dk {

namespace {

// Dense dot product, four lanes in two independent pairs. Cloned for AVX2 so
// the shipped build stays portable while modern cores get wide loads.
#if defined(__x86_64__) && !defined(DK_NO_CLONES)
__attribute__((target_clones("avx2", "default")))
#endif
void denseApply(const double* full, int rows, int ncols, const double* in, double* out) {
    for (int r = 0; r < rows; ++r) {
        const double* row = full + static_cast<size_t>(r) * ncols;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        int c = 0;
        for (; c + 4 <= ncols; c += 4) {
            s0 += row[c] * in[c];
            s1 += row[c + 1] * in[c + 1];
            s2 += row[c + 2] * in[c + 2];
            s3 += row[c + 3] * in[c + 3];
        }
        for (; c < ncols; ++c) s0 += row[c] * in[c];
        out[r] = (s0 + s2) + (s1 + s3);
    }
}

struct Block { const Mat* m; int offset; };

void buildCsr(Sys::Csr& op, int rows, std::initializer_list<Block> blocks) {
    op = Sys::Csr();
    op.rowStart.clear();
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
        dense = true;
        full.assign(static_cast<size_t>(r) * ncols, 0.0);
        for (int i = 0; i < r; ++i)
            for (int j = rowStart[i]; j < rowStart[i + 1]; ++j)
                full[static_cast<size_t>(i) * ncols + col[j]] = val[j];
    } else {
        dense = false;
        full.clear();
    }
}

void Sys::Csr::apply(const double* in, double* out) const {
    const int r = rows();
    if (dense) {
        denseApply(full.data(), r, ncols, in, out);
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
