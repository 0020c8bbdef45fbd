#pragma once
// Fixed-layout records that travel beside media frames and in the memory-card timeline.

#include <QMetaType>
#include <QVector>
#include <cstdint>

// Size of the little-endian frame header delivered beside every media frame.
constexpr int kDeviceFrameInfoSize = 28;

// One entry of the memory-card timeline, 8 bytes little-endian on the wire.
#pragma pack(push, 1)
struct RecordFileHeader {
    int32_t startTime = 0;
    uint8_t length = 0;
    uint8_t motioned = 0;
    uint8_t saved = 0;
    uint8_t skip = 0;
};
#pragma pack(pop)
static_assert(sizeof(RecordFileHeader) == 8, "timeline entries are 8 bytes");

Q_DECLARE_METATYPE(RecordFileHeader)
