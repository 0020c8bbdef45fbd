// An ADTS frame's header read as the recorder reads the first AAC frame, and the track
// description made from it: the description names the header's own fields.
#include "../app/fuzz_common.h"

#include "media/record/kvomp4v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kvo_aac_header h{};
    if (kvo_parser_aac_header_net(data, uint32_t(size), &h) != 0)
        return 0;
    FUZZ_CHECK(h.headerLength == 7 || h.headerLength == 9);
    FUZZ_CHECK(size >= size_t(h.headerLength));
    FUZZ_CHECK(h.profile >= 0 && h.profile <= 3 && h.frequencyIndex >= 0 && h.frequencyIndex <= 15);
    uint8_t config[2];
    if (kvo_make_aac_track_configure(h, config) != 0) {
        FUZZ_CHECK(kvo_aac_sample_rate(h.frequencyIndex) == 0 || h.channelConfig > 7);
        return 0;
    }
    FUZZ_CHECK((config[0] >> 3) == h.profile + 1);
    FUZZ_CHECK((((config[0] & 7) << 1) | (config[1] >> 7)) == h.frequencyIndex);
    FUZZ_CHECK(((config[1] >> 3) & 0xF) == h.channelConfig);
    FUZZ_CHECK(kvo_aac_frequency_index(kvo_aac_sample_rate(h.frequencyIndex)) == h.frequencyIndex);
    return 0;
}
