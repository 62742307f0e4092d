// Dense kernels, netlist and system operators.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mat.h"
#include "net.h"
#include "sys.h"

using dk::Mat;

namespace {

// Builds a Mat from literal rows, taking the column count from the first row, so callers pass at
// least one row and rows of equal width.
Mat fromRows(std::initializer_list<std::initializer_list<double>> rows) {
    Mat m(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()));
    int r = 0;
    for (auto row : rows) {
        int c = 0;
        for (double v : row) m(r, c++) = v;
        ++r;
    }
    return m;
}

// Diagonally weighted random matrix: well conditioned, but pivoting still happens.
std::vector<double> randomMatrix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The element count is formed in size_t, not int.
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (auto& v : a) v = u(rng);
    // Row-major diagonal a[k*n+k]: k = 0, 3, 6, ... get only +0.1, so an off-diagonal entry up to
    // 1 in magnitude can beat them and force a row swap, while the others get +2.0. For n = 4,
    // entries 0 and 15 get 0.1, entries 5 and 10 get 2.0.
    for (int k = 0; k < n; ++k) a[k * n + k] += (k % 3 == 0) ? 0.1 : 2.0;
    return a;
}

}  // namespace

TEST(DenseKernels, InvertSmallCases) {
    // A permutation matrix is its own inverse and needs no rounding, so the in-place result is
    // compared exactly.
    Mat swap = fromRows({{0, 1}, {1, 0}});
    ASSERT_TRUE(dk::invert(swap));
    EXPECT_EQ(swap.a, (std::vector<double>{0, 1, 1, 0}));

    Mat two = fromRows({{2}});
    ASSERT_TRUE(dk::invert(two));
    EXPECT_DOUBLE_EQ(two(0, 0), 0.5);

    // The all-zero middle column leaves no usable pivot there, so invert reports failure.
    Mat zeroColumn = fromRows({{1, 0, 2}, {3, 0, 4}, {5, 0, 6}});
    EXPECT_FALSE(dk::invert(zeroColumn));

    // A default Mat is the 0 x 0 case: inversion succeeds and the shape stays empty.
    Mat empty;
    EXPECT_TRUE(dk::invert(empty));
    EXPECT_EQ(empty.rows, 0);
}

TEST(DenseKernels, InvertTimesOriginalIsIdentity) {
    const int n = 40;
    Mat m(n, n);
    m.a = randomMatrix(n, 7);
    // invert works in place, so m keeps the original for the product check.
    Mat inv = m;
    ASSERT_TRUE(dk::invert(inv));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += m(r, k) * inv(k, c);
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-11);
        }
}

TEST(DenseKernels, LuOfTwoByTwoMatchesHandComputation) {
    // Row-major [[1,2],[3,4]]. Column 0's larger entry is 3 in row 1, so piv[0] = 1 and the rows
    // swap to [[3,4],[1,2]]. The multiplier 1/3 is stored below the pivot, and the last pivot is 2
    // - 4/3 = 2/3. Solving against b = (5, 6): determinant -2, x0 = (20 - 12)/-2 = -4, x1 = (6 -
    // 15)/-2 = 4.5.
    double a[] = {1, 2, 3, 4};
    int piv[2];
    ASSERT_TRUE(dk::luAny(2, a, piv));
    EXPECT_EQ(piv[0], 1);
    EXPECT_EQ(piv[1], 1);
    EXPECT_DOUBLE_EQ(a[0], 3);
    EXPECT_DOUBLE_EQ(a[1], 4);
    EXPECT_DOUBLE_EQ(a[2], 1.0 / 3.0);
    // Near, not exact: 2 - (1/3)*4 rounds.
    EXPECT_NEAR(a[3], 2.0 / 3.0, 1e-15);
    double b[] = {5, 6};
    dk::lusAny(2, a, piv, b);
    EXPECT_NEAR(b[0], -4.0, 1e-14);
    EXPECT_NEAR(b[1], 4.5, 1e-14);
}

