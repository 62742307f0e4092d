// The amplifier's complete netlist, from the instrument input to the power
// amplifier's input, for one set of parts and one setting.
#pragma once
#include <vector>

#include "net.h"
#include "parts.h"

namespace tal {

// Stage numbers, which are also the runner's device groups.
enum Stage : int { kInputStage = 0, kToneStage = 1, kEq1 = 2, kEq2 = 3, kOutputStage = 4 };

// Outputs of every step: 0 feeds the power amplifier, 1..17 the meters.
enum Output : int {
    kOutG = 0, kOutA1 = 1, kOutA2 = 2, kOutAT = 3,
    kOutEq1First = 4, kOutEq1Last = 10, kOutEq2First = 11, kOutEq2Last = 17,
    kOutputCount = 18
};

struct Built {
    dk::Net net;
    std::vector<dk::Dev> devs;
    std::vector<int> devGroup;
    double devParams[3] = {0, 0, 0};  // {opLimit, diodeIs, diodeNVt}

    Built() = default;
    // Copies re-point the devices into their own parameter block.
    Built(const Built& o);
    Built& operator=(const Built& o);
    Built(Built&& o) noexcept;
    Built& operator=(Built&& o) noexcept;

    // par of a device of this kind inside this record's block.
    const double* paramsFor(int kind) const;
    // Points every device of `devices` into this record's block.
    void repoint(std::vector<dk::Dev>& devices) const;

private:
    // Copies o's parameter block and points this record's devices into it.
    void takeParams(const Built& o);
};

// Appends the whole netlist to b (handed over empty). Never fails.
void buildInto(Built& b, const Parts& p, const Setting& s);

}  // namespace tal
