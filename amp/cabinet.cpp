#include "cabinet.h"

#include <algorithm>
#include <cmath>

namespace tal {

namespace {

const double kPi = 3.141592653589793;
constexpr int kReferencePoints = 64;  // log-spaced points of the level reference
constexpr double kMeasureDistance = 1.0;  // m

// The cabinets. Drivers are typical of bass loudspeakers of their size;
// the boxes of the cabinets they stand for.
const Cabinet kCabinets[kBuiltInCabinets] = {
    {"1 x 15\" sealed",
     {33, 6.0, 0.45, 0.180, 5.6, 1.8e-3, 2.4e-3, 8.0, 0.0855},
     {{{1100, 4, 4}, {2300, 5, 3}}, 2800, 0.7, 0.45, 0.10},
     1, 1, 8, {0.125, 0, 10}, {0, 0, 0, 0, 0, 0, 1}},
    {"4 x 10\" vented, horn",
     {45, 5.0, 0.40, 0.050, 5.4, 0.8e-3, 1.0e-3, 5.0, 0.034},
     {{{1700, 4, 4}, {3400, 5, 4}}, 4500, 0.7, 0.45, 0.065},
     4, 2, 8, {0.140, 45, 7}, {3500, 2200, 0.7, 14000, 0.6, -8, -1}},
    {"8 x 10\" sealed",
     {42, 5.5, 0.48, 0.048, 5.6, 0.9e-3, 1.1e-3, 5.5, 0.034},
     {{{1800, 4, 4}, {3600, 5, 3}}, 4500, 0.7, 0.45, 0.065},
     8, 2, 8, {0.240, 0, 10}, {0, 0, 0, 0, 0, 0, 1}},
    {"2 x 12\" vented",
     {38, 6.0, 0.40, 0.090, 5.4, 1.2e-3, 1.6e-3, 6.5, 0.053},
     {{{1400, 4, 4}, {2800, 5, 3.5}}, 3600, 0.7, 0.45, 0.08},
     2, 1, 8, {0.110, 42, 7}, {0, 0, 0, 0, 0, 0, 1}},
};

double radians(double hz) { return 2 * kPi * hz; }

AnalogSection lowPass(double hz, double q) {
    const double w = radians(hz);
    return {{w * w, 0, 0}, {w * w, w / q, 1}};
}

AnalogSection highPass(double hz, double q) {
    const double w = radians(hz);
    return {{0, 0, 1}, {w * w, w / q, 1}};
}

// Gain g = 10^(dB/20) at hz, unity far from it.
AnalogSection peaking(const BreakupMode& m) {
    const double w = radians(m.hz);
    const double g = std::pow(10.0, m.gainDb / 20);
    return {{w * w, g * w / m.q, 1}, {w * w, w / m.q, 1}};
}

constexpr double kButterworthQ = 0.7071067811865476;
// Sections below these take the bilinear transform (sos.h): a multiple of
// the crossover frequency where cone and horn add up, else a fraction of the rate.
constexpr double kPhaseKeptBelowCrossover = 2, kSinglePathBilinearBelow = 0.02;

// The microphone's fall as a function of sigma = s / W, W = c / (a_i sin theta):
// pistonDirectivity(|sigma|) fitted once by three minimum-phase sections
// (Nelder-Mead on the sixth powers of the dB error at 400 log-spaced points),
// within 0.18 dB for |sigma| from 0.02 to 100.
constexpr double kMicKnee = 1.729007, kMicKneeQ = 0.818030;
constexpr double kMicZero = 2.132855, kMicPoleLow = 0.996310, kMicPoleHigh = 9.962408;
constexpr double kMicZeroTop = 27.761253, kMicPoleTop = 84.676498;

// Beyond this W (rad/s) the sections are 1 to double precision at any rate.
constexpr double kMicOnAxisScale = 1e12;

void micPrototype(double W, AnalogSection* out) {
    if (!(W < kMicOnAxisScale)) {
        for (int k = 0; k < CabinetDesign::kMicSections; ++k) out[k] = AnalogSection{};
        return;
    }
    const double k = kMicKnee * W;
    out[0] = {{k * k, 0, 0}, {k * k, k / kMicKneeQ, 1}};
    const double z = kMicZero * W, pl = kMicPoleLow * W, ph = kMicPoleHigh * W;
    out[1] = {{1, 2 / z, 1 / (z * z)}, {1, 1 / pl + 1 / ph, 1 / (pl * ph)}};
    out[2] = {{1, 1 / (kMicZeroTop * W), 0}, {1, 1 / (kMicPoleTop * W), 0}};
}

// W of a microphone position (rad/s); infinite on the axis.
double micScale(double coneRadius, double innerRadius, double distance, double position) {
    const double x = std::clamp(std::isfinite(position) ? position : 0.0, 0.0, 1.0) * coneRadius;
    const double sinTheta = x / std::hypot(x, distance);
    return sinTheta > 0 ? kSoundSpeed / (innerRadius * sinTheta) : INFINITY;
}

// A transfer function's roots as sections: each conjugate pair or real
// pole its own section, lowest first, taking the lowest zeros (conjugate
// zeros together) up to its own order. `gain` gets the ratio of the leading
// coefficients: t = gain * product of the sections.
struct RootGroup {
    std::complex<double> r[2];
    int n = 0;
};

int groupRoots(const Poly& p, RootGroup* groups) {
    std::complex<double> r[Poly::kCapacity];
    const int n = roots(p, r);
    for (int i = 1; i < n; ++i)  // by size (a handful of roots)
        for (int j = i; j > 0 && std::abs(r[j]) < std::abs(r[j - 1]); --j) std::swap(r[j], r[j - 1]);
    bool used[Poly::kCapacity] = {};
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (used[i]) continue;
        used[i] = true;
        RootGroup g;
        g.r[g.n++] = r[i];
        for (int j = i + 1; j < n && r[i].imag() != 0; ++j)
            if (!used[j] && r[j] == std::conj(r[i])) {
                used[j] = true;
                g.r[g.n++] = r[j];
                break;
            }
        groups[count++] = g;
    }
    return count;
}

// Monic polynomial coefficients (low first) of a group's roots.
void monic(const RootGroup& g, double* c) {
    c[0] = 1, c[1] = 0, c[2] = 0;
    if (g.n == 1) c[0] = -g.r[0].real(), c[1] = 1;
    if (g.n == 2) c[0] = (g.r[0] * g.r[1]).real(), c[1] = -(g.r[0] + g.r[1]).real(), c[2] = 1;
}

int sectionsOf(const Transfer& t, AnalogSection* out, double* gain) {
    RootGroup poles[Poly::kCapacity], zeros[Poly::kCapacity];
    const int np = groupRoots(t.den, poles);
    const int nz = groupRoots(t.num, zeros);
    *gain = t.num.c[t.num.trueDegree()] / t.den.c[t.den.trueDegree()];
    int z = 0;
    for (int k = 0; k < np; ++k) {
        monic(poles[k], out[k].a);
        RootGroup take;
        while (z < nz && take.n + zeros[z].n <= poles[k].n) {
            const RootGroup& g = zeros[z++];
            for (int i = 0; i < g.n; ++i) take.r[take.n++] = g.r[i];
        }
        monic(take, out[k].b);
    }
    return np;
}

}  // namespace

