// The recorder's scan of an Annex-B frame for its units, and a unit's payload.
#include "media/record/kvomp4v2_p.h"

int kvomp4v2_find_nalus(const uint8_t *data, uint32_t length, kvomp4v2_nalus *out)
{
    out->buffer = data;
    out->length = length;
    out->count = 0;
    out->units.clear();
    if (!data)
        return KVOMP4_BAD_NALU;
    for (uint32_t i = 2; i < length; ++i) {
        if (data[i] != 1 || data[i - 1] != 0 || data[i - 2] != 0)
            continue;
        const uint32_t sc = (i >= 3 && data[i - 3] == 0) ? 4 : 3;
        const uint32_t begin = i + 1 - sc;
        if (out->count > 0) {
            kvomp4v2_nalu &prev = out->units[out->count - 1];
            prev.length = static_cast<uint32_t>(data + begin - prev.start);
        }
        out->units.push_back({data + begin, length - begin, sc});
        ++out->count;
    }
    return out->count ? KVOMP4_OK : KVOMP4_BAD_NALU;
}

namespace kvomp4v2_internal {

void appendUnit(std::vector<uint8_t> &out, const std::vector<uint8_t> &unit)
{
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

std::vector<uint8_t> unescapeUnit(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// The unit without its start code.
std::vector<uint8_t> unitBody(const kvomp4v2_nalu &unit)
{
    const uint8_t *end = unit.start + unit.length;
    // Zero bytes after the unit's last byte pad the byte stream, not the unit.
    while (end > unit.start + unit.startCodeLength && end[-1] == 0)
        --end;
    return std::vector<uint8_t>(unit.start + unit.startCodeLength, end);
}

} // namespace kvomp4v2_internal
