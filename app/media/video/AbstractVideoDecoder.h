#pragma once
// A decoder of single coded pictures into pixmaps (the tile's current-frame snapshot).

#include <QPixmap>

#include <cstdint>

class AbstractVideoDecoder {
public:
    virtual ~AbstractVideoDecoder() = default;
    // type: 0 H.264, 1 HEVC.
    virtual bool init(int type) = 0;
    // One coded picture; the size is the caller's guess, the picture's own size wins.
    virtual QPixmap decode(const uint8_t *data, int length, int width, int height) = 0;
};
