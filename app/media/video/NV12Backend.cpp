/*
 * Decodes H.264 or HEVC on a hardware device and lays the pictures out as NV12 for the surface.
 * The constructor tries the device types in turn; if none opens, hvd_ stays null, hasOwnDecoder is
 * false and the pictures come from a software decoder, whose planes copyPlanes brings into the
 * same layout. decodeOwn passes the pictures it receives to the base class's deliver.
 * closeDecoding empties and frees the decoder.
 */
#include "media/video/NV12Backend.h"

#include "media/frame/KVOVideoFrame.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

// Device types tried in order on this platform.
const char *const kHardwareTypes[] = {"vaapi", "vdpau"};

const SurfaceBackend::Texts kTexts = {
    "realloc %d %d",
    "VB HVD Decode H26X Malloc obf is failed",
    "redecoder %d %d %d %d and stoped",
    "gl started %d %d %d %d",
};

} // namespace

NV12Backend::NV12Backend(VideoBuffer &buffer, std::shared_ptr<SurfaceHandOver> handOver, bool h265)
    : SurfaceBackend(buffer, std::move(handOver), kTexts)
{
    // Has to be set before openHardwareDecoder, which hands this configuration to hvd_init.
    hvdConfig_.codec = h265 ? "hevc" : "h264";
    openHardwareDecoder();
    allocatePlanes("VB HVD Malloc obf failed");
    qInfo("H26X %d init %d", int(h265), 0);
}

bool NV12Backend::openHardwareDecoder()
{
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

QPixmap NV12Backend::decodeOwn(KVOVideoFrame *frame, bool wantPicture, bool &decoded)
{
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
    // One packet can yield no picture, one or several: they are delivered in turn and the last
    // one's pixmap is returned. With none, the pixmap is empty and decoded keeps the caller's
    // value.
    while (AVFrame *picture = hvd_receive_frame(hvd_, &err)) {
        bool ok = false;
        result = SurfaceBackend::deliver(picture, frame, wantPicture, ok);
        if (!ok)
            return QPixmap();
        decoded = true;
    }
    return result;
}

void NV12Backend::closeDecoding()
{
    SurfaceBackend::closeDecoding();
    if (hvd_) {
        qInfo("hard dec close start");
        // The null packet asks for the pictures still held back; they are read and dropped before
        // the decoder is freed.
        const int rc = hvd_send_packet(hvd_, nullptr);
        if (rc == 0) {
            int err = 0;
            while (hvd_receive_frame(hvd_, &err)) {
            }
        } else {
            qCritical("~hvd send packet fail %d", rc);
        }
        hvd_free(hvd_);
        // A further call then takes the branch below instead of freeing twice, and hasOwnDecoder
        // turns false.
        hvd_ = nullptr;
        qInfo("hard dec close finished");
    } else {
        qInfo("hard dec close but is null");
    }
}

void NV12Backend::copyPlanes(const AVFrame *picture, uint8_t *dst) const
{
    const int w = picture->width;
    const int h = picture->height;
    dst = copyLuma(picture, dst);
    if (picture->format == AV_PIX_FMT_NV12) {
        // Chroma has half the rows but the full width in bytes: 640x480 gives 240 rows of 640
        // bytes, each 320 U/V pairs.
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
        // At width 640, x runs up to 319, whose pair fills bytes 638 and 639 of the row.
        for (int x = 0; x < cw; ++x) {
            row[2 * x] = u[x];
            row[2 * x + 1] = v[x];
        }
    }
}

QPixmap NV12Backend::snapshot(const AVFrame *picture)
{
    return makeRgbPicture(picture, "Can not avpicture fill.", "Sws get Context is null.", "Can not Sws Scale.");
}
