#pragma once
// What the two modes that paint through the surface share: the packed planes the
// surface reads, restarting the surface on a new size or range, the one scaling step
// for pictures the planes cannot carry, and the RGB picture of a snapshot. The
// variants differ in how a picture's planes are packed and in their log lines.

#include "media/video/VideoBufferBackend.h"

#include <cstdint>
#include <memory>

struct SwsContext;
class SurfaceHandOver;
class VideoBuffer;

class SurfaceBackend : public VideoBufferBackend
{
public:
    ~SurfaceBackend() override;

    QPixmap deliver(const AVFrame *picture, KVOVideoFrame *frame, bool wantPicture, bool &decoded) override;
    qint64 planesBytes() const override;
    void closeDecoding() override;

    // The variant's own log lines (printf formats).
    struct Texts {
        const char *realloc;
        const char *reallocFailed;
        const char *redecoder;
        const char *glStarted;
    };

protected:
    SurfaceBackend(VideoBuffer &buffer, std::shared_ptr<SurfaceHandOver> handOver, const Texts &texts);

    // The first planes, of the usual largest picture; logs failText when none.
    void allocatePlanes(const char *failText);
    // Hands one picture to the surface; ok is false when it could not be taken.
    QPixmap handlePlanes(const AVFrame *picture, bool wantPicture, bool &ok);
    // Packs a 4:2:0 or NV12 picture into dst, rows without padding.
    virtual void copyPlanes(const AVFrame *picture, uint8_t *dst) const = 0;
    // The luma plane, packed row after row at dst; returns where the chroma goes.
    static uint8_t *copyLuma(const AVFrame *picture, uint8_t *dst);
    virtual QPixmap snapshot(const AVFrame *picture) = 0;
    // The picture as RGB888, saved to the pending snapshot path if one is set.
    QPixmap makeRgbPicture(const AVFrame *picture, const char *fillError, const char *ctxError,
                           const char *scaleError);

    VideoBuffer &buffer_;

private:
    const AVFrame *convertForPlanes(const AVFrame *picture);

    const Texts texts_;
    std::shared_ptr<SurfaceHandOver> handOver_;
    uint8_t *planes_ = nullptr;
    int planesWidth_ = 2560;
    int planesHeight_ = 1440;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    bool glStarted_ = false;
    bool fullRange_ = false; // the range the surface was started with
    // Pictures the planes cannot carry (10-bit, 4:2:2, 4:4:4, monochrome) go through one
    // scaling step into 4:2:0 first.
    SwsContext *planeSws_ = nullptr;
    AVFrame *planeFrame_ = nullptr;
    int planeSrcWidth_ = 0;
    int planeSrcHeight_ = 0;
    int planeSrcFormat_ = -1;
    bool planeConversionLogged_ = false;
};
