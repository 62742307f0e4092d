#include "state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cnumbers.h"

namespace {

constexpr double kLegacyInputReference = 1.0;  // "0 dBFS (fixed, before this version)"

void readLine(const std::string& line, StateValues& v, bool loaded[]) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string keyText = line.substr(0, eq);
    const long key = std::strtol(keyText.c_str(), nullptr, 10);
    const double value = std::strtod(line.c_str() + eq + 1, nullptr);
    if (key == kPeakKey) {
        v.inputPeak = (std::isfinite(value) && value > 0) ? std::min(value, kPeakCeiling) : 0.0;
    } else if (key >= 0 && key < kParamCount && std::isfinite(value)) {
        v.params[key] = clampParam(static_cast<int>(key), value);
        loaded[key] = true;
    }
}

}  // namespace

std::string encodeState(const StateValues& v) {
    const CNumbers c;
    std::string out;
    char line[64];
    for (int id = 0; id < kParamCount; ++id) {
        std::snprintf(line, sizeof line, "%d=%.17g\n", id, v.params[id]);
        out += line;
    }
    std::snprintf(line, sizeof line, "%d=%.17g\n", kPeakKey, v.inputPeak);
    return out + line;
}

StateValues decodeState(const std::string& text) {
    const CNumbers c;
    StateValues v{};
    bool loaded[kParamCount] = {};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        readLine(text.substr(start, end - start), v, loaded);
        start = end + 1;
    }
    for (int id = 0; id < kParamCount; ++id)
        if (!loaded[id]) v.params[id] = PD[id].def;
    if (!loaded[kInputReference]) v.params[kInputReference] = kLegacyInputReference;
    return v;
}
