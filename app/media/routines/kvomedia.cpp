/*
 * Reads mp4 files packet by packet, decodes single packets and converts raw pictures and sound,
 * all through ffmpeg. A reader starts in kvomp4_open_file, is drained with kvomp4_get_video_frame
 * until KVOMP4_END and is released by kvomp4_close_file_for_open; between calls it may hold one
 * packet that the caller's buffer could not take. A decoder handle goes through kvodecoder_open,
 * kvodecoder_one_frame and kvodecoder_close. The decoder gets no extradata, so it relies on
 * packets that carry their own setup, as the reader's Annex-B and ADTS output does. The two
 * converters keep nothing between calls.
 */
#include "media/routines/kvomedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Goes through uintptr_t so that the value matches the %llx of the log lines; a null handle prints
// as 0.
unsigned long long handleId(const void *p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }

// For codes that come from ffmpeg calls: av_strerror turns the number into text, cut to the 64
// bytes of the buffer.
void printError(const char *what, int code)
{
    char reason[64];
    av_strerror(code, reason, sizeof reason);
    printf("%s error = %d reason = %s\n", what, code, reason);
}

} // namespace

// Callers must test for a result below 0, not for 0: AV_PIX_FMT_YUV420P is itself 0 and a valid
// answer.
int kvo_pixel_format(int code)
{
    switch (code) {
    case KVO_PIX_YUV420P: return AV_PIX_FMT_YUV420P;
    case KVO_PIX_NV12: return AV_PIX_FMT_NV12;
    case KVO_PIX_RGB24: return AV_PIX_FMT_RGB24;
    case KVO_PIX_BGR24: return AV_PIX_FMT_BGR24;
    case KVO_PIX_BGRA: return AV_PIX_FMT_BGRA;
    case KVO_PIX_RGBA: return AV_PIX_FMT_RGBA;
    default: return -1;
    }
}

int kvo_pixel_code(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    // The full-range JPEG variant has the same plane layout as YUV420P, so both share one code;
    // the range difference is not passed on.
    case AV_PIX_FMT_YUVJ420P: return KVO_PIX_YUV420P;
    case AV_PIX_FMT_NV12: return KVO_PIX_NV12;
    case AV_PIX_FMT_RGB24: return KVO_PIX_RGB24;
    case AV_PIX_FMT_BGRA: return KVO_PIX_BGRA;
    default: return -1;
    }
}

// The ten codes 240 to 249 map by subtraction onto ffmpeg's formats 0 to 9. For example 241 gives
// 1, AV_SAMPLE_FMT_S16, and 248 gives 8, planar float. This depends on the numbering of ffmpeg's
// enum.
int kvo_sample_format(int code)
{
    return code >= 240 && code <= 249 ? code - 240 : -1;
}

// Inverse of kvo_sample_format. Formats above 9, such as ffmpeg's 64-bit integer samples, have no
// code.
int kvo_sample_code(int format)
{
    return format >= 0 && format <= 9 ? 240 + format : -1;
}

int kvomp4_init_ffmpeg()
{
    // ffmpeg 5 registers its formats and codecs itself.
    printf("kvomp4_init_ffmpeg\n");
    return KVOMP4_OK;
}

// Nothing to set up here either; kvodecoder_open looks up its codec when it is called.
int kvodecoder_init_ffmpeg()
{
    printf("kvodecoder_init_ffmpeg\n");
    return KVOMP4_OK;
}

// ---------------------------------------------------------------- reader

struct kvomp4_reader {
    AVFormatContext *input = nullptr;
    // Rewrites mp4's length-prefixed NAL units to Annex-B start codes. Stays null when the file
    // has no video stream.
    AVBSFContext *filter = nullptr;
    // Both indexes stay -1 until a stream is chosen. No packet has a negative stream index, so a
    // missing stream simply never matches.
    int videoIndex = -1;
    int audioIndex = -1;
    // Tells kvomp4_get_video_frame whether audio packets need an ADTS header (AAC) or go out
    // unchanged (A-law).
    int audioCode = 0;
    AVPacket *held = nullptr; // a packet that did not fit the caller's buffer
    // Type and stamp belong to the held packet and are set before it is served, so a repeated call
    // reports the same values.
    int heldType = 0;
    int64_t heldMs = 0;
};

