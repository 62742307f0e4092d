// The built-in speaker cabinets: each a driver from Thiele/Small parameters
// in its box (speaker.h), the cone's break-up, a horn tweeter behind a
// crossover where the cabinet has one, and a close microphone somewhere
// between the centre of one cone and its edge. Their acoustic response
// (the model) and its realisation at a host rate as second-order sections.
//
// Microphone: the top of a cone's output comes from its centre (above
// break-up the outer cone no longer follows the coil), so the cone is heard
// as a piston of radius a_i (a fraction of the cone's radius a) seen at the
// angle theta from its axis; the microphone against the grille, d from the
// dust cap, and x = position * a from the cone's axis:
//   sin(theta) = x / sqrt(x^2 + d^2),  u = w a_i sin(theta) / c,
// falls by pistonDirectivity(u). The low end is the whole box's output, as
// a microphone this close also hears the port and the other cones there.
// Levels: every cabinet is scaled to 0 dB on the cone's centre (the mean
// power of its response from 80 Hz to 2 kHz), so a change of cabinet keeps
// the loudness.
#pragma once
#include <array>
#include <complex>

#include "sos.h"
#include "speaker.h"

namespace tal {

struct BreakupMode {
    double hz, q, gainDb;  // a resonance of the cone, peaking gainDb at hz
};

struct Cone {
    BreakupMode modes[2];
    double topHz, topQ;    // second-order fall above break-up
    double innerFraction;  // radius that radiates the top, of the cone's radius
    double depth;          // m, from the front of the basket to the dust cap
};

// A compression driver on a horn behind a fourth-order Linkwitz-Riley
// crossover (the cone gets the low-pass half); crossoverHz 0: no horn.
struct Horn {
    double crossoverHz;
    double cutoffHz, cutoffQ;  // the horn's acoustic high-pass
    double topHz, topQ;        // the diaphragm's fall
    double levelDb;            // at the microphone, re the cone's pass band
    int polarity;              // +1, or -1 for a horn wired the other way round
};

struct Cabinet {
    const char* name;
    Driver driver;
    Cone cone;
    int drivers;  // in one box
    int series;   // drivers in each series string (the strings in parallel)
    double nominalOhms;  // of one driver
    Box box;
    Horn horn;
};

constexpr int kBuiltInCabinets = 4;
constexpr double kGrilleGap = 0.015;  // m: the microphone at the grille cloth, in front of the basket
inline double micDistance(const Cone& c) { return kGrilleGap + c.depth; }
constexpr double kResponseReferenceLow = 80, kResponseReferenceHigh = 2000;  // Hz

// Second-order sections of one cabinet at one host rate. The cone's chain
// ends in the microphone's sections; the horn's chain runs beside it.
struct CabinetDesign {
    static constexpr int kMaxSections = 20;
    static constexpr int kMicSections = 3;
    std::array<Biquad, kMaxSections> q{};  // cone chain [0, cone), horn chain [cone, cone + horn)
    int cone = 0;
    int horn = 0;
    double coneGain = 0, hornGain = 0;
    double fs = 0;
    double bilinearBelow = 0;  // see discretise()
    double coneRadius = 0, innerRadius = 0, micDistance = 0;  // m
    // The microphone's sections for a position (0 centre .. 1 edge).
    void placeMicrophone(double position);
    // Frequency response of the sections as they stand.
    std::complex<double> at(double hz) const;
};

class CabinetModel {
public:
    explicit CabinetModel(const Cabinet& c);
    const Cabinet& cabinet() const { return cab; }
    // Acoustic response at the microphone, normalised (see above).
    std::complex<double> response(double hz, double micPosition) const;
    double levelDb(double hz, double micPosition) const;
    // Impedance the amplifier sees (the drivers as wired), ohm.
    std::complex<double> impedance(double hz) const;
    // Sound pressure level at 1 m for 2.83 V at the terminals, in the pass band.
    double sensitivityDb() const;
    CabinetDesign design(double fs) const;

private:
    Cabinet cab;
    Lumped lumped;
    double passBand = 0;  // Pa/V at 1 m above resonance, one driver
    double norm = 1;

    std::complex<double> rawResponse(double hz, double micPosition) const;
    double micU(double hz, double position) const;
};

const Cabinet& builtInCabinet(int k);
// Built on first use (call it off the audio thread first).
const CabinetModel& builtInModel(int k);

// The cabinet filter as it runs: a design's sections and their state.
class CabinetFilter {
public:
    void load(const CabinetDesign& d);  // clears the state
    void placeMicrophone(double position);
    void reset();
    double process(double x) {
        const double c = runCascade(d.q.data(), st.data(), d.cone, x);
        const double h = runCascade(d.q.data() + d.cone, st.data() + d.cone, d.horn, x);
        return d.coneGain * c + d.hornGain * h;
    }

private:
    CabinetDesign d;
    std::array<SectionState, CabinetDesign::kMaxSections> st{};
};

}  // namespace tal
