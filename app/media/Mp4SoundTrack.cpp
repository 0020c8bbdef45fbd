// The recorder's sound track: its description (AAC by the ADTS header, G.711 of either
// law, Opus) and the durations of its frames.
#include "media/kvomp4v2_p.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstdio>

using namespace kvomp4v2_internal;

// An index outside the table gives 0, which kvo_make_aac_track_configure() takes as a reason to
// refuse the header.
int kvo_aac_sample_rate(int index)
{
    static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
    return index >= 0 && index < 13 ? rates[index] : 0;
}

int kvo_aac_frequency_index(int sampleRate)
{
    for (int i = 0; i < 13; ++i)
        if (kvo_aac_sample_rate(i) == sampleRate)
            return i;
    // Lies outside the table, so kvo_aac_sample_rate() answers 0 for it.
    return 15;
}

int kvo_parser_aac_header_net(const uint8_t *data, uint32_t length, kvo_aac_header *out)
{
    if (!data || !out || length < 7)
        return -1;
    // The fields straddle bytes. For data[2] = 0x50 and data[3] = 0x80 the profile is 1, the
    // frequency index 4 (44100 Hz) and the channel configuration 2.
    out->profile = (data[2] >> 6) & 0x3;
    out->frequencyIndex = (data[2] >> 2) & 0xF;
    out->channelConfig = ((data[2] & 0x1) << 2) | ((data[3] >> 6) & 0x3);
    out->headerLength = (data[1] & 0x1) ? 7 : 9; // protection_absent 0: a CRC follows
    // The first test covered the 7-byte header only; one with a CRC needs 9.
    if (length < static_cast<uint32_t>(out->headerLength))
        return -1;
    return 0;
}

int kvo_make_aac_track_configure(const kvo_aac_header &header, uint8_t config[2])
{
    if (kvo_aac_sample_rate(header.frequencyIndex) == 0 || header.channelConfig > 7)
        return -1;
    // Packs 5 bits of object type, 4 of frequency index and 4 of channels. Profile 1, index 4 and
    // 2 channels give object type 2 and the bytes 0x12 0x10.
    const int objectType = header.profile + 1;
    config[0] = static_cast<uint8_t>((objectType << 3) | (header.frequencyIndex >> 1));
    config[1] = static_cast<uint8_t>(((header.frequencyIndex & 1) << 7) | (header.channelConfig << 3));
    return 0;
}

int kvomp4v2_write_aac_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    Kvomp4v2Private *p = h->priv;
    kvo_aac_header hdr;
    if (kvo_parser_aac_header_net(data, length, &hdr) != 0) {
        printf("kvo_parser_aac_header_net error\n");
        return KVOMP4_NO_MEMORY;
    }
    // The first frame sets up the track; later ones skip this, so their headers no longer change
    // the rate.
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
        // Once the file header is written the stream's description is fixed, so it is filled in
        // only before that. The time base becomes one sample, which is why a frame's duration is
        // passed as 1024 below.
        if (!p->headerWritten) {
            // The stream follows the first ADTS header: its rate and channels.
            AVCodecParameters *ap = p->audio->codecpar;
            const int rate = kvo_aac_sample_rate(hdr.frequencyIndex);
            ap->sample_rate = rate;
            if (hdr.channelConfig > 0)
                av_channel_layout_default(&ap->ch_layout, hdr.channelConfig);
            p->audioBase = {1, rate};
            p->audio->time_base = p->audioBase;
            if (!setExtradata(ap, config, 2)) {
                printf("kvo_make_aac_track_configure error\n");
                return KVOMP4_NO_MEMORY;
            }
            p->aacConfigured = true;
        }
        // Stored as index + 1, because 0 stands for no track yet.
        h->audioTrack = static_cast<uint32_t>(p->audio->index + 1);
    }
    const int headerRc = maybeWriteHeader(h);
    if (headerRc != KVOMP4_OK)
        return headerRc;
    const uint32_t rate = static_cast<uint32_t>(p->audioBase.den);
    // Whole milliseconds of a 1024-sample frame: 64 at 16000 Hz, and 21 at 48000 Hz, where the
    // fraction is cut.
    h->audioStamp = 1024000 / rate;
    h->audioMs += h->audioStamp;
    if (length <= static_cast<uint32_t>(hdr.headerLength))
        return KVOMP4_UNSUPPORTED;
    // MP4 holds the bare AAC frame, so the ADTS header is left out.
    return putAudio(h, data + hdr.headerLength, length - static_cast<uint32_t>(hdr.headerLength), 1024);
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

