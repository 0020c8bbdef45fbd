#pragma once
// Hardware mode: pictures of the hardware decoder (or of the buffer's software decoder
// when no device could be opened) go to the surface as NV12 planes.

#include "media/video/SurfaceBackend.h"
#include "media/video/hvd.h"

class NV12Backend : public SurfaceBackend
{
public:
    NV12Backend(VideoBuffer &buffer, std::shared_ptr<SurfaceHandOver> handOver, bool h265);

    bool hasOwnDecoder() const override { return hvd_ != nullptr; }
    QPixmap decodeOwn(KVOVideoFrame *frame, bool wantPicture, bool &decoded) override;
    void closeDecoding() override;

protected:
    void copyPlanes(const AVFrame *picture, uint8_t *dst) const override;
    QPixmap snapshot(const AVFrame *picture) override;

private:
    bool openHardwareDecoder();

    hvd_config hvdConfig_;
    hvd *hvd_ = nullptr;
    hvd_packet hvdPacket_;
};
