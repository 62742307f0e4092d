#include "values.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace host {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b, size_t n) {
    if (a.size() < n || b.size() < n) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// A number with a point whatever the locale; blanks around it and a
// leading plus are allowed. `whole`: nothing else may follow.
bool readNumber(const std::string& text, bool whole, double* out) {
    size_t from = text.find_first_not_of(' ');
    if (from == std::string::npos) return false;
    if (text[from] == '+') ++from;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data() + from, end, *out);
    if (r.ec != std::errc()) return false;
    return !whole || std::string(r.ptr, end).find_first_not_of(' ') == std::string::npos;
}

// Value names of a stepped parameter with their values.
std::vector<std::pair<std::string, double>> valueNames(const Instance& inst, clap_id id) {
    std::vector<std::pair<std::string, double>> names;
    clap_param_info_t info{};
    if (!inst.params()->get_info(inst.plugin(), id, &info) || !(info.flags & CLAP_PARAM_IS_STEPPED)) return names;
    for (double v = info.min_value; v <= info.max_value && names.size() < 64; v += 1) names.emplace_back(inst.text(id, v), v);
    return names;
}

}  // namespace

bool userValue(const Instance& inst, clap_id id, const std::string& text, double* out) {
    const auto names = valueNames(inst, id);
    for (const auto& [name, value] : names)
        if (name.size() == text.size() && sameIgnoringCase(name, text, text.size())) return *out = value, true;
    if (readNumber(text, true, out)) return true;
    const std::pair<std::string, double>* match = nullptr;
    int matches = 0;
    for (const auto& n : names)
        if (!text.empty() && sameIgnoringCase(n.first, text, text.size())) match = &n, ++matches;
    if (matches == 1) return *out = match->second, true;
    // A text the plug-in reads: a leading number ("250 mV") or what it shows.
    double v = 0;
    if (!inst.fromText(id, text, &v)) return false;
    const std::string shown = inst.text(id, v);
    if (!readNumber(text, false, out) && (shown.empty() || text.compare(0, shown.size(), shown) != 0)) return false;
    *out = v;
    return true;
}

}  // namespace host
