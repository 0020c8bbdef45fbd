/*
 * Decodes H.264 or H.265 frames, in hardware or with libavcodec, and delivers them as YUV planes
 * in planes_, shown by a surface through handOver_, or as RGB pixmaps that pushFrame() and
 * popFrame() pass on through a bounded queue. decodeFrame() is the way in: handlePlanes() serves
 * the hardware and software-render modes, scaleToOutput() the plain software mode. decodeMutex_
 * guards the decoders and planes, queueMutex_ the queue and the speed counters, stateMutex_ the
 * paths, the record handle and the parameter sets. Where two are needed, decodeMutex_ is taken
 * first.
 */
#include "media/VideoBuffer.h"

#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "media/FrameDecrypt.h"
#include "media/KVOVideoFrame.h"
#include "media/VideoSurface.h"

#include <QDebug>
#include <QImage>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kSharedKeySize = 32;

qint64 planesBytesFor(int width, int height)
{
    // 4:2:0 pictures take one and a half bytes a pixel: 1920x1080 gives 3110400. Computed in
    // double, since the product of two ints could overflow.
    return qint64(double(width) * double(height) * 1.5);
}

// Both formats have the same plane layout and differ only in range, which isFullRange() reports
// separately.
bool isYuv420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Device types tried in order on this platform.
const char *const kHardwareTypes[] = {"vaapi", "vdpau"};

} // namespace

// Pixel buffers of the software mode's pictures. A picture's last copy, on whatever
// thread it goes, hands its buffer back here under the lock (so the next write is
// ordered after every read of the picture), or frees it once the video buffer is gone.
struct PictureStore {
    std::mutex mutex;
    std::vector<uint8_t *> spare;
    // The size of each spare buffer. One of another size is freed on its return instead of kept.
    qsizetype bytes = 0;
    bool closed = false;

    ~PictureStore()
    {
        for (uint8_t *data : spare)
            av_free(data);
    }
};

namespace {

// The shared pointer keeps the store and its mutex alive for as long as a picture is out, even
// after the VideoBuffer is gone.
struct PictureLoan {
    std::shared_ptr<PictureStore> store;
    uint8_t *data;
    qsizetype bytes;
};

void returnPicture(void *info)
{
    auto *loan = static_cast<PictureLoan *>(info);
    {
        // The guard has a scope of its own because deleting the loan may destroy the store, and
        // the mutex in it must be unlocked by then.
        std::lock_guard<std::mutex> lock(loan->store->mutex);
        PictureStore &store = *loan->store;
        if (!store.closed && loan->bytes == store.bytes && int(store.spare.size()) < VideoBuffer::kKeptPictures) {
            store.spare.push_back(loan->data);
            // Cleared once the store has taken the buffer, so the av_free() below has nothing to
            // free.
            loan->data = nullptr;
        }
    }
    av_free(loan->data);
    delete loan;
}

// An RGB888 image over a kept buffer (a new one when none is spare), or a null image.
QImage takePicture(const std::shared_ptr<PictureStore> &store, int width, int height)
{
    // QImage rows are padded to 4 bytes: a width of 1366 needs 4098 bytes and gets 4100.
    const int stride = (width * 3 + 3) & ~3;
    const qsizetype bytes = qsizetype(stride) * height;
    uint8_t *data = nullptr;
    std::vector<uint8_t *> stale;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        // A new output size makes the spare buffers useless. They are moved out here and freed
        // after the lock is released, so that a thread handing back a picture does not wait for
        // it.
        if (store->bytes != bytes) {
            stale.swap(store->spare);
            store->bytes = bytes;
        }
        if (!store->spare.empty()) {
            data = store->spare.back();
            store->spare.pop_back();
        }
        // Each frame needs one buffer; one still idle beside it is left from a reader that
        // held pictures longer a while ago. One goes per frame, so memory follows the
        // reader's present pace.
        if (!store->spare.empty()) {
            stale.push_back(store->spare.front());
            store->spare.erase(store->spare.begin());
        }
    }
    for (uint8_t *old : stale)
        av_free(old);
    if (!data)
        data = static_cast<uint8_t *>(av_malloc(size_t(bytes)));
    if (!data)
        return QImage();
    // Owned by the image from here on: returnPicture() deletes it when the last copy goes.
    auto *loan = new PictureLoan{store, data, bytes};
    QImage image(data, width, height, stride, QImage::Format_RGB888, returnPicture, loan);
    if (image.isNull())
        returnPicture(loan); // an image that was not made never calls back
    return image;
}

} // namespace

