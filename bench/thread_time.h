// This thread's CPU time: on a shared, loaded machine it is far steadier
// than wall time.
#pragma once
#include <time.h>

namespace bench {

inline double threadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

}  // namespace bench