namespace {

// Also works on a half-opened reader: each of these ffmpeg free functions accepts a pointer that
// is still null and resets it afterwards.
void closeReader(kvomp4_reader *r)
{
    av_bsf_free(&r->filter);
    avformat_close_input(&r->input);
    av_packet_free(&r->held);
    delete r;
}

} // namespace

// Packs the fixed ADTS fields bit by bit. The length field is 13 bits wide and counts the header
// too, so payload may be at most 8184; the caller checks this. With a payload of 200 the length is
// 207: byte 3 gets 0 in its low bits, byte 4 gets 207 >> 3 = 25, and byte 5 gets the last three
// bits, 7 << 5 = 0xE0.
void kvomp4_make_adts_header(uint8_t out[7], int sampleRate, int channels, int payload)
{
    const int length = payload + 7;
    const int index = kvo_aac_frequency_index(sampleRate);
    out[0] = 0xFF;
    // Ends the 12-bit sync word and marks the header as MPEG-2 without a checksum, which is why it
    // is 7 bytes long and not 9.
    out[1] = 0xF9;
    // The top two bits hold the profile, 1 for AAC-LC, whatever profile the stream has. The
    // channel count is split: its high bit goes here, its low two bits open the next byte.
    out[2] = static_cast<uint8_t>((1 << 6) | (index << 2) | ((channels >> 2) & 1));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
    out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    out[5] = static_cast<uint8_t>((length << 5) & 0xFF);
    // The zero in the low two bits means one AAC frame follows this header.
    out[6] = 0;
}

// Opens the container, picks the first video and first audio stream and prepares the Annex-B
// filter. Apart from `out`, each result pointer may be null, and those results are written only on
// success. Running out of memory for the reader has its own code; the other failures give
// KVOMP4_OPEN_FAILED.
int kvomp4_open_file(const char *path, int *container, int *videoCodec, int *audioCode, int *fps,
                     int *width, int *height, int *channels, int *sampleRate, int *bitRate,
                     int64_t *duration, kvomp4_reader **out)
{
    // Cleared first, so that after a failure the caller holds null and not an old handle.
    if (out)
        *out = nullptr;
    auto *r = new (std::nothrow) kvomp4_reader;
    if (!r) {
        printf("kvomp4_open_file malloc error\n");
        return KVOMP4_NO_MEMORY;
    }
    // Shared exit for the failures below; it frees whatever the reader has gathered so far, so
    // each check can simply return.
    auto fail = [r]() {
        closeReader(r);
        return KVOMP4_OPEN_FAILED;
    };
    if (!path || !out)
        return fail();
    int rc = avformat_open_input(&r->input, path, nullptr, nullptr);
    if (rc < 0) {
        printError("kvomp4_open_file avformat_open_input", rc);
        return fail();
    }
    rc = avformat_find_stream_info(r->input, nullptr);
    if (rc < 0) {
        printError("kvomp4_open_file avformat_find_stream_info", rc);
        return fail();
    }
    // ffmpeg names this demuxer with a comma-separated list of the formats it covers, so the test
    // searches for a part of the name. Other members of the family, such as mov, pass as well.
    if (!strstr(r->input->iformat->name, "mp4")) {
        printf("kvomp4_open_file extensions error = %s\n", r->input->iformat->name);
        return fail();
    }
    // These stay 0 for a kind of stream that the file does not have.
    int vcodec = 0, acodec = 0, rate = 0, w = 0, h = 0, ch = 0, srate = 0, brate = 0;
    for (unsigned i = 0; i < r->input->nb_streams; ++i) {
        AVStream *st = r->input->streams[i];
        AVCodecParameters *par = st->codecpar;
        // Later video or audio streams are passed over without a codec check, but an unsupported
        // codec in the first one of its kind fails the whole open.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && r->videoIndex < 0) {
            const char *name = nullptr;
            int limit = 0;
            if (par->codec_id == AV_CODEC_ID_H264) {
                vcodec = KVOMP4_VIDEO_H264;
                name = "h264_mp4toannexb";
                limit = 2048;
            } else if (par->codec_id == AV_CODEC_ID_HEVC) {
                vcodec = KVOMP4_VIDEO_H265;
                name = "hevc_mp4toannexb";
                limit = 3072;
            } else {
                printf("kvomp4_open_file video stream type default = %d\n", par->codec_id);
                return fail();
            }
            // The limit itself is refused: for H.264, 2047 bytes of extradata pass and 2048 do
            // not.
            if (par->extradata_size >= limit) {
                printf("kvomp4_open_file extradata_size = %d error\n", par->extradata_size);
                return fail();
            }
            const AVBitStreamFilter *bsf = av_bsf_get_by_name(name);
            // The order matters: the filter takes its parameters and time base from par_in and
            // time_base_in during av_bsf_init, so both must be filled in before it. The comma
            // expression sets the time base just ahead of that call.
            if (!bsf || av_bsf_alloc(bsf, &r->filter) < 0
                || avcodec_parameters_copy(r->filter->par_in, par) < 0
                || (r->filter->time_base_in = st->time_base, av_bsf_init(r->filter) < 0)) {
                printf("kvomp4_open_file av_bitstream_filter_init %s error\n", name);
                return fail();
            }
            r->videoIndex = static_cast<int>(i);
            // Whole frames per second, rounded down: 30000/1001 gives 29. With a zero denominator
            // the rate stays 0.
            if (st->avg_frame_rate.den > 0)
                rate = st->avg_frame_rate.num / st->avg_frame_rate.den;
            w = par->width;
            h = par->height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && r->audioIndex < 0) {
            if (par->codec_id == AV_CODEC_ID_PCM_ALAW) {
                acodec = KVOMP4_AUDIO_ALAW;
            } else if (par->codec_id == AV_CODEC_ID_AAC) {
                acodec = KVOMP4_AUDIO_AAC;
            } else {
                printf("kvomp4_open_file audio stream type default = %d\n", par->codec_id);
                return fail();
            }
            r->audioIndex = static_cast<int>(i);
            r->audioCode = acodec;
            ch = par->ch_layout.nb_channels;
            srate = par->sample_rate;
            brate = static_cast<int>(par->bit_rate);
        }
    }
    if (container) *container = 0;
    if (videoCodec) *videoCodec = vcodec;
    if (audioCode) *audioCode = acodec;
    if (fps) *fps = rate;
    if (width) *width = w;
    if (height) *height = h;
    if (channels) *channels = ch;
    if (sampleRate) *sampleRate = srate;
    if (bitRate) *bitRate = brate;
    // In ffmpeg's AV_TIME_BASE units, microseconds, unlike the packet stamps, which are in
    // milliseconds.
    if (duration) *duration = r->input->duration;
    printf("kvomp4_open_file success\n");
    printf("kvomp4_open_file handle = %llx\n", handleId(r));
    *out = r;
    return KVOMP4_OK;
}

