#pragma once
// The mp4 recorder of the live stream: plain functions over libavformat. The caller
// creates a file, hands it every coded video frame (Annex-B access units) and every audio
// frame with a wall-clock stamp in ms (one clock for both: the stamps place them), and
// closes it. Messages go to stdout, not the log.
// Calls on one handle must be serialised by the caller.

#include <cstdint>
#include <vector>

struct AVFormatContext;
struct Kvomp4v2Private;

// Result codes shared by the recorder and the media routines.
enum : int {
    KVOMP4_OK = 0,
    KVOMP4_CONVERT_EMPTY = 1001,
    KVOMP4_BAD_CODEC_TYPE = 1002,
    KVOMP4_OPEN_FAILED = 1006,
    KVOMP4_NO_MEMORY = 1007,
    KVOMP4_UNSUPPORTED = 1008,
    KVOMP4_INVALID = 1009,
    KVOMP4_NO_DECODER = 1011,
    KVOMP4_NOTHING_KEPT = 1012, // the disk took not one fragment: no file is left
    KVOMP4_BAD_NALU = 6001,
    KVOMP4_BAD_PACKET = 6002,
    KVOMP4_END = 7001,
};

// Codec codes.
enum : int {
    KVOMP4_VIDEO_H264 = 1,
    KVOMP4_VIDEO_H265 = 2,
    KVOMP4_AUDIO_AAC = 16,
    KVOMP4_AUDIO_ALAW = 17,
    KVOMP4_AUDIO_ULAW = 18,
    KVOMP4_AUDIO_OPUS = 19,
};

struct kvomp4v2_handle {
    AVFormatContext *file;   // the open output, null after close
    uint32_t keepGaps;       // nonzero: a gap of 1 s or more keeps its real duration
    int32_t videoCodec;      // 1 H.264, 2 H.265
    int32_t audioCode;       // 16, 17, 18 or 19
    uint32_t videoTrack;     // nonzero once the first parameter set arrived
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint64_t lastVideoMs;    // stamp of the previous video frame, 0 before the first
    uint64_t videoTicks;     // written video duration in 90 kHz ticks
    uint64_t maxVideoTicks;  // 0: no limit
    uint32_t timeScale;      // 90000
    uint32_t audioTrack;     // nonzero once the first audio frame arrived
    uint32_t channels;
    uint32_t sampleRate;
    uint64_t audioStamp;     // AAC/G.711: ms of the last frame; Opus: stamp of the last frame
    uint64_t audioMs;        // duration of the sound taken, in ms
    uint64_t maxMs;          // 0: no limit
    Kvomp4v2Private *priv;   // muxer state
};

struct kvomp4v2_nalu {
    const uint8_t *start;     // first byte of the start code
    uint32_t length;          // start code included, up to the next unit
    uint32_t startCodeLength; // 3 or 4
};

struct kvomp4v2_nalus {
    const uint8_t *buffer;
    uint32_t length;
    uint32_t count;
    // Grows with the frame: sliced encoders send dozens of MTU-sized slices.
    std::vector<kvomp4v2_nalu> units;
};

int kvomp4v2_create_file(const char *path, uint32_t keepGaps, int videoCodec, int audioCode,
                         uint32_t fps, uint32_t width, uint32_t height, uint32_t channels,
                         uint32_t sampleRate, uint32_t maxMsLow, uint32_t maxMsHigh,
                         kvomp4v2_handle **out);
int kvomp4v2_write_video_frame(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length,
                               uint64_t ms);
int kvomp4v2_write_audio_frame(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length,
                               uint64_t ms, int audioCode);
// The same with the frame's stamp on the camera's own clock (ms, low 32 bits, as the frame
// header carries it; 0: none). Sound is then placed against the pictures by the camera's
// stamps, and the wall-clock stamps `ms` only map the camera's clock onto the file. A camera
// whose stamps are missing or implausible (zero, running backwards, jumping) is placed by
// `ms` alone from then on.
int kvomp4v2_write_video_frame_camera(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length,
                                      uint64_t ms, uint32_t cameraMs);
