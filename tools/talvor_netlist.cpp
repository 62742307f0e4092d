// Prints the amplifier's netlist for a setting as a SPICE deck.
//   talvor-netlist [--large] [--source SPEC] [FIELD=VALUE ...]
// FIELD is a setting field (volume, treble, ..., eq2Preset as rotations
// 0..1; eq1On, eq2On as 0/1; taper 0..2). Without --large the devices are
// their zero-signal conductances (small-signal form).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "circuit.h"
#include "spice.h"

namespace {

const char* const kFields[] = {"volume", "treble", "middle", "bass", "eq1Level", "eq1Q", "eq1Freq",
                               "eq1Preset", "eq2Level", "eq2Q", "eq2Freq", "eq2Preset"};

bool setField(tal::Setting& s, const std::string& name, double v) {
    for (int k = 0; k < tal::Setting::kContinuous; ++k)
        if (name == kFields[k]) {
            s.continuous(k) = v;
            return true;
        }
    if (name == "eq1On") s.eq1On = v > 0.5;
    else if (name == "eq2On") s.eq2On = v > 0.5;
    else if (name == "taper") s.taper = static_cast<int32_t>(v);
    else return false;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: talvor-netlist [--large] [--source SPEC] [FIELD=VALUE ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tal::Setting s;
    tal::SpiceForm form = tal::SpiceForm::kSmallSignal;
    std::string source = "DC 0 AC 1";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--large") {
            form = tal::SpiceForm::kLargeSignal;
        } else if (arg == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else {
            const size_t eq = arg.find('=');
            char* end = nullptr;
            const double v = eq == std::string::npos ? 0 : std::strtod(arg.c_str() + eq + 1, &end);
            if (eq == std::string::npos || end == arg.c_str() + eq + 1 || *end != '\0' ||
                !setField(s, arg.substr(0, eq), v)) {
                std::fprintf(stderr, "talvor-netlist: bad setting '%s'\n", arg.c_str());
                return usage();
            }
        }
    }
    tal::Built b;
    tal::buildInto(b, tal::Parts(), s);
    std::fputs(tal::spiceDeck(b, form, source).c_str(), stdout);
    std::puts(".end");
    return 0;
}
