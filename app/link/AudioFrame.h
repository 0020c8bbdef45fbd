#pragma once
// One queued audio frame: its payload as received and a copy of its 28-byte frame header,
// whose first 16-bit field is the codec.

#include "link/FrameRecords.h"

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
