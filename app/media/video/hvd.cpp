/*
 * Runs one ffmpeg decoder per handle: hvd_init opens a device and ties a decoder to it, packets
 * enter through hvd_send_packet, and hvd_receive_frame takes a picture out and copies it from the
 * device into system memory. The handle owns every ffmpeg object it uses, and hvd_free releases
 * them, for a half-built handle as well as a finished one. The device's picture format links the
 * steps: it is settled before the decoder opens, the format callback picks it from the decoder's
 * offers, and each received picture is checked against it.
 */
#include "media/video/hvd.h"
#include "media/frame/PaddedBytes.h"

#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

struct hvd {
    AVBufferRef *hw_device_ctx = nullptr;
    AVPixelFormat hw_pix_fmt = AV_PIX_FMT_NONE;
    // -1 is AV_PIX_FMT_NONE: with it the transfer picks the format itself, the first one the
    // device offers.
    int sw_pix_fmt = -1;
    AVCodecContext *decoder_ctx = nullptr;
    AVFrame *sw_frame = nullptr;
    AVFrame *hw_frame = nullptr;
    AVPacket *packet = nullptr;
    PaddedBytes input; // the caller's bytes carry no padding
};

namespace {

void report(const char *message, const char *detail)
{
    std::fprintf(stderr, "hvd: %s %s\n", message, detail ? detail : "");
}

// The device types whose pictures this module can take back; "dxva2" is kept for the
// platforms that have it.
AVPixelFormat hwFormatFor(AVHWDeviceType type)
{
    switch (type) {
    case AV_HWDEVICE_TYPE_VDPAU: return AV_PIX_FMT_VDPAU;
    case AV_HWDEVICE_TYPE_VAAPI: return AV_PIX_FMT_VAAPI;
    case AV_HWDEVICE_TYPE_DXVA2: return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA: return AV_PIX_FMT_D3D11;
    default: return AV_PIX_FMT_NONE;
    }
}

} // namespace

// Reads the wanted format from the handle in ctx->opaque. Returning AV_PIX_FMT_NONE makes decoding
// fail, where choosing another offered format would let the decoder carry on in software.
AVPixelFormat hvd_get_format(AVCodecContext *ctx, const AVPixelFormat *formats)
{
    const hvd *h = static_cast<const hvd *>(ctx->opaque);
    for (const AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; ++p) {
        if (h && *p == h->hw_pix_fmt)
            return *p;
    }
    std::fprintf(stderr, "hvd: failed to get HW surface format\n");
    return AV_PIX_FMT_NONE;
}

// Takes a handle from any stage of init: ffmpeg's free functions accept members that are still
// null.
void hvd_free(hvd *h)
{
    if (!h)
        return;
    av_frame_free(&h->sw_frame);
    av_frame_free(&h->hw_frame);
    av_packet_free(&h->packet);
    avcodec_free_context(&h->decoder_ctx);
    av_buffer_unref(&h->hw_device_ctx);
    delete h;
}

