// Process-wide cache of settled amps, one per (host rate, requested factor).
#pragma once
#include <atomic>
#include <cstddef>

#include "amp.h"

namespace tal {

// A settled amp at the default parts and setting, owned by the caller; null
// when `cancel` (may be null) was raised during the build or fs is not a
// positive finite rate.
Amp* newAmp(double fs, int os, const std::atomic<bool>* cancel);
// Prototypes stored so far (for tests and diagnostics).
size_t cachedPrototypes();

}  // namespace tal
