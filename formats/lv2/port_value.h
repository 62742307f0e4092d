// LV2 control ports carry floats, the CLAP parameters doubles: 2.9 in a
// preset arrives as 2.9000000954. The value passed on is the shortest
// decimal (up to 7 places) that the float stands for, so a preset or a
// typed value reaches the instance exactly as the CLAP plug-in gets it.
#pragma once
#include <cmath>

namespace talfmt {

inline double decimalOf(float v) {
    if (!std::isfinite(v)) return v;
    double scale = 1;
    for (int places = 0; places <= 7; ++places, scale *= 10) {
        const double r = std::round(double(v) * scale) / scale;
        if (static_cast<float>(r) == v) return r;
    }
    return v;
}

}  // namespace talfmt
