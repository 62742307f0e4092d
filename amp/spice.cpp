/*
 * Turns a built netlist into SPICE element lines. It writes a title, a comment map from node
 * numbers to names, one voltage source per distinct input, then resistors, capacitors and
 * controlled sources from the netlist's lists in a fixed order. Each element kind is numbered from
 * zero. Devices are written either as behavioural current sources from deviceCurrent, or, in
 * small-signal form, as resistors from the slope devFn reports at zero volts.
 */
#include "spice.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "devices.h"

namespace tal {

namespace {

// %.17g gives enough digits for a double to read back as the same value, so the deck carries the
// netlist's numbers unrounded.
std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Input sources use the u prefix and circuit nodes use n, so an input node never collides with a
// circuit node of the same number.
std::string inputNode(int in) { return "u" + std::to_string(in); }

// Current of one device as a B-source expression of its port voltage.
std::string deviceCurrent(const dk::Dev& d, const std::string& v) {
    // Limiter: with a = (v-lim)/0.002, the current stays near zero between -lim and +lim and rises
    // with slope 20/0.002 = 10000 beyond them; e.g. v = lim+0.01 gives about 20*5 = 100.
    if (d.kind == kOpLimiter) {
        // 20 (softplus(a) - softplus(b)), softplus written overflow-free.
        const std::string lim = num(d.par[0]);
        auto softplus = [](const std::string& z) {
            return "(max(" + z + ",0)+ln(1+exp(-abs(" + z + "))))";
        };
        const std::string a = "((" + v + "-" + lim + ")/0.002)";
        const std::string b = "((-" + v + "-" + lim + ")/0.002)";
        return "20*(" + softplus(a) + "-" + softplus(b) + ")";
    }
    // Is (E(x) - E(-x)), E continued linearly above 15.
    const std::string is = num(d.par[0]), nvt = num(d.par[1]);
    // Above x = 15 the exponential becomes its tangent line exp(15)*(1+(x-15)), so value and slope
    // stay continuous and large voltages cannot overflow.
    auto e = [&](const std::string& x) { return "(exp(min(" + x + ",15))*(1+max(" + x + "-15,0)))"; };
    const std::string x = "(" + v + "/" + nvt + ")";
    // The expression is odd in v: at v = 0 both terms are 1 and the current is 0.
    return is + "*(" + e(x) + "-" + e("(-" + x + ")") + ")";
}

// Conductance of a device at zero port voltage.
double zeroSignalConductance(const dk::Dev& d) {
    // devFn is called at v = 0 and the first Jacobian entry is read as the port's dI/dV; J is
    // zero-filled scratch of 16 entries.
    double v = 0, i = 0, J[16] = {};
    devFn(d, &v, &i, J);
    return J[0];
}

}  // namespace

// Ground must be node 0 in SPICE; any other k becomes n<k>, e.g. 7 gives n7.
std::string spiceNode(int k) { return k == 0 ? "0" : "n" + std::to_string(k); }

std::string spiceDeck(const Built& b, SpiceForm form, const std::string& source) {
    const dk::Net& net = b.net;
    std::ostringstream o;
    o << "* amplifier circuit, " << (form == SpiceForm::kSmallSignal ? "small-signal" : "large-signal")
      << " form\n";
    // Inverts the name-to-number map; index 0 (ground) stays empty because the loop starts at 1.
    std::vector<std::string> byNumber(net.nodes + 1);
    for (const auto& [name, k] : net.names) byNumber[k] = name;
    for (int k = 1; k <= net.nodes; ++k) o << "* " << spiceNode(k) << " = " << byNumber[k] << "\n";

    // The map keeps each input index once and in ascending order, whichever list uses it; input 0
    // gets the caller's source spec, every other input gets DC 0.
    std::map<int, bool> inputs;
    for (const auto& s : net.srcs) inputs[s.in] = true;
    for (const auto& s : net.isrcs) inputs[s.in] = true;
    for (const auto& [in, used] : inputs)
        o << "V" << inputNode(in) << " " << inputNode(in) << " 0 " << (in == 0 ? source : "DC 0") << "\n";
    // k is reset before each element prefix, so R, C and Rsrc each number from 0.
    int k = 0;
    for (const auto& s : net.srcs)
        o << "Rsrc" << k++ << " " << inputNode(s.in) << " " << spiceNode(s.node) << " " << num(s.r) << "\n";
    k = 0;
    for (const auto& r : net.rs) o << "R" << k++ << " " << spiceNode(r.a) << " " << spiceNode(r.b) << " " << num(r.value) << "\n";
    k = 0;
    for (const auto& c : net.cs) o << "C" << k++ << " " << spiceNode(c.a) << " " << spiceNode(c.b) << " " << num(c.value) << "\n";
    k = 0;
    for (const auto& v : net.vcs)
        o << "G" << k++ << " " << spiceNode(v.a) << " " << spiceNode(v.b) << " " << spiceNode(v.cp) << " "
          << spiceNode(v.cn) << " " << num(v.gm) << "\n";
    // k is not reset here: these sources share the G prefix with vcs, so with three vcs the first
    // is G3. Each one is controlled by its input node's voltage against ground.
    for (const auto& s : net.isrcs)
        o << "G" << k++ << " " << spiceNode(s.a) << " " << spiceNode(s.b) << " " << inputNode(s.in) << " 0 "
          << num(s.gain) << "\n";
    k = 0;
    for (const dk::Dev& d : b.devs) {
        const dk::Net::Port& p = net.ports[d.port];
        const std::string a = spiceNode(p.a), c = spiceNode(p.b);
        if (form == SpiceForm::kLargeSignal) {
            o << "B" << k++ << " " << a << " " << c << " I=" << deviceCurrent(d, "v(" + a + "," + c + ")") << "\n";
        } else {
            // A conductance of zero or below writes no element, but k still advances, so Rdev
            // numbers follow each device's position in b.devs.
            const double g = zeroSignalConductance(d);
            if (g > 0) o << "Rdev" << k << " " << a << " " << c << " " << num(1 / g) << "\n";
            ++k;
        }
    }
    return o.str();
}

}  // namespace tal
