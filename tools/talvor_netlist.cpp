// Prints the amplifier's netlist for a setting as a SPICE deck (kUsage says how).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "circuit.h"
#include "spice.h"

namespace {

// Names of the continuous controls in the order of Setting::continuous(k). setField matches only
// the first kContinuous of them, so this order must follow that index.
const char* const kFields[] = {"volume", "treble", "middle", "bass", "eq1Level", "eq1Q", "eq1Freq",
                               "eq1Preset", "eq2Level", "eq2Q", "eq2Freq", "eq2Preset"};

// Sets one field by name. Continuous controls take the number as given, eq1On and eq2On are on
// above 0.5, and taper keeps only the integer part, so taper=1.9 gives 1. Returns false for an
// unknown name.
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

const char kUsage[] =
    "Usage: talvor-netlist [--large] [--source SPEC] [FIELD=VALUE ...]\n"
    "\n"
    "Prints the simulated circuit of the Korvel Talvor-III Bass Amp at one setting as a\n"
    "SPICE deck, for inspection or a run in any SPICE program.\n"
    "\n"
    "  --large             the nonlinear devices as behavioural sources (large-signal\n"
    "                      form); without it, their conductances at zero signal\n"
    "  --source SPEC       the input source's SPICE specification (default \"DC 0 AC 1\")\n"
    "  --help              this text\n"
    "\n"
    "FIELD=VALUE sets one part of the setting; what is not set is 0, the switches on:\n"
    "  volume, treble, middle, bass        volume and tone knobs, rotations from 0 to 1\n"
    "  eq1Level, eq1Q, eq1Freq, eq1Preset  equaliser 1's knobs, rotations from 0 to 1\n"
    "  eq2Level, eq2Q, eq2Freq, eq2Preset  equaliser 2's knobs, rotations from 0 to 1\n"
    "  eq1On, eq2On                        the equalisers' switches, 0 or 1\n"
    "  taper                               the law of the A pots: 0 log 15 %, 1 log 10 %,\n"
    "                                      2 linear\n";


}  // namespace

// Reads options and FIELD=VALUE pairs left to right, so a field given twice keeps its last value.
// It then builds the circuit for that setting and prints it as a deck.
int main(int argc, char** argv) {
    tal::Setting s;
    tal::SpiceForm form = tal::SpiceForm::kSmallSignal;
    std::string source = "DC 0 AC 1";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--large") {
            form = tal::SpiceForm::kLargeSignal;
        } else if (arg == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else {
            const size_t eq = arg.find('=');
            char* end = nullptr;
            const double v = eq == std::string::npos ? 0 : std::strtod(arg.c_str() + eq + 1, &end);
            // Refused when there is no '=', nothing after it (end stays at the value's start),
            // trailing text such as '0.5x', or an unknown field name; the program exits with
            // status 2.
            if (eq == std::string::npos || end == arg.c_str() + eq + 1 || *end != '\0' ||
                !setField(s, arg.substr(0, eq), v)) {
                std::fprintf(stderr, "talvor-netlist: bad setting '%s' (--help lists the fields)\n", arg.c_str());
                return 2;
            }
        }
    }
    tal::Built b;
    tal::buildInto(b, tal::Parts(), s);
    std::fputs(tal::spiceDeck(b, form, source).c_str(), stdout);
    // The deck's closing line follows the text from spiceDeck.
    std::puts(".end");
    return 0;
}
