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

// The resistors a setting moves: the sections of each pot (U-W "top", W-L
// "bottom"), each equaliser's frequency and Q resistors and its two
// foot-switch contacts. Everything else of the netlist is fixed by the parts.
enum KnobResistor : int {
    kVolumeTop, kVolumeBottom, kTrebleTop, kTrebleBottom,
    kMiddleTop, kMiddleBottom, kBassTop, kBassBottom,
    kEq1First = 8, kEq2First = 17, kKnobResistors = 26
};
// Offsets within one equaliser's nine.
enum EqResistor : int {
    kEqLevelTop, kEqLevelBottom, kEqLevelSwitch, kEqFreqHigh, kEqFreqBand,
    kEqQ, kEqPresetTop, kEqPresetBottom, kEqPresetSwitch, kEqResistors
};

// Ohms of every knob resistor at setting s, as the netlist stores them.
void knobOhms(const Parts& p, const Setting& s, double ohms[kKnobResistors]);

struct Built {
    dk::Net net;
    std::vector<dk::Dev> devs;
    std::vector<int> devGroup;
    double devParams[3] = {0, 0, 0};  // {opLimit, diodeIs, diodeNVt}
    int knobAt[kKnobResistors] = {};  // each knob resistor's place in net.rs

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
// Sets the knob resistors of b (built from p) to setting s. Never allocates.
void setKnobs(Built& b, const Parts& p, const Setting& s);

}  // namespace tal
