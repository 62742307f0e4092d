// Circuit description: named nodes and one list per element kind, plus the
// nonlinear device record that sits on the net's ports. SI units throughout.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mat.h"

namespace dk {

constexpr double kMinResistance = 0.001;

// A resistance as the net stores it: below 1 milliohm, or NaN, 1 milliohm.
inline double storedOhms(double ohms) { return ohms >= kMinResistance ? ohms : kMinResistance; }

struct Net {
    // Two-terminal element a-b: resistor (ohm) or capacitor (farad).
    struct R2 { int a; int b; double value; };
    // Voltage u[in] from ground behind r ohms, driving node.
    struct Src { int node; double r; int in; };
    // Nonlinear port: voltage v(a) - v(b); current flows a -> device -> b.
    struct Port { int a; int b; };
    // Output value v(a) - v(b).
    struct Out { int a; int b; };
    // Current gm * (v(cp) - v(cn)) flowing from a through the element to b.
    struct VC { int a; int b; int cp; int cn; double gm; };
    // Current gain * u[in] flowing from a through the element to b.
    struct Isrc { int a; int b; int in; double gain; };
    // Coupled inductors: winding k between windings[k]; l in henries.
    struct Ind { std::vector<std::pair<int, int>> windings; Mat l; };

    std::map<std::string, int, std::less<>> names;
    int nodes = 0;
    std::vector<R2> rs;
    std::vector<R2> cs;
    std::vector<Ind> inds;
    std::vector<Src> srcs;
    std::vector<Port> ports;
    std::vector<Out> outs;
    std::vector<VC> vcs;
    std::vector<Isrc> isrcs;

    // Node number of name; "0" is ground, new names get the next number.
    int n(std::string_view name);
    // Resistor; values below 1 milliohm are stored as 1 milliohm.
    void r(std::string_view a, std::string_view b, double ohms);
    void c(std::string_view a, std::string_view b, double farads);
    // Source u[in] behind ohms at node, with the resistors' floor: a 0-ohm
    // source would make the compiled system NaN.
    void src(std::string_view node, double ohms, int in);
};

// One nonlinear device on nPorts consecutive ports. Trivially copyable.
struct Dev {
    int kind;
    int port;
    int nPorts;           // 1..4
    const double* par;    // parameter block, read by the device function only
    double scale;
    bool integ;           // carries integrator states
    double integral;      // unclamped trapezoidal integral of port 0 voltage
    double prevV;
    double halfT;
    int nInt;             // clamped integrator states in use, 0..8
    double st[8];
    double lim[8];
};

// Device function: port voltages v in, port currents i and the row-major
// Jacobian J[r * nPorts + c] = di[r]/dv[c] out.
using DevFn = void (*)(const Dev& d, const double* v, double* i, double* J);
// The same for `count` consecutive devices in one call, on the whole port
// arrays (device d reads v[d.port ...], writes i[d.port ...] and the Jacobian
// rows jac[(d.port + r) * 16 + c]). Returns how many of the devices have a
// Jacobian that is not all zero. Must give exactly what DevFn gives.
using DevBatchFn = int (*)(const Dev* d, int count, const double* v, double* i, double* jac);
// Optional voltage limiting of a Newton update, for `count` consecutive
// devices on the whole port arrays: vOld before the update, with the
// currents iOld and Jacobian rows jacOld the device function gave there
// (laid out as DevBatchFn's), vNew after it; the function may move vNew
// towards vOld so the next iterate lands where the device's linearisation
// still says something (a knee rather than a flat zone).
using LimFn = void (*)(const Dev* d, int count, const double* vOld, const double* iOld, const double* jacOld,
                       double* vNew);
// Optional: half-width of the voltage interval around 0 on a one-port
// device's port inside which its current and slope are exactly zero (0 for
// none), so a solver can skip calling it (and its LimFn) while the port
// stays there.
using FlatZoneFn = double (*)(const Dev& d);

// A zero-filled device with the builder fields set.
Dev makeDev(int kind, int port, int nPorts, const double* par);

}  // namespace dk
