#pragma once
// Hardware video decoding through ffmpeg's device interface: each decoded picture comes
// back transferred to system memory. Diagnostics go to standard error, not to the log.
// A handle is used by one thread at a time.

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVCodecContext;
struct AVFrame;

struct hvd_config {
    const char *hw_type = nullptr;   // ffmpeg device type name ("vaapi", "vdpau", ...)
    const char *codec = nullptr;     // decoder name ("h264", "hevc")
    const char *device = nullptr;    // null or empty: the default device
    const char *pixel_format = nullptr; // software format; null or empty: the first offered
    int width = 0;
    int height = 0;
    int profile = 0;                 // 0: none
};

struct hvd_packet {
    const uint8_t *data = nullptr;
    int size = 0;
};

struct hvd;

// Null on failure (the reason is on standard error).
hvd *hvd_init(const hvd_config *config);
// 0 sent (also for data the decoder rejects as invalid), -11 read output first, -1 error.
// A null packet starts the flush.
int hvd_send_packet(hvd *h, const hvd_packet *packet);
// A picture in system memory, owned by the handle until the next call, or null: then
// *error is 0 (nothing ready yet, or the stream has ended) or -1 (failure).
AVFrame *hvd_receive_frame(hvd *h, int *error);
void hvd_free(hvd *h);
// The format callback hvd_init installs: the device's format when the decoder offers it.
AVPixelFormat hvd_get_format(AVCodecContext *ctx, const AVPixelFormat *formats);
// A handle whose decoder has no device: every picture it makes is refused as decoded in
// software. Lets the packet and flush handling be exercised on machines without one.
hvd *hvd_init_without_device(const hvd_config *config);
// True while the handle has a usable decoder context.
bool hvd_ready(const hvd *h);
