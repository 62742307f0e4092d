// Small dense linear algebra: the matrix record, an in-place inverse for the
// nodal matrix, and the LU factorisation every Newton solve of the runner uses.
#pragma once
#include <cstddef>
#include <vector>

namespace dk {

// Smallest pivot magnitude accepted by every elimination in the engine.
constexpr double kPivotMin = 1e-300;

struct Mat {
    int rows = 0;
    int cols = 0;  // also the row stride
    std::vector<double> a;  // row-major

    Mat() = default;
    Mat(int r, int c) : rows(r), cols(c), a(static_cast<size_t>(r) * c, 0.0) {}
    double& operator()(int r, int c) { return a[static_cast<size_t>(r) * cols + c]; }
    double operator()(int r, int c) const { return a[static_cast<size_t>(r) * cols + c]; }
};

// Gauss-Jordan inverse with partial pivoting. False when a pivot falls below
// kPivotMin; m is then partly reduced.
bool invert(Mat& m);

// The same inverse one column at a time, in storage the caller keeps: with w
// set to the identity, eliminating columns 0 .. n-1 of the square a in turn
// reduces a and leaves a^-1 in w, exactly as invert() computes it; scale is
// scratch of n entries. False as invert(). Never allocates.
bool eliminateColumn(Mat& a, Mat& w, int j, double* scale);
void setIdentity(Mat& m);

// Doolittle LU with partial pivoting of the n x n row-major a (getrf layout:
// U on and above the diagonal, unit-L multipliers below, piv[k] = row swapped
// with k). Sizes 1..32 run fully unrolled code.
bool luAny(int n, double* a, int* piv);

// Solves A x = b in place from the factors of luAny.
void lusAny(int n, const double* lu, const int* piv, double* b);

// Factors a as luAny does and solves A x = b in place in the same pass: a
// one-off solve (Gaussian elimination on [A b]). False as luAny.
bool luSolve(int n, double* a, int* piv, double* b);

// y += a x over n entries, each a product then a sum, never fused: every
// instruction set gives the same bits (the q upkeep's column updates).
void addScaled(int n, double a, const double* x, double* y);

// m(r, c) += a[r] x[c] over rows x cols of the row-major m (row stride
// `stride`), rounded as addScaled; a row with a[r] == 0 is left alone.
void addOuter(int rows, int cols, const double* a, const double* x, double* m, int stride);

}  // namespace dk
