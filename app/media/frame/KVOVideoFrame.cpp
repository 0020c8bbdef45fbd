/*
 * Owns the bytes of a video frame: the constructor copies payload and header, the destructor frees
 * the payload, and length drops to zero when nothing was stored.
 */
#include "media/frame/KVOVideoFrame.h"

#include <QtGlobal>

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/defs.h>
}

uint8_t *kvoNewFrameBytes(size_t size)
{
    // libavcodec may read past the end of its input, so zeroed padding follows; length leaves it
    // out.
    uint8_t *bytes = new (std::nothrow) uint8_t[size + AV_INPUT_BUFFER_PADDING_SIZE];
    if (bytes)
        std::memset(bytes + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return bytes;
}

KVOVideoFrame::KVOVideoFrame(const uint8_t *payload, int32_t len, const uint8_t *header)
    : length(len > 0 ? len : 0)
{
    if (header)
        std::memcpy(info, header, sizeof(info));
    if (length > 0 && payload) {
        data = kvoNewFrameBytes(size_t(length));
        if (data)
            std::memcpy(data, payload, size_t(length));
        else
            qWarning("new videoframe buf failed.");
    }
    // Without a payload the length says so too: readers go by it.
    if (!data)
        length = 0;
}

KVOVideoFrame::~KVOVideoFrame()
{
    // A buffer swapped in from outside must therefore come from new[].
    delete[] data;
}
