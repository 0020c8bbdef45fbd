// A received frame's units, as the recorder and the video buffer scan them: the units
// cover the frame from the first start code on, each begins with one, and the parameter
// sets noted are units of the frame.
#include "../app/fuzz_common.h"

#include "media/record/kvomp4v2_p.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    kvomp4v2_nalus nalus;
    const int rc = kvomp4v2_find_nalus(data, uint32_t(size), &nalus);
    FUZZ_CHECK((rc == KVOMP4_OK) == (nalus.count > 0) && nalus.count == nalus.units.size());
    uint64_t covered = 0;
    for (uint32_t i = 0; i < nalus.count; ++i) {
        const kvomp4v2_nalu &u = nalus.units[i];
        FUZZ_CHECK(u.startCodeLength == 3 || u.startCodeLength == 4);
        FUZZ_CHECK(u.start >= data && u.start + u.length <= data + size && u.length >= u.startCodeLength);
        FUZZ_CHECK(std::memcmp(u.start + u.startCodeLength - 3, "\0\0\1", 3) == 0);
        if (i > 0)
            FUZZ_CHECK(nalus.units[i - 1].start + nalus.units[i - 1].length == u.start);
        FUZZ_CHECK(kvomp4v2_internal::unitBody(u).size() <= u.length - u.startCodeLength);
        covered += u.length;
    }
    if (nalus.count)
        FUZZ_CHECK(nalus.units[0].start + covered == data + size);
    for (int codec : {KVOMP4_VIDEO_H264, KVOMP4_VIDEO_H265}) {
        kvomp4v2_parameter_sets sets;
        kvomp4v2_note_parameter_sets(codec, data, uint32_t(size), &sets);
        for (const std::vector<uint8_t> *set : {&sets.vps, &sets.sps, &sets.pps})
            FUZZ_CHECK(set->empty() || set->size() + 3 <= size); // a unit without its start code
    }
    return 0;
}
