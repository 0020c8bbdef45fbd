/*
 * Feeds software-decoded pictures to the video surface as packed I420. The base class drives each
 * delivery and calls back here to pack a picture's planes or to make its snapshot.
 */
#include "media/video/PlanarBackend.h"

#include "media/video/VideoBuffer.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// SurfaceBackend supplies the arguments: two ints for the first format, four for each of the last
// two, so placeholders must match its calls.
const SurfaceBackend::Texts kTexts = {
    "soft realloc %d %d",
    "VB SVR Decode H26X Malloc obf is failed",
    "soft redecoder %d %d %d %d and stoped",
    "soft gl started %d %d %d %d",
};

} // namespace

PlanarBackend::PlanarBackend(VideoBuffer &buffer, std::shared_ptr<SurfaceHandOver> handOver)
    : SurfaceBackend(buffer, std::move(handOver), kTexts)
{
    allocatePlanes("VB SVD Malloc obf failed");
}

PlanarBackend::~PlanarBackend()
{
    // This mode keeps no RGB scaler; the close log reads as in the queued mode.
    qInfo("av free ctr but is null");
}

void PlanarBackend::copyPlanes(const AVFrame *picture, uint8_t *dst) const
{
    const int w = picture->width;
    const int h = picture->height;
    dst = copyLuma(picture, dst);
    // Odd sizes round down: a width of 1279 gives chroma rows of 639 bytes, so the packed total
    // stays within 1.5 bytes per pixel.
    const int cw = w / 2;
    for (int plane = 1; plane <= 2; ++plane) {
        for (int y = 0; y < h / 2; ++y, dst += cw)
            std::memcpy(dst, picture->data[plane] + qint64(y) * picture->linesize[plane], size_t(cw));
    }
}

QPixmap PlanarBackend::snapshot(const AVFrame *picture)
{
    qInfo("VB SnapPicture %s", qUtf8Printable(buffer_.snapshotPath()));
    return makeRgbPicture(picture, "Can not avpicture fill.", "soft Sws get Context is null.",
                          "soft Can not Sws Scale.");
}
