// Compiled discrete-time state-space form of a net at one sample rate:
//   w = Mxx x + Mxu u + Mxi i,  p = Mpx x + Mpu u + Mpi i,  y = Myx x + Myu u + Myi i
// plus the four operators P, K, X, Y the runner applies every sample.
#pragma once
#include <vector>

#include "mat.h"

namespace dk {

struct Sys {
    // Row-compressed operator, optionally mirrored in a dense form.
    struct Csr {
        std::vector<int> rowStart{0};
        std::vector<int> col;
        std::vector<double> val;
        int ncols = 0;
        bool dense = false;
        // Dense form as the kernel reads it: column-major, rows padded to a
        // multiple of 8 so each column is whole vector registers.
        std::vector<double> colMajor;
        int rowsPad = 0;
        // Dense form: inputs from this column on are often exactly zero (the
        // devices' currents) and are tested; those before are not.
        int testFrom = 0;

        int rows() const { return static_cast<int>(rowStart.size()) - 1; }
        // Dense form when allowed, wider than 7 columns and at least 60 % full.
        void fin(int ncols, bool allowDense, int zeroTestFrom = 0);
        // out[r] = sum_c A(r, c) in[c]; one write per row, no allocation.
        void apply(const double* in, double* out) const;
        // The same, free to write up to outSize() entries (the dense form
        // stores whole vectors; the padding rows receive zeros).
        void applyPadded(const double* in, double* out) const;
        int outSize() const { return dense ? rowsPad : rows(); }
        // Appends the given rows of an operator over the same columns (the
        // sparse form; fin() makes the dense one).
        void appendRows(const Csr& from, const std::vector<int>& rows);

    private:
        void makeDense();
        void applySparse(const double* in, double* out) const;
    };

    int nodes = 0;
    int nx = 0;
    int np = 0;
    int nu = 0;
    int ny = 0;
    int nc = 0;
    double T = 0.0;
    Mat Mxx, Mxu, Mxi;
    Mat Mpx, Mpu, Mpi;
    Mat Myx, Myu, Myi;
    std::vector<double> gc;       // 2C/T per capacitor, siemens
    std::vector<Mat> gind;        // (T/2) L^-1 per inductor group
    std::vector<int> indAt;       // first state of each inductor group
    Mat MpiT;
    Csr P;  // np x (nx + nu): [Mpx Mpu]
    Csr K;  // np x np: Mpi
    Csr X;  // nx x (nx + nu + np): [Mxx Mxu Mxi]
    Csr Y;  // ny x (nx + nu + np): [Myx Myu Myi]
    bool valid = false;

    // Builds MpiT and the four operators (sparse form) from the blocks,
    // storing their non-zero entries.
    void finish();
    // Sets which entries the operators store: those non-zero in the blocks
    // or in the blocks of `structure` (of the same shapes), which marks where
    // later values may be non-zero; refill() then keeps to that storage.
    void shape(const Sys& structure);
    // MpiT and the operators' stored entries from the blocks, in place (no
    // allocation once shaped).
    void refill();
};

}  // namespace dk
