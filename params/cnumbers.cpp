#include "cnumbers.h"

namespace {

// The C locale object; glibc hands out a static one, so this cannot fail
// in practice, and a null result leaves the thread's locale as it is.
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

CNumbers::CNumbers() {
    if (const locale_t c = cLocale()) previous_ = uselocale(c);
}

CNumbers::~CNumbers() {
    if (previous_) uselocale(previous_);
}
