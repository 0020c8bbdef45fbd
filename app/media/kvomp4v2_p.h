#pragma once
// Inside the mp4 recorder (kvomp4v2.h): the state of one recording and what its parts
// (the muxer, the unit scan, the parameter sets, a frame's units, the presentation order,
// the sound track) call in each other. Not for callers of the recorder.

#include "media/kvomp4v2.h"
#include "media/Mp4Output.h"
#include "media/PaddedBytes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kvomp4v2_internal {

constexpr uint32_t kTimeScale = 90000;
// Audio that arrives before the first key frame waits; beyond this it is dropped oldest
// first, so a camera that never sends a key frame cannot grow the queue without end.
constexpr size_t kMaxPendingAudio = 512;
constexpr size_t kMaxPendingAudioBytes = 1 << 20;
// Pictures wait for the first ADTS header no longer than this (half a second at the
// cameras' 20 fps); then the track is described by the rate and channels given at create.
// Meanwhile nothing reaches the file, so a program ended or killed then leaves none.
constexpr size_t kMaxPendingVideo = 10;
constexpr size_t kMaxPendingVideoBytes = 16 << 20;

inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

} // namespace kvomp4v2_internal

struct Kvomp4v2Private {
    std::string path;
    Mp4Output output;              // the file the muxer writes through
    AVStream *video = nullptr;
    AVStream *audio = nullptr;
    AVRational audioBase{1, 8000}; // the base our audio stamps are counted in
    bool headerWritten = false;
    bool broken = false;           // the header could not be written: nothing more goes out
    bool aacConfigured = false;
    // The parameter sets in force: those of the header until the stream brings others,
    // which then travel in the next sample (the track turns 'avc3'/'hev1', whose samples
    // may carry them), so a picture-size change mid-recording stays decodable.
    std::vector<uint8_t> vps, sps, pps;
    bool setsChanged = false;
    std::vector<uint8_t> au;       // the frame being gathered, Annex-B with 4-byte start codes
    bool auSync = false;      // an IDR or IRAP picture
    bool auRecovery = false;  // a recovery point: where an open-GOP or intra-refresh stream
                              // can be entered
    bool auPicture = false;
    bool setsOnly = false;    // kvomp4v2_write_parameter_sets: pictures are not taken
    int64_t audioPts = 0;
    std::deque<AVPacket *> pendingAudio;
    size_t pendingBytes = 0;
    // Presentation order: the camera sends pictures in decode order; a picture's
    // presentation stamp is the decode stamp of the picture at which a decoder holding
    // `reorderDepth` pictures would show it (the order follows the picture order count).
    struct Held {
        AVPacket *pkt;
        int64_t period; // counts the order-count resets (IDR, BLA)
        int poc;
    };
    AVCodecParserContext *parser = nullptr;
    AVCodecContext *parserCtx = nullptr;
    PaddedBytes parserInput;   // the parser reads past the frame's end
    int framePoc = 0;
    bool auReset = false;      // the picture starts a new order-count period
    int64_t period = 0;
    int reorderDepth = 0;      // the largest the stream's sequence parameter sets declared
    std::deque<Held> decodeOrder;
    std::vector<Held *> waiting;
    int64_t startPeriod = -1;  // the first written picture's period and order count:
    int startPoc = 0;          // leading pictures before it cannot be decoded
    bool pastStart = false;    // a later random-access point ended the leading pictures
    // From the first key frame on, the video is under way; with AAC its pictures wait
    // (bounded) for the first ADTS header, which describes the sound track.
    bool videoStarted = false;
    std::vector<uint8_t> headerSets;   // the parameter sets in force at the first key frame
    std::deque<AVPacket *> pendingVideo;
    size_t pendingVideoBytes = 0;
    // The first picture is shown a reorder delay after it arrived; every video stamp moves
    // back by that delay so the pictures start with the sound (the edit list takes it up).
    int64_t videoShift = AV_NOPTS_VALUE;
    // The fragment in progress: when its first sample was stamped (90 kHz) and how many
    // pictures it holds. The muxer's header goes out with the first fragment.
    int64_t fragmentStart = AV_NOPTS_VALUE;
    int fragmentPictures = 0;

    ~Kvomp4v2Private()
    {
        for (AVPacket *p : pendingAudio)
            av_packet_free(&p);
        for (AVPacket *p : pendingVideo)
            av_packet_free(&p);
        for (Held &held : decodeOrder)
            av_packet_free(&held.pkt);
        if (parser)
            av_parser_close(parser);
        avcodec_free_context(&parserCtx);
    }
};

namespace kvomp4v2_internal {

// The muxer (kvomp4v2.cpp).
bool setExtradata(AVCodecParameters *par, const uint8_t *data, size_t size);
int maybeWriteHeader(kvomp4v2_handle *h, bool closing = false);
int putVideo(kvomp4v2_handle *h, AVPacket *pkt);
int putAudio(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, int64_t duration);
bool reachedMax(const kvomp4v2_handle *h);

// The unit scan (Mp4NaluScan.cpp).
void appendUnit(std::vector<uint8_t> &out, const std::vector<uint8_t> &unit);
std::vector<uint8_t> unitBody(const kvomp4v2_nalu &unit);
// The bytes of a unit's payload with the emulation-prevention bytes removed.
std::vector<uint8_t> unescapeUnit(const uint8_t *data, size_t size);

// Whether an SEI payload (after the unit's header) holds a recovery point message
// (Mp4AccessUnit.cpp).
bool seiHasRecoveryPoint(const uint8_t *data, size_t size);

// The parameter sets in force (Mp4ParameterSets.cpp).
int h264ReorderDepth(const std::vector<uint8_t> &sps);
int h265ReorderDepth(const std::vector<uint8_t> &sps);
int keepParameterSet(kvomp4v2_handle *h, std::vector<uint8_t> &slot, const kvomp4v2_nalu &unit);

// The presentation order (Mp4PictureOrder.cpp).
int releaseVideo(kvomp4v2_handle *h, int64_t now, bool all);
int parseOrderCount(kvomp4v2_handle *h, const uint8_t *data, uint32_t length);

} // namespace kvomp4v2_internal
