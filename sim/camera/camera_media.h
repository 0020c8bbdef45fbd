// The media the camera program streams and the digest it reports for what it receives,
// shared with the programs that check them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvocam {

// Payload of frame `seq` of `size` bytes; video and audio differ by `salt`.
inline std::vector<uint8_t> framePayload(uint32_t seq, size_t size, uint32_t salt)
{
    std::vector<uint8_t> v(size);
    uint32_t x = seq * 2654435761u ^ salt;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = (uint8_t)(x >> 16);
    }
    return v;
}

// FNV-1a, 64 bits.
inline uint64_t digest(const void* data, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

constexpr uint32_t kVideoSalt = 0x5644;
constexpr uint32_t kAudioSalt = 0x4144;

} // namespace kvocam
