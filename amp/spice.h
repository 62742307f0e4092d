// The built netlist as a SPICE deck, so the simulated circuit can be read
// and checked in any SPICE program. Nodes are written as n<number> (SPICE
// folds case, the netlist's names do not); a comment block maps the names.
#pragma once
#include <string>

#include "circuit.h"

namespace tal {

enum class SpiceForm {
    kSmallSignal,  // devices as their conductance at zero signal
    kLargeSignal,  // devices as behavioural current sources
};

// Title, node map and every element. `source` is the SPICE source spec of
// input 0 ("DC 0 AC 1", "SIN(0 0.5 100)", ...). No analysis and no .end.
std::string spiceDeck(const Built& b, SpiceForm form, const std::string& source);
// SPICE name of node k ("0" for ground).
std::string spiceNode(int k);

}  // namespace tal