hvd *hvd_init(const hvd_config *config)
{
    hvd *h = new (std::nothrow) hvd;
    if (!h) {
        report("not enough memory for hvd", "");
        return nullptr;
    }
    const char *type = config && config->hw_type ? config->hw_type : "";
    const char *codecName = config && config->codec ? config->codec : "";

    const AVHWDeviceType deviceType = av_hwdevice_find_type_by_name(type);
    if (deviceType == AV_HWDEVICE_TYPE_NONE) {
        report("cannot find hardware decoder", type);
        hvd_free(h);
        return nullptr;
    }
    h->hw_pix_fmt = hwFormatFor(deviceType);
    if (h->hw_pix_fmt == AV_PIX_FMT_NONE) {
        report("unable to find pixel format for", type);
        hvd_free(h);
        return nullptr;
    }
    const AVCodec *decoder = avcodec_find_decoder_by_name(codecName);
    if (!decoder) {
        report("cannot find decoder", codecName);
        hvd_free(h);
        return nullptr;
    }
    h->decoder_ctx = avcodec_alloc_context3(decoder);
    if (!h->decoder_ctx) {
        report("failed to alloc decoder context, no memory?", "");
        hvd_free(h);
        return nullptr;
    }
    h->decoder_ctx->width = config->width;
    h->decoder_ctx->height = config->height;
    if (config->profile != 0)
        h->decoder_ctx->profile = config->profile;
    // Both are set before avcodec_open2, since the decoder may ask for a format as soon as it is
    // open and the callback needs the handle to answer.
    h->decoder_ctx->opaque = h;
    h->decoder_ctx->get_format = hvd_get_format;

    const char *device = config->device && config->device[0] ? config->device : nullptr;
    if (av_hwdevice_ctx_create(&h->hw_device_ctx, deviceType, device, nullptr, 0) < 0) {
        report("failed to open device and create context for", type);
        hvd_free(h);
        return nullptr;
    }
    // The context gets a reference of its own, which avcodec_free_context drops; the handle's
    // reference is dropped separately in hvd_free.
    h->decoder_ctx->hw_device_ctx = av_buffer_ref(h->hw_device_ctx);
    if (!h->decoder_ctx->hw_device_ctx) {
        report("unable to reference hw_device_ctx", "");
        hvd_free(h);
        return nullptr;
    }
    if (avcodec_open2(h->decoder_ctx, decoder, nullptr) < 0) {
        report("failed to initialize decoder context for", decoder->name);
        hvd_free(h);
        return nullptr;
    }
    if (config->pixel_format && config->pixel_format[0]) {
        const AVPixelFormat fmt = av_get_pix_fmt(config->pixel_format);
        if (fmt == AV_PIX_FMT_NONE) {
            report("failed to find pixel format", config->pixel_format);
            hvd_free(h);
            return nullptr;
        }
        h->sw_pix_fmt = fmt;
    }
    h->packet = av_packet_alloc();
    if (!h->packet) {
        report("not enough memory for hvd", "packet");
        hvd_free(h);
        return nullptr;
    }
    return h;
}

// Installs neither a device nor the format callback, so hw_pix_fmt stays AV_PIX_FMT_NONE. A
// decoded picture has a real format, never that one, and hvd_receive_frame therefore refuses it.
hvd *hvd_init_without_device(const hvd_config *config)
{
    const char *codecName = config && config->codec ? config->codec : "";
    const AVCodec *decoder = avcodec_find_decoder_by_name(codecName);
    if (!decoder) {
        report("cannot find decoder", codecName);
        return nullptr;
    }
    hvd *h = new (std::nothrow) hvd;
    if (!h) {
        report("not enough memory for hvd", "");
        return nullptr;
    }
    h->decoder_ctx = avcodec_alloc_context3(decoder);
    h->packet = av_packet_alloc();
    if (!h->decoder_ctx || !h->packet) {
        report("failed to alloc decoder context, no memory?", "");
        hvd_free(h);
        return nullptr;
    }
    h->decoder_ctx->thread_count = 1;
    if (avcodec_open2(h->decoder_ctx, decoder, nullptr) < 0) {
        report("failed to initialize decoder context for", decoder->name);
        hvd_free(h);
        return nullptr;
    }
    return h;
}

bool hvd_ready(const hvd *h)
{
    return h && h->decoder_ctx;
}