TEST(DenseKernels, LuSingularityThresholdAndEmpty) {
    // The singularity threshold lies between these two: 1e-301 is rejected, 1e-299 accepted.
    double tiny[] = {1e-301};
    double small[] = {1e-299};
    // Preset to -1 so the check below sees that luAny writes the pivot index.
    int piv[1] = {-1};
    EXPECT_FALSE(dk::luAny(1, tiny, piv));
    EXPECT_TRUE(dk::luAny(1, small, piv));
    EXPECT_EQ(piv[0], 0);
    // Size zero must succeed without reading any of the null pointers.
    EXPECT_TRUE(dk::luAny(0, nullptr, nullptr));
    dk::lusAny(0, nullptr, nullptr, nullptr);  // must not touch anything
}

// Every size crosses the unrolled/general boundary: the solution must satisfy A x = b.
TEST(DenseKernels, LuSolvesEverySizeUpTo33) {
    for (int n = 1; n <= 33; ++n) {
        const std::vector<double> a0 = randomMatrix(n, 100u + n);
        std::vector<double> lu = a0, b(n), x;
        // The right-hand side is sin(1), sin(2), ..., so no entry is zero.
        for (int k = 0; k < n; ++k) b[k] = std::sin(k + 1.0);
        std::vector<int> piv(n);
        ASSERT_TRUE(dk::luAny(n, lu.data(), piv.data())) << n;
        // lusAny overwrites its vector with the solution, so b is kept for the residual check
        // against the unfactored a0.
        x = b;
        dk::lusAny(n, lu.data(), piv.data(), x.data());
        for (int r = 0; r < n; ++r) {
            double s = 0;
            for (int c = 0; c < n; ++c) s += a0[r * n + c] * x[c];
            EXPECT_NEAR(s, b[r], 1e-11) << "size " << n << " row " << r;
        }
    }
}

// The one-pass solve is the factor-then-solve pair's arithmetic: the same
// factors and the same solution, bit for bit, at every size; and the same
// singularity threshold.
TEST(DenseKernels, OnePassSolveEqualsFactorThenSolve) {
    // Starts at n = 0 so the empty system is compared too.
    for (int n = 0; n <= 33; ++n) {
        const std::vector<double> a0 = randomMatrix(n, 200u + n);
        // lu and once start from the same matrix; luSolve factors once in place and overwrites b
        // with the solution.
        std::vector<double> lu = a0, once = a0, b(n);
        for (int k = 0; k < n; ++k) b[k] = std::cos(k + 0.5);
        std::vector<double> x = b;
        std::vector<int> piv(n), pivOnce(n);
        ASSERT_TRUE(dk::luAny(n, lu.data(), piv.data())) << n;
        dk::lusAny(n, lu.data(), piv.data(), x.data());
        ASSERT_TRUE(dk::luSolve(n, once.data(), pivOnce.data(), b.data())) << n;
        // Exact vector equality: factors, pivots and solution must match bit for bit.
        EXPECT_EQ(once, lu) << n;
        EXPECT_EQ(pivOnce, piv) << n;
        EXPECT_EQ(b, x) << n;
    }
    double tiny[] = {1e-301}, rhs[] = {1.0};
    int piv[1];
    EXPECT_FALSE(dk::luSolve(1, tiny, piv, rhs));
}