namespace {

// Hands out the held packet when it fits.
int serveHeld(kvomp4_reader *r, uint8_t *dst, uint32_t capacity, uint32_t *length, int64_t *ms, int *type)
{
    const uint32_t size = static_cast<uint32_t>(r->held->size);
    if (length)
        *length = size;
    if (!dst || size > capacity) {
        printf("kvomp4_get_video_frame buffer too small %u > %u\n", size, capacity);
        return KVOMP4_UNSUPPORTED;
    }
    memcpy(dst, r->held->data, size);
    if (ms) *ms = r->heldMs;
    if (type) *type = r->heldType;
    av_packet_free(&r->held);
    return KVOMP4_OK;
}

} // namespace

// A packet left from a refused call is served before anything new is read. Otherwise the next
// video or audio packet is read, brought into its output form, stored in r->held and served from
// there, so fresh and repeated packets share one path. Read errors come back as ffmpeg's own
// negative codes.
int kvomp4_get_video_frame(kvomp4_reader *r, uint8_t *dst, uint32_t capacity, uint32_t *length,
                           int64_t *ms, int *type)
{
    if (!r || !r->input) {
        printf("kvomp4_get_video_frame format_context is null\n");
        return KVOMP4_INVALID;
    }
    if (r->held)
        return serveHeld(r, dst, capacity, length, ms, type);
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return KVOMP4_NO_MEMORY;
    for (;;) {
        const int rc = av_read_frame(r->input, pkt);
        if (rc == AVERROR_EOF) {
            printf("kvomp4_get_video_frame av_read_frame eof\n");
            av_packet_free(&pkt);
            return KVOMP4_END;
        }
        if (rc < 0) {
            printError("kvomp4_get_video_frame av_read_frame", rc);
            av_packet_free(&pkt);
            return rc;
        }
        if (pkt->stream_index == r->videoIndex || pkt->stream_index == r->audioIndex)
            break;
        // Drops the data of a packet from another stream but keeps the packet struct for the next
        // read.
        av_packet_unref(pkt);
    }
    AVStream *st = r->input->streams[pkt->stream_index];
    // Falls back to the decoding stamp, then to 0, when the packet has no presentation stamp.
    const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : (pkt->dts != AV_NOPTS_VALUE ? pkt->dts : 0);
    // Converts from stream ticks to milliseconds, cutting off the fraction: 6400 ticks at a time
    // base of 1/12800 are 0.5 s, so 500. Doubles avoid an integer overflow in the product.
    r->heldMs = static_cast<int64_t>(static_cast<double>(pts) * st->time_base.num / st->time_base.den * 1000.0);
    if (pkt->stream_index == r->videoIndex) {
        r->heldType = (pkt->flags & AV_PKT_FLAG_KEY) ? KVOMP4_KEY_VIDEO : KVOMP4_VIDEO;
        // The filter takes over the data reference it is sent, so it gets a clone and `pkt` stays
        // whole for the fallback.
        AVPacket *copy = av_packet_clone(pkt);
        AVPacket *filtered = av_packet_alloc();
        bool ok = copy && filtered && av_bsf_send_packet(r->filter, copy) >= 0
                  && av_bsf_receive_packet(r->filter, filtered) >= 0;
        av_packet_free(&copy);
        if (ok) {
            av_packet_free(&pkt);
            pkt = filtered;
        } else {
            // The filter failed: the packet goes out as it is.
            av_packet_free(&filtered);
            // Clears what the failed attempt may have left inside the filter, so that the next
            // packet starts from a clean state.
            av_bsf_flush(r->filter);
        }
        r->held = pkt;
    } else {
        r->heldType = KVOMP4_AUDIO;
        if (r->audioCode == KVOMP4_AUDIO_AAC) {
            AVCodecParameters *par = st->codecpar;
            // 8191 is the largest length ADTS can express. The oversized packet is dropped, not
            // held, so the next call goes on with the packet after it.
            if (pkt->size + 7 > 0x1FFF) {
                printf("kvomp4_get_video_frame aac frame of %d bytes error\n", pkt->size);
                av_packet_free(&pkt);
                return KVOMP4_UNSUPPORTED;
            }
            // The header needs room in front of the payload, so a new packet 7 bytes larger is
            // built and the original freed.
            AVPacket *adts = av_packet_alloc();
            if (!adts || av_new_packet(adts, pkt->size + 7) < 0) {
                av_packet_free(&adts);
                av_packet_free(&pkt);
                return KVOMP4_NO_MEMORY;
            }
            kvomp4_make_adts_header(adts->data, par->sample_rate, par->ch_layout.nb_channels, pkt->size);
            memcpy(adts->data + 7, pkt->data, pkt->size);
            av_packet_free(&pkt);
            pkt = adts;
        }
        r->held = pkt;
    }
    return serveHeld(r, dst, capacity, length, ms, type);
}

