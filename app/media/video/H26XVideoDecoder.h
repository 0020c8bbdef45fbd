#pragma once
// Software H.264/HEVC decoder of one picture at a time into an RGB888 pixmap; used on the
// GUI thread of its tile.

#include "media/video/AbstractVideoDecoder.h"
#include "media/frame/PaddedBytes.h"

struct AVCodecContext;
struct AVPacket;
struct SwsContext;

class H26XVideoDecoder : public AbstractVideoDecoder {
public:
    H26XVideoDecoder();
    ~H26XVideoDecoder() override;
    H26XVideoDecoder(const H26XVideoDecoder &) = delete;
    H26XVideoDecoder &operator=(const H26XVideoDecoder &) = delete;

    bool init(int type) override;
    QPixmap decode(const uint8_t *data, int length, int width, int height) override;

private:
    bool prepareScaler(int width, int height, int format);

    AVCodecContext *context_ = nullptr;
    AVPacket *packet_ = nullptr;
    PaddedBytes input_; // the caller's bytes carry no padding
    SwsContext *scaler_ = nullptr;
    uint8_t *rgb_[4] = {};
    int rgbLines_[4] = {};
    int width_ = 0;
    int height_ = 0;
    int format_ = -1;
};
