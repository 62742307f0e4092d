/*
 * Builds the amplifier's netlist from the input jack to the power amplifier's input and keeps the
 * resistors a setting moves addressable afterwards. buildInto walks the circuit stage by stage
 * through Builder, which appends elements to Built::net, records each knob resistor's index in
 * knobAt, creates a device per limiter or diode port and tags devices with their stage. knobOhms
 * turns a Setting into ohms, and setKnobs later writes those ohms into the recorded slots, so a
 * setting can change without rebuilding. Devices point into their Built's own parameter block,
 * which is why Built's copy and move re-point them.
 */
#include "circuit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "devices.h"

namespace tal {

Built::Built(const Built& o) { *this = o; }

Built::Built(Built&& o) noexcept { *this = std::move(o); }

// Each dk::Dev holds a pointer into devParams, an array inside the record itself; a memberwise
// copy would leave the copy's devices reading the source's parameters, so takeParams re-points
// them after devs is copied.
Built& Built::operator=(const Built& o) {
    if (this != &o) {
        net = o.net;
        devs = o.devs;
        devGroup = o.devGroup;
        std::copy(std::begin(o.knobAt), std::end(o.knobAt), knobAt);
        takeParams(o);
    }
    return *this;
}

// devParams is an inline array that moves with nothing, so the moved devices must be re-pointed
// here exactly as in the copy.
Built& Built::operator=(Built&& o) noexcept {
    net = std::move(o.net);
    devs = std::move(o.devs);
    devGroup = std::move(o.devGroup);
    std::copy(std::begin(o.knobAt), std::end(o.knobAt), knobAt);
    takeParams(o);
    return *this;
}

void Built::takeParams(const Built& o) {
    std::copy(std::begin(o.devParams), std::end(o.devParams), devParams);
    repoint(devs);
}

// An op-amp limiter reads its block from opLimit; any other kind reads from diodeIs, with diodeNVt
// next.
const double* Built::paramsFor(int kind) const { return kind == kOpLimiter ? &devParams[0] : &devParams[1]; }

void Built::repoint(std::vector<dk::Dev>& devices) const {
    for (dk::Dev& d : devices) d.par = paramsFor(d.kind);
}

namespace {

// The resistance given to an open switch contact.
constexpr double kOpenSwitch = 1e9;

// The U-W and W-L sections of a pot of `track` ohms at track fraction x
// (from L); no section below 1 ohm.
void potOhms(double track, double x, double* topBottom) {
    // Example: a 10 kohm track at x = 0.25 gives 7500 ohms U-W and 2500 ohms W-L; at x = 0 the W-L
    // section is held at 1 ohm rather than zero.
    topBottom[0] = std::max(1.0, (1 - x) * track);
    topBottom[1] = std::max(1.0, x * track);
}

struct EqKnobs { double level, q, freq, preset; bool on; int32_t taper; };

void eqOhms(const Parts& p, const EqKnobs& k, double* o) {
    const double kTwoPi = 6.283185307179586;
    const double f = eqKnobFrequency(k.freq);
    // The frequency and band resistors aim at 1 / (2 pi f Cint), clamped so the total stays
    // between eqRint and eqRint + eqFreqPot; both integrators get the same value.
    const double rf = p.eqRint + std::min(std::max(1 / (kTwoPi * f * p.eqCint) - p.eqRint, 0.0), p.eqFreqPot);
    potOhms(p.eqLevelPot, clampRotation(k.level), o + kEqLevelTop);
    // The on switch conducts through exactly one contact: on opens the level switch and closes the
    // preset switch, off does the reverse.
    o[kEqLevelSwitch] = k.on ? kOpenSwitch : p.switchR;
    o[kEqFreqHigh] = o[kEqFreqBand] = rf;
    o[kEqQ] = std::max(1.0, potFraction(k.taper, k.q) * p.eqQPot);
    potOhms(p.eqPresetPot, clampRotation(k.preset), o + kEqPresetTop);
    o[kEqPresetSwitch] = k.on ? p.switchR : kOpenSwitch;
}

// Writes the netlist element by element; the order fixes node numbers, ports
// and outputs, so it follows the circuit's own reading order exactly.
class Builder {
public:
    Builder(Built& b, const Parts& p, const double* knobs) : b_(b), net_(b.net), p_(p), knobs_(knobs) {}