// Accepts null and still reports success. A packet still held is freed with the reader.
int kvomp4_close_file_for_open(kvomp4_reader *r)
{
    printf("kvomp4_close_file_for_open handle = %llx\n", handleId(r));
    if (r)
        closeReader(r);
    printf("kvomp4_close_file_for_open success\n");
    return KVOMP4_OK;
}

// ---------------------------------------------------------------- decoder

struct kvodecoder_handle {
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
};

// Builds an audio or a video decoder depending on the codec code. `*out` is set only once
// everything exists; a failing avcodec_open2 passes on ffmpeg's negative code.
int kvodecoder_open(const kvodecoder_params *params, kvodecoder_handle **out)
{
    if (out)
        *out = nullptr;
    auto *h = new (std::nothrow) kvodecoder_handle;
    if (!h) {
        printf("kvodecoder_open malloc error\n");
        return KVOMP4_NO_MEMORY;
    }
    auto fail = [h](int code) {
        avcodec_free_context(&h->context);
        av_frame_free(&h->frame);
        delete h;
        return code;
    };
    if (!params || !out)
        return fail(KVOMP4_UNSUPPORTED);
    // Codes from 16 up are audio, lower ones video. An unknown code on either side leaves the id
    // at NONE and ends in KVOMP4_NO_DECODER.
    if (params->codec > 15) {
        AVCodecID id = AV_CODEC_ID_NONE;
        switch (params->codec) {
        case KVOMP4_AUDIO_AAC: id = AV_CODEC_ID_AAC; break;
        case KVOMP4_AUDIO_ALAW: id = AV_CODEC_ID_PCM_ALAW; break;
        case KVOMP4_AUDIO_ULAW: id = AV_CODEC_ID_PCM_MULAW; break;
        default: break;
        }
        const AVCodec *codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
        if (!codec) {
            printf("avcodec_find_decoder audio codec error %d\n", params->codec);
            return fail(KVOMP4_NO_DECODER);
        }
        h->context = avcodec_alloc_context3(codec);
        if (!h->context) {
            printf("avcodec_alloc_context3 audio error\n");
            return fail(KVOMP4_NO_DECODER);
        }
        h->context->codec_type = AVMEDIA_TYPE_AUDIO;
        // Only a starting value: kvodecoder_one_frame goes by the format found in each decoded
        // frame. An unknown code leaves the context's default.
        const int fmt = kvo_sample_format(params->format);
        if (fmt >= 0)
            h->context->sample_fmt = static_cast<AVSampleFormat>(fmt);
        h->context->sample_rate = params->sampleRate;
        // A-law and mu-law data carry no channel count, so it must come from the parameters; zero
        // or less is taken as mono.
        av_channel_layout_default(&h->context->ch_layout, params->channels > 0 ? params->channels : 1);
        const int rc = avcodec_open2(h->context, codec, nullptr);
        if (rc < 0) {
            printError("kvodecoder_open avcodec_open2 audio", rc);
            return fail(rc);
        }
    } else {
        AVCodecID id = params->codec == KVOMP4_VIDEO_H264   ? AV_CODEC_ID_H264
                       : params->codec == KVOMP4_VIDEO_H265 ? AV_CODEC_ID_HEVC
                                                            : AV_CODEC_ID_NONE;
        const AVCodec *codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
        if (!codec) {
            printf("avcodec_find_decoder video codec error %d\n", params->codec);
            return fail(KVOMP4_NO_DECODER);
        }
        h->context = avcodec_alloc_context3(codec);
        if (!h->context) {
            printf("avcodec_alloc_context3 video error\n");
            return fail(KVOMP4_NO_DECODER);
        }
        h->context->codec_type = AVMEDIA_TYPE_VIDEO;
        const int fmt = kvo_pixel_format(params->format);
        if (fmt >= 0)
            h->context->pix_fmt = static_cast<AVPixelFormat>(fmt);
        // Slice threads: each packet gives its picture at once (frame threads hold some back).
        h->context->thread_count = 4;
        h->context->thread_type = FF_THREAD_SLICE;
        h->context->width = params->width;
        h->context->height = params->height;
        const int rc = avcodec_open2(h->context, codec, nullptr);
        if (rc < 0) {
            printError("kvodecoder_open avcodec_open2 video", rc);
            return fail(rc);
        }
    }
    h->frame = av_frame_alloc();
    if (!h->frame) {
        printf("kvodecoder_open malloc error\n");
        return fail(KVOMP4_NO_MEMORY);
    }
    printf("kvodecoder_open handle = %llx\n", handleId(h));
    *out = h;
    return KVOMP4_OK;
}

