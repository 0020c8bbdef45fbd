/*
 * Decodes one coded picture per call and returns it as an RGB pixmap. init has to succeed before
 * decode gives anything but an empty pixmap. decode sends the bytes to libavcodec, reads back at
 * most one picture, converts it through a scaler and a buffer kept from call to call, and copies
 * the rows into a QImage. The codec context also lives across calls, so a picture can refer to
 * earlier ones.
 */
#include "media/video/H26XVideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QtGlobal>

H26XVideoDecoder::H26XVideoDecoder() = default;

H26XVideoDecoder::~H26XVideoDecoder()
{
    sws_freeContext(scaler_);
    av_freep(&rgb_[0]);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

bool H26XVideoDecoder::init(int type)
{
    if (context_)
        return true;
    // Any other type leaves codec null, which avcodec_alloc_context3 accepts but avcodec_open2
    // refuses, so init fails there.
    const AVCodec *codec = type == 0   ? avcodec_find_decoder(AV_CODEC_ID_H264)
                           : type == 1 ? avcodec_find_decoder(AV_CODEC_ID_HEVC)
                                       : nullptr;
    if (!packet_)
        packet_ = av_packet_alloc();
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx || !packet_) {
        avcodec_free_context(&ctx);
        qCritical("Could not allocate video codec context");
        return false;
    }
    const int rc = avcodec_open2(ctx, codec, nullptr);
    if (rc < 0) {
        avcodec_free_context(&ctx);
        qCritical("avcodec_open2 failed, %d", rc);
        return false;
    }
    // Set only once the codec is open, so a non-null context_ tells decode it can run, and a
    // failed init can be repeated.
    context_ = ctx;
    return true;
}

bool H26XVideoDecoder::prepareScaler(int width, int height, int format)
{
    if (scaler_ && width == width_ && height == height_ && format == format_)
        return true;
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_freep(&rgb_[0]);
    width_ = height_ = 0;
    format_ = -1;
    // The scaler follows the decoded picture's own size and format, never the caller's.
    scaler_ = sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                             AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) {
        const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
        qWarning("Impossible to create scale context for the conversion fmt:%s s:%dx%d -> fmt:%s s:%dx%d",
                 name ? name : "?", width, height, "rgb24", width, height);
        return false;
    }
    // Alignment 1 packs the rows: a picture 1366 wide gets lines of 1366 * 3 = 4098 bytes.
    const int rc = av_image_alloc(rgb_, rgbLines_, width, height, AV_PIX_FMT_RGB24, 1);
    if (rc < 1) {
        qCritical("av_image_alloc failed, %d", rc);
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        return false;
    }
    width_ = width;
    height_ = height;
    format_ = format;
    return true;
}

QPixmap H26XVideoDecoder::decode(const uint8_t *data, int length, int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    if (!context_ || !data || length <= 0)
        return QPixmap();
    AVFrame *frame = av_frame_alloc();
    if (!frame) {
        qCritical("Could not allocate video frame");
        return QPixmap();
    }
    input_.hold(data, size_t(length));
    packet_->data = input_.data();
    packet_->size = length;
    int rc = avcodec_send_packet(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    // EAGAIN on sending means a finished picture has to be read out first, so receiving is tried
    // in that case too.
    if (rc >= 0 || rc == AVERROR(EAGAIN))
        rc = avcodec_receive_frame(context_, frame);
    if (rc < 0 || frame->width <= 0 || frame->height <= 0) {
        qCritical("Error while decoding frame:%d", rc);
        av_frame_free(&frame);
        return QPixmap();
    }
    if (!prepareScaler(frame->width, frame->height, frame->format)) {
        av_frame_free(&frame);
        return QPixmap();
    }
    const int rows = sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, rgb_, rgbLines_);
    av_frame_free(&frame);
    if (rows <= 0) {
        char text[1024];
        av_strerror(rows, text, sizeof text);
        qWarning("%s", text);
        return QPixmap();
    }
    QImage image(width_, rows, QImage::Format_RGB888);
    // Copied row by row because QImage pads each line to a multiple of 4 bytes: at width 1366 it
    // uses 4100 bytes where the buffer uses 4098.
    for (int y = 0; y < rows; ++y)
        memcpy(image.scanLine(y), rgb_[0] + static_cast<ptrdiff_t>(y) * rgbLines_[0], static_cast<size_t>(width_) * 3);
    return QPixmap::fromImage(image);
}
