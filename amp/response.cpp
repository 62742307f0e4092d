/*
 * Gives the speaker-terminal gain as the circuit linearised by device Jacobians (through
 * dk::acResponse) times the power amplifier's analog model. smallSignalGain builds a fresh circuit
 * on each call, while responseCurve reuses a core's operating point and scales its curve to the 1
 * kHz level.
 */
#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "ac.h"
#include "amp.h"
#include "circuit.h"
#include "devices.h"

namespace tal {

namespace {
constexpr double kReferenceHz = 1000.0;
constexpr double kFloorRatio = 1e-12;  // -240 dB
}  // namespace

// k = 0 gives 20 Hz, and k = 119 gives 20 * 1000 = 20 kHz.
double curveFrequency(int k) { return 20.0 * std::pow(1000.0, k / double(kCurvePoints - 1)); }

namespace {

std::complex<double> powerAmpResponse(const Parts& p, double f) {
    const Amp::Analog h = Amp::powerAmpAnalog(p);
    const std::complex<double> s(0, 6.283185307179586 * f);
    return (h.beta[1] * s + h.beta[2] * s * s) / (h.alpha[0] + h.alpha[1] * s + h.alpha[2] * s * s);
}

}  // namespace

double powerAmpMagnitude(const Parts& p, double f) { return std::abs(powerAmpResponse(p, f)); }

std::complex<double> smallSignalGain(const Parts& p, const Setting& s, double f) {
    Built b;
    buildInto(b, p, s);
    std::vector<std::pair<int, int>> blocks;
    std::vector<std::vector<double>> jacs;
    for (const dk::Dev& d : b.devs) {
        double v = 0, i = 0, J[16];
        // Each device is evaluated at v = i = 0 and enters as a one-port block holding the first
        // Jacobian entry.
        devFn(d, &v, &i, J);
        blocks.emplace_back(d.port, 1);
        jacs.push_back({J[0]});
    }
    const dk::Net::Out out = b.net.outs.at(kOutG);
    return dk::acResponse(b.net, jacs, blocks, f, 0, out.a, out.b) * powerAmpResponse(p, f);
}

void responseCurve(Core& core, const Setting& s, std::vector<double>& curve) {
    // This must come first: the runner's Jacobian, copied below, has to describe the operating
    // point for s.
    core.apply(s);
    const dk::Runner& r = core.runner;
    std::vector<std::pair<int, int>> blocks;
    std::vector<std::vector<double>> jacs;
    for (const dk::Dev& d : r.devs) {
        blocks.emplace_back(d.port, d.nPorts);
        std::vector<double> m;
        for (int row = 0; row < d.nPorts; ++row)
            for (int c = 0; c < d.nPorts; ++c)
                m.push_back(r.jac[static_cast<size_t>(d.port + row) * dk::Runner::kJacStride + c]);
        jacs.push_back(std::move(m));
    }
    const dk::Net::Out out = core.built.net.outs.at(kOutG);
    auto gainAt = [&](double f) {
        return std::abs(dk::acResponse(core.built.net, jacs, blocks, f, 0, out.a, out.b)) * powerAmpMagnitude(core.parts, f);
    };
    double ref = gainAt(kReferenceHz);
    // A zero, NaN or tiny reference is raised to 1e-30 so that dividing by it stays finite.
    if (!(ref >= 1e-30)) ref = 1e-30;
    curve.assign(kCurvePoints, 0.0);
    for (int k = 0; k < kCurvePoints; ++k)
        curve[k] = 20 * std::log10(std::max(gainAt(curveFrequency(k)) / ref, kFloorRatio));
}

}  // namespace tal