namespace {

// Sends one packet and fetches at most one frame into h->frame. Returns a negative ffmpeg code
// when there is no frame, including when the packet was accepted but completes none.
int decodeOne(kvodecoder_handle *h, const kvodecoder_packet *packet)
{
    AVPacket *pkt = av_packet_alloc();
    // The input is copied because ffmpeg's decoders may read past the end of the data;
    // av_new_packet adds the padding they need, which the caller's buffer need not have.
    if (!pkt || av_new_packet(pkt, packet->inputLength) < 0) {
        av_packet_free(&pkt);
        return AVERROR(ENOMEM);
    }
    memcpy(pkt->data, packet->input, static_cast<size_t>(packet->inputLength));
    int rc = avcodec_send_packet(h->context, pkt);
    av_packet_free(&pkt);
    if (rc < 0 && rc != AVERROR(EAGAIN))
        return rc;
    av_frame_unref(h->frame);
    return avcodec_receive_frame(h->context, h->frame);
}

} // namespace

// Decodes one packet and writes the result tightly packed to packet->output. The result fields are
// filled only on success; when the output does not fit, the needed size appears in the log but not
// in outputLength. A packet that yields no frame gives KVOMP4_BAD_PACKET.
int kvodecoder_one_frame(kvodecoder_handle *h, kvodecoder_packet *packet)
{
    if (!h || !h->context || !h->frame) {
        printf("kvodecoder_one_frame null error\n");
        return KVOMP4_INVALID;
    }
    if (!packet || !packet->input || packet->inputLength <= 0 || !packet->output || packet->outputCapacity < 0)
        return KVOMP4_UNSUPPORTED;
    const AVMediaType type = h->context->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
        printf("kvodecoder_one_frame codec_type error %d\n", type);
        return KVOMP4_BAD_CODEC_TYPE;
    }
    const int rc = decodeOne(h, packet);
    if (rc < 0) {
        printError("kvodecoder_one_frame avcodec_decode", rc);
        return KVOMP4_BAD_PACKET;
    }
    AVFrame *f = h->frame;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // Decided from the frame, not from the format asked for at open. A picture format without
        // a code, such as 10-bit YUV, is refused.
        const int code = kvo_pixel_code(f->format);
        if (code < 0)
            return KVOMP4_UNSUPPORTED;
        // Rows are copied one by one: the decoder's planes are padded.
        const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
        if (size < 0 || size > packet->outputCapacity) {
            printf("kvodecoder_one_frame output of %d bytes does not fit %d\n", size, packet->outputCapacity);
            return KVOMP4_UNSUPPORTED;
        }
        av_image_copy_to_buffer(packet->output, size, f->data, f->linesize,
                                static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
        packet->outputLength = size;
        packet->pixelFormat = code;
        packet->sampleFormat = -1;
        return KVOMP4_OK;
    }
    SwrContext *swr = nullptr;
    // Rate and channel layout are equal on both sides, so only the sample format changes, for
    // example from AAC's planar float to interleaved 16-bit. With no rate change, a context made
    // anew for each frame loses no samples between calls.
    if (swr_alloc_set_opts2(&swr, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 || !swr) {
        printf("kvodecoder_one_frame swr_alloc_set_opts error\n");
        return KVOMP4_UNSUPPORTED;
    }
    if (swr_init(swr) < 0) {
        printf("kvodecoder_one_frame swr_init error\n");
        swr_free(&swr);
        return KVOMP4_OPEN_FAILED;
    }
    const int size = av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples, AV_SAMPLE_FMT_S16, 1);
    if (size < 0 || size > packet->outputCapacity) {
        printf("kvodecoder_one_frame output of %d bytes does not fit %d\n", size, packet->outputCapacity);
        swr_free(&swr);
        return KVOMP4_UNSUPPORTED;
    }
    // Interleaved output has a single plane, whatever the channel count.
    uint8_t *outPlanes[1] = {packet->output};
    const int n = swr_convert(swr, outPlanes, f->nb_samples, const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
    swr_free(&swr);
    if (n <= 0) {
        printError("kvodecoder_open swr_convert audio", n);
        return KVOMP4_CONVERT_EMPTY;
    }
    // Two bytes per sample: 1024 stereo samples give 1024 * 2 * 2 = 4096.
    packet->outputLength = n * f->ch_layout.nb_channels * 2;
    packet->sampleFormat = KVO_SAMPLE_S16;
    packet->pixelFormat = -1;
    return KVOMP4_OK;
}