// The q upkeep's column update runs wider on AVX: it must round each entry
// as a product then a sum, as the plain loop does, or clean renders would
// move with the machine (a fused multiply-add rounds once). Every length
// up to 19 takes the vector body and each tail.
TEST(DenseKernels, AddScaledRoundsAsProductThenSum) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 0; n <= 19; ++n) {
        // y has one entry more than x, and addScaled gets length n, so y[n] must come back
        // unchanged, as expected[n] = y[n] encodes.
        std::vector<double> x(n), y(n + 1), expected(n + 1);
        for (int k = 0; k < n; ++k) x[k] = u(rng);
        for (int k = 0; k <= n; ++k) y[k] = u(rng);
        const double a = u(rng);
        for (int k = 0; k <= n; ++k) {
            // volatile forces the product to be stored, rounded to double, before the add, so the
            // compiler cannot contract it into a fused multiply-add.
            const volatile double product = a * (k < n ? x[k] : 0.0);  // rounded on its own
            expected[k] = k < n ? y[k] + product : y[k];
        }
        dk::addScaled(n, a, x.data(), y.data());
        for (int k = 0; k <= n; ++k) ASSERT_EQ(y[k], expected[k]) << "n " << n << " entry " << k;
    }
}

TEST(Netlist, NodeNumberingAndResistorFloor) {
    dk::Net net;
    // Ground "0" maps to node 0 and is neither counted nor named.
    EXPECT_EQ(net.n("0"), 0);
    EXPECT_EQ(net.nodes, 0);
    EXPECT_TRUE(net.names.empty());
    // A resistor numbers its new nodes in order: x becomes 1, y becomes 2.
    net.r("x", "y", 0.0);
    EXPECT_EQ(net.n("x"), 1);
    EXPECT_EQ(net.n("y"), 2);
    EXPECT_EQ(net.nodes, 2);
    EXPECT_EQ(net.n("00"), 3);  // only the one-character "0" is ground
    EXPECT_EQ(net.n("0a"), 4);
    // Together with the earlier 0.0, the values -5 and 0.0005 are all raised to 0.001, while 0.002
    // is kept. A capacitor of 0 is not raised.
    net.r("x", "0", -5);
    net.r("x", "0", 0.0005);
    net.r("x", "0", 0.002);
    net.c("x", "0", 0.0);
    EXPECT_EQ(net.rs[0].value, 0.001);
    EXPECT_EQ(net.rs[1].value, 0.001);
    EXPECT_EQ(net.rs[2].value, 0.001);
    EXPECT_EQ(net.rs[3].value, 0.002);
    EXPECT_EQ(net.cs[0].value, 0.0);
    // The ground terminal is stored as node 0.
    EXPECT_EQ(net.rs[1].b, 0);
}

TEST(SystemOperators, DenseChoiceFollowsFillAndWidth) {
    struct Case { int cols; int stored; bool dense; };
    // One row with entries in columns 0..stored-1. Five of 8 stored gives dense, 4 of 8 does not,
    // and 7 columns stay sparse even when full.
    for (Case c : {Case{8, 5, true}, Case{8, 4, false}, Case{7, 7, false}}) {
        dk::Sys::Csr op;
        op.rowStart = {0};
        for (int k = 0; k < c.stored; ++k) {
            op.col.push_back(k);
            op.val.push_back(k + 1.0);
        }
        op.rowStart.push_back(c.stored);
        op.fin(c.cols, true);
        EXPECT_EQ(op.dense, c.dense) << c.cols << " cols, " << c.stored << " stored";
        std::vector<double> in(c.cols, 1.0);
        double out = -1;
        op.apply(in.data(), &out);
        // With every input 1 the row sum is 1 + 2 + ... + stored, e.g. 15 for 5 stored.
        EXPECT_DOUBLE_EQ(out, c.stored * (c.stored + 1) / 2.0);
        // Passing false turns the dense form off whatever the fill.
        op.fin(c.cols, false);
        EXPECT_FALSE(op.dense);
    }
}