// Hardware wins when both settings are on; without either, pictures are scaled to RGB in software.
VideoBuffer::Mode VideoBuffer::modeFromSettings()
{
    if (hardwareAcceleration() == QLatin1String("2"))
        return Mode::Hardware;
    if (softVideoRender() == QLatin1String("2"))
        return Mode::SoftwareRender;
    return Mode::Software;
}

VideoBuffer::VideoBuffer(bool h265, const QByteArray &key, NV12Surface *widget, QObject *parent)
    : VideoBuffer(h265, key, widget, modeFromSettings(), parent)
{
}

VideoBuffer::VideoBuffer(bool h265, const QByteArray &key, NV12Surface *widget, Mode mode,
                         QObject *parent)
    : VideoBuffer(h265, key, widget ? widget->handOver() : nullptr, mode, parent)
{
}

VideoBuffer::VideoBuffer(bool h265, const QByteArray &key, std::shared_ptr<SurfaceHandOver> surface, Mode mode,
                         QObject *parent)
    : QObject(parent),
      key_(key),
      h265_(h265),
      mode_(mode),
      hardware_(mode == Mode::Hardware),
      softRender_(mode == Mode::SoftwareRender),
      handOver_(std::move(surface))
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    FunctionTrace trace(QStringLiteral("VideoBuffer::VideoBuffer"));
    qRegisterMetaType<FrameInfo>("FrameInfo");
    pictures_ = std::make_shared<PictureStore>();

    if (hardware_) {
        hvdConfig_.codec = h265_ ? "hevc" : "h264";
        openHardwareDecoder();
        // Only a starting size; handlePlanes() enlarges the buffer when a bigger picture arrives.
        planes_ = static_cast<uint8_t *>(av_malloc(size_t(planesBytesFor(planesWidth_, planesHeight_))));
        if (!planes_)
            qCritical("VB HVD Malloc obf failed");
        qInfo("H26X %d init %d", int(h265_), 0);
    } else if (softRender_) {
        planes_ = static_cast<uint8_t *>(av_malloc(size_t(planesBytesFor(planesWidth_, planesHeight_))));
        if (!planes_)
            qCritical("VB SVD Malloc obf failed");
    }
    // Also the fallback when no hardware device could be opened. hardware_ stays true then, so the
    // pictures still go to the surface through handlePlanes().
    if (!hardware_ || !hvd_)
        openDecoder();

    std::lock_guard<std::mutex> queueLock(queueMutex_);
    notFull_.notify_one();
    std::fill(std::begin(speedSlots_), std::end(speedSlots_), 0);
    speedTime_ = timeOfDay();
}

bool VideoBuffer::openHardwareDecoder()
{
    // The first type that opens is kept. When none does, hvd_ is null, and decodeFrame() goes by
    // that.
    for (const char *type : kHardwareTypes) {
        hvdConfig_.hw_type = type;
        hvd_ = hvd_init(&hvdConfig_);
        if (hvd_)
            return true;
    }
    hvdConfig_.hw_type = nullptr;
    // Without a device the widget's format stays NV12; the pictures come from the
    // software decoder instead.
    qWarning("no hardware video decoder, decoding in software");
    return false;
}

