// The recorder's sound track: its description (AAC by the ADTS header, G.711 of either
// law, Opus) and the durations of its frames; their places are Mp4SoundTiming's.
#include "media/record/kvomp4v2_p.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kvomp4v2_internal;

namespace {

// Box fields are big-endian. The shifted bytes are widened to unsigned first, since a byte of 0x80
// or more shifted by 24 as an int would reach the sign bit. Four readable bytes are required.
uint32_t be32(const uint8_t *b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// Writes a new rate and AudioSpecificConfig into the AAC sample entry of a file's header,
// in place (both keep their sizes). The entry is the header's 'mp4a' box, known by the
// 'esds' box that follows its 28 bytes of fields.
bool rewriteAacDescription(const std::string &path, int rate, const uint8_t config[2])
{
    FILE *f = std::fopen(path.c_str(), "r+b");
    if (!f)
        return false;
    // Only the first MiB is searched. A sample entry beyond it is not found, and the result is
    // then false with the file untouched.
    std::vector<uint8_t> head(1 << 20);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    size_t moov = 0, end = 0;
    for (size_t at = 0; at + 8 <= head.size();) {
        const uint32_t size = be32(&head[at]);
        // Besides guarding against a walk that never advances, this stops at the special sizes 0
        // (box runs to the end of the file) and 1 (64-bit size follows).
        if (size < 8)
            break;
        if (std::memcmp(&head[at + 4], "moov", 4) == 0) {
            moov = at + 8;
            end = std::min(head.size(), at + size);
            break;
        }
        at += size;
    }
    bool done = false;
    // A found moov body starts at 8 or later, so 0 means none. The scan goes byte by byte with i
    // on the type field: 44 bytes cover the type (4), the entry's fields (28), the esds size and
    // type (8) and its version and flags (4).
    for (size_t i = moov; moov && !done && i + 44 <= end; ++i) {
        if (std::memcmp(&head[i], "mp4a", 4) != 0 || std::memcmp(&head[i + 36], "esds", 4) != 0)
            continue;
        // The rate is 16.16 fixed point, so 48000 (0xBB80) is stored as 0xBB800000. Rates above
        // 65535, such as 96000, do not fit and are stored as 0; the config still carries them.
        const uint32_t fixed = rate <= 0xFFFF ? uint32_t(rate) << 16 : 0;
        for (int b = 0; b < 4; ++b)
            head[i + 28 + b] = uint8_t(fixed >> (24 - 8 * b));
        // The descriptors: ES (3) holds the decoder configuration (4), which holds the
        // decoder's specific information (5): the config.
        const size_t esdsEnd = std::min<size_t>(end, i + 32 + be32(&head[i + 32]));
        for (size_t j = i + 44; j + 2 <= esdsEnd && !done;) {
            const uint8_t tag = head[j++];
            uint32_t length = 0;
            // A descriptor's length comes in up to four bytes of seven bits each, the high bit
            // saying that another follows: 80 80 80 02 is 2, just as a single 02 is.
            for (int n = 0; n < 4 && j < esdsEnd; ++n) {
                const uint8_t b = head[j++];
                length = length << 7 | (b & 0x7F);
                if (!(b & 0x80))
                    break;
            }
            if (tag == 3 && j + 3 <= esdsEnd) {
                // Steps into the descriptor, not over it: past the ES id and flags (3 bytes) and
                // the optional two-byte fields the flags announce, to the nested descriptor.
                j += 3 + ((head[j + 2] & 0x80) ? 2 : 0) + ((head[j + 2] & 0x20) ? 2 : 0);
            } else if (tag == 4) {
                // The decoder configuration has 13 fixed bytes before its nested descriptors.
                j += 13;
            } else if (tag == 5 && length == 2 && j + 2 <= esdsEnd) {
                // Only a two-byte config is replaced, because one of another length would shift
                // everything after it and upset the sizes of the enclosing boxes.
                std::memcpy(&head[j], config, 2);
                done = true;
            } else {
                break;
            }
        }
    }
    // Nothing is written unless the config was found, even if the rate in the buffer was already
    // changed. The seek is also what C requires between reading and writing one stream. Writing
    // stops at the end of the moov data held, so what follows stays as it is.
    bool ok = done && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, end, f) == end;
    // Closing comes first in the condition so that it happens after a failure too; buffered bytes
    // may only fail to reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

namespace kvomp4v2_internal {

// Carries out a rewrite requested by kvomp4v2_write_aac_frame. While headerOut is unset the
// request stays pending for a later call. It is cleared before the attempt, so a failure is
// printed and not retried, and recording goes on.
void describeSoundAgain(kvomp4v2_handle *h)
{
    Kvomp4v2Private *p = h->priv;
    if (!p->describeAgain || !p->headerOut)
        return;
    p->describeAgain = false;
    const AVCodecParameters *ap = p->audio->codecpar;
    if (!rewriteAacDescription(p->path, ap->sample_rate, ap->extradata))
        printf("kvomp4v2 sound description error\n");
}

} // namespace kvomp4v2_internal

// Returns 0 for an index outside the table, which kvo_make_aac_track_configure takes as a refusal.
int kvo_aac_sample_rate(int index)
{
    static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
    return index >= 0 && index < 13 ? rates[index] : 0;
}

// Needs an exact match. The 15 for an unlisted rate maps back to 0 in kvo_aac_sample_rate, so no
// track config can be built from it.
int kvo_aac_frequency_index(int sampleRate)
{
    for (int i = 0; i < 13; ++i)
        if (kvo_aac_sample_rate(i) == sampleRate)
            return i;
    return 15;
}

// Data must start at the ADTS header's first byte. Bytes 2 and 3 of 0x4C 0x80 give profile 1,
// frequency index 3 (48000) and channel configuration 2. The fields are filled before the last
// length check, so use them only when the result is 0.
int kvo_parser_aac_header_net(const uint8_t *data, uint32_t length, kvo_aac_header *out)
{
    if (!data || !out || length < 7)
        return -1;
    out->profile = (data[2] >> 6) & 0x3;
    out->frequencyIndex = (data[2] >> 2) & 0xF;
    out->channelConfig = ((data[2] & 0x1) << 2) | ((data[3] >> 6) & 0x3);
    out->headerLength = (data[1] & 0x1) ? 7 : 9; // protection_absent 0: a CRC follows
    if (length < static_cast<uint32_t>(out->headerLength))
        return -1;
    return 0;
}

int kvo_make_aac_track_configure(const kvo_aac_header &header, uint8_t config[2])
{
    if (kvo_aac_sample_rate(header.frequencyIndex) == 0 || header.channelConfig > 7)
        return -1;
    // ADTS stores the object type less one. Five bits of type, four of frequency index and four of
    // channels are packed from the top: profile 1, index 3 and two channels give 0x11 0x90.
    const int objectType = header.profile + 1;
    config[0] = static_cast<uint8_t>((objectType << 3) | (header.frequencyIndex >> 1));
    config[1] = static_cast<uint8_t>(((header.frequencyIndex & 1) << 7) | (header.channelConfig << 3));
    return 0;
}

int kvomp4v2_write_aac_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, uint64_t ms)
{
    Kvomp4v2Private *p = h->priv;
    kvo_aac_header hdr;
    if (kvo_parser_aac_header_net(data, length, &hdr) != 0) {
        printf("kvo_parser_aac_header_net error\n");
        return KVOMP4_NO_MEMORY;
    }
    if (!h->audioTrack) {
        if (!h->file) {
            printf("mp4 file handle is invalid\n");
            return KVOMP4_INVALID;
        }
        uint8_t config[2];
        if (kvo_make_aac_track_configure(hdr, config) != 0) {
            printf("kvo_make_aac_track_configure error\n");
            return KVOMP4_NO_MEMORY;
        }
        // The stream follows the first ADTS header: its rate and channels. A header that
        // went out before it (sound late) described the profile's: it is written again.
        AVCodecParameters *ap = p->audio->codecpar;
        const int rate = kvo_aac_sample_rate(hdr.frequencyIndex);
        const bool late = p->headerWritten && !p->aacConfigured;
        // Must run before the assignments below, which overwrite the values compared here. A
        // header that already said the same needs no rewrite.
        p->describeAgain = late && (ap->sample_rate != rate || ap->extradata_size != 2
                                    || std::memcmp(ap->extradata, config, 2) != 0);
        if (!p->headerWritten || late) {
            ap->sample_rate = rate;
            // Configuration 0 names no layout in the header, so the layout already set is kept.
            if (hdr.channelConfig > 0)
                av_channel_layout_default(&ap->ch_layout, hdr.channelConfig);
            // One unit is one sample at the stream's rate, also when the header came earlier,
            // because takeSound is given 1024 in these units.
            p->audioBase = {1, rate};
            if (!p->headerWritten)
                p->audio->time_base = p->audioBase; // else the muxer's time scale stays
            if (!setExtradata(ap, config, 2)) {
                printf("kvo_make_aac_track_configure error\n");
                return KVOMP4_NO_MEMORY;
            }
        }
        p->aacConfigured = true;
        // Has to follow setExtradata, since the rewrite copies the config from there.
        describeSoundAgain(h);
        // Stream indexes start at 0 while audioTrack uses 0 for "not set up", hence the plus one.
        // It is set last, so a failed set-up is tried again with the next frame.
        h->audioTrack = static_cast<uint32_t>(p->audio->index + 1);
    }
    const int headerRc = maybeWriteHeader(h);
    if (headerRc != KVOMP4_OK)
        return headerRc;
    const uint32_t rate = static_cast<uint32_t>(p->audioBase.den);
    // Whole milliseconds, rounded down: 21 at 48000 Hz, 23 at 44100. The rounding does not affect
    // placement, which uses the sample count and ms.
    h->audioStamp = 1024000 / rate;
    h->audioMs += h->audioStamp;
    // The parser has ensured the full header is there, so this catches a frame with no payload
    // behind it.
    if (length <= static_cast<uint32_t>(hdr.headerLength))
        return KVOMP4_UNSUPPORTED;
    return takeSound(h, data + hdr.headerLength, length - static_cast<uint32_t>(hdr.headerLength), 1024, ms);
}

// The audio track of a file whose sound needs no set-up from its first frame.
static int takeAudioTrack(kvomp4v2_handle *h)
{
    if (h->audioTrack)
        return KVOMP4_OK;
    if (!h->file) {
        printf("mp4 file handle is invalid\n");
        return KVOMP4_INVALID;
    }
    h->audioTrack = static_cast<uint32_t>(h->priv->audio->index + 1);
    return KVOMP4_OK;
}

int kvomp4v2_write_g711_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, uint64_t ms)
{
    const int trackRc = takeAudioTrack(h);
    if (trackRc != KVOMP4_OK)
        return trackRc;
    // G.711 takes one byte per sample and channel, and channels must not be 0. An incomplete last
    // group is left out: 321 bytes in stereo are 160 samples, and 320 bytes are passed on.
    const uint32_t samples = length / h->channels;
    if (samples == 0)
        return KVOMP4_UNSUPPORTED;
    h->audioStamp = static_cast<uint64_t>(samples) * 1000 / h->sampleRate;
    h->audioMs += h->audioStamp;
    return takeSound(h, data, samples * h->channels, samples, ms);
}