// The dense kernel splits rows into register-sized chunks and skips zero
// input pairs from testFrom on: every shape must still give each row's sum,
// and apply() must write exactly rows() entries.
TEST(SystemOperators, DenseKernelGivesEveryRowSumAtEveryShape) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    constexpr double kGuard = 12345.0;
    for (int rows : {1, 3, 8, 9, 18, 24, 25, 43, 49, 60})
        for (int cols : {8, 9, 18, 61})
            for (int testFrom : {0, cols / 2 + 1, cols}) {
                dk::Sys::Csr op;
                std::vector<double> a(static_cast<size_t>(rows) * cols);
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        a[static_cast<size_t>(r) * cols + c] = u(rng);
                        op.col.push_back(c);
                        op.val.push_back(a[static_cast<size_t>(r) * cols + c]);
                    }
                    op.rowStart.push_back(static_cast<int>(op.val.size()));
                }
                op.fin(cols, true, testFrom);
                ASSERT_TRUE(op.dense);
                std::vector<double> in(cols);
                for (double& x : in) x = u(rng);
                // Zeroes pairs from the middle every four columns: for cols = 9 only (4, 5), for
                // cols = 18 (9, 10) and (13, 14).
                for (int c = cols / 2; c + 1 < cols; c += 4) in[c] = in[c + 1] = 0.0;  // idle pairs
                // Both outputs are prefilled with kGuard, so a write past rows() or outSize()
                // shows as a changed guard.
                std::vector<double> out(rows + 8, kGuard), padded(op.outSize() + 1, kGuard);
                op.apply(in.data(), out.data());
                op.applyPadded(in.data(), padded.data());
                for (int r = 0; r < rows; ++r) {
                    double sum = 0, size = 0;
                    for (int c = 0; c < cols; ++c) {
                        sum += a[static_cast<size_t>(r) * cols + c] * in[c];
                        size += std::fabs(a[static_cast<size_t>(r) * cols + c] * in[c]);
                    }
                    // The tolerance scales with the sum of absolute products, so cancellation
                    // inside a row does not fail the check.
                    ASSERT_NEAR(out[r], sum, 1e-14 * size) << rows << "x" << cols << " row " << r;
                    ASSERT_EQ(padded[r], out[r]);
                }
                EXPECT_EQ(out[rows], kGuard) << rows << "x" << cols;
                EXPECT_EQ(padded[op.outSize()], kGuard) << rows << "x" << cols;
            }
}

TEST(SystemOperators, FinishSkipsZerosAndHandlesEmptyBlocks) {
    dk::Sys s;
    // Two states, one input, no ports, one output.
    s.nx = 2; s.nu = 1; s.np = 0; s.ny = 1;
    s.Mxx = fromRows({{0, 2}, {0, 0}});
    s.Mxu = fromRows({{1}, {0}});
    s.Mxi = Mat(2, 0);
    s.Mpx = Mat(0, 2); s.Mpu = Mat(0, 1); s.Mpi = Mat(0, 0);
    s.Myx = fromRows({{3, 0}}); s.Myu = fromRows({{0}}); s.Myi = Mat(1, 0);
    // Mxi and Myi have no columns here, so X takes its entries from Mxx and Mxu only, with state
    // columns first and then the input column.
    s.finish();
    // Row 0 keeps Mxx(0,1) = 2 at column 1 and Mxu(0,0) = 1 at column 2. Row 1 is all zero, so its
    // start and end coincide.
    EXPECT_EQ(s.X.rowStart, (std::vector<int>{0, 2, 2}));
    EXPECT_EQ(s.X.col, (std::vector<int>{1, 2}));
    EXPECT_EQ(s.P.rows(), 0);
    EXPECT_EQ(s.K.rows(), 0);
    // z is (x0, x1, u), so w[0] = 2*20 + 1*30 = 70.
    const double z[] = {10, 20, 30};
    double w[2] = {-1, -1};
    s.X.apply(z, w);
    EXPECT_DOUBLE_EQ(w[0], 70);
    EXPECT_DOUBLE_EQ(w[1], 0);  // empty row writes 0
    double y = -1;
    // Y keeps only Myx(0,0) = 3, so y = 3 * 10.
    s.Y.apply(z, &y);
    EXPECT_DOUBLE_EQ(y, 30);
}
