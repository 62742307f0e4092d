#include "circuit.h"

#include <algorithm>
#include <string>
#include <utility>

#include "devices.h"

namespace tal {

Built::Built(const Built& o) { *this = o; }

Built::Built(Built&& o) noexcept { *this = std::move(o); }

Built& Built::operator=(const Built& o) {
    if (this != &o) {
        net = o.net;
        devs = o.devs;
        devGroup = o.devGroup;
        takeParams(o);
    }
    return *this;
}

Built& Built::operator=(Built&& o) noexcept {
    net = std::move(o.net);
    devs = std::move(o.devs);
    devGroup = std::move(o.devGroup);
    takeParams(o);
    return *this;
}

void Built::takeParams(const Built& o) {
    std::copy(std::begin(o.devParams), std::end(o.devParams), devParams);
    repoint(devs);
}

const double* Built::paramsFor(int kind) const { return kind == kOpLimiter ? &devParams[0] : &devParams[1]; }

void Built::repoint(std::vector<dk::Dev>& devices) const {
    for (dk::Dev& d : devices) d.par = paramsFor(d.kind);
}

namespace {

// Writes the netlist element by element; the order fixes node numbers, ports
// and outputs, so it follows the circuit's own reading order exactly.
class Builder {
public:
    Builder(Built& b, const Parts& p) : b_(b), net_(b.net), p_(p) {}

    void r(const std::string& a, const std::string& c, double ohms) { net_.r(a, c, ohms); }
    void c(const std::string& a, const std::string& d, double farads) { net_.c(a, d, farads); }

    // Potentiometer U-W-L at track fraction x (from L); no section below 1 ohm.
    void pot(const std::string& u, const std::string& w, const std::string& l, double track, double x) {
        r(u, w, std::max(1.0, (1 - x) * track));
        r(w, l, std::max(1.0, x * track));
    }

    // Ideal transconductance into the output resistance, limiter across it.
    void opamp(const std::string& plus, const std::string& minus, const std::string& out) {
        const int o = net_.n(out), pp = net_.n(plus), mm = net_.n(minus);
        net_.vcs.push_back({0, o, pp, mm, p_.opGain / p_.opRout});
        r(out, "0", p_.opRout);
        port(o, 0, kOpLimiter);
    }

    void port(int a, int bNode, int kind) {
        net_.ports.push_back({a, bNode});
        const int index = static_cast<int>(net_.ports.size()) - 1;
        b_.devs.push_back(dk::makeDev(kind, index, 1, b_.paramsFor(kind)));
    }

    // Every device created since the last call belongs to this stage.
    void endStage(int stage) {
        while (b_.devGroup.size() < b_.devs.size()) b_.devGroup.push_back(stage);
    }

    // Middle or bass band: wiper, series capacitors and a transistor gyrator.
    void band(const std::string& x, double rotation, double c1, double c2) {
        pot("Bn", "w" + x, "A", p_.tonePot, clampRotation(rotation));
        c("w" + x, "g" + x, c1);
        c("g" + x, "b" + x, c2);
        r("b" + x, "0", p_.gyrBias);
        r("b" + x, "bb" + x, p_.gyrRb);
        r("bb" + x, "e" + x, p_.gyrRpi);
        net_.vcs.push_back({0, net_.n("e" + x), net_.n("bb" + x), net_.n("e" + x), p_.gyrGm});
        r("e" + x, "0", p_.gyrRe);
        r("e" + x, "g" + x, p_.gyrRfb);
    }

    struct EqKnobs { double level, q, freq, preset; bool on; int32_t taper; };

