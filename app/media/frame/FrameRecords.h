#pragma once
// Fixed-layout records that travel beside media frames and in the memory-card timeline.

#include <QMetaType>
#include <QVector>
#include <cstddef>
#include <cstdint>

// Size of the little-endian frame header delivered beside every media frame.
constexpr int kDeviceFrameInfoSize = 28;

// The frame header as it lies in memory (little-endian host); bytes the program does
// not read are carried along in the reserved fields.
#pragma pack(push, 1)
struct DeviceFrameInfo {
    uint16_t codec = 0;        // 136, 137, 138, 144: audio; anything else: video
    uint8_t flags = 0;         // 1: key frame
    uint8_t reserved3[5] = {};
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t stamp = 0;        // low 32 bits of the session library's time stamp
    uint8_t mode = 0;          // bit 0: memory-card playback
    uint8_t reserved17[3] = {};
    uint32_t time = 0;         // stream time, seconds since 1970
    uint8_t reserved24[4] = {};
};
#pragma pack(pop)
static_assert(sizeof(DeviceFrameInfo) == kDeviceFrameInfoSize, "frame header is 28 bytes");
static_assert(offsetof(DeviceFrameInfo, codec) == 0, "codec at 0");
static_assert(offsetof(DeviceFrameInfo, flags) == 2, "flags at 2");
static_assert(offsetof(DeviceFrameInfo, width) == 8, "width at 8");
static_assert(offsetof(DeviceFrameInfo, height) == 10, "height at 10");
static_assert(offsetof(DeviceFrameInfo, stamp) == 12, "stamp at 12");
static_assert(offsetof(DeviceFrameInfo, mode) == 16, "mode at 16");
static_assert(offsetof(DeviceFrameInfo, time) == 20, "time at 20");

// What the tile and the timeline learn about one decoded frame; five 32-bit slots.
struct FrameInfo {
    uint32_t time = 0;         // stream time, seconds since 1970 (UTC)
    alignas(4) bool playback = false;
    int32_t width = 0;
    int32_t height = 0;
    alignas(4) bool spare = false;
};
static_assert(sizeof(FrameInfo) == 20, "five 32-bit slots");

Q_DECLARE_METATYPE(FrameInfo)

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
