#pragma once
// Inside the mp4 recorder (kvomp4v2.h): the state of one recording and what its parts
// (the muxer, the unit scan, the parameter sets, a frame's units, the presentation order,
// the sound track) call in each other. Not for callers of the recorder.

#include "media/record/kvomp4v2.h"
#include "media/record/Mp4Output.h"
#include "media/frame/PaddedBytes.h"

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
// Nothing arriving on either track for this long is a pause of the stream: unless the file
// keeps gaps, the pause is squeezed to one frame period in both tracks. A stamp this far
// back is the wall clock set back.
constexpr int64_t kPauseMs = 1000;
// Sound waits this long (of its own duration, or of arrival time) before it is placed: its
// place is the earliest arrival the frames in that window allow, so bursts and jitter of the
// network do not move it, while lost sound and a drifting camera clock do.
constexpr int64_t kSoundWindowMs = 1000;
// A gap in the sound is filled with silent frames up to this long; a longer one stays a gap
// of the track's time stamps.
constexpr int64_t kMaxSilenceMs = 10000;
// The camera's clock on the file follows the least network delay its frames showed; over
// each window of this much arrival time the delay may grow (a camera clock a little slow),
// by at most 1 % of the time, and shrink (a camera clock a little fast, a first frame that
// came late) by at most 0.5 %.
constexpr int64_t kCameraWindowMs = 2000;
constexpr int64_t kCameraShrinkShare = 200;
// Frames this far behind the camera's clock as mapped are a clock that cannot be followed.
constexpr int64_t kCameraLagMs = 3000;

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
    bool headerOut = false;        // the first fragment, with the header, is in the file
    bool describeAgain = false;    // the header's sound description is not the stream's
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
    // The one clock of both tracks: a stamp's place in the file is its distance from the
    // first written picture's stamp, less the pauses squeezed out (file ms = stamp -
    // clockOrigin - clockShift).
    int64_t clockOrigin = -1;
    int64_t clockLast = 0;     // the latest stamp of either track
    int64_t clockShift = 0;
    int64_t firstVideoTicks = -1; // the first picture's duration: a picture's place is the
                                  // written duration less this
    // The newest picture: its duration is the time to the next one, known when that arrives.
    AVPacket *videoTail = nullptr;
    // Sound frames waiting for their place (kSoundWindowMs), in arrival order.
    struct SoundFrame {
        std::vector<uint8_t> data;
        int64_t samples;   // duration in audioBase units
        int64_t stamp;     // arrival, ms
    };
    std::deque<SoundFrame> sound;
    int64_t soundSamples = 0;
    size_t soundBytes = 0;
    int64_t soundNext = 0;    // where the next placed frame goes, in audioBase units
    uint64_t lastSoundStamp = 0;
    std::deque<AVPacket *> pendingAudio;
    size_t pendingBytes = 0;
    bool drainingPending = false; // the header's packets going out in time order
    bool fillingSound = false;    // sound placed up to a fragment's end
    // The camera's own clock (Mp4CameraClock.cpp): each track's last stamp, unwrapped from
    // the 32 bits the frame header carries, and its arrival.
    struct CameraTrack {
        bool seen = false;
        uint32_t last = 0;
        int64_t unwrapped = 0;
        int64_t arrival = 0;
    };
    CameraTrack cameraVideo, cameraSound;
    bool cameraStarted = false;
    uint32_t cameraFirst = 0;
    int64_t cameraOffset = 0;     // file stamp = unwrapped camera stamp + this
    int64_t cameraWindowStart = 0;
    int64_t cameraWindowLeast = 0;
    bool cameraDropped = false;   // placed by arrival from then on
    int64_t cameraShift = 0;      // arrival - file stamp where a lagging camera clock was let go
    bool cameraNoted = false;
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
        av_packet_free(&videoTail);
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
int putAudio(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, int64_t at, int64_t duration);
int flushVideoTail(kvomp4v2_handle *h);
bool reachedMax(const kvomp4v2_handle *h);

// The clock both tracks follow (Mp4ArrivalClock.cpp).
bool clockStarted(const kvomp4v2_handle *h);
void startClock(kvomp4v2_handle *h, uint64_t ms);
// The file ms of a stamp arriving now, after squeezing a pause or following a clock set
// back; `previous` is the stamp of the track's previous frame (0 for none).
int64_t clockAt(kvomp4v2_handle *h, uint64_t ms, uint64_t previous);
int64_t fileMs(const Kvomp4v2Private *p, int64_t stamp);

// Writes the stream's own AAC description into a header that went out before it
// (Mp4SoundTrack.cpp).
void describeSoundAgain(kvomp4v2_handle *h);

// The camera's own clock mapped onto the wall clock of arrival (Mp4CameraClock.cpp): the
// stamp in ms a frame is placed by.
uint64_t cameraPlace(kvomp4v2_handle *h, bool picture, uint64_t ms, uint32_t cameraMs);

// The sound's place on that clock (Mp4SoundTiming.cpp).
// Takes one frame of `samples` (audioBase units) that arrived at `ms`.
int takeSound(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, int64_t samples, uint64_t ms);
// Places the frames whose window is complete, or all of them.
int placeSound(kvomp4v2_handle *h, bool all);
// Places the sound that has come until it reaches `endMs` of the file: a fragment about to
// end carries the sound of its pictures.
void placeSoundTo(kvomp4v2_handle *h, int64_t endMs);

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
