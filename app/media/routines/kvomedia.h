#pragma once
// Plain media routines over ffmpeg: an mp4 reader that hands out Annex-B video and ADTS
// AAC, a one-packet decoder and the picture and sample converters. Results are the codes
// of media/kvomp4v2.h; messages go to stdout. A handle is used by one thread at a time.
// Every output buffer comes with its capacity: what does not fit is refused (1008).

#include "media/record/kvomp4v2.h"

#include <cstdint>

struct kvomp4_reader;
struct kvodecoder_handle;

// Pixel format codes: 0 YUV420P, 1 NV12, 2 RGB24, 3 BGR24, 4 BGRA, 5 RGBA.
// Sample format codes: 240 + ffmpeg's sample format (241 signed 16-bit interleaved).
enum : int {
    KVO_PIX_YUV420P = 0,
    KVO_PIX_NV12 = 1,
    KVO_PIX_RGB24 = 2,
    KVO_PIX_BGR24 = 3,
    KVO_PIX_BGRA = 4,
    KVO_PIX_RGBA = 5,
    KVO_SAMPLE_S16 = 241,
};

// Packet types of the reader.
enum : int { KVOMP4_KEY_VIDEO = 1, KVOMP4_VIDEO = 2, KVOMP4_AUDIO = 4 };

// ffmpeg's pixel or sample format of a code, -1 for none; and back.
int kvo_pixel_format(int code);
int kvo_pixel_code(int ffmpegFormat);
int kvo_sample_format(int code);
int kvo_sample_code(int ffmpegFormat);

int kvomp4_init_ffmpeg();

int kvomp4_open_file(const char *path, int *container, int *videoCodec, int *audioCode, int *fps,
                     int *width, int *height, int *channels, int *sampleRate, int *bitRate,
                     int64_t *duration, kvomp4_reader **out);
// The next packet: its bytes in `dst`, its length, stamp in ms and type (1, 2 or 4).
// A packet larger than `capacity` gives 1008 with `*length` set to the size it needs and
// stays for the next call.
int kvomp4_get_video_frame(kvomp4_reader *reader, uint8_t *dst, uint32_t capacity,
                           uint32_t *length, int64_t *ms, int *type);
int kvomp4_close_file_for_open(kvomp4_reader *reader);

// The 7-byte ADTS header the reader puts before an AAC payload of `payload` bytes.
void kvomp4_make_adts_header(uint8_t out[7], int sampleRate, int channels, int payload);

struct kvodecoder_params {
    int32_t codec;      // 1, 2 video; 16, 17, 18 audio
    int32_t format;     // pixel or sample format code
    int32_t width;
    int32_t height;
    int32_t sampleRate;
    int32_t channels;
};

struct kvodecoder_packet {
    const uint8_t *input;
    int32_t inputLength;
    int32_t reserved;       // not read
    uint8_t *output;        // filled by the call
    int32_t outputLength;   // bytes written
    int32_t pixelFormat;    // code of the picture written, -1 for audio
    int32_t sampleFormat;   // 241 for audio, -1 for video
    int32_t outputCapacity; // size of `output`
};

int kvodecoder_init_ffmpeg();
int kvodecoder_open(const kvodecoder_params *params, kvodecoder_handle **out);
int kvodecoder_one_frame(kvodecoder_handle *handle, kvodecoder_packet *packet);
int kvodecoder_close(kvodecoder_handle *handle);

// Converts a picture (buffers packed without row padding) between formats and sizes.
int kvoconvert_video(int srcWidth, int srcHeight, int srcFormat, const uint8_t *src, uint32_t srcSize,
                     int dstWidth, int dstHeight, int dstFormat, uint8_t *dst, uint32_t dstCapacity);
// Converts `samples` samples per channel between sample formats (planes one after another).
int kvoconvert_audio(int channels, int sampleRate, int samples, int srcFormat, const uint8_t *src,
                     uint32_t srcSize, int dstFormat, uint8_t *dst, uint32_t dstCapacity,
                     uint32_t *dstLength);
