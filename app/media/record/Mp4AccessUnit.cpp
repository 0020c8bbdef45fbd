// The recorder's video frames: each unit of a frame is kept as a parameter set or
// gathered into the frame's one sample.
#include "media/record/kvomp4v2_p.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kvomp4v2_internal;

// Walks the messages of an SEI payload and stops at the first of type 6, the recovery point. A
// type or length is coded as any number of 0xFF bytes, each adding 255, and one final smaller
// byte: FF 05 means 260. A payload cut off inside a type or length ends the walk with no match.
bool kvomp4v2_internal::seiHasRecoveryPoint(const uint8_t *data, size_t size)
{
    // Message lengths do not count the emulation-prevention bytes, so these have to go first or
    // the walk would drift off the message boundaries.
    const std::vector<uint8_t> rbsp = unescapeUnit(data, size);
    size_t i = 0;
    // 0x80 here is the unit's trailing stop bit, not another message.
    while (i < rbsp.size() && rbsp[i] != 0x80) {
        uint32_t type = 0, length = 0;
        while (i < rbsp.size() && rbsp[i] == 0xFF)
            type += rbsp[i++];
        if (i >= rbsp.size())
            break;
        type += rbsp[i++];
        while (i < rbsp.size() && rbsp[i] == 0xFF)
            length += rbsp[i++];
        if (i >= rbsp.size())
            break;
        length += rbsp[i++];
        if (type == 6)
            return true;
        // A length that runs past the data just ends the loop, as i is compared with the size
        // before each read.
        i += length;
    }
    return false;
}

namespace {

// Appends one unit to the frame in p->au behind a four-byte start code, whatever the length of its
// own. The sync and picture flags are only ever raised here, so one IDR slice marks the whole
// frame, and an SEI unit, passed with picture false, cannot make a sample by itself.
int addPicture(kvomp4v2_handle *h, const kvomp4v2_nalu &unit, bool sync, bool picture = true)
{
    if (!h->videoTrack) {
        printf("video track is invalid\n");
        return KVOMP4_INVALID;
    }
    Kvomp4v2Private *p = h->priv;
    // While only parameter sets are wanted, the unit is accepted but leaves nothing in the frame.
    if (p->setsOnly)
        return KVOMP4_OK;
    p->au.insert(p->au.end(), kStartCode, kStartCode + 4);
    p->au.insert(p->au.end(), unit.start + unit.startCodeLength, unit.start + unit.length);
    p->auSync = p->auSync || sync;
    p->auPicture = p->auPicture || picture;
    return KVOMP4_OK;
}

// Whether an SEI unit (header of `headerBytes`) holds a recovery point message.
bool hasRecoveryPoint(const kvomp4v2_nalu &unit, uint32_t headerBytes)
{
    const uint32_t skip = unit.startCodeLength + headerBytes;
    // The length is tested before the subtraction, which is unsigned and would wrap for a unit
    // without payload.
    return unit.length > skip && seiHasRecoveryPoint(unit.start + skip, unit.length - skip);
}

} // namespace

// Sorts one H.264 unit by its type. The sequence parameter set opens the track, so picture
// parameter sets, pictures and SEI units that come before it are refused with KVOMP4_INVALID.
int kvomp4v2_write_h264_video_frame(kvomp4v2_handle *h, const kvomp4v2_nalu &unit)
{
    if (unit.length <= unit.startCodeLength)
        return KVOMP4_UNSUPPORTED;
    // The type is the low five bits of the header: 0x65 gives 5, an IDR slice, and 0x67 gives 7.
    const int type = unit.start[unit.startCodeLength] & 0x1F;
    Kvomp4v2Private *p = h->priv;
    switch (type) {
    case 7:
        if (!h->videoTrack) {
            if (!h->file) {
                printf("mp4 file handle is invalid\n");
                return KVOMP4_INVALID;
            }
            // The track number is the stream index plus one, which leaves 0 to mean that no track
            // is open yet.
            h->videoTrack = static_cast<uint32_t>(p->video->index + 1);
        }
        p->reorderDepth = std::max(p->reorderDepth, h264ReorderDepth(unitBody(unit)));
        return keepParameterSet(h, p->sps, unit);
    case 8:
        if (!h->videoTrack) {
            printf("video track is invalid\n");
            return KVOMP4_INVALID;
        }
        return keepParameterSet(h, p->pps, unit);
    case 1: case 2: case 3: case 4: case 5:
        // An IDR restarts the picture order count, so later pictures cannot be compared by count
        // with earlier ones.
        if (type == 5 && !p->setsOnly)
            p->auReset = true;
        return addPicture(h, unit, type == 5);
    case 6:
        // Kept: a recovery point tells the player where it can begin.
        if (h->videoTrack && !p->setsOnly && hasRecoveryPoint(unit, 1))
            p->auRecovery = true;
        return addPicture(h, unit, false, false);
    default:
        printf("kvomp4v2_write_h264_video_frame nalu type %d\n", type);
        return KVOMP4_UNSUPPORTED;
    }
}