    void equaliser(const std::string& n, const std::string& in, double rin, double rys, const EqKnobs& k) {
        const double kTwoPi = 6.283185307179586;
        const double f = eqKnobFrequency(k.freq);
        const double rf = p_.eqRint + std::min(std::max(1 / (kTwoPi * f * p_.eqCint) - p_.eqRint, 0.0), p_.eqFreqPot);
        const double rq = std::max(1.0, potFraction(k.taper, k.q) * p_.eqQPot);
        auto N = [&](const char* base) { return std::string(base) + n; };
        r(in, N("M"), rin);
        r(N("M"), N("X"), p_.eqRmx);
        opamp("0", N("S"), N("X"));
        r(N("X"), N("S"), p_.eqRxs);
        r(N("Y"), N("S"), rys);
        opamp(N("M"), N("yn"), N("Y"));
        r(N("yn"), "0", p_.eqRyn);
        c(N("yn"), N("Y"), p_.eqCyn);
        pot(N("S"), N("lw"), N("M"), p_.eqLevelPot, clampRotation(k.level));
        r(N("lw"), N("lc"), p_.eqRlc);
        c(N("lc"), N("ls"), p_.eqClc);
        r(N("ls"), "0", p_.eqRls);
        r(N("ls"), "0", k.on ? kOpenSwitch : p_.switchR);
        c(N("ls"), N("ld"), p_.eqCld);
        r(N("ld"), N("K"), p_.eqRld);
        r(N("X"), N("sn"), p_.eqRxsn);
        r(N("H"), N("sn"), p_.eqRhsn);
        c(N("H"), N("sn"), p_.eqChsn);
        r(N("LP"), N("sn"), p_.eqRlsn);
        opamp(N("qp"), N("sn"), N("H"));
        r(N("H"), N("i1"), rf);
        c(N("BP"), N("i1"), p_.eqCint);
        opamp("0", N("i1"), N("BP"));
        r(N("BP"), N("i2"), rf);
        c(N("LP"), N("i2"), p_.eqCint);
        opamp("0", N("i2"), N("LP"));
        r(N("BP"), N("qn"), rq);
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
        pot(N("Nn"), N("pw"), N("pp"), p_.eqPresetPot, clampRotation(k.preset));
        r(N("pw"), N("pc"), p_.eqRpc);
        c(N("pc"), N("pq"), p_.eqCpc);
        r(N("pq"), "0", p_.eqRpq);
        r(N("pq"), "0", k.on ? p_.switchR : kOpenSwitch);
    }

    void output(const char* node) { net_.outs.push_back({net_.n(node), 0}); }

    static constexpr double kOpenSwitch = 1e9;

private:
    Built& b_;
    dk::Net& net_;
    const Parts& p_;
};

}  // namespace

void buildInto(Built& b, const Parts& p, const Setting& s) {
    b.devParams[0] = p.opLimit;
    b.devParams[1] = p.diodeIs;
    b.devParams[2] = p.diodeNVt;
    Builder k(b, p);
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
    k.port(net.n("N"), net.n("n1"), kDiodePair);
    k.c("a1", "vt", p.volCc);
    k.pot("vt", "vw", "0", p.volPot, potFraction(s.taper, s.volume));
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
    k.pot("Bn", "tw", "A", p.tonePot, clampRotation(s.treble));
    k.r("tw", "tc", p.trebleR);
    k.c("tc", "0", p.trebleC);
    k.band("m", s.middle, p.midC1, p.midC2);
    k.band("b", s.bass, p.bassC1, p.bassC2);
    k.endStage(kToneStage);

    // Equalisers
    k.equaliser("1", "aT", p.eq1Rin, p.eq1Rys, {s.eq1Level, s.eq1Q, s.eq1Freq, s.eq1Preset, s.eq1On, s.taper});
    k.endStage(kEq1);
    k.equaliser("2", "Z1", p.eq2Rin, p.eq2Rys, {s.eq2Level, s.eq2Q, s.eq2Freq, s.eq2Preset, s.eq2On, s.taper});
    k.endStage(kEq2);

    // Output section
    k.c("Z2", "PO", p.outCc);
    k.r("PO", "PR", p.outR1);
    k.r("PR", "0", p.outRb);
    k.c("PR", "0", p.outC1);
    k.r("PR", "PI", p.outR2);
    k.c("PI", "0", p.outC2);
    k.pot("PI", "bw", "0", p.bPot, potFraction(kLog15, p.bPotPos));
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

    for (const char* node : {"G", "a1", "a2", "aT", "X1", "Y1", "H1", "BP1", "LP1", "K1", "Z1",
                             "X2", "Y2", "H2", "BP2", "LP2", "K2", "Z2"})
        k.output(node);
}

}  // namespace tal
