/*
 * Brings decoded pictures to the surface through one packed plane buffer that the surface reads in
 * place. deliver() hands a picture to handlePlanes(), which converts it to 4:2:0 where needed,
 * grows the buffer, and stops the surface when range or size changes. Then, under the hand-over
 * lock, it starts the surface if necessary and lets the variant pack the planes. The buffer may be
 * refilled only under that lock, and freed only once the surface has been stopped. A snapshot is
 * made last, from the same picture.
 */
#include "media/video/SurfaceBackend.h"

#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "media/video/VideoSurface.h"

#include <QImage>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// One byte of luma per pixel plus two quarter-size chroma planes: 2560x1440 needs 5529600 bytes.
qint64 planesBytesFor(int width, int height)
{
    return qint64(double(width) * double(height) * 1.5);
}

bool isYuv420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// The YUVJ formats imply full range by themselves; for other formats the frame's color_range
// decides, so an unspecified range counts as limited.
bool isFullRange(const AVFrame *picture)
{
    switch (picture->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return picture->color_range == AVCOL_RANGE_JPEG;
    }
}

} // namespace

SurfaceBackend::SurfaceBackend(VideoBuffer &buffer, std::shared_ptr<SurfaceHandOver> handOver, const Texts &texts)
    : buffer_(buffer), texts_(texts), handOver_(std::move(handOver))
{
}

SurfaceBackend::~SurfaceBackend()
{
    av_frame_free(&planeFrame_);
    sws_freeContext(planeSws_);
    planeSws_ = nullptr;
    // Freed without the hand-over lock, so closeDecoding() must have stopped the surface before;
    // VideoBuffer's destructor keeps that order.
    if (planes_) {
        qInfo("av free buf start");
        av_freep(&planes_);
        qInfo("av free buf finished");
    } else {
        qInfo("av free buf but is null");
    }
}

void SurfaceBackend::allocatePlanes(const char *failText)
{
    planes_ = static_cast<uint8_t *>(av_malloc(size_t(planesBytesFor(planesWidth_, planesHeight_))));
    if (!planes_)
        qCritical("%s", failText);
}

void SurfaceBackend::closeDecoding()
{
    if (handOver_)
        handOver_->stopped();
}

qint64 SurfaceBackend::planesBytes() const
{
    return planes_ ? planesBytesFor(planesWidth_, planesHeight_) : 0;
}

uint8_t *SurfaceBackend::copyLuma(const AVFrame *picture, uint8_t *dst)
{
    const int w = picture->width;
    // Source rows are reached through linesize, which can exceed the width by alignment padding,
    // while dst moves on by the width alone.
    for (int y = 0; y < picture->height; ++y, dst += w)
        std::memcpy(dst, picture->data[0] + qint64(y) * picture->linesize[0], size_t(w));
    return dst;
}

QPixmap SurfaceBackend::deliver(const AVFrame *picture, KVOVideoFrame *frame, bool wantPicture, bool &decoded)
{
    bool ok = false;
    QPixmap result = handlePlanes(picture, wantPicture, ok);
    // On failure decoded and the frame's size stay as the caller had them. A null pixmap alone
    // does not mean failure: a picture painted without wantPicture returns one too.
    if (!ok)
        return QPixmap();
    frame->width = picture->width;
    frame->height = picture->height;
    decoded = true;
    return result;
}

