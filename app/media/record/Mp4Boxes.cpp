/*
 * Reads the box structure of an MP4 file from memory, down to the timing and first-sample sync
 * state of one track fragment. A byte range is split into boxes, whose bodies can be split again
 * the same way, and the defaults gathered per track from mvex then fill in what a traf leaves out.
 * The boxes point into the caller's buffer, which therefore has to outlive them.
 */
#include "media/record/Mp4Boxes.h"

namespace mp4box {

// Stops at the first box that is malformed or cut off and returns those found before it.
std::vector<Box> children(const uint8_t *data, uint64_t size)
{
    std::vector<Box> out;
    uint64_t at = 0;
    while (at + 8 <= size) {
        uint64_t boxSize = be32(data + at);
        uint32_t header = 8;
        // A size of 1 means that the real size follows the type as 64 bits, making the header 16
        // bytes.
        if (boxSize == 1) {
            if (at + 16 > size)
                break;
            boxSize = be64(data + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            // A size of 0 means that the box runs to the end of the range.
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at) // no wrap with a 64-bit size
            break;
        out.push_back({be32(data + at + 4), data + at, data + at + header, boxSize - header, header});
        at += boxSize;
    }
    return out;
}

// The result points into the given vector, or is null when no box matches; of several, the first
// is taken.
const Box *find(const std::vector<Box> &boxes, uint32_t type)
{
    for (const Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

std::map<uint32_t, TrackDefaults> trackDefaults(const Box &mvex)
{
    std::map<uint32_t, TrackDefaults> out;
    for (const Box &trex : children(mvex.body, mvex.size))
        if (trex.type == tag("trex") && trex.size >= 24)
            out[be32(trex.body + 4)] = {be32(trex.body + 12), be32(trex.body + 20)};
    return out;
}

namespace {
constexpr uint32_t kNonSync = 0x10000; // sample_is_non_sync_sample
}

// Each value comes from the most specific place that has it: the run, then tfhd, then the track's
// trex defaults. On false, out may already be partly filled.
bool readTrackFragment(const Box &traf, const std::map<uint32_t, TrackDefaults> &defaults, TrackFragment *out)
{
    const std::vector<Box> kids = children(traf.body, traf.size);
    const Box *tfhd = find(kids, tag("tfhd"));
    const Box *tfdt = find(kids, tag("tfdt"));
    const Box *trun = find(kids, tag("trun"));
    if (!tfhd || tfhd->size < 8 || !tfdt || tfdt->size < 8 || !trun || trun->size < 8)
        return false;
    const uint32_t tfFlags = be32(tfhd->body) & 0xFFFFFF;
    out->track = be32(tfhd->body + 4);
    TrackDefaults d;
    auto trex = defaults.find(out->track);
    if (trex != defaults.end())
        d = trex->second;
    uint64_t at = 8;
    // The optional fields lie in this order, so unused ones must still be stepped over: with flags
    // 0x28 the duration is at 8 and the sample flags at 12.
    for (uint32_t bit : {0x01u, 0x02u, 0x08u, 0x10u, 0x20u}) { // base offset, description, duration, size, flags
        if (!(tfFlags & bit))
            continue;
        const uint64_t width = bit == 0x01u ? 8 : 4;
        if (at + width > tfhd->size)
            return false;
        if (bit == 0x08u)
            d.duration = be32(tfhd->body + at);
        else if (bit == 0x20u)
            d.flags = be32(tfhd->body + at);
        at += width;
    }
    const uint8_t tfdtVersion = tfdt->body[0];
    if (tfdtVersion == 1 && tfdt->size < 12)
        return false;
    out->base = tfdtVersion == 1 ? be64(tfdt->body + 4) : be32(tfdt->body + 4);

    const uint32_t trFlags = be32(trun->body) & 0xFFFFFF;
    const uint32_t count = be32(trun->body + 4);
    if (count == 0)
        return false;
    at = 8;
    if (trFlags & 0x01) {
        if (at + 4 > trun->size)
            return false;
        at += 4;
    }
    uint32_t firstFlags = d.flags;
    if (trFlags & 0x04) {
        if (at + 4 > trun->size)
            return false;
        firstFlags = be32(trun->body + at);
        at += 4;
    }
    uint64_t perSample = 0;
    for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u})
        perSample += (trFlags & bit) ? 4 : 0;
    // Checks the whole table once, so the loop can read unchecked: 20 bytes left at 8 per sample
    // hold 2, and a count of 3 is refused.
    if (perSample && (trun->size - at) / perSample < count)
        return false;
    out->duration = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration = d.duration;
        for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) { // duration, size, flags, composition offset
            if (!(trFlags & bit))
                continue;
            if (bit == 0x100u)
                duration = be32(trun->body + at);
            else if (bit == 0x400u && i == 0 && !(trFlags & 0x04))
                firstFlags = be32(trun->body + at);
            at += 4;
        }
        out->duration += duration;
        // With no per-sample fields every sample has the default duration, so one product replaces
        // the loop: 30 samples of 3000 make 90000. A huge count costs no time here.
        if (!perSample) {
            out->duration = uint64_t(d.duration) * count;
            break;
        }
    }
    out->firstSync = (firstFlags & kNonSync) == 0;
    return true;
}

} // namespace mp4box
