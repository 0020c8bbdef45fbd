#include "media/video/PixmapBackend.h"

#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"

#include <QDebug>
#include <QImage>

#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Pixel buffers of the software mode's pictures. A picture's last copy, on whatever
// thread it goes, hands its buffer back here under the lock (so the next write is
// ordered after every read of the picture), or frees it once the backend is gone.
struct PictureStore {
    std::mutex mutex;
    std::vector<uint8_t *> spare;
    qsizetype bytes = 0;
    bool closed = false;

    ~PictureStore()
    {
        for (uint8_t *data : spare)
            av_free(data);
    }
};

namespace {

struct PictureLoan {
    std::shared_ptr<PictureStore> store;
    uint8_t *data;
    qsizetype bytes;
};

void returnPicture(void *info)
{
    auto *loan = static_cast<PictureLoan *>(info);
    {
        std::lock_guard<std::mutex> lock(loan->store->mutex);
        PictureStore &store = *loan->store;
        if (!store.closed && loan->bytes == store.bytes && int(store.spare.size()) < VideoBuffer::kKeptPictures) {
            store.spare.push_back(loan->data);
            loan->data = nullptr;
        }
    }
    av_free(loan->data);
    delete loan;
}

// An RGB888 image over a kept buffer (a new one when none is spare), or a null image.
QImage takePicture(const std::shared_ptr<PictureStore> &store, int width, int height)
{
    const int stride = (width * 3 + 3) & ~3;
    const qsizetype bytes = qsizetype(stride) * height;
    uint8_t *data = nullptr;
    std::vector<uint8_t *> stale;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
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
    auto *loan = new PictureLoan{store, data, bytes};
    QImage image(data, width, height, stride, QImage::Format_RGB888, returnPicture, loan);
    if (image.isNull())
        returnPicture(loan); // an image that was not made never calls back
    return image;
}

} // namespace

PixmapBackend::PixmapBackend() : pictures_(std::make_shared<PictureStore>()) {}

PixmapBackend::~PixmapBackend()
{
    {
        // Pictures still out free their own buffers from now on.
        std::lock_guard<std::mutex> lock(pictures_->mutex);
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
    } else {
        qInfo("av free ctr but is null");
    }
}

QPixmap PixmapBackend::deliver(const AVFrame *picture, KVOVideoFrame *frame, bool wantPicture, bool &decoded)
{
    Q_UNUSED(wantPicture) // every picture of this mode is one
    frame->width = picture->width;
    frame->height = picture->height;
    return scaleToOutput(picture, decoded);
}

void PixmapBackend::prepareScaler(int width, int height, int format)
{
    if (width == srcWidth_ && height == srcHeight_ && format == srcFormat_ && sws_ctx_)
        return;
    srcWidth_ = width;
    srcHeight_ = height;
    srcFormat_ = format;
    if (sws_ctx_) {
        qInfo("Init Sca Free");
        sws_freeContext(sws_ctx_);
        sws_ctx_ = nullptr;
    }
    sws_ctx_ = sws_getContext(width, height, AVPixelFormat(format), kOutWidth, kOutHeight, AV_PIX_FMT_RGB24,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_ctx_) {
        qWarning("Impossible to create scale context for the conversion fmt:%s s:%dx%d -> fmt:%s s:%dx%d",
                 av_get_pix_fmt_name(AVPixelFormat(format)), width, height, av_get_pix_fmt_name(AV_PIX_FMT_RGB24),
                 kOutWidth, kOutHeight);
    }
}

QPixmap PixmapBackend::scaleToOutput(const AVFrame *picture, bool &decoded)
{
    prepareScaler(picture->width, picture->height, picture->format);
    if (!sws_ctx_) {
        qWarning("sws_ctx_ null");
        return QPixmap();
    }
    // Scaled straight into the image the pixmap then shares. Its pixels come from the
    // kept buffers: a fresh 6 MB image per frame cost more in page faults than the
    // scaling itself. A queued or shown picture keeps its buffer until it goes.
    QImage image = takePicture(pictures_, kOutWidth, kOutHeight);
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
    if (rows < kOutHeight) {
        qWarning() << "sws_scale ouput height:" << rows << " < " << kOutHeight;
        image = image.copy(0, 0, kOutWidth, rows);
    }
    decoded = true;
    // Kept as RGB888: a conversion to the screen's format would cost another pass.
    return QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
}