void VideoBuffer::openDecoder()
{
    // An open decoder is kept, so a repeated call does nothing.
    if (codecCtx_)
        return;
    codec_ = avcodec_find_decoder(h265_ ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec_) {
        qWarning(h265_ ? "Codec not found H265 Coder" : "Codec not found H264 Coder");
        return;
    }
    if (!packet_)
        packet_ = av_packet_alloc();
    codecCtx_ = avcodec_alloc_context3(codec_);
    if (!codecCtx_) {
        qWarning("Could not allocate video codec context");
        return;
    }
    // One packet in, one picture out: no frame threads that hold pictures back.
    codecCtx_->thread_count = 1;
    if (avcodec_open2(codecCtx_, codec_, nullptr) < 0) {
        // Also sets codecCtx_ to null, so decodeSoftware() refuses frames instead of using a
        // context that never opened.
        avcodec_free_context(&codecCtx_);
        qWarning("Could not open codec");
    }
}

VideoBuffer::~VideoBuffer()
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    FunctionTrace trace(QStringLiteral("VideoBuffer::~VideoBuffer"));
    {
        std::lock_guard<std::mutex> queueLock(queueMutex_);
        frames_.clear();
    }
    qInfo("~VB Free %d", int(hardware_));
    // The surface is told first, because it paints from planes_, which is freed further down.
    if ((hardware_ || softRender_) && handOver_)
        handOver_->stopped();
    if (hardware_) {
        if (hvd_) {
            qInfo("hard dec close start");
            // A null packet tells the decoder that the stream has ended; the pictures still inside
            // are then drained before it is freed.
            const int rc = hvd_send_packet(hvd_, nullptr);
            if (rc == 0) {
                int err = 0;
                while (hvd_receive_frame(hvd_, &err)) {
                }
            } else {
                qCritical("~hvd send packet fail %d", rc);
            }
            hvd_free(hvd_);
            hvd_ = nullptr;
            qInfo("hard dec close finished");
        } else {
            qInfo("hard dec close but is null");
        }
    }
    if (codecCtx_) {
        qInfo("av free ctx start");
        avcodec_free_context(&codecCtx_);
        qInfo("av free ctx finished");
    } else if (!hardware_) {
        qInfo("av free ctx but is null");
    }
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    av_frame_free(&planeFrame_);
    sws_freeContext(planeSws_);
    planeSws_ = nullptr;
    {
        // Pictures still out free their own buffers from now on.
        std::lock_guard<std::mutex> lock(pictures_->mutex);
        // Set under the same lock that returnPicture() tests it with, so no buffer can join the
        // spare list after it has been emptied.
        pictures_->closed = true;
        for (uint8_t *data : pictures_->spare)
            av_free(data);
        pictures_->spare.clear();
    }
    if (sws_ctx_) {
        qInfo("av free ctr start");
        sws_freeContext(sws_ctx_);
        sws_ctx_ = nullptr;
        qInfo("av free ctr finished");
    } else if (!hardware_) {
        qInfo("av free ctr but is null");
    }
    if (planes_) {
        qInfo("av free buf start");
        av_freep(&planes_);
        qInfo("av free buf finished");
    } else if (hardware_ || softRender_) {
        qInfo("av free buf but is null");
    }
    qInfo("~VB Free Finished");
}

// Wakes a pushFrame() that waits for room and makes decodeFrame() turn away further frames.
// Pictures already queued stay and can still be popped.
void VideoBuffer::stop()
{
    FunctionTrace trace(QStringLiteral("VideoBuffer::stop"));
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    // Set under the lock, so that a writer between its test and its wait cannot miss the wake-up.
    stopped_ = true;
    notFull_.notify_all();
}

bool VideoBuffer::hasKey() const
{
    return !key_.isEmpty();
}

bool VideoBuffer::decryptFrame(KVOVideoFrame *frame)
{
    if (key_.size() != kSharedKeySize) {
        // A short key would make the cipher read past it.
        if (frame && frame->data)
            qWarning("video decrypt without a %d-byte key", kSharedKeySize);
        return false;
    }
    return decryptFramePartial(frame, reinterpret_cast<const uint8_t *>(key_.constData()));
}

// False in hardware mode too when no device opened, so it tells which decoder is really at work.
bool VideoBuffer::hardwareDecoderActive() const
{
    return hvd_ != nullptr;
}

