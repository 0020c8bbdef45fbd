#include "media/KVOVideoFrame.h"

#include <QtGlobal>

#include <cstring>
#include <new>

KVOVideoFrame::KVOVideoFrame(const uint8_t *payload, int32_t len, const uint8_t *header)
    : length(len > 0 ? len : 0)
{
    if (header)
        std::memcpy(info, header, sizeof(info));
    if (length > 0 && payload) {
        data = new (std::nothrow) uint8_t[length];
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
    delete[] data;
}
