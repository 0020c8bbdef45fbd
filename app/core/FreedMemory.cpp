#include "core/FreedMemory.h"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void handBackFreedMemory()
{
#if defined(__GLIBC__)
    static std::atomic<int> requests{0};
    // Another thread trims now: it goes round once more for this request.
    if (requests.fetch_add(1) != 0)
        return;
    int seen = 1;
    for (;;) {
        malloc_trim(0);
        int expected = seen;
        if (requests.compare_exchange_strong(expected, 0))
            return;
        seen = expected;
    }
#endif
}
