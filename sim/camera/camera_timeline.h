// The memory-card timeline the camera program serves, shared with the programs that
// check what reaches the client entry by entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kvocam {

// One 8-byte entry as it goes on the wire (little-endian host).
struct TimelineEntry {
    int32_t startTime;
    uint8_t length;
    uint8_t motioned;
    uint8_t saved;
    uint8_t skip;
};
static_assert(sizeof(TimelineEntry) == 8, "timeline entries are 8 bytes");

constexpr int32_t kTimelineBase = 1765500000;

// The seeded list of `n` entries: one minute each from kTimelineBase, every third with
// motion, every fifth saved, every seventh marked skipped.
inline std::vector<TimelineEntry> timelineEntries(uint32_t n)
{
    std::vector<TimelineEntry> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        out[i].startTime = kTimelineBase + (int32_t)i * 60;
        out[i].length = 60;
        out[i].motioned = (uint8_t)(i % 3 == 0);
        out[i].saved = (uint8_t)(i % 5 == 4);
        out[i].skip = (uint8_t)(i % 7 == 6);
    }
    return out;
}

inline std::vector<uint8_t> timelineBytes(const std::vector<TimelineEntry>& entries)
{
    std::vector<uint8_t> out(entries.size() * 8);
    if (!entries.empty())
        memcpy(out.data(), entries.data(), out.size());
    return out;
}

} // namespace kvocam
