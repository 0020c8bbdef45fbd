#pragma once
// One received video frame on the heap, with its own copy of the payload and header.

#include "media/frame/FrameRecords.h"

#include <cstddef>
#include <cstdint>

// Payload storage of `size` bytes followed by the zeroed padding ffmpeg may read past the
// end (so the payload goes to the decoder as it is); freed with delete[]. Null without memory.
uint8_t *kvoNewFrameBytes(size_t size);

struct KVOVideoFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t length = 0;
    uint8_t *data = nullptr; // from kvoNewFrameBytes: padded for ffmpeg
    uint8_t info[kDeviceFrameInfoSize] = {};

    // A null payload or a non-positive length keeps no payload, and the length is then 0.
    KVOVideoFrame(const uint8_t *payload, int32_t len, const uint8_t *header);
    ~KVOVideoFrame();
    KVOVideoFrame(const KVOVideoFrame &) = delete;
    KVOVideoFrame &operator=(const KVOVideoFrame &) = delete;
};