// decoded is set to true on success and otherwise left alone, so the caller must clear it
// beforehand. An empty pixmap alone is no sign of failure: in the surface modes a good frame gives
// one unless wantPicture is set.
QPixmap VideoBuffer::decodeFrame(KVOVideoFrame *frame, bool &decoded, bool wantPicture)
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    if (!frame || !frame->data || frame->length <= 0) {
        qWarning("H26X decode video frame is null");
        return QPixmap();
    }
    if (stopped_) {
        qWarning("H26X decode is stoped");
        return QPixmap();
    }
    {
        // Done before decoding, so the parameter sets are looked for even in a frame that the
        // decoder then refuses.
        std::lock_guard<std::mutex> lock(stateMutex_);
        kvomp4v2_note_parameter_sets(h265_ ? KVOMP4_VIDEO_H265 : KVOMP4_VIDEO_H264, frame->data,
                                     uint32_t(frame->length), &parameterSets_);
    }

    if (hardware_ && hvd_) {
        if (!hvd_ready(hvd_)) {
            qCritical("hardware is null");
            return QPixmap();
        }
        hvdPacket_.data = frame->data;
        hvdPacket_.size = frame->length;
        const int rc = hvd_send_packet(hvd_, &hvdPacket_);
        if (rc != 0) {
            qCritical("hvd send package fail %d", rc);
            return QPixmap();
        }
        QPixmap result;
        int err = 0;
        // One packet may release several pictures. Each goes to the surface, while the returned
        // pixmap and the frame's size come from the last.
        while (AVFrame *picture = hvd_receive_frame(hvd_, &err)) {
            bool ok = false;
            result = handlePlanes(picture, wantPicture, ok);
            if (!ok)
                return QPixmap();
            frame->width = picture->width;
            frame->height = picture->height;
            decoded = true;
        }
        return result;
    }

    AVFrame *picture = decodeSoftware(frame);
    if (!picture)
        return QPixmap();

    // hardware_ is true here only when no device opened; the software picture then goes to the
    // surface instead.
    if (hardware_ || softRender_) {
        bool ok = false;
        QPixmap result = handlePlanes(picture, wantPicture, ok);
        if (!ok)
            return QPixmap();
        frame->width = picture->width;
        frame->height = picture->height;
        decoded = true;
        return result;
    }

    frame->width = picture->width;
    frame->height = picture->height;
    return scaleToOutput(picture, decoded);
}

// The result is picture_, which stays owned by this object and is overwritten by the next call.
AVFrame *VideoBuffer::decodeSoftware(KVOVideoFrame *frame)
{
    if (!picture_)
        picture_ = av_frame_alloc();
    if (!picture_) {
        qWarning("Could not allocate video frame");
        return nullptr;
    }
    if (!codecCtx_ || !packet_) {
        qWarning("Could not allocate video frame2");
        return nullptr;
    }
    packet_->data = frame->data;
    packet_->size = frame->length;
    int rc = avcodec_send_packet(codecCtx_, packet_);
    // The packet only borrowed the caller's bytes, so it must not point to them after this call.
    packet_->data = nullptr;
    packet_->size = 0;
    // EAGAIN only says that finished pictures have to be read first, which the loop below does.
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        qWarning("Error while decoding frame:%d", rc);
        return nullptr;
    }
    // Exactly one picture is expected; anything older still inside is dropped so the
    // decoder never refuses the next packet.
    bool got = false;
    AVFrame *next = av_frame_alloc();
    // Received into a second frame, because a receive that fails clears the frame it was given and
    // would wipe the good picture. The last picture received wins.
    while (next && avcodec_receive_frame(codecCtx_, next) == 0) {
        // av_frame_move_ref() overwrites its target without releasing it, so the old picture has
        // to be let go first.
        av_frame_unref(picture_);
        av_frame_move_ref(picture_, next);
        got = true;
    }
    av_frame_free(&next);
    if (!got) {
        qWarning("Error while decoding frame:%d", rc < 0 ? rc : 0);
        return nullptr;
    }
    return picture_;
}

