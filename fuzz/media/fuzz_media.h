// Shared by the recorder's fuzz targets: a broken promise is a finding like a crash, and
// the recorder's printed lines go nowhere.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);            \
            abort();                                                                             \
        }                                                                                        \
    } while (0)

namespace fuzz {
inline void quietStdout()
{
    static FILE *const done = freopen("/dev/null", "w", stdout);
    (void)done;
}
} // namespace fuzz
