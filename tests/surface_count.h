// Cairo surfaces alive that were made through Cairo's public create calls,
// by the plug-in or the test. The calls are interposed: the test binary
// exports them, so the dlopen'ed module binds to these wrappers first.
#pragma once
#include <cstddef>

namespace xtest {

size_t liveSurfaces();

}  // namespace xtest
