#pragma once
// Software mode: each picture of the buffer's software decoder is scaled to a 1920x1080
// RGB888 pixmap for the queue. Its pixels sit in kept buffers, reused once no picture
// holds them, so a stream does not cost a fresh 6 MB buffer per frame.

#include "media/video/VideoBufferBackend.h"

#include <memory>

struct SwsContext;
struct PictureStore;

class PixmapBackend : public VideoBufferBackend
{
public:
    PixmapBackend();
    ~PixmapBackend() override;

    QPixmap deliver(const AVFrame *picture, KVOVideoFrame *frame, bool wantPicture, bool &decoded) override;

private:
    void prepareScaler(int width, int height, int format);
    QPixmap scaleToOutput(const AVFrame *picture, bool &decoded);

    // The tile scales; the output stays this size whatever the source.
    static constexpr int kOutWidth = 1920;
    static constexpr int kOutHeight = 1080;

    std::shared_ptr<PictureStore> pictures_;
    SwsContext *sws_ctx_ = nullptr;
    int srcWidth_ = 0;
    int srcHeight_ = 0;
    int srcFormat_ = -1;
};