// Accepts null. The frame is freed here too, so nothing decoded through the handle outlives it.
int kvodecoder_close(kvodecoder_handle *h)
{
    printf("kvodecoder_close handle = %llx\n", handleId(h));
    if (h) {
        avcodec_free_context(&h->context);
        av_frame_free(&h->frame);
        delete h;
    }
    return KVOMP4_OK;
}

// ---------------------------------------------------------------- converters

int kvoconvert_video(int srcWidth, int srcHeight, int srcFormat, const uint8_t *src, uint32_t srcSize,
                     int dstWidth, int dstHeight, int dstFormat, uint8_t *dst, uint32_t dstCapacity)
{
    const int sf = kvo_pixel_format(srcFormat), df = kvo_pixel_format(dstFormat);
    if (sf < 0 || df < 0 || !src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return KVOMP4_UNSUPPORTED;
    const auto sfmt = static_cast<AVPixelFormat>(sf), dfmt = static_cast<AVPixelFormat>(df);
    const int srcNeed = av_image_get_buffer_size(sfmt, srcWidth, srcHeight, 1);
    const int dstNeed = av_image_get_buffer_size(dfmt, dstWidth, dstHeight, 1);
    // The negative test must come first: an error code cast to unsigned would look like a huge
    // size.
    if (srcNeed < 0 || dstNeed < 0 || static_cast<uint32_t>(srcNeed) > srcSize
        || static_cast<uint32_t>(dstNeed) > dstCapacity) {
        printf("kvoconvert_video buffer size error\n");
        return KVOMP4_UNSUPPORTED;
    }
    uint8_t *sData[4], *dData[4];
    int sLines[4], dLines[4];
    // Copies nothing: it only computes where each plane starts inside the caller's buffer and how
    // long its rows are, again without padding.
    av_image_fill_arrays(sData, sLines, src, sfmt, srcWidth, srcHeight, 1);
    av_image_fill_arrays(dData, dLines, dst, dfmt, dstWidth, dstHeight, 1);
    SwsContext *sws = sws_getContext(srcWidth, srcHeight, sfmt, dstWidth, dstHeight, dfmt, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws) {
        printf("kvoconvert_video sws_getContext error\n");
        return KVOMP4_UNSUPPORTED;
    }
    sws_scale(sws, sData, sLines, 0, srcHeight, dData, dLines);
    sws_freeContext(sws);
    return KVOMP4_OK;
}

// Changes only the sample format; channels, rate and sample count stay as they are. `dstLength`
// may be null and is written only on success.
int kvoconvert_audio(int channels, int sampleRate, int samples, int srcFormat, const uint8_t *src,
                     uint32_t srcSize, int dstFormat, uint8_t *dst, uint32_t dstCapacity,
                     uint32_t *dstLength)
{
    const int sf = kvo_sample_format(srcFormat), df = kvo_sample_format(dstFormat);
    if (sf < 0 || df < 0 || !src || !dst || channels <= 0 || sampleRate <= 0 || samples <= 0)
        return KVOMP4_UNSUPPORTED;
    const auto sfmt = static_cast<AVSampleFormat>(sf), dfmt = static_cast<AVSampleFormat>(df);
    // An alignment of 1 packs planes back to back; 0 would make ffmpeg round the sample count up.
    // 1024 stereo samples need 8192 bytes as planar float and 4096 as 16-bit.
    const int srcNeed = av_samples_get_buffer_size(nullptr, channels, samples, sfmt, 1);
    const int dstNeed = av_samples_get_buffer_size(nullptr, channels, samples, dfmt, 1);
    if (srcNeed < 0 || dstNeed < 0 || static_cast<uint32_t>(srcNeed) > srcSize
        || static_cast<uint32_t>(dstNeed) > dstCapacity) {
        printf("kvoconvert_audio buffer size error\n");
        return KVOMP4_UNSUPPORTED;
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext *swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &layout, dfmt, sampleRate, &layout, sfmt, sampleRate, 0, nullptr) < 0 || !swr) {
        printf("kvoconvert_audio swr_alloc_set_opts error\n");
        av_channel_layout_uninit(&layout);
        return KVOMP4_UNSUPPORTED;
    }
    // The resampler keeps its own copy of the layout, so this one can go before swr_init.
    av_channel_layout_uninit(&layout);
    if (swr_init(swr) < 0) {
        printf("kvoconvert_audio swr_init error\n");
        swr_free(&swr);
        return KVOMP4_OPEN_FAILED;
    }
    uint8_t *sData[64] = {}, *dData[64] = {};
    // A planar format needs one pointer per channel, and the arrays hold 64; more would be written
    // past their end by av_samples_fill_arrays.
    if (channels > 64) {
        swr_free(&swr);
        return KVOMP4_UNSUPPORTED;
    }
    // Interleaved data uses only the first pointer. For planar float with 1024 samples, the second
    // channel starts at src + 4096.
    av_samples_fill_arrays(sData, nullptr, src, channels, samples, sfmt, 1);
    av_samples_fill_arrays(dData, nullptr, dst, channels, samples, dfmt, 1);
    const int n = swr_convert(swr, dData, samples, const_cast<const uint8_t **>(sData), samples);
    swr_free(&swr);
    if (n <= 0) {
        printError("kvoconvert_audio swr_convert audio", n);
        return KVOMP4_CONVERT_EMPTY;
    }
    // Computed from the samples really converted, not from the number requested.
    if (dstLength)
        *dstLength = static_cast<uint32_t>(av_samples_get_buffer_size(nullptr, channels, n, dfmt, 1));
    return KVOMP4_OK;
}