    void r(const std::string& a, const std::string& c, double ohms) { net_.r(a, c, ohms); }
    void c(const std::string& a, const std::string& d, double farads) { net_.c(a, d, farads); }

    // Knob resistor k, its place recorded.
    void knob(const std::string& a, const std::string& c, int k) {
        r(a, c, knobs_[k]);
        // The resistor just appended is the last in net.rs; its index lets setKnobs rewrite this
        // value later without rebuilding.
        b_.knobAt[k] = static_cast<int>(net_.rs.size()) - 1;
    }
    // The pot U-W-L whose sections are knob resistors top and top + 1.
    void pot(const std::string& u, const std::string& w, const std::string& l, int top) {
        knob(u, w, top);
        knob(w, l, top + 1);
    }
    // A pot at a fixed track fraction x.
    void fixedPot(const std::string& u, const std::string& w, const std::string& l, double track, double x) {
        double o[2];
        potOhms(track, x, o);
        r(u, w, o[0]);
        r(w, l, o[1]);
    }

    // Ideal transconductance into the output resistance, limiter across it.
    void opamp(const std::string& plus, const std::string& minus, const std::string& out) {
        const int o = net_.n(out), pp = net_.n(plus), mm = net_.n(minus);
        // A transconductance of opGain / opRout driving the opRout load gives an open-loop voltage
        // gain of opGain from the plus-minus difference.
        net_.vcs.push_back({0, o, pp, mm, p_.opGain / p_.opRout});
        r(out, "0", p_.opRout);
        port(o, 0, kOpLimiter);
    }

    void port(int a, int bNode, int kind) {
        net_.ports.push_back({a, bNode});
        const int index = static_cast<int>(net_.ports.size()) - 1;
        // The device takes a pointer into b's parameter block, so copies of b must re-point it
        // (see Built::operator=).
        b_.devs.push_back(dk::makeDev(kind, index, 1, b_.paramsFor(kind)));
    }

    // Every device created since the last call belongs to this stage.
    void endStage(int stage) {
        while (b_.devGroup.size() < b_.devs.size()) b_.devGroup.push_back(stage);
    }

    // Middle or bass band: wiper, series capacitors and a transistor gyrator.
    void band(const std::string& x, int top, double c1, double c2) {
        pot("Bn", "w" + x, "A", top);
        c("w" + x, "g" + x, c1);
        c("g" + x, "b" + x, c2);
        r("b" + x, "0", p_.gyrBias);
        r("b" + x, "bb" + x, p_.gyrRb);
        r("bb" + x, "e" + x, p_.gyrRpi);
        net_.vcs.push_back({0, net_.n("e" + x), net_.n("bb" + x), net_.n("e" + x), p_.gyrGm});
        r("e" + x, "0", p_.gyrRe);
        r("e" + x, "g" + x, p_.gyrRfb);
    }

