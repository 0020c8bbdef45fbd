// The recorder's parameter sets: those in force for the track, those a stream showed
// (kept for a recording that begins later), and the reorder depth they declare.
#include "media/record/kvomp4v2_p.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

using namespace kvomp4v2_internal;

namespace {

// Bits of a unit's payload, emulation-prevention bytes removed.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : bytes_(unescapeUnit(data, size)) {}
    // Reading up to the very last bit is still good; only a position beyond it is a failure, and
    // it stays one because pos_ never goes back.
    bool failed() const { return pos_ > bytes_.size() * 8; }
    // The rest is not to be believed: every later read fails.
    void fail() { pos_ = bytes_.size() * 8 + 1; }
    // Takes the highest bit first. Past the end it yields zeros but still advances, so a parser
    // can read a run of fields and check failed() once afterwards.
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = pos_ / 8;
            const uint32_t bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1 : 0;
            ++pos_;
            v = (v << 1) | bit;
        }
        return v;
    }
    void skip(int n) { pos_ += static_cast<size_t>(n); }
    // Exp-Golomb: n zeros, a one, then n more bits, for 2^n - 1 plus those bits. 00101 has two
    // zeros, so it is 3 + 1 = 4. The failure check ends the zero count on exhausted data, and the
    // limit of 32 keeps the shift within the type.
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed() && bits(1) == 0 && zeros < 32)
            ++zeros;
        return zeros >= 32 ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2.
    int32_t se()
    {
        const uint32_t v = ue();
        return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// Nothing here is kept, but the fields vary in length and must be walked to reach what follows
// them. The limit of 32 keeps a broken count from running on.
void skipHrd(BitReader &r)
{
    const uint32_t count = r.ue() + 1;
    r.skip(8);
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        r.ue();
        r.ue();
        r.skip(1);
    }
    r.skip(20);
}

} // namespace

