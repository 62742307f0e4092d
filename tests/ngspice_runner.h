// Runs ngspice in batch mode on a deck and reads back the vectors it wrote,
// so that tests can compare the engine with an independent simulator.
#pragma once
#include <string>
#include <vector>

namespace testutil {

struct SpiceTable {
    std::vector<double> x;                 // time or frequency
    std::vector<std::vector<double>> cols; // one per requested vector (real part)
    std::vector<std::vector<double>> imag; // imaginary parts for AC vectors
    // Linear interpolation of column c at abscissa t.
    double at(size_t c, double t) const;
};

// `analysis` is a control-block command such as "tran 1u 1m 0 1u" or
// "ac dec 20 20 20k"; `vectors` are expressions for wrdata (v(out), ...).
// Fails the calling test (and returns an empty table) when ngspice does.
SpiceTable runNgspice(const std::string& deck, const std::string& analysis,
                      const std::vector<std::string>& vectors, bool complexValues = false);

}  // namespace testutil