int kvomp4v2_write_g711_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    const int trackRc = takeAudioTrack(h);
    if (trackRc != KVOMP4_OK)
        return trackRc;
    if (length == 0)
        return KVOMP4_UNSUPPORTED;
    // G.711 has one byte for each sample: 160 bytes of mono at 8000 Hz make 20 ms and a duration
    // of 160.
    h->audioStamp = static_cast<uint64_t>(length) * 1000 / h->sampleRate;
    h->audioMs += h->audioStamp;
    return putAudio(h, data, length, length / h->channels);
}

uint64_t kvomp4v2_opus_duration(kvomp4v2_handle *h, uint64_t ms)
{
    // For Opus audioStamp holds the time of the previous frame, not a length as for the other
    // codecs. The first frame has no predecessor, so it gets a fixed duration and leaves its own
    // time here.
    if (h->audioStamp == 0) {
        h->audioStamp = ms;
        return h->sampleRate == 8000 ? 320 : 640;
    }
    // A clock that went back, or a pause past a second, counts as one 20 ms frame.
    if (ms <= h->audioStamp || ms - h->audioStamp > 1000)
        return h->sampleRate / 50;
    // The distance to the previous frame in samples: 20 ms at 16000 Hz gives 320.
    return (ms - h->audioStamp) * h->sampleRate / 1000;
}

int kvomp4v2_write_opus_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                              uint64_t ms)
{
    const int trackRc = takeAudioTrack(h);
    if (trackRc != KVOMP4_OK)
        return trackRc;
    if (length == 0)
        return KVOMP4_UNSUPPORTED;
    // Kept because kvomp4v2_opus_duration() may overwrite audioStamp. After a failed write it is
    // put back, so the next frame's duration is counted from the last one written.
    const uint64_t previous = h->audioStamp;
    const uint64_t samples = kvomp4v2_opus_duration(h, ms);
    h->audioMs += static_cast<uint64_t>(length) * 1000 / h->sampleRate;
    // Converts to the 48 kHz clock of Opus: 320 samples at 16000 Hz become 960.
    const int64_t duration = static_cast<int64_t>(samples * 48000 / h->sampleRate);
    const int rc = putAudio(h, data, length, duration);
    h->audioStamp = rc == KVOMP4_OK ? ms : previous;
    return rc;
}

int kvomp4v2_write_audio_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                               uint64_t ms, int audioCode)
{
    // Must precede the other tests, which read through h.
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    if (!data || length == 0)
        return KVOMP4_UNSUPPORTED;
    // The stream was declared at create; another codec cannot join it.
    if (audioCode != h->audioCode)
        return KVOMP4_UNSUPPORTED;
    if (reachedMax(h))
        return KVOMP4_END;
    switch (audioCode) {
    case KVOMP4_AUDIO_AAC: return kvomp4v2_write_aac_frame(h, data, length);
    case KVOMP4_AUDIO_ALAW:
    case KVOMP4_AUDIO_ULAW: return kvomp4v2_write_g711_frame(h, data, length);
    case KVOMP4_AUDIO_OPUS: return kvomp4v2_write_opus_frame(h, data, length, ms);
    default: return KVOMP4_UNSUPPORTED;
    }
}