// The same sorting for H.265, whose unit header is two bytes long. Here the video parameter set
// opens the track, so a sequence or picture parameter set ahead of it is refused.
int kvomp4v2_write_h265_video_frame(kvomp4v2_handle *h, const kvomp4v2_nalu &unit)
{
    if (unit.length <= unit.startCodeLength + 1)
        return KVOMP4_UNSUPPORTED;
    // The type sits in the six bits above the lowest one: 0x40 gives 32 and 0x26 gives 19, an IDR.
    const int type = (unit.start[unit.startCodeLength] >> 1) & 0x3F;
    Kvomp4v2Private *p = h->priv;
    if (type == 32) {
        if (!h->videoTrack) {
            if (!h->file) {
                printf("mp4 file handle is invalid\n");
                return KVOMP4_INVALID;
            }
            h->videoTrack = static_cast<uint32_t>(p->video->index + 1);
        }
        return keepParameterSet(h, p->vps, unit);
    }
    if (type == 33 || type == 34) {
        if (!h->videoTrack) {
            printf("video track is invalid\n");
            return KVOMP4_INVALID;
        }
        if (type == 33)
            p->reorderDepth = std::max(p->reorderDepth, h265ReorderDepth(unitBody(unit)));
        return keepParameterSet(h, type == 33 ? p->sps : p->pps, unit);
    }
    // Every picture: trailing, sub-layer, leading (0-9) and random-access (16-21) units,
    // the latter as sync samples.
    if (type <= 9 || (type >= 16 && type <= 21)) {
        if (type >= 16 && type <= 20 && !p->setsOnly)
            p->auReset = true; // BLA and IDR begin the order count anew
        // Type 21, a CRA picture, is a sync sample as well, but the order count runs on through
        // it.
        return addPicture(h, unit, type >= 16);
    }
    if (type == 39 || type == 40) {
        if (type == 39 && h->videoTrack && !p->setsOnly && hasRecoveryPoint(unit, 2))
            p->auRecovery = true;
        return addPicture(h, unit, false, false);
    }
    printf("kvomp4v2_write_h265_video_frame nalu type %d\n", type);
    return KVOMP4_UNSUPPORTED;
}

// Turns one Annex-B frame into at most one sample: the units go one by one to the codec's
// function, which fills the gathered frame and its flags.
int kvomp4v2_write_video_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                               uint64_t ms)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    kvomp4v2_nalus nalus;
    if (kvomp4v2_find_nalus(data, length, &nalus) != KVOMP4_OK)
        return KVOMP4_BAD_NALU;
    if (h->videoCodec != KVOMP4_VIDEO_H264 && h->videoCodec != KVOMP4_VIDEO_H265)
        return KVOMP4_UNSUPPORTED;
    // The unit functions only add to this state, so without the reset the previous frame's bytes
    // and flags would carry over.
    h->priv->au.clear();
    h->priv->auSync = false;
    h->priv->auRecovery = false;
    h->priv->auPicture = false;
    h->priv->auReset = false;
    h->priv->framePoc = parseOrderCount(h, data, length);
    int last = KVOMP4_OK;
    for (uint32_t i = 0; i < nalus.count; ++i) {
        last = h->videoCodec == KVOMP4_VIDEO_H264
                   ? kvomp4v2_write_h264_video_frame(h, nalus.units[i])
                   : kvomp4v2_write_h265_video_frame(h, nalus.units[i]);
    }
    // One access unit is one sample; a frame of parameter sets alone waits for the next.
    if (h->priv->auPicture) {
        const int rc = kvomp4v2_write_video_sample(h, ms);
        if (rc != KVOMP4_OK)
            return rc;
    }
    return last;
}
