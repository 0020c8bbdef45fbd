#pragma once
// One queued audio frame: its payload as received and a copy of its 28-byte frame header,
// whose first 16-bit field is the codec.

#include "media/frame/FrameRecords.h"
#include "media/record/kvomp4v2.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

// Audio codecs of the frame header.
enum : uint16_t {
    kAudioCodecAac = 136,  // recorded as AAC; played as AAC when it carries ADTS, else PCM
    kAudioCodecUlaw = 137,
    kAudioCodecAlaw = 138,
    kAudioCodecOpus = 144,
};

// The one table of sound codecs: the device profile's code, the frame header's and the
// recorder's. A code not in it records as A-law, the cameras' usual sound.
struct AudioCodecCodes {
    int profile;
    uint16_t frame;
    int record;
};
inline constexpr AudioCodecCodes kAudioCodecTable[] = {
    {1, kAudioCodecAac, KVOMP4_AUDIO_AAC},
    {2, kAudioCodecAlaw, KVOMP4_AUDIO_ALAW},
    {3, kAudioCodecUlaw, KVOMP4_AUDIO_ULAW},
    {4, kAudioCodecOpus, KVOMP4_AUDIO_OPUS},
};

inline bool isKnownAudioFrameCodec(uint16_t frameCodec)
{
    for (const AudioCodecCodes &c : kAudioCodecTable)
        if (c.frame == frameCodec)
            return true;
    return false;
}
inline int recordCodeOfFrameCodec(uint16_t frameCodec)
{
    for (const AudioCodecCodes &c : kAudioCodecTable)
        if (c.frame == frameCodec)
            return c.record;
    return KVOMP4_AUDIO_ALAW;
}
inline int recordCodeOfProfileCodec(int profileCodec)
{
    for (const AudioCodecCodes &c : kAudioCodecTable)
        if (c.profile == profileCodec)
            return c.record;
    return KVOMP4_AUDIO_ALAW;
}

struct AudioFrame {
    QByteArray payload;
    uint8_t header[kDeviceFrameInfoSize] = {};

    AudioFrame() = default;
    AudioFrame(const QByteArray &bytes, const uint8_t *info) : payload(bytes)
    {
        if (info)
            memcpy(header, info, sizeof header);
    }
    uint16_t codec() const { return static_cast<uint16_t>(header[0] | (header[1] << 8)); }
    void setCodec(uint16_t codec)
    {
        header[0] = codec & 0xFF;
        header[1] = codec >> 8;
    }
};
