#include "response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "ac.h"
#include "amp.h"
#include "circuit.h"

namespace tal {

namespace {
constexpr double kReferenceHz = 1000.0;
constexpr double kFloorRatio = 1e-12;  // -240 dB
}  // namespace

double curveFrequency(int k) { return 20.0 * std::pow(1000.0, k / double(kCurvePoints - 1)); }

double powerAmpMagnitude(const Parts& p, double f) {
    const Amp::Analog h = Amp::powerAmpAnalog(p);
    const std::complex<double> s(0, 6.283185307179586 * f);
    return std::abs((h.beta[1] * s + h.beta[2] * s * s) / (h.alpha[0] + h.alpha[1] * s + h.alpha[2] * s * s));
}

void responseCurve(Core& core, const Setting& s, std::vector<double>& curve) {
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
    if (!(ref >= 1e-30)) ref = 1e-30;
    curve.assign(kCurvePoints, 0.0);
    for (int k = 0; k < kCurvePoints; ++k)
        curve[k] = 20 * std::log10(std::max(gainAt(curveFrequency(k)) / ref, kFloorRatio));
}

}  // namespace tal
