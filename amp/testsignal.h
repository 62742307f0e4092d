// A synthetic bass DI line: a plucked-string (Karplus-Strong) voice playing a
// riff, for benchmarks and the renderer's built-in demo. Deterministic.
#pragma once
#include <vector>

namespace tal {

// `seconds` of mono audio at `fs`, peaks scaled to `peak` (linear full scale).
std::vector<float> bassRiff(double fs, double seconds, double peak);

}  // namespace tal
