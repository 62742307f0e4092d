#include "cache.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tal {

namespace {

std::mutex g_protoM;

using Key = std::pair<double, int>;
std::map<Key, std::unique_ptr<Amp>>& prototypes() {
    static std::map<Key, std::unique_ptr<Amp>> cache;
    return cache;
}

}  // namespace

Amp* newAmp(double fs, int os, const std::atomic<bool>* cancel) {
    // A NaN key would break the map's ordering; no circuit runs at such rates.
    if (!(std::isfinite(fs) && fs > 0)) return nullptr;
    const Key key{fs, os};
    {
        std::lock_guard<std::mutex> lock(g_protoM);
        auto it = prototypes().find(key);
        if (it != prototypes().end()) return new Amp(*it->second);
    }
    // Built without the lock: a long build must not block callers that hit.
    auto proto = std::make_unique<Amp>();
    proto->init(fs, os, Parts(), Setting(), cancel);
    if (cancel && cancel->load()) return nullptr;
    std::lock_guard<std::mutex> lock(g_protoM);
    auto& slot = prototypes()[key];
    if (!slot) slot = std::move(proto);
    return new Amp(*slot);
}

size_t cachedPrototypes() {
    std::lock_guard<std::mutex> lock(g_protoM);
    return prototypes().size();
}

}  // namespace tal