const Cabinet& builtInCabinet(int k) { return kCabinets[std::clamp(k, 0, kBuiltInCabinets - 1)]; }

const CabinetModel& builtInModel(int k) {
    static const CabinetModel models[kBuiltInCabinets] = {
        CabinetModel(kCabinets[0]), CabinetModel(kCabinets[1]), CabinetModel(kCabinets[2]), CabinetModel(kCabinets[3])};
    return models[std::clamp(k, 0, kBuiltInCabinets - 1)];
}

CabinetModel::CabinetModel(const Cabinet& c) : cab(c), lumped(lumpedElements(c.driver, c.box, c.drivers)) {
    // Mass-controlled pass band: u = Bl E / (Re s Mms), p = rho Sd Bl / (2 pi r Re Mms) per volt.
    passBand = kAirDensity * c.driver.sd * lumped.bl / (2 * kPi * kMeasureDistance * c.driver.re * lumped.mms);
    double power = 0;
    for (int k = 0; k < kReferencePoints; ++k) {
        const double hz = kResponseReferenceLow *
                          std::pow(kResponseReferenceHigh / kResponseReferenceLow, k / double(kReferencePoints - 1));
        power += std::norm(rawResponse(hz, 0));
    }
    norm = 1 / std::sqrt(power / kReferencePoints);
}

double CabinetModel::micU(double hz, double position) const {
    const double a = std::sqrt(cab.driver.sd / kPi);
    return radians(hz) / micScale(a, cab.cone.innerFraction * a, micDistance(cab.cone), position);
}