    // Equaliser n (its knob resistors from `first` on).
    void equaliser(const std::string& n, const std::string& in, double rin, double rys, int first) {
        // Suffixing every node with n keeps the two equalisers' nodes apart and yields names such
        // as "X1" and "BP2" that the output list below refers to.
        auto N = [&](const char* base) { return std::string(base) + n; };
        r(in, N("M"), rin);
        r(N("M"), N("X"), p_.eqRmx);
        opamp("0", N("S"), N("X"));
        r(N("X"), N("S"), p_.eqRxs);
        r(N("Y"), N("S"), rys);
        opamp(N("M"), N("yn"), N("Y"));
        r(N("yn"), "0", p_.eqRyn);
        c(N("yn"), N("Y"), p_.eqCyn);
        pot(N("S"), N("lw"), N("M"), first + kEqLevelTop);
        r(N("lw"), N("lc"), p_.eqRlc);
        c(N("lc"), N("ls"), p_.eqClc);
        r(N("ls"), "0", p_.eqRls);
        knob(N("ls"), "0", first + kEqLevelSwitch);
        c(N("ls"), N("ld"), p_.eqCld);
        r(N("ld"), N("K"), p_.eqRld);
        r(N("X"), N("sn"), p_.eqRxsn);
        r(N("H"), N("sn"), p_.eqRhsn);
        c(N("H"), N("sn"), p_.eqChsn);
        r(N("LP"), N("sn"), p_.eqRlsn);
        opamp(N("qp"), N("sn"), N("H"));
        knob(N("H"), N("i1"), first + kEqFreqHigh);
        c(N("BP"), N("i1"), p_.eqCint);
        opamp("0", N("i1"), N("BP"));
        knob(N("BP"), N("i2"), first + kEqFreqBand);
        c(N("LP"), N("i2"), p_.eqCint);
        opamp("0", N("i2"), N("LP"));
        knob(N("BP"), N("qn"), first + kEqQ);
        r(N("qn"), "0", p_.eqRqn);
        r(N("qn"), N("qp"), p_.eqRqp);
        opamp(N("qp"), N("kn"), N("K"));
        r(N("kn"), "0", p_.eqRkn);
        r(N("K"), N("kn"), p_.eqRkf);
        r(N("Y"), N("pp"), p_.eqRpp);
        c(N("pp"), "0", p_.eqCpp);
        opamp(N("pp"), N("Nn"), N("Z"));
        r(N("Z"), N("Nn"), p_.eqRzf);
        c(N("Nn"), N("pp"), p_.eqCnp);
        pot(N("Nn"), N("pw"), N("pp"), first + kEqPresetTop);
        r(N("pw"), N("pc"), p_.eqRpc);
        c(N("pc"), N("pq"), p_.eqCpc);
        r(N("pq"), "0", p_.eqRpq);
        knob(N("pq"), "0", first + kEqPresetSwitch);
    }

