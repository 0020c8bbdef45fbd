#include "media/record/Mp4RandomAccess.h"

#include "media/record/Mp4Boxes.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

using namespace mp4box;

namespace {

struct Entry {
    uint64_t time;
    uint64_t moof;
    uint8_t traf;
};

} // namespace

bool kvoAppendRandomAccessIndex(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    std::map<uint32_t, TrackDefaults> defaults;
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
        if (type == tag("mfra")) {
            std::fclose(f);
            return true; // already indexed
        }
        if (type == tag("moov") || type == tag("moof")) {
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
                if (tkhd && tkhd->size >= 24)
                    tracks.push_back(be32(tkhd->body + (tkhd->body[0] == 1 ? 20 : 12)));
            }
            if (const Box *mvex = find(moov, tag("mvex")))
                defaults = trackDefaults(*mvex);
        } else if (type == tag("moof")) {
            uint8_t trafNumber = 0;
            for (const Box &traf : children(body.data(), body.size())) {
                if (traf.type != tag("traf"))
                    continue;
                ++trafNumber;
                // The entry's time is the fragment's base decode time: GStreamer's qtdemux
                // takes it as such, and a B-frame stream's composition offset added to it
                // would place every picture after a seek a reorder delay early.
                TrackFragment f;
                if (readTrackFragment(traf, defaults, &f) && f.firstSync)
                    entries[f.track].push_back({f.base, at, trafNumber});
            }
        }
        at += size;
    }
    if (tracks.empty()) {
        std::fclose(f);
        return false;
    }

    std::vector<uint8_t> mfra;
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
        const uint32_t size = uint32_t(mfra.size() - start);
        for (int i = 0; i < 4; ++i)
            mfra[start + i] = uint8_t(size >> (24 - 8 * i));
    }
    put32(mfra, 16);
    put32(mfra, tag("mfro"));
    put32(mfra, 0);
    put32(mfra, uint32_t(mfra.size() + 4));
    const uint32_t total = uint32_t(mfra.size());
    for (int i = 0; i < 4; ++i)
        mfra[i] = uint8_t(total >> (24 - 8 * i));
    // An index the disk takes only in part would end the file in a broken box: none then.
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long end = ok ? std::ftell(f) : -1;
    ok = ok && end >= 0 && std::fwrite(mfra.data(), 1, mfra.size(), f) == mfra.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok && end >= 0 && truncate(path.c_str(), off_t(end)) != 0)
        std::perror("kvomp4v2 index");
    return ok;
}
