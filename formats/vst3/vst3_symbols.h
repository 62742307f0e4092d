// DPF keys a parameter in the VST3 component state by its symbol: the
// module names them, the preset files written at build time use them.
#pragma once
#include <cstdint>
#include <string>

namespace talfmt {

inline std::string vst3Symbol(uint32_t index) { return "p" + std::to_string(index); }

}  // namespace talfmt
