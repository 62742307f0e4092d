#include "state.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cnumbers.h"

namespace {

constexpr double kLegacyInputReference = 1.0;  // "0 dBFS (fixed, before this version)"

// One "key=value" line; true when it sets a known key. A line whose key or
// value is no number is an unknown line.
bool readLine(const std::string& line, StateValues& v, bool loaded[]) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string keyText = line.substr(0, eq);
    const char* valueText = line.c_str() + eq + 1;
    char* keyEnd = nullptr;
    char* valueEnd = nullptr;
    const long key = std::strtol(keyText.c_str(), &keyEnd, 10);
    const double value = std::strtod(valueText, &valueEnd);
    // A value that is no finite number says nothing: the line changes nothing.
    if (keyEnd == keyText.c_str() || valueEnd == valueText || !std::isfinite(value)) return false;
    if (key == kPeakKey) {
        v.inputPeak = value > 0 ? std::min(value, kPeakCeiling) : 0.0;
        return true;
    }
    if (key < 0 || key >= kParamCount) return false;
    v.params[key] = clampParam(static_cast<int>(key), value);
    loaded[key] = true;
    return true;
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

bool decodeState(const std::string& text, StateValues* out) {
    const CNumbers c;
    StateValues v{};
    bool loaded[kParamCount] = {};
    bool setsAny = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        setsAny |= readLine(text.substr(start, end - start), v, loaded);
        start = end + 1;
    }
    if (!setsAny) return false;
    for (int id = 0; id < kParamCount; ++id)
        if (!loaded[id]) v.params[id] = PD[id].def;
    if (!loaded[kInputReference]) v.params[kInputReference] = kLegacyInputReference;
    *out = v;
    return true;
}