int kvomp4v2_write_opus_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                              uint64_t ms)
{
    const int trackRc = takeAudioTrack(h);
    if (trackRc != KVOMP4_OK)
        return trackRc;
    // The packet says its own duration; its arrival only places it.
    const uint64_t samples = kvomp4v2_opus_duration(data, length);
    if (samples == 0) {
        printf("kvomp4v2_write_opus_frame bad packet\n");
        return KVOMP4_BAD_PACKET;
    }
    // Opus durations count at 48 kHz, 48 samples to the millisecond: 960 is 20 ms.
    h->audioMs += samples / 48;
    h->audioStamp = ms;
    return takeSound(h, data, length, static_cast<int64_t>(samples), ms);
}

int kvomp4v2_write_audio_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                               uint64_t ms, int audioCode)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    if (!data || length == 0)
        return KVOMP4_UNSUPPORTED;
    // The stream was declared at create; another codec cannot join it.
    if (audioCode != h->audioCode)
        return KVOMP4_UNSUPPORTED;
    // Checked after the arguments, so a wrong call gets its own error even when the file is full.
    if (reachedMax(h))
        return KVOMP4_END;
    switch (audioCode) {
    case KVOMP4_AUDIO_AAC: return kvomp4v2_write_aac_frame(h, data, length, ms);
    case KVOMP4_AUDIO_ALAW:
    case KVOMP4_AUDIO_ULAW: return kvomp4v2_write_g711_frame(h, data, length, ms);
    case KVOMP4_AUDIO_OPUS: return kvomp4v2_write_opus_frame(h, data, length, ms);
    default: return KVOMP4_UNSUPPORTED;
    }
}
