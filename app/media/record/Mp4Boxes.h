#pragma once
// Reading and patching the boxes of an mp4 file: big-endian fields, the children of a
// body, and what a track fragment holds. Shared by the recorder's file and its index.

#include <cstdint>
#include <map>
#include <vector>

namespace mp4box {

inline uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline void set32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void set64(uint8_t *p, uint64_t v)
{
    set32(p, uint32_t(v >> 32));
    set32(p + 4, uint32_t(v));
}
inline void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}
inline void put64(std::vector<uint8_t> &out, uint64_t v)
{
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}

constexpr uint32_t tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8
           | uint8_t(t[3]);
}

struct Box {
    uint32_t type = 0;
    const uint8_t *start = nullptr; // the box's first byte (its size field)
    const uint8_t *body = nullptr;
    uint64_t size = 0;              // of the body
    uint32_t header = 8;            // 8, or 16 with a 64-bit size
};

// The child boxes of a body; stops at the first malformed one.
std::vector<Box> children(const uint8_t *data, uint64_t size);
const Box *find(const std::vector<Box> &boxes, uint32_t type);
// A box found in a temporary list would point into freed memory.
const Box *find(std::vector<Box> &&boxes, uint32_t type) = delete;

// A track's defaults from its 'trex'.
struct TrackDefaults {
    uint32_t duration = 0;
    uint32_t flags = 0;
};
std::map<uint32_t, TrackDefaults> trackDefaults(const Box &mvex);

// What one 'traf' holds: its track, base decode time, whether its first sample is a sync
// sample, and the sum of its samples' durations (in the track's time scale).
struct TrackFragment {
    uint32_t track = 0;
    uint64_t base = 0;
    bool firstSync = false;
    uint64_t duration = 0;
};
bool readTrackFragment(const Box &traf, const std::map<uint32_t, TrackDefaults> &defaults, TrackFragment *out);

} // namespace mp4box
