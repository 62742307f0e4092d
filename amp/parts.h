// Component values of the simulated amplifier and the front-panel setting
// that turns knobs into component values. Units: ohm, farad, volt, ampere,
// siemens; rotations run 0..1.
#pragma once
#include <cstdint>

namespace tal {

struct Parts {
    // Input stage
    double srcR = 1000;          // source resistance at "in"
    double inR1 = 560;           // in - i1
    double inC1 = 47e-12;        // i1 - ground
    double inR2 = 560;           // i1 - i2
    double inCc = 10e-6;         // i2 - N (coupling)
    double inBias = 1e6;         // N - ground
    double ic1Cin = 47e-12;      // N - n1, across the op-amp inputs
    double ic1Rf = 10000;        // a1 - n1
    double ic1Rg = 1000;         // n1 - n1g
    double ic1Cg = 10e-6;        // n1g - ground
    // Volume and second op-amp
    double volCc = 10e-6;        // a1 - vt
    double volPot = 25000;       // vt - vw - ground (A pot)
    double volCw = 10e-6;        // vw - vc
    double volR = 560;           // vc - P2
    double ic2Bias = 100000;     // P2 - ground
    double ic2Cs = 220e-12;      // P2 - ground
    double ic2Cin = 100e-12;     // P2 - n2
    double ic2Rf = 1000;         // a2 - n2
    double ic2Rg = 1000;         // n2 - n2g
    double ic2Cg = 10e-6;        // n2g - ground
    // Tone stage
    double toneRin = 3300;       // a2 - A
    double toneRfb = 3300;       // aT - Bn
    double toneC = 47e-12;       // Bn - A
    double tonePot = 20000;      // treble/middle/bass tracks Bn - A (linear)
    double trebleR = 1000;       // tw - tc
    double trebleC = 220e-9;     // tc - ground
    double midC1 = 470e-9;       // wm - gm
    double bassC1 = 2.2e-6;      // wb - gb
    double midC2 = 15e-9;        // gm - bm
    double bassC2 = 33e-9;       // gb - bb
    double gyrBias = 56000;      // b* - ground
    double gyrRb = 560;          // b* - bb*
    double gyrRfb = 680;         // e* - g*
    double gyrRe = 3300;         // e* - ground
    double gyrGm = 0.168;        // gyrator transistor transconductance, S
    double gyrRpi = 1800;        // gyrator transistor input resistance
    // Equalisers (shared unless numbered)
    double eq1Rin = 10000;       // aT - M1
    double eqRmx = 10000;        // M# - X#
    double eqRxs = 10000;        // X# - S#
    double eq1Rys = 10000;       // Y1 - S1
    double eq2Rys = 4700;        // Y2 - S2
    double eqLevelPot = 20000;   // S# - lw# - M# (linear)
    double eqRyn = 1000;         // yn# - ground
    double eqCyn = 220e-12;      // yn# - Y#
    double eqRxsn = 10000;       // X# - sn#
    double eqRhsn = 10000;       // H# - sn#
    double eqChsn = 100e-12;     // H# - sn#
    double eqRlsn = 10000;       // LP# - sn#
    double eqRint = 1000;        // fixed part of each integrator resistor
    double eqFreqPot = 50000;    // largest variable part of it
    double eqCint = 68e-9;       // integrator capacitors
    double eqQPot = 25000;       // BP# - qn# (A pot)
    double eqRqn = 4700;         // qn# - ground
    double eqRqp = 560;          // qn# - qp#
    double eqRkn = 2700;         // kn# - ground
    double eqRkf = 5600;         // K# - kn#
    double eqRld = 1000;         // ld# - K#
    double eqCld = 22e-6;        // ls# - ld#
    double eqRls = 10000;        // ls# - ground
    double eqClc = 22e-6;        // lc# - ls#
    double eqRlc = 1000;         // lw# - lc#
    double switchR = 1.0;        // closed foot-switch contact
    double eqRpp = 3300;         // Y# - pp#
    double eqCpp = 220e-12;      // pp# - ground
    double eqCnp = 47e-12;       // Nn# - pp#
    double eqRzf = 3300;         // Z# - Nn#
    double eqPresetPot = 20000;  // Nn# - pw# - pp# (linear)
    double eqRpc = 1500;         // pw# - pc#
    double eqCpc = 4.7e-6;       // pc# - pq#
    double eqRpq = 100000;       // pq# - ground
    double eq2Rin = 10000;       // Z1 - M2
    // Output section
    double outCc = 10e-6;        // Z2 - PO
    double outR1 = 560;          // PO - PR
    double outRb = 100000;       // PR - ground
    double outC1 = 220e-12;      // PR - ground
    double outR2 = 560;          // PR - PI
    double outC2 = 220e-12;      // PI - ground
    double bPot = 25000;         // PI - bw - ground
    double bPotPos = 0.5;        // its fixed rotation (log 15 % law)
    double bR = 560;             // bw - bc
    double bCc = 10e-6;          // bc - bi
    double bRl = 100000;         // bi - ground
    double bCl = 47e-12;         // bi - ground
    double hCc = 10e-6;          // PI - hc
    double hR = 560;             // hc - hi
    double hRl = 100000;         // hi - ground
    double hCl = 47e-12;         // hi - ground
    double paInR = 560;          // PI - mc
    double paInCc = 10e-6;       // mc - G
    double paInRl = 100000;      // G - ground
    double paInCl = 47e-12;      // G - ground
    // Op-amps and diodes
    double opGain = 10000;       // open-loop gain, V/V
    double opRout = 100;         // output resistance
    double opLimit = 13.5;       // output limit, +-V
    double diodeIs = 2.5e-9;     // input diode pair saturation current, A
    double diodeNVt = 0.045;     // its emission voltage n Vt, V
    // Power amplifier (a filter and clipper outside the netlist)
    double paRf = 330000;
    double paRg = 1000;
    double paCg = 10e-6;
    double paRin = 220000;
    double paRs = 15000;
    double paCin = 10e-6;
    double paGain = 115;         // pass-band voltage gain
    double clipKnee = 37;        // speaker volts where soft clipping begins
    double clipCeiling = 44;     // speaker volts it approaches
    double loadR = 8;            // load for turning the output peak into watts
};

// Law of the A pots (volume, equaliser Q).
enum Taper : int32_t { kLog15 = 0, kLog10 = 1, kLinear = 2 };

struct Setting {
    double volume = 0;
    double treble = 0;
    double middle = 0;
    double bass = 0;
    double eq1Level = 0;
    double eq1Q = 0;
    double eq1Freq = 0;
    double eq1Preset = 0;
    double eq2Level = 0;
    double eq2Q = 0;
    double eq2Freq = 0;
    double eq2Preset = 0;
    bool eq1On = true;
    bool eq2On = true;
    int32_t taper = kLog15;

    // The twelve continuous fields, in declaration order (the glide walks them).
    static constexpr int kContinuous = 12;
    static double Setting::* const kFields[kContinuous];
    double& continuous(int k) { return this->*kFields[k]; }
    double continuous(int k) const { return this->*kFields[k]; }
    // Switch parts equal: one setting can glide into the other.
    bool sameSwitches(const Setting& o) const {
        return eq1On == o.eq1On && eq2On == o.eq2On && taper == o.taper;
    }
    // Every part equal: a compile for one serves the other.
    bool same(const Setting& o) const {
        for (int k = 0; k < kContinuous; ++k)
            if (!(continuous(k) == o.continuous(k))) return false;
        return sameSwitches(o);
    }
};

// Rotation limited to 0..1 (a NaN counts as 0).
double clampRotation(double r);
// Track fraction of a pot at rotation r under the given law.
double potFraction(int32_t taper, double r);
// Nominal frequency (Hz) of the equaliser frequency knob at rotation r.
double eqKnobFrequency(double r);
// Pot-taper parameter value to law: lround, 2 and above linear, 1 log 10 %.
int32_t taperFromParameter(double value);

}  // namespace tal