static bool isFullRange(const AVFrame *picture)
{
    switch (picture->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        // The YUVJ formats are full range by definition. For the others the stream's mark decides,
        // and an unmarked stream counts as limited range.
        return picture->color_range == AVCOL_RANGE_JPEG;
    }
}

// Brings pictures that are neither NV12 nor 4:2:0 planar into the latter at the same size. The
// result belongs to planeFrame_ and holds until the next call.
const AVFrame *VideoBuffer::convertForPlanes(const AVFrame *picture)
{
    const int w = picture->width;
    const int h = picture->height;
    const bool full = isFullRange(picture);
    if (!planeSws_ || w != planeSrcWidth_ || h != planeSrcHeight_ || picture->format != planeSrcFormat_) {
        sws_freeContext(planeSws_);
        planeSws_ = sws_getContext(w, h, AVPixelFormat(picture->format), w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        // The target frame is made for one size, so it goes together with the scaler.
        av_frame_free(&planeFrame_);
        planeSrcWidth_ = w;
        planeSrcHeight_ = h;
        planeSrcFormat_ = picture->format;
        if (!planeSws_)
            return nullptr;
        // The range stays as the stream has it; the surface is told which it is.
        const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // Source and target get the same coefficients and range, so the values are not stretched.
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
    // If something else still holds a reference to the frame's buffer, this gives the frame a new
    // one instead of overwriting that.
    if (!planeFrame_ || av_frame_make_writable(planeFrame_) < 0)
        return nullptr;
    if (!planeConversionLogged_) {
        qInfo("pictures of %s %dx%d converted to yuv420p for the video surface",
              av_get_pix_fmt_name(AVPixelFormat(picture->format)), w, h);
        planeConversionLogged_ = true;
    }
    sws_scale(planeSws_, picture->data, picture->linesize, 0, h, planeFrame_->data, planeFrame_->linesize);
    // The new format no longer tells the range, as a YUVJ source did. Marked here, the picture
    // gets the right answer from isFullRange() in handlePlanes().
    planeFrame_->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return planeFrame_;
}

QPixmap VideoBuffer::handlePlanes(const AVFrame *picture, bool wantPicture, bool &ok)
{
    const int w = picture->width;
    const int h = picture->height;
    if (w <= 0 || h <= 0) {
        qWarning("unsupported picture %dx%d format %d", w, h, picture->format);
        ok = false;
        return QPixmap();
    }
    if (picture->format != AV_PIX_FMT_NV12 && !isYuv420(picture->format)) {
        const AVFrame *converted = convertForPlanes(picture);
        if (!converted) {
            qWarning("unsupported picture %dx%d format %d", w, h, picture->format);
            ok = false;
            return QPixmap();
        }
        picture = converted;
    }
    if (w > planesWidth_ || h > planesHeight_) {
        // Each side only ever grows: a 1920x1080 picture followed by a 1080x1920 one leaves room
        // for 1920x1920. Switching between such sizes then needs no further allocation.
        planesWidth_ = std::max(planesWidth_, w);
        planesHeight_ = std::max(planesHeight_, h);
        if (planes_) {
            qWarning(softRender_ ? "soft realloc %d %d" : "realloc %d %d", planesWidth_, planesHeight_);
            if (handOver_) {
                // The surface stops before its memory goes, under the lock it paints with.
                std::lock_guard<std::mutex> surfaceLock(handOver_->lock());
                handOver_->stoppedLocked();
                // Makes the next picture hand the new buffer to the surface; otherwise it would
                // keep the freed address.
                glStarted_ = false;
                av_freep(&planes_);
            } else {
                av_freep(&planes_);
            }
            planes_ = static_cast<uint8_t *>(av_malloc(size_t(planesBytesFor(planesWidth_, planesHeight_))));
            if (!planes_) {
                qCritical(softRender_ ? "VB SVR Decode H26X Malloc obf is failed"
                                      : "VB HVD Decode H26X Malloc obf is failed");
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
        glStarted_ = false;
        fullRange_ = full;
    }
    // A new size changes where the chroma starts in planes_, so the surface is stopped and started
    // again with the new dimensions.
    if (w != pictureWidth_ || h != pictureHeight_) {
        qWarning(softRender_ ? "soft redecoder %d %d %d %d and stoped" : "redecoder %d %d %d %d and stoped",
                 pictureWidth_, pictureHeight_, w, h);
        if (handOver_)
            handOver_->stopped();
        glStarted_ = false;
        pictureWidth_ = w;
        pictureHeight_ = h;
    }
    // From here the picture counts as decoded, even when no surface is attached to show it.
    ok = true;
    if (!handOver_)
        return QPixmap();
    if (planes_) {
        // Held over the copy too, so the surface never paints a half-written picture.
        std::lock_guard<std::mutex> surfaceLock(handOver_->lock());
        if (handOver_->attachedLocked()) {
            if (!glStarted_) {
                qInfo(softRender_ ? "soft gl started %d %d %d %d" : "gl started %d %d %d %d",
                      pictureWidth_, pictureHeight_, w, h);
                handOver_->fullRangeLocked(fullRange_);
                // The surface gets the picture's size, not the buffer's, because copyPlanes()
                // packs the rows without gaps.
                handOver_->startedLocked(planes_, w, h);
                glStarted_ = true;
            }
            copyPlanes(picture);
        }
    }
    if (!wantPicture)
        return QPixmap();
    if (softRender_) {
        qInfo("VB SnapPicture %s", qUtf8Printable(snapshotPath()));
        return makeRgbPicture(picture, "Can not avpicture fill.", "soft Sws get Context is null.",
                              "soft Can not Sws Scale.");
    }
    return makeRgbPicture(picture, "Can not avpicture fill.", "Sws get Context is null.",
                          "Can not Sws Scale.");
}

// Packs the picture into planes_ without the decoder's row padding: planar for software rendering,
// NV12 otherwise. At 640x480 the chroma starts at byte 307200, and in the planar layout the third
// plane at 384000.
void VideoBuffer::copyPlanes(const AVFrame *picture)
{
    const int w = picture->width;
    const int h = picture->height;
    uint8_t *dst = planes_;
    for (int y = 0; y < h; ++y, dst += w)
        std::memcpy(dst, picture->data[0] + qint64(y) * picture->linesize[0], size_t(w));
    if (softRender_) {
        const int cw = w / 2;
        for (int plane = 1; plane <= 2; ++plane) {
            for (int y = 0; y < h / 2; ++y, dst += cw)
                std::memcpy(dst, picture->data[plane] + qint64(y) * picture->linesize[plane], size_t(cw));
        }
        return;
    }
    if (picture->format == AV_PIX_FMT_NV12) {
        // A chroma row has half as many pairs as luma has pixels, two bytes each, so it is again w
        // bytes long.
        for (int y = 0; y < h / 2; ++y, dst += w)
            std::memcpy(dst, picture->data[1] + qint64(y) * picture->linesize[1], size_t(w));
        return;
    }
    // A software picture for an NV12 surface: interleave the two chroma planes.
    const int cw = w / 2;
    for (int y = 0; y < h / 2; ++y) {
        const uint8_t *u = picture->data[1] + qint64(y) * picture->linesize[1];
        const uint8_t *v = picture->data[2] + qint64(y) * picture->linesize[2];
        uint8_t *row = dst + qint64(y) * w;
        for (int x = 0; x < cw; ++x) {
            // The surface expects U and V in turn: u0 v0 u1 v1 and so on.
            row[2 * x] = u[x];
            row[2 * x + 1] = v[x];
        }
    }
}

QPixmap VideoBuffer::makeRgbPicture(const AVFrame *picture, const char *fillError, const char *ctxError,
                                    const char *scaleError)
{
    const int w = picture->width;
    const int h = picture->height;
    const QString path = snapshotPath();
    // Taken and cleared before anything can fail, so a requested path is used for one picture and
    // later ones do not overwrite the file.
    setSnapshotPath(QString());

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
    // The image's own row length, which may exceed 3 * w because of padding.
    int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(ctx, picture->data, picture->linesize, 0, h, dst, dstStride);
    sws_freeContext(ctx);
    if (rows < 0) {
        qWarning("%s", scaleError);
        return QPixmap();
    }
    // Without a path the picture is returned unsaved. With one, an empty pixmap tells the caller
    // that saving failed.
    if (path.isEmpty()) {
        qInfo("VB vb_pictureFilePath_ is null");
        return QPixmap::fromImage(image);
    }
    const bool saved = image.save(path, "png");
    qInfo("VB Save %s %d", qUtf8Printable(path), int(saved));
    return saved ? QPixmap::fromImage(image) : QPixmap();
}

// Keeps sws_ctx_ matched to the source's size and format and to the wanted output size, and
// rebuilds it only when one of them changes.
void VideoBuffer::prepareScaler(int width, int height, int format)
{
    bool changed = false;
    {
        // The wanted size is copied under the lock. Scaling then works with rgbWidth_ and
        // rgbHeight_, which stay the same until the next picture even if the wanted size changes
        // meanwhile.
        std::lock_guard<std::mutex> queueLock(queueMutex_);
        if (rgbWidth_ != outWidth_ || rgbHeight_ != outHeight_) {
            rgbWidth_ = outWidth_;
            rgbHeight_ = outHeight_;
            changed = true;
        }
    }
    if (width != srcWidth_ || height != srcHeight_ || format != srcFormat_) {
        srcWidth_ = width;
        srcHeight_ = height;
        srcFormat_ = format;
        changed = true;
    }
    // After a failed creation sws_ctx_ is null, so the next picture tries again even if nothing
    // changed.
    if (!changed && sws_ctx_)
        return;
    if (sws_ctx_) {
        qInfo("Init Sca Free");
        sws_freeContext(sws_ctx_);
        sws_ctx_ = nullptr;
    }
    sws_ctx_ = sws_getContext(width, height, AVPixelFormat(format), rgbWidth_, rgbHeight_,
                              AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_ctx_) {
        qWarning("Impossible to create scale context for the conversion fmt:%s s:%dx%d -> fmt:%s s:%dx%d",
                 av_get_pix_fmt_name(AVPixelFormat(format)), width, height,
                 av_get_pix_fmt_name(AV_PIX_FMT_RGB24), rgbWidth_, rgbHeight_);
    }
}

QPixmap VideoBuffer::scaleToOutput(const AVFrame *picture, bool &decoded)
{
    prepareScaler(picture->width, picture->height, picture->format);
    if (!sws_ctx_) {
        qWarning("sws_ctx_ null");
        return QPixmap();
    }
    // Scaled straight into the image the pixmap then shares. Its pixels come from the
    // kept buffers: a fresh 6 MB image per frame cost more in page faults than the
    // scaling itself. A queued or shown picture keeps its buffer until it goes.
    QImage image = takePicture(pictures_, rgbWidth_, rgbHeight_);
    if (image.isNull()) {
        qWarning("Could not allocate destination image");
        return QPixmap();
    }
    uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    const int rows = sws_scale(sws_ctx_, picture->data, picture->linesize, 0, picture->height, dst, dstStride);
    if (rows <= 0) {
        char text[1024] = {};
        av_strerror(rows, text, sizeof(text));
        qWarning("%s", text);
        return QPixmap();
    }
    if (rows < rgbHeight_) {
        qWarning() << "sws_scale ouput height:" << rows << " < " << rgbHeight_;
        // copy() takes memory of its own, so the kept buffer goes back to the store right away.
        image = image.copy(0, 0, rgbWidth_, rows);
    }
    decoded = true;
    // Kept as RGB888: a conversion to the screen's format would cost another pass.
    return QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
}

// Blocks the caller while the queue is full, which holds the decoding side to the reader's pace.
// After stop() it no longer waits, but still appends.
void VideoBuffer::pushFrame(const QPixmap &pixmap, const FrameInfo &info)
{
    std::unique_lock<std::mutex> queueLock(queueMutex_);
    // Tested again after each wake-up, as another writer may have taken the free place.
    while (!stopped_ && frames_.size() == kMaxQueued) {
        qWarning("frame buffer is full, and wait %d", kMaxQueued);
        notFull_.wait(queueLock);
    }
    frames_.append(Entry{pixmap, info});
}

// Never waits: an empty queue gives an empty pixmap and leaves info as it was.
QPixmap VideoBuffer::popFrame(FrameInfo &info)
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    if (frames_.isEmpty())
        return QPixmap();
    Entry entry = frames_.takeFirst();
    notFull_.notify_all();
    info = entry.info;
    return entry.pixmap;
}

int VideoBuffer::queuedFrames()
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    return frames_.size();
}

// The size of the allocated buffer, which may exceed what the present picture needs. Waits for a
// decode in progress.
qint64 VideoBuffer::planesBytes()
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    return planes_ ? planesBytesFor(planesWidth_, planesHeight_) : 0;
}

// Reads clock_ without locking, so callers hold queueMutex_.
QTime VideoBuffer::timeOfDay() const
{
    return clock_ ? clock_() : QTime::currentTime();
}

void VideoBuffer::setTimeOfDaySource(std::function<QTime()> source)
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    clock_ = std::move(source);
    // Restarted with the new source, or the next interval would be measured between two different
    // clocks.
    speedTime_ = timeOfDay();
}

