// A sequence parameter set as a camera sends it (the unit without its start code), read
// for the reorder depth by the H.264 and the H.265 reader; the first byte picks which.
// A broken set gives a depth a decoder may hold, never more.
#include "../app/fuzz_common.h"

#include "media/record/kvomp4v2_p.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 16))
        return 0;
    const std::vector<uint8_t> unit(data + 1, data + size);
    const int depth = (data[0] & 1) ? kvomp4v2_internal::h265ReorderDepth(unit)
                                    : kvomp4v2_internal::h264ReorderDepth(unit);
    FUZZ_CHECK(depth >= 0 && depth <= 16);
    return 0;
}
