// An SEI payload (after the unit's header) searched for a recovery point message.
#include "../app/fuzz_common.h"

#include "media/record/kvomp4v2_p.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const bool found = kvomp4v2_internal::seiHasRecoveryPoint(data, size);
    // A recovery point message needs at least its type and size bytes.
    FUZZ_CHECK(!found || size >= 2);
    return 0;
}