int kvomp4v2_write_audio_frame_camera(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length,
                                      uint64_t ms, uint32_t cameraMs, int audioCode);
// Nonzero once, the first time after the recording stopped trusting the camera's stamps.
int kvomp4v2_take_camera_clock_note(kvomp4v2_handle *handle);
// Frees the handle in every case. KVOMP4_NOTHING_KEPT: the disk was full before one
// fragment reached it, and the file is gone.
int kvomp4v2_close_file(kvomp4v2_handle *handle);

// 0 with the units of the frame, or 6001 (no start code).
int kvomp4v2_find_nalus(const uint8_t *data, uint32_t length, kvomp4v2_nalus *out);
// Duration in 90 kHz ticks of the frame stamped `ms`; 0, or 7001 at the maximum.
int kvomp4v2_get_duation(kvomp4v2_handle *handle, uint64_t ms, uint64_t *duration);
// Duration in 48 kHz samples of an Opus packet, as its TOC byte says; 0 for a packet that
// is empty or says an impossible one.
uint64_t kvomp4v2_opus_duration(const uint8_t *data, uint32_t length);

// The last parameter sets a stream showed. The receive side keeps them from every frame,
// so a recording that begins after the stream sent them (some cameras send them only at
// the start, or in frames of their own) can still describe its track.
struct kvomp4v2_parameter_sets {
    std::vector<uint8_t> vps, sps, pps; // units without start codes
};
// Notes the parameter sets at the head of one Annex-B frame (video codec 1 or 2).
void kvomp4v2_note_parameter_sets(int videoCodec, const uint8_t *data, uint32_t length,
                                  kvomp4v2_parameter_sets *sets);
// Hands kept parameter sets to a recording, as if the stream had just sent them.
int kvomp4v2_use_parameter_sets(kvomp4v2_handle *handle, const kvomp4v2_parameter_sets &sets);
// Takes only the parameter sets of a frame (one that gave no picture); pictures in it are
// not written.
int kvomp4v2_write_parameter_sets(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length);

// Unit writers: parameter sets are kept for the track, pictures gathered into the
// frame's one sample (written by kvomp4v2_write_video_sample).
int kvomp4v2_write_h264_video_frame(kvomp4v2_handle *handle, const kvomp4v2_nalu &unit);
int kvomp4v2_write_h265_video_frame(kvomp4v2_handle *handle, const kvomp4v2_nalu &unit);
int kvomp4v2_write_video_sample(kvomp4v2_handle *handle, uint64_t ms);

// Sound writers: each frame is placed by its stamp `ms` on the clock the pictures follow.
int kvomp4v2_write_aac_frame(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length, uint64_t ms);
// G.711 of either law, as the file was created.
int kvomp4v2_write_g711_frame(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length, uint64_t ms);
int kvomp4v2_write_opus_frame(kvomp4v2_handle *handle, const uint8_t *data, uint32_t length,
                              uint64_t ms);

// ADTS header fields; 0, or nonzero for a header that is too short or impossible.
struct kvo_aac_header {
    int profile;          // 0 main, 1 LC, ...
    int frequencyIndex;   // 0..12
    int channelConfig;    // 0..7
    int headerLength;     // 7, or 9 with CRC
};
int kvo_parser_aac_header_net(const uint8_t *data, uint32_t length, kvo_aac_header *out);
// Two-byte AudioSpecificConfig, high byte first.
int kvo_make_aac_track_configure(const kvo_aac_header &header, uint8_t config[2]);
// Sampling rate of an ADTS frequency index, 0 for an index outside the table.
int kvo_aac_sample_rate(int frequencyIndex);
// Frequency index of a rate, 15 for a rate outside the table.
int kvo_aac_frequency_index(int sampleRate);
