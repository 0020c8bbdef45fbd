#pragma once
// A copy of caller bytes with the zeroed tail ffmpeg's parsers and decoders may read past
// the end of their input (AV_INPUT_BUFFER_PADDING_SIZE). Every buffer we did not allocate
// ourselves with that tail goes through one before it reaches ffmpeg. The storage is kept
// between calls, so a steady stream allocates once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/defs.h>
}

class PaddedBytes {
public:
    // The copy, valid until the next call; null for null or empty input.
    const uint8_t *hold(const uint8_t *data, size_t size)
    {
        if (!data || size == 0)
            return nullptr;
        bytes_.resize(size + AV_INPUT_BUFFER_PADDING_SIZE);
        std::memcpy(bytes_.data(), data, size);
        std::memset(bytes_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        return bytes_.data();
    }
    // The copy for an ffmpeg field that is not const.
    uint8_t *data() { return bytes_.empty() ? nullptr : bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
};
