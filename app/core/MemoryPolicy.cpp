#include "core/MemoryPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool applyMemoryPolicy()
{
#if defined(__GLIBC__)
    // Setting the threshold also turns glibc's moving threshold off.
    return mallopt(M_MMAP_THRESHOLD, int(kBigBlockBytes)) == 1;
#else
    return false;
#endif
}
