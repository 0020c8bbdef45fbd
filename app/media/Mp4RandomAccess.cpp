/*
 * Appends a random access index (an mfra box) to a fragmented MP4 file, so that a player can seek
 * without scanning it. kvoAppendRandomAccessIndex() walks the top-level boxes, takes track numbers
 * and default sample flags from moov, and asks firstSample() about each track fragment of a moof.
 * Fragments that begin with a sync sample become entries, written as one table for each track.
 * children() and find() do the parsing, on box bodies held in memory.
 */
#include "media/Mp4RandomAccess.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

namespace {

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t *p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}
void put64(std::vector<uint8_t> &out, uint64_t v)
{
    put32(out, uint32_t(v >> 32));
    put32(out, uint32_t(v));
}

// body points into the buffer given to children(), so a Box is valid only until that buffer is
// freed or resized.
struct Box {
    uint32_t type = 0;
    const uint8_t *body = nullptr;
    uint64_t size = 0; // of the body
};

// Packs four characters in the byte order be32() reads, so the two compare directly: "moof"
// becomes 0x6D6F6F66.
constexpr uint32_t tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8
           | uint8_t(t[3]);
}

// The child boxes of a body; stops at the first malformed one.
std::vector<Box> children(const uint8_t *data, uint64_t size)
{
    std::vector<Box> out;
    uint64_t at = 0;
    while (at + 8 <= size) {
        uint64_t boxSize = be32(data + at);
        uint64_t header = 8;
        // A size of 1 means the real size follows as 64 bits, which makes the header 16 bytes
        // long; a size of 0 means the box runs to the end of its parent.
        if (boxSize == 1) {
            if (at + 16 > size)
                break;
            boxSize = be64(data + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at) // no wrap with a 64-bit size
            break;
        out.push_back({be32(data + at + 4), data + at + header, boxSize - header});
        at += boxSize;
    }
    return out;
}

// Gives the first match or null. The result points into the vector, which must therefore outlive
// it.
const Box *find(const std::vector<Box> &boxes, uint32_t type)
{
    for (const Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

constexpr uint32_t kNonSync = 0x10000; // sample_is_non_sync_sample

// moof is the file offset of the fragment's box, and traf the number of the track fragment inside
// it, counted from 1.
struct Entry {
    uint64_t time;
    uint64_t moof;
    uint8_t traf;
};

// The first sample of a track fragment: the fragment's decode time and whether the sample is sync.
bool firstSample(const Box &traf, const std::map<uint32_t, uint32_t> &trexFlags, uint32_t *track, uint64_t *time,
                 bool *sync)
{
    const std::vector<Box> kids = children(traf.body, traf.size);
    const Box *tfhd = find(kids, tag("tfhd"));
    const Box *tfdt = find(kids, tag("tfdt"));
    const Box *trun = find(kids, tag("trun"));
    if (!tfhd || tfhd->size < 8 || !tfdt || tfdt->size < 8 || !trun || trun->size < 8)
        return false;
    const uint32_t tfFlags = be32(tfhd->body) & 0xFFFFFF;
    *track = be32(tfhd->body + 4);
    // The flags are looked up from the general to the particular: the track's default from trex,
    // then the fragment's default from tfhd, then the first sample's own from trun. A later source
    // overrides an earlier one.
    uint32_t flags = 0;
    auto trex = trexFlags.find(*track);
    if (trex != trexFlags.end())
        flags = trex->second;
    // Starts after the version, flags and track number, then skips the optional fields present.
    // With a duration (0x08) and a size (0x10) the default flags lie at 8 + 4 + 4 = 16.
    uint64_t at = 8;
    for (uint32_t bit : {0x01u, 0x02u, 0x08u, 0x10u}) { // base offset, description, duration, size
        if (tfFlags & bit)
            at += bit == 0x01u ? 8 : 4;
    }
    if (tfFlags & 0x20) {
        if (at + 4 > tfhd->size)
            return false;
        flags = be32(tfhd->body + at);
    }
    const uint8_t tfdtVersion = tfdt->body[0];
    if (tfdtVersion == 1 && tfdt->size < 12)
        return false;
    const uint64_t base = tfdtVersion == 1 ? be64(tfdt->body + 4) : be32(tfdt->body + 4);

    const uint32_t trFlags = be32(trun->body) & 0xFFFFFF;
    // A run without samples has no first sample, so the fragment gets no entry.
    if (be32(trun->body + 4) == 0)
        return false;
    at = 8;
    if (trFlags & 0x01)
        at += 4;
    if (trFlags & 0x04) {
        if (at + 4 > trun->size)
            return false;
        flags = be32(trun->body + at);
        at += 4;
    }
    // The first sample's fields, its flags among them. The entry's time is the fragment's
    // base decode time: GStreamer's qtdemux takes it as such, and a B-frame stream's
    // composition offset added to it would place every picture after a seek a reorder
    // delay early.
    for (uint32_t bit : {0x100u, 0x200u, 0x400u}) { // duration, size, flags
        if (!(trFlags & bit))
            continue;
        if (at + 4 > trun->size)
            return false;
        if (bit == 0x400u && !(trFlags & 0x04))
            flags = be32(trun->body + at);
        at += 4;
    }
    *time = base;
    *sync = (flags & kNonSync) == 0;
    return true;
}

} // namespace

bool kvoAppendRandomAccessIndex(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    std::map<uint32_t, uint32_t> trexFlags;
    std::vector<uint32_t> tracks; // in the order of the file's header
    std::map<uint32_t, std::vector<Entry>> entries;
    // Top-level boxes by their headers; only the header and the fragments' boxes are read,
    // never the media data.
    uint64_t at = 0;
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t head[16];
        if (std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8)
            break;
        uint64_t size = be32(head);
        uint64_t header = 8;
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, f) != 8)
                break;
            size = be64(head + 8);
            header = 16;
        }
        const uint32_t type = be32(head + 4);
        if (size == 0 || size < header)
            break;
        // Makes a second call on the same file harmless.
        if (type == tag("mfra")) {
            std::fclose(f);
            return true; // already indexed
        }
        if (type == tag("moov") || type == tag("moof")) {
            // Bounds the memory a damaged size field can ask for to 64 MiB.
            if (size - header > (64u << 20))
                break;
            body.resize(size - header);
            if (std::fread(body.data(), 1, body.size(), f) != body.size())
                break;
        }
        if (type == tag("moov")) {
            const std::vector<Box> moov = children(body.data(), body.size());
            for (const Box &trak : moov) {
                if (trak.type != tag("trak"))
                    continue;
                const std::vector<Box> inTrak = children(trak.body, trak.size);
                const Box *tkhd = find(inTrak, tag("tkhd"));
                // In version 1 the two times before the track number take 8 bytes each, so it lies
                // at 4 + 8 + 8 = 20; in version 0 it lies at 4 + 4 + 4 = 12.
                if (tkhd && tkhd->size >= 24)
                    tracks.push_back(be32(tkhd->body + (tkhd->body[0] == 1 ? 20 : 12)));
            }
            if (const Box *mvex = find(moov, tag("mvex"))) {
                for (const Box &trex : children(mvex->body, mvex->size))
                    if (trex.type == tag("trex") && trex.size >= 24)
                        trexFlags[be32(trex.body + 4)] = be32(trex.body + 20);
            }
        } else if (type == tag("moof")) {
            uint8_t trafNumber = 0;
            for (const Box &traf : children(body.data(), body.size())) {
                if (traf.type != tag("traf"))
                    continue;
                // Counted before the tests, since the number stands for the position in the moof,
                // whether or not the fragments before it gave an entry.
                ++trafNumber;
                uint32_t track = 0;
                uint64_t time = 0;
                bool sync = false;
                if (firstSample(traf, trexFlags, &track, &time, &sync) && sync)
                    entries[track].push_back({time, at, trafNumber});
            }
        }
        at += size;
    }
    if (tracks.empty()) {
        std::fclose(f);
        return false;
    }

    std::vector<uint8_t> mfra;
    // The size is not known yet; it is filled in once the tables are complete.
    put32(mfra, 0);
    put32(mfra, tag("mfra"));
    for (uint32_t track : tracks) {
        const std::vector<Entry> &list = entries[track];
        const size_t start = mfra.size();
        put32(mfra, 0);
        put32(mfra, tag("tfra"));
        put32(mfra, 0x01000000); // version 1: 64-bit times and offsets
        put32(mfra, track);
        put32(mfra, 0);          // one byte each for the traf, trun and sample numbers
        put32(mfra, uint32_t(list.size()));
        for (const Entry &e : list) {
            put64(mfra, e.time);
            put64(mfra, e.moof);
            mfra.push_back(e.traf);
            mfra.push_back(1);
            mfra.push_back(1);
        }
        // The table has 24 bytes of head and 19 for each entry, so two entries give 62.
        const uint32_t size = uint32_t(mfra.size() - start);
        for (int i = 0; i < 4; ++i)
            mfra[start + i] = uint8_t(size >> (24 - 8 * i));
    }
    put32(mfra, 16);
    put32(mfra, tag("mfro"));
    put32(mfra, 0);
    // The size of the whole mfra box, repeated in its last field so that a reader can find the box
    // from the end of the file. The 4 bytes being added are not in the vector yet, hence the + 4.
    put32(mfra, uint32_t(mfra.size() + 4));
    const uint32_t total = uint32_t(mfra.size());
    for (int i = 0; i < 4; ++i)
        mfra[i] = uint8_t(total >> (24 - 8 * i));
    bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(mfra.data(), 1, mfra.size(), f) == mfra.size();
    // fclose() writes out what is still buffered, so its failure counts too. It stands first in
    // the condition so that the file is closed even after a failed write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}