const AVFrame *SurfaceBackend::convertForPlanes(const AVFrame *picture)
{
    const int w = picture->width;
    const int h = picture->height;
    const bool full = isFullRange(picture);
    // Context and frame are kept while size and format hold, so a steady stream pays for the setup
    // once.
    if (!planeSws_ || w != planeSrcWidth_ || h != planeSrcHeight_ || picture->format != planeSrcFormat_) {
        sws_freeContext(planeSws_);
        planeSws_ = sws_getContext(w, h, AVPixelFormat(picture->format), w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        av_frame_free(&planeFrame_);
        planeSrcWidth_ = w;
        planeSrcHeight_ = h;
        planeSrcFormat_ = picture->format;
        if (!planeSws_)
            return nullptr;
        // The range stays as the stream has it; the surface is told which it is.
        const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // Equal coefficients and equal range on both sides leave only the pixel layout to change;
        // 0 and the two values of 1 << 16 (1.0 in 16.16 fixed point) are neutral brightness,
        // contrast and saturation.
        sws_setColorspaceDetails(planeSws_, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
        planeFrame_ = av_frame_alloc();
        if (!planeFrame_)
            return nullptr;
        planeFrame_->format = AV_PIX_FMT_YUV420P;
        planeFrame_->width = w;
        planeFrame_->height = h;
        if (av_frame_get_buffer(planeFrame_, 0) < 0) {
            av_frame_free(&planeFrame_);
            return nullptr;
        }
    }
    if (!planeFrame_ || av_frame_make_writable(planeFrame_) < 0)
        return nullptr;
    if (!planeConversionLogged_) {
        qInfo("pictures of %s %dx%d converted to yuv420p for the video surface",
              av_get_pix_fmt_name(AVPixelFormat(picture->format)), w, h);
        planeConversionLogged_ = true;
    }
    sws_scale(planeSws_, picture->data, picture->linesize, 0, h, planeFrame_->data, planeFrame_->linesize);
    // handlePlanes() asks isFullRange() about this converted frame, whose plain YUV420P format no
    // longer tells what a YUVJ source implied, so the range has to be carried over here.
    planeFrame_->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return planeFrame_;
}

QPixmap SurfaceBackend::handlePlanes(const AVFrame *picture, bool wantPicture, bool &ok)
{
    const int w = picture->width;
    const int h = picture->height;
    if (w <= 0 || h <= 0) {
        qWarning("unsupported picture %dx%d format %d", w, h, picture->format);
        ok = false;
        return QPixmap();
    }
    // NV12 and planar 4:2:0 go on as they are. For other formats the converted frame takes the
    // picture's place from here on, for the snapshot as well; w and h stay valid because the
    // conversion keeps the size.
    if (picture->format != AV_PIX_FMT_NV12 && !isYuv420(picture->format)) {
        const AVFrame *converted = convertForPlanes(picture);
        if (!converted) {
            qWarning("unsupported picture %dx%d format %d", w, h, picture->format);
            ok = false;
            return QPixmap();
        }
        picture = converted;
    }
    // Each side only grows, so streams that alternate between sizes do not reallocate every time:
    // a 1080x1920 picture against 2560x1440 planes leads to 2560x1920.
    if (w > planesWidth_ || h > planesHeight_) {
        planesWidth_ = std::max(planesWidth_, w);
        planesHeight_ = std::max(planesHeight_, h);
        if (planes_) {
            qWarning(texts_.realloc, planesWidth_, planesHeight_);
            if (handOver_) {
                // The surface stops before its memory goes, under the lock it paints with.
                std::lock_guard<std::mutex> surfaceLock(handOver_->lock());
                handOver_->stoppedLocked();
                glStarted_ = false;
                av_freep(&planes_);
            } else {
                av_freep(&planes_);
            }
            planes_ = static_cast<uint8_t *>(av_malloc(size_t(planesBytesFor(planesWidth_, planesHeight_))));
            if (!planes_) {
                qCritical("%s", texts_.reallocFailed);
                ok = false;
                return QPixmap();
            }
        }
    }
    // A stream of the other range (full-range JPEG-style YUV, common in IP cameras)
    // restarts the surface with it, like a size change.
    const bool full = isFullRange(picture);
    if (full != fullRange_) {
        if (handOver_)
            handOver_->stopped();
        // With the flag cleared, the locked block further down starts the surface again and tells
        // it the new range before this picture is painted.
        glStarted_ = false;
        fullRange_ = full;
    }
    // The first picture comes through here too, as the remembered size begins at 0x0.
    if (w != pictureWidth_ || h != pictureHeight_) {
        qWarning(texts_.redecoder, pictureWidth_, pictureHeight_, w, h);
        if (handOver_)
            handOver_->stopped();
        glStarted_ = false;
        pictureWidth_ = w;
        pictureHeight_ = h;
    }
    ok = true;
    // Without a surface the picture still counts as decoded, but nothing is painted and
    // wantPicture is not looked at.
    if (!handOver_)
        return QPixmap();
    if (planes_) {
        // Attachment test, start and copy share one hold of the lock, so the surface cannot paint
        // between the start and the end of the copy, when the planes still hold older or partial
        // data.
        std::lock_guard<std::mutex> surfaceLock(handOver_->lock());
        if (handOver_->attachedLocked()) {
            if (!glStarted_) {
                qInfo(texts_.glStarted, pictureWidth_, pictureHeight_, w, h);
                handOver_->fullRangeLocked(fullRange_);
                handOver_->startedLocked(planes_, w, h);
                glStarted_ = true;
            }
            copyPlanes(picture, planes_);
        }
    }
    if (!wantPicture)
        return QPixmap();
    // Runs after the surface lock is released, so scaling and saving a PNG do not hold up
    // painting.
    return snapshot(picture);
}

QPixmap SurfaceBackend::makeRgbPicture(const AVFrame *picture, const char *fillError, const char *ctxError,
                                       const char *scaleError)
{
    const int w = picture->width;
    const int h = picture->height;
    const QString path = buffer_.snapshotPath();
    // The pending path is cleared before any step that can fail, so it serves one attempt and a
    // later snapshot does not inherit it.
    buffer_.setSnapshotPath(QString());

    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull()) {
        qWarning("%s", fillError);
        return QPixmap();
    }
    SwsContext *ctx = sws_getContext(w, h, AVPixelFormat(picture->format), w, h, AV_PIX_FMT_RGB24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx) {
        qWarning("%s", ctxError);
        return QPixmap();
    }
    uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(ctx, picture->data, picture->linesize, 0, h, dst, dstStride);
    sws_freeContext(ctx);
    if (rows < 0) {
        qWarning("%s", scaleError);
        return QPixmap();
    }
    if (path.isEmpty()) {
        qInfo("VB vb_pictureFilePath_ is null");
        return QPixmap::fromImage(image);
    }
    const bool saved = image.save(path, "png");
    qInfo("VB Save %s %d", qUtf8Printable(path), int(saved));
    // A failed save gives a null pixmap even though the image exists; deliver() still reports the
    // picture as decoded.
    return saved ? QPixmap::fromImage(image) : QPixmap();
}