void VideoBuffer::addReceivedBytes(int bytes)
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    const QTime now = timeOfDay();
    // The slots stand for 100 ms each, the newest last. speedTime_ moves only when a full step has
    // passed, so short gaps add up: calls 40 ms apart shift the slots on the third, at 120 ms.
    const int steps = speedTime_.msecsTo(now) / 100;
    // Happens when the clock is set back, and at midnight, as QTime holds no date. Measuring
    // starts afresh and this call's bytes are not counted.
    if (steps < 0) {
        qWarning("passed_steps %d", steps);
        speedTime_ = now;
        return;
    }
    if (steps > 0) {
        speedTime_ = now;
        // Limited to the number of slots, so after a long pause nothing is moved and all of them
        // are cleared.
        const int k = std::min(steps, kSpeedSlots);
        std::memmove(speedSlots_, speedSlots_ + k, sizeof(int) * size_t(kSpeedSlots - k));
        std::fill(speedSlots_ + (kSpeedSlots - k), speedSlots_ + kSpeedSlots, 0);
    }
    speedSlots_[kSpeedSlots - 1] += bytes;
}

int VideoBuffer::netSpeed()
{
    // Adds nothing but moves the slots on to the present, so the speed falls when no data comes.
    // Must run before the lock below, since it takes the same non-recursive mutex.
    addReceivedBytes(0);
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    qint64 sum = 0;
    for (int slot : speedSlots_)
        sum += slot;
    return int(sum / 5);
}

void VideoBuffer::setRecordPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    recordPath_ = path;
}

QString VideoBuffer::recordPath() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return recordPath_;
}

// Keeps the pointer only; the destructor does not release what it points to.
void VideoBuffer::setRecordHandle(void *handle)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    recordHandle_ = handle;
}

void *VideoBuffer::recordHandle() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return recordHandle_;
}

// Copied under the lock, so a frame being decoded on another thread cannot change it halfway.
kvomp4v2_parameter_sets VideoBuffer::parameterSets() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return parameterSets_;
}

// The path serves the next picture asked for with wantPicture; makeRgbPicture() clears it again.
void VideoBuffer::setSnapshotPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    vb_pictureFilePath_ = path;
}

QString VideoBuffer::snapshotPath() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return vb_pictureFilePath_;
}

// Has no effect: the sizes used here come from the decoded pictures.
void VideoBuffer::setVideoFrameSize(int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
}
