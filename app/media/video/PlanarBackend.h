#pragma once
// Software rendering mode: pictures of the buffer's software decoder go to the surface
// as I420 planes.

#include "media/video/SurfaceBackend.h"

class PlanarBackend : public SurfaceBackend
{
public:
    PlanarBackend(VideoBuffer &buffer, std::shared_ptr<SurfaceHandOver> handOver);
    ~PlanarBackend() override;

protected:
    void copyPlanes(const AVFrame *picture, uint8_t *dst) const override;
    QPixmap snapshot(const AVFrame *picture) override;
};
