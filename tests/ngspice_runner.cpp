/*
 * Runs ngspice in batch mode on a test deck and reads its results into a SpiceTable. A control
 * block appended to the deck writes the requested vectors to a file in a fresh temporary
 * directory. Each numeric output line becomes one abscissa plus a value per vector. `at` then
 * interpolates a column.
 */
#include "ngspice_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testutil {

// Clamps to the end values outside the range and assumes x ascends; the search keeps x[lo] <= t <
// x[hi]. For example, x={0,1,2} and t=1.5 end at lo=1, hi=2 with f=0.5.
double SpiceTable::at(size_t c, double t) const {
    if (x.empty()) return 0.0;
    if (t <= x.front()) return cols[c].front();
    if (t >= x.back()) return cols[c].back();
    size_t lo = 0, hi = x.size() - 1;
    while (hi - lo > 1) {  // binary search for the bracketing interval
        const size_t mid = (lo + hi) / 2;
        (x[mid] <= t ? lo : hi) = mid;
    }
    const double f = (t - x[lo]) / (x[hi] - x[lo]);
    return cols[c][lo] + f * (cols[c][hi] - cols[c][lo]);
}

SpiceTable runNgspice(const std::string& deck, const std::string& analysis,
                      const std::vector<std::string>& vectors, bool complexValues) {
    SpiceTable table;
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
    char dir[] = "/tmp/talvor-spice-XXXXXX";
    if (!mkdtemp(dir)) {
        ADD_FAILURE() << "cannot make a temporary directory";
        return table;
    }
    const std::string base(dir);
    const std::string cir = base + "/deck.cir", out = base + "/out.txt";
    {
        std::ofstream f(cir);
        // wr_singlescale makes wrdata write the scale column once per line, which the parser below
        // expects.
        f << deck << "\n.control\n" << analysis << "\nset wr_singlescale\nwrdata " << out;
        for (const auto& v : vectors) f << ' ' << v;
        f << "\nquit\n.endc\n.end\n";
    }
    const std::string cmd = "ngspice -b " + cir + " > " + base + "/log.txt 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(out);
    if (rc != 0 || !in) {
        std::ifstream log(base + "/log.txt");
        std::stringstream ss;
        ss << log.rdbuf();
        ADD_FAILURE() << "ngspice failed (is the package installed?)\n" << ss.str();
        return table;
    }
    // Complex output gives a real and an imaginary number per vector.
    const size_t per = complexValues ? 2 : 1;
    table.cols.assign(vectors.size(), {});
    table.imag.assign(vectors.size(), {});
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        double t;
        // Lines that do not start with a number, such as headers, are skipped.
        if (!(ls >> t)) continue;
        table.x.push_back(t);
        for (size_t c = 0; c < vectors.size(); ++c) {
            double re = 0, im = 0;
            // A short line leaves the missing values at 0.
            ls >> re;
            if (per == 2) ls >> im;
            table.cols[c].push_back(re);
            table.imag[c].push_back(im);
        }
    }
    std::remove(cir.c_str());
    std::remove(out.c_str());
    std::remove((base + "/log.txt").c_str());
    rmdir(dir);
    return table;
}

}  // namespace testutil