std::complex<double> CabinetModel::rawResponse(double hz, double micPosition) const {
    const std::complex<double> s(0, radians(hz));
    std::complex<double> cone = pressurePerVolt(cab.driver, lumped, s, kMeasureDistance);
    for (const BreakupMode& m : cab.cone.modes) cone *= peaking(m).at(s);
    cone *= lowPass(cab.cone.topHz, cab.cone.topQ).at(s);
    // The piston's fall with the phase of its minimum-phase fit: a fall in
    // level only has no phase of its own, and the realisation's must add up
    // with the horn's as the model's does.
    const double a = std::sqrt(cab.driver.sd / kPi);
    AnalogSection mic[CabinetDesign::kMicSections];
    micPrototype(micScale(a, cab.cone.innerFraction * a, micDistance(cab.cone), micPosition), mic);
    std::complex<double> fit = 1;
    for (const AnalogSection& m : mic) fit *= m.at(s);
    cone *= pistonDirectivity(micU(hz, micPosition)) * fit / std::abs(fit);
    const Horn& h = cab.horn;
    if (h.crossoverHz <= 0) return cone;
    const std::complex<double> lp = lowPass(h.crossoverHz, kButterworthQ).at(s);
    const std::complex<double> hp = highPass(h.crossoverHz, kButterworthQ).at(s);
    const std::complex<double> horn = h.polarity * passBand * std::pow(10.0, h.levelDb / 20) * hp * hp *
                                      highPass(h.cutoffHz, h.cutoffQ).at(s) * lowPass(h.topHz, h.topQ).at(s);
    return cone * lp * lp + horn;
}

std::complex<double> CabinetModel::response(double hz, double micPosition) const {
    return norm * rawResponse(hz, micPosition);
}

double CabinetModel::levelDb(double hz, double micPosition) const {
    return 20 * std::log10(std::max(std::abs(response(hz, micPosition)), 1e-12));
}

std::complex<double> CabinetModel::impedance(double hz) const {
    const std::complex<double> s(0, radians(hz));
    return terminalImpedance(cab.driver, lumped, s) * double(cab.series * cab.series) / double(cab.drivers);
}

double CabinetModel::sensitivityDb() const {
    // Each driver gets E / series; the drivers add up in front of the cabinet.
    const double pressure = passBand * 2.83 * cab.drivers / cab.series;
    return 20 * std::log10(pressure / 20e-6);
}

CabinetDesign CabinetModel::design(double fs) const {
    CabinetDesign d;
    d.fs = fs;
    // Cone and horn add up near the crossover: their sections keep their
    // phase there. A single path only needs their magnitude.
    d.bilinearBelow =
        cab.horn.crossoverHz > 0 ? kPhaseKeptBelowCrossover * cab.horn.crossoverHz / fs : kSinglePathBilinearBelow;
    d.coneRadius = std::sqrt(cab.driver.sd / kPi);
    d.innerRadius = cab.cone.innerFraction * d.coneRadius;
    d.micDistance = micDistance(cab.cone);
    AnalogSection cone[CabinetDesign::kMaxSections];
    double speakerGain = 0;
    int n = sectionsOf(pressureTransfer(cab.driver, lumped, kMeasureDistance), cone, &speakerGain);
    for (const BreakupMode& m : cab.cone.modes) cone[n++] = peaking(m);
    cone[n++] = lowPass(cab.cone.topHz, cab.cone.topQ);
    const Horn& h = cab.horn;
    AnalogSection horn[4];
    if (h.crossoverHz > 0) {
        cone[n++] = lowPass(h.crossoverHz, kButterworthQ);
        cone[n++] = lowPass(h.crossoverHz, kButterworthQ);
        horn[0] = horn[1] = highPass(h.crossoverHz, kButterworthQ);
        horn[2] = highPass(h.cutoffHz, h.cutoffQ);
        horn[3] = lowPass(h.topHz, h.topQ);
        d.horn = 4;
        d.hornGain = h.polarity * norm * passBand * std::pow(10.0, h.levelDb / 20);
    }
    n = discretise(cone, n, fs, d.bilinearBelow, d.q.data());
    d.cone = n + CabinetDesign::kMicSections;
    discretise(horn, d.horn, fs, d.bilinearBelow, d.q.data() + d.cone);
    d.coneGain = norm * speakerGain;
    d.placeMicrophone(0);
    return d;
}

void CabinetDesign::placeMicrophone(double position) {
    AnalogSection mic[kMicSections];
    micPrototype(micScale(coneRadius, innerRadius, micDistance, position), mic);
    for (int k = 0; k < kMicSections; ++k) q[cone - kMicSections + k] = discretise(mic[k], fs, bilinearBelow);
}

std::complex<double> CabinetDesign::at(double hz) const {
    std::complex<double> c = 1, h = 1;
    for (int k = 0; k < cone; ++k) c *= q[k].at(hz, fs);
    for (int k = cone; k < cone + horn; ++k) h *= q[k].at(hz, fs);
    return coneGain * c + (horn > 0 ? hornGain * h : 0.0);
}

void CabinetFilter::load(const CabinetDesign& design) {
    d = design;
    reset();
}

void CabinetFilter::placeMicrophone(double position) { d.placeMicrophone(position); }

void CabinetFilter::reset() { st.fill(SectionState{}); }

}  // namespace tal
