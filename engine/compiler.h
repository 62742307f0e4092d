// Modified nodal analysis with trapezoidal companion models: net + rate ->
// discrete-time Sys. The compiler keeps G^-1, so that new values of the
// net's resistors reach the system as rank-one (Sherman-Morrison)
// corrections, in storage the full compile sized; the fresh inversion that
// bounds their round-off drift runs a few columns at a time.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "mat.h"
#include "net.h"
#include "sys.h"

namespace dk {

using PairList = std::vector<std::pair<int, int>>;

class Compiler {
public:
    int maxUpdates = 1024;       // rank-one updates before a fresh inversion falls due
    uint64_t fullCount = 0;      // inversions done at once (compile; a retune no update can take)
    uint64_t incCount = 0;       // rank-one updates
    uint64_t refreshCount = 0;   // fresh inversions finished by refresh()

    // Compiles net at fs into sys (allocates) and sizes everything retune()
    // and refresh() use; false (sys.valid too) when the net has no system.
    bool compile(const Net& net, double fs, Sys& sys);
    Sys compile(const Net& net, double fs);
    // Takes the net's present resistor values into sys, the system this
    // compiler gave last, in place; nothing else of the net may differ from
    // the one compiled. True when sys changed; false when no resistor
    // changed, or when the values have no inverse (sys may then hold part of
    // the change: load it again only after a retune that succeeds). Never
    // allocates.
    bool retune(const Net& net, Sys& sys);
    // A fresh inversion is due: after maxUpdates updates, or after one that
    // costs precision (a resistor below 10 ohm before or after it).
    bool refreshDue() const { return refreshAt_ >= 0; }
    // Eliminates up to `columns` more columns of the due inversion (of G as
    // it was when it fell due); after the last, corrects the inverse to the
    // net's present values and refills sys. True when sys changed. Never
    // allocates.
    bool refresh(const Net& net, int columns, Sys& sys);
    // Rank-one updates since the last inversion.
    int updates() const { return updates_; }
    // The inverse behind sys holds: false after a compile or retune whose
    // values have no inverse.
    bool valid() const { return valid_; }

private:
    // Node pairs of the states, ports or outputs, and an update's column
    // and row of the inverse projected on them (the blocks' rows, columns).
    struct Pairs {
        PairList at;
        std::vector<double> alongCol, alongRow;
        void size(PairList pairs);
    };

    Mat z_;                           // G^-1 at ohms_
    std::vector<double> ohms_;        // resistor values behind z_; empty until a compile succeeds
    bool valid_ = false;              // z_ is an inverse
    int updates_ = 0;
    std::vector<double> col_, row_;   // the last update's column and row of the inverse
    double f_ = 0;                    // and its factor
    std::vector<double> scale_;       // rows' factors: -f col_ of an update, or of an elimination step
    std::vector<double> alongInputs_; // -f row^T B
    Pairs states_, ports_, outs_;
    Mat zb_;                          // Z B, one column per input
    std::vector<double> diff_;        // one row pair's difference of inverse rows; [0] is ground
    Mat g_;                           // a nodal matrix being inverted
    Mat fresh_;                       // becoming its inverse
    std::vector<double> freshOhms_;   // resistor values of g_
    int refreshAt_ = -1;              // next column of the due inversion, -1 none

    bool head(const Net& net, double fs, Sys& sys);
    void stamp(const Net& net, const Sys& sys, Mat& g) const;
    bool invertNow(const Net& net, Sys& sys);
    void startRefresh(const Net& net, const Sys& sys);
    bool update(Mat& z, const Net::R2& r, double from, bool& precise);
    void updateBlocks(const Net& net, Sys& sys);
    void fill(const Net& net, Sys& sys);
    Sys structure(const Net& net, int nu) const;
};

}  // namespace dk