namespace kvomp4v2_internal {

// How many pictures an H.264 decoder holds back before showing one, by the sequence
// parameter set (unit without start code).
int h264ReorderDepth(const std::vector<uint8_t> &sps)
{
    if (sps.size() < 4)
        return 0;
    // The one-byte unit header is left out, so the first bits read are the profile. The fields
    // before the reorder depth have no offsets of their own: each must be read or skipped in
    // order, or all later ones are misread.
    BitReader r(sps.data() + 1, sps.size() - 1);
    const uint32_t profile = r.bits(8);
    const uint32_t constraints = r.bits(8);
    r.skip(8);
    r.ue();
    static const uint32_t high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    // Only these profiles carry the chroma format, bit depths and scaling lists at this point.
    if (std::find(std::begin(high), std::end(high), profile) != std::end(high)) {
        const uint32_t chroma = r.ue();
        if (chroma == 3)
            r.skip(1);
        r.ue();
        r.ue();
        r.skip(1);
        if (r.bits(1)) {
            // 4:4:4 has 12 possible lists, other formats 8; the first six hold 16 values and the
            // rest 64.
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && !r.failed(); ++i) {
                if (!r.bits(1))
                    continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
                    // A delta outside its range is a broken set, not a number to add.
                    const int32_t delta = r.se();
                    if (delta < -128 || delta > 127) {
                        r.fail();
                        break;
                    }
                    // A next of 0 ends the list's deltas early: a first delta of -8 gives (8 - 8 +
                    // 256) % 256 = 0, and no more are read.
                    next = (last + delta + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue();
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t n = r.ue();
        for (uint32_t i = 0; i < n && i < 256; ++i)
            r.se();
    }
    // Serves as the answer when the set does not declare a depth itself.
    const int refFrames = static_cast<int>(std::min<uint32_t>(r.ue(), 16));
    r.skip(1);
    r.ue();
    r.ue();
    if (!r.bits(1))
        r.skip(1);
    r.skip(1);
    if (r.bits(1)) {
        r.ue(); r.ue(); r.ue(); r.ue();
    }
    // Baseline and the intra-only profiles never reorder.
    const bool noReorder = profile == 66 || ((constraints & 0x10) && (profile == 100 || profile == 110
                                                                        || profile == 122 || profile == 244
                                                                        || profile == 44));
    const int fallback = noReorder ? 0 : refFrames;
    // Without the optional usability information there is no declared depth.
    if (r.failed() || !r.bits(1))
        return fallback;
    // An aspect ratio code of 255 is followed by an explicit 16-bit width and height.
    if (r.bits(1) && r.bits(8) == 255)
        r.skip(32);
    if (r.bits(1))
        r.skip(1);
    if (r.bits(1)) {
        r.skip(4);
        if (r.bits(1))
            r.skip(24);
    }
    if (r.bits(1)) {
        r.ue();
        r.ue();
    }
    if (r.bits(1))
        r.skip(65);
    const bool nal = r.bits(1);
    if (nal)
        skipHrd(r);
    const bool vcl = r.bits(1);
    if (vcl)
        skipHrd(r);
    // One more flag follows if either of the two HRD blocks was there.
    if (nal || vcl)
        r.skip(1);
    r.skip(1);
    if (r.failed() || !r.bits(1))
        return fallback;
    r.skip(1);
    r.ue(); r.ue(); r.ue(); r.ue();
    const uint32_t reorder = r.ue();
    // Data that ran out on the way makes the value read meaningless, so the fallback stands in for
    // it.
    return r.failed() ? fallback : static_cast<int>(std::min<uint32_t>(reorder, 16));
}

// The same for H.265: sps_max_num_reorder_pics of the highest sub-layer.
int h265ReorderDepth(const std::vector<uint8_t> &sps)
{
    if (sps.size() < 4)
        return 0;
    // The unit header is two bytes in H.265.
    BitReader r(sps.data() + 2, sps.size() - 2);
    r.skip(4);
    const int maxSub = static_cast<int>(r.bits(3));
    r.skip(1);
    r.skip(88 + 8);
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < maxSub; ++i) {
        profile[i] = r.bits(1);
        level[i] = r.bits(1);
    }
    // With any sub-layers present, their flag pairs are padded to eight: for maxSub 2 that skips
    // 12 bits.
    if (maxSub > 0)
        r.skip(2 * (8 - maxSub));
    for (int i = 0; i < maxSub; ++i)
        r.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    r.ue();
    if (r.ue() == 3)
        r.skip(1);
    r.ue();
    r.ue();
    if (r.bits(1)) {
        r.ue(); r.ue(); r.ue(); r.ue();
    }
    r.ue();
    r.ue();
    r.ue();
    const bool all = r.bits(1);
    uint32_t reorder = 0;
    // The ordering fields come for each sub-layer or only for the highest. The highest is last
    // either way, so its value is the one left in reorder.
    for (int i = all ? 0 : maxSub; i <= maxSub; ++i) {
        r.ue();
        reorder = r.ue();
        r.ue();
    }
    return r.failed() ? 2 : static_cast<int>(std::min<uint32_t>(reorder, 16));
}

int keepParameterSet(kvomp4v2_handle *h, std::vector<uint8_t> &slot, const kvomp4v2_nalu &unit)
{
    // Before the header the newest sets describe the track; after it a set that differs
    // from the one in force goes into the stream with the next sample.
    std::vector<uint8_t> body = unitBody(unit);
    // Streams repeat their sets, and an identical one must not raise setsChanged.
    if (slot == body)
        return KVOMP4_OK;
    slot.swap(body);
    if (h->priv->videoStarted)
        h->priv->setsChanged = true;
    return KVOMP4_OK;
}

} // namespace kvomp4v2_internal

// Runs the units through the ordinary frame writers with setsOnly raised just for the loop. Their
// results are not looked at; success means that the handle has a video track afterwards.
int kvomp4v2_write_parameter_sets(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    kvomp4v2_nalus nalus;
    if (kvomp4v2_find_nalus(data, length, &nalus) != KVOMP4_OK)
        return KVOMP4_BAD_NALU;
    Kvomp4v2Private *p = h->priv;
    parseOrderCount(h, data, length); // the parser learns the sets too
    p->setsOnly = true;
    for (uint32_t i = 0; i < nalus.count; ++i) {
        if (h->videoCodec == KVOMP4_VIDEO_H264)
            kvomp4v2_write_h264_video_frame(h, nalus.units[i]);
        else
            kvomp4v2_write_h265_video_frame(h, nalus.units[i]);
    }
    p->setsOnly = false;
    return h->videoTrack ? KVOMP4_OK : KVOMP4_INVALID;
}

void kvomp4v2_note_parameter_sets(int videoCodec, const uint8_t *data, uint32_t length,
                                  kvomp4v2_parameter_sets *sets)
{
    if (!data || !sets)
        return;
    kvomp4v2_nalus nalus;
    if (kvomp4v2_find_nalus(data, length, &nalus) != KVOMP4_OK)
        return;
    const bool h265 = videoCodec == KVOMP4_VIDEO_H265;
    for (uint32_t i = 0; i < nalus.count; ++i) {
        const kvomp4v2_nalu &unit = nalus.units[i];
        // Skips a unit too short for its header, one byte in H.264 and two in H.265, before that
        // header is read.
        if (unit.length <= unit.startCodeLength + (h265 ? 1 : 0))
            continue;
        const uint8_t header = unit.start[unit.startCodeLength];
        // Parameter sets come before the pictures: the scan ends at the first picture unit.
        std::vector<uint8_t> *slot = nullptr;
        if (h265) {
            // The type lies in bits 1 to 6: 0x42 gives 33, an SPS. In H.264 it is the low five
            // bits, so 0x67 gives 7.
            const int type = (header >> 1) & 0x3F;
            if (type < 32)
                return;
            slot = type == 32 ? &sets->vps : type == 33 ? &sets->sps : type == 34 ? &sets->pps : nullptr;
        } else {
            const int type = header & 0x1F;
            if (type >= 1 && type <= 5)
                return;
            slot = type == 7 ? &sets->sps : type == 8 ? &sets->pps : nullptr;
        }
        // A later set of the same kind replaces the earlier one; kinds that do not occur keep what
        // the caller had.
        if (slot)
            *slot = unitBody(unit); // trailing zero bytes belong to the next start code
    }
}

// Joins the kept sets into one Annex-B frame so that they take the same path as sets from the
// stream. The VPS goes first and the PPS last, as each refers to the one before it. Missing sets
// are left out, and with none at all there is nothing to write.
int kvomp4v2_use_parameter_sets(kvomp4v2_handle *h, const kvomp4v2_parameter_sets &sets)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    std::vector<uint8_t> frame;
    if (h->videoCodec == KVOMP4_VIDEO_H265 && !sets.vps.empty())
        appendUnit(frame, sets.vps);
    if (!sets.sps.empty())
        appendUnit(frame, sets.sps);
    if (!sets.pps.empty())
        appendUnit(frame, sets.pps);
    if (frame.empty())
        return KVOMP4_INVALID;
    return kvomp4v2_write_parameter_sets(h, frame.data(), static_cast<uint32_t>(frame.size()));
}