    void output(const char* node) { net_.outs.push_back({net_.n(node), 0}); }

private:
    Built& b_;
    dk::Net& net_;
    const Parts& p_;
    const double* knobs_;
};

}  // namespace

void knobOhms(const Parts& p, const Setting& s, double ohms[kKnobResistors]) {
    // Volume follows the setting's taper through potFraction; the tone knobs map rotation straight
    // to track fraction.
    potOhms(p.volPot, potFraction(s.taper, s.volume), ohms + kVolumeTop);
    potOhms(p.tonePot, clampRotation(s.treble), ohms + kTrebleTop);
    potOhms(p.tonePot, clampRotation(s.middle), ohms + kMiddleTop);
    potOhms(p.tonePot, clampRotation(s.bass), ohms + kBassTop);
    eqOhms(p, {s.eq1Level, s.eq1Q, s.eq1Freq, s.eq1Preset, s.eq1On, s.taper}, ohms + kEq1First);
    eqOhms(p, {s.eq2Level, s.eq2Q, s.eq2Freq, s.eq2Preset, s.eq2On, s.taper}, ohms + kEq2First);
    // Passing each value through dk::storedOhms makes setKnobs write the same values buildInto
    // stores, so a net retuned to s matches one built at s.
    for (int k = 0; k < kKnobResistors; ++k) ohms[k] = dk::storedOhms(ohms[k]);
}

void setKnobs(Built& b, const Parts& p, const Setting& s) {
    double ohms[kKnobResistors];
    knobOhms(p, s, ohms);
    // Needs b built by buildInto with the same parts, so that knobAt is filled; only values
    // change, never the element list.
    for (int k = 0; k < kKnobResistors; ++k) b.net.rs[b.knobAt[k]].value = ohms[k];
}

void buildInto(Built& b, const Parts& p, const Setting& s) {
    b.devParams[0] = p.opLimit;
    b.devParams[1] = p.diodeIs;
    b.devParams[2] = p.diodeNVt;
    double knobs[kKnobResistors];
    knobOhms(p, s, knobs);
    Builder k(b, p, knobs);
    dk::Net& net = b.net;

    // Input stage
    net.src("in", p.srcR, 0);
    k.r("in", "i1", p.inR1);
    k.c("i1", "0", p.inC1);
    k.r("i1", "i2", p.inR2);
    k.c("i2", "N", p.inCc);
    k.r("N", "0", p.inBias);
    k.opamp("N", "n1", "a1");
    k.c("N", "n1", p.ic1Cin);
    k.r("a1", "n1", p.ic1Rf);
    k.r("n1", "n1g", p.ic1Rg);
    k.c("n1g", "0", p.ic1Cg);
    // The diode pair sits across the first op-amp's inputs, N to n1.
    k.port(net.n("N"), net.n("n1"), kDiodePair);
    k.c("a1", "vt", p.volCc);
    k.pot("vt", "vw", "0", kVolumeTop);
    k.c("vw", "vc", p.volCw);
    k.r("vc", "P2", p.volR);
    k.r("P2", "0", p.ic2Bias);
    k.c("P2", "0", p.ic2Cs);
    k.c("P2", "n2", p.ic2Cin);
    k.opamp("P2", "n2", "a2");
    k.r("a2", "n2", p.ic2Rf);
    k.r("n2", "n2g", p.ic2Rg);
    k.c("n2g", "0", p.ic2Cg);
    k.endStage(kInputStage);

    // Tone stage
    k.r("a2", "A", p.toneRin);
    k.r("aT", "Bn", p.toneRfb);
    k.c("Bn", "A", p.toneC);
    k.opamp("A", "Bn", "aT");
    k.pot("Bn", "tw", "A", kTrebleTop);
    k.r("tw", "tc", p.trebleR);
    k.c("tc", "0", p.trebleC);
    k.band("m", kMiddleTop, p.midC1, p.midC2);
    k.band("b", kBassTop, p.bassC1, p.bassC2);
    k.endStage(kToneStage);

    // Equalisers
    k.equaliser("1", "aT", p.eq1Rin, p.eq1Rys, kEq1First);
    k.endStage(kEq1);
    // The second equaliser is fed from the first one's Z1 output, and its Z2 feeds the output
    // section through outCc.
    k.equaliser("2", "Z1", p.eq2Rin, p.eq2Rys, kEq2First);
    k.endStage(kEq2);

    // Output section
    k.c("Z2", "PO", p.outCc);
    k.r("PO", "PR", p.outR1);
    k.r("PR", "0", p.outRb);
    k.c("PR", "0", p.outC1);
    k.r("PR", "PI", p.outR2);
    k.c("PI", "0", p.outC2);
    k.fixedPot("PI", "bw", "0", p.bPot, potFraction(kLog15, p.bPotPos));
    k.r("bw", "bc", p.bR);
    k.c("bc", "bi", p.bCc);
    k.r("bi", "0", p.bRl);
    k.c("bi", "0", p.bCl);
    k.c("PI", "hc", p.hCc);
    k.r("hc", "hi", p.hR);
    k.r("hi", "0", p.hRl);
    k.c("hi", "0", p.hCl);
    k.r("PI", "mc", p.paInR);
    k.c("mc", "G", p.paInCc);
    k.r("G", "0", p.paInRl);
    k.c("G", "0", p.paInCl);
    k.endStage(kOutputStage);

    // The order fixes the Output enum: G is output 0, a1, a2 and aT are 1 to 3, then seven nodes
    // per equaliser (4 to 10 and 11 to 17), 18 in all.
    for (const char* node : {"G", "a1", "a2", "aT", "X1", "Y1", "H1", "BP1", "LP1", "K1", "Z1",
                             "X2", "Y2", "H2", "BP2", "LP2", "K2", "Z2"})
        k.output(node);
}

}  // namespace tal