int hvd_send_packet(hvd *h, const hvd_packet *packet)
{
    if (!h || !h->decoder_ctx || !h->packet)
        return -1;
    int rc;
    if (packet) {
        // The packet borrows a padded copy of the caller's bytes for this call.
        av_packet_unref(h->packet);
        // Without bytes to send, the packet goes out with null data and size 0, which ffmpeg
        // treats like a null packet: the flush begins.
        const bool bytes = packet->size > 0 && h->input.hold(packet->data, size_t(packet->size));
        h->packet->data = bytes ? h->input.data() : nullptr;
        h->packet->size = bytes ? packet->size : 0;
        rc = avcodec_send_packet(h->decoder_ctx, h->packet);
        // The packet has no reference-counted buffer, so ffmpeg has copied what it keeps. Clearing
        // the pointer stops the packet from referring to input's memory, which the next hold may
        // change.
        h->packet->data = nullptr;
        h->packet->size = 0;
    } else {
        rc = avcodec_send_packet(h->decoder_ctx, nullptr);
    }
    if (rc == 0)
        return 0;
    char text[64] = {};
    av_strerror(rc, text, sizeof(text));
    std::fprintf(stderr, "hvd: send_packet error %s\n", text);
    // The packet is lost but the stream goes on: reporting these as sent lets the caller continue
    // with the next packet.
    if (rc == AVERROR_INVALIDDATA || rc == AVERROR(EIO))
        return 0;
    // The decoder took nothing, so the same packet must be sent again after pictures are received.
    // The literal -11 keeps the result equal on platforms where EAGAIN has another number.
    if (rc == AVERROR(EAGAIN))
        return -11;
    return -1;
}

AVFrame *hvd_receive_frame(hvd *h, int *error)
{
    int dummy = 0;
    int &err = error ? *error : dummy;
    // Failure is the preset, so every early return below reports -1 unless it has set 0 first.
    err = -1;
    if (!h || !h->decoder_ctx)
        return nullptr;
    // This ends the life of the picture returned by the previous call. The transfer also needs a
    // fresh sw_frame, as it allocates the buffers only for a frame that has none.
    av_frame_free(&h->sw_frame);
    av_frame_free(&h->hw_frame);
    h->hw_frame = av_frame_alloc();
    h->sw_frame = av_frame_alloc();
    if (!h->hw_frame || !h->sw_frame) {
        report("unable to av_frame_alloc frame", "");
        return nullptr;
    }
    int rc = avcodec_receive_frame(h->decoder_ctx, h->hw_frame);
    if (rc < 0) {
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            err = 0;
        // A drained decoder refuses further packets until it is flushed; after this the same
        // handle can take a new stream.
        if (rc == AVERROR_EOF)
            avcodec_flush_buffers(h->decoder_ctx);
        if (err == -1) {
            char text[64] = {};
            av_strerror(rc, text, sizeof(text));
            std::fprintf(stderr, "hvd: error while decoding - \"%s\"\n", text);
        }
        return nullptr;
    }
    if (h->hw_frame->format != h->hw_pix_fmt) {
        report("frame decoded in software (not in hardware)", "");
        return nullptr;
    }
    // Must be set before the transfer, which reads the wanted format from the destination frame
    // and fails if the device cannot deliver it.
    h->sw_frame->format = h->sw_pix_fmt;
    rc = av_hwframe_transfer_data(h->sw_frame, h->hw_frame, 0);
    if (rc < 0) {
        char text[64] = {};
        av_strerror(rc, text, sizeof(text));
        std::fprintf(stderr, "hvd: unable to transfer data to system memory - \"%s\"\n", text);
        AVPixelFormat *formats = nullptr;
        // On a failed transfer the formats the device can deliver are printed, to compare with the
        // configured one. ffmpeg allocates the list, ended by AV_PIX_FMT_NONE, and leaves it to
        // the caller to free.
        if (h->hw_frame->hw_frames_ctx
            && av_hwframe_transfer_get_formats(h->hw_frame->hw_frames_ctx,
                                               AV_HWFRAME_TRANSFER_DIRECTION_FROM, &formats, 0) >= 0
            && formats) {
            std::fprintf(stderr, "hvd: make sure you are using supported software pixel format:\n");
            for (AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; ++p)
                std::fprintf(stderr, "%d : %s\n", int(*p), av_get_pix_fmt_name(*p));
            av_free(formats);
        } else {
            std::fprintf(stderr, "hvd: failed to get transfer formats\n");
        }
        return nullptr;
    }
    err = 0;
    return h->sw_frame;
}
