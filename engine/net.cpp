/*
 * Turns named elements into node-numbered entries of a Net's lists, and builds zero-filled device
 * records.
 */
#include "net.h"

#include <cstring>

namespace dk {

int Net::n(std::string_view name) {
    // Ground is never stored in names; other nodes are numbered 1..nodes in order of first use, so
    // "a" then "b" give 1 and 2.
    if (name == "0") return 0;
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    ++nodes;
    names.emplace(std::string(name), nodes);
    return nodes;
}

void Net::r(std::string_view a, std::string_view b, double ohms) {
    const int na = n(a);
    const int nb = n(b);
    rs.push_back({na, nb, storedOhms(ohms)});
}

void Net::src(std::string_view node, double ohms, int in) {
    srcs.push_back({n(node), storedOhms(ohms), in});
}

void Net::c(std::string_view a, std::string_view b, double farads) {
    const int na = n(a);
    const int nb = n(b);
    cs.push_back({na, nb, farads});
}

Dev makeDev(int kind, int port, int nPorts, const double* par) {
    Dev d;
    // Zeroes the integrator and limit fields too; scale is the only field given a nonzero default.
    std::memset(&d, 0, sizeof d);
    d.kind = kind;
    d.port = port;
    d.nPorts = nPorts;
    d.par = par;
    d.scale = 1.0;
    return d;
}

}  // namespace dk
