#pragma once
// The recorder's file. The muxer writes into an AVIOContext of ours; its bytes reach the
// disk only as whole boxes, at the end of each fragment (`commit`), so what a reader finds
// on disk is a playable file at every moment:
// - a write that fails (a full disk) cuts the file back to its last whole fragment, and
//   nothing more is written;
// - the header says how long the recording is so far ('mehd', and 'mvhd'), so a reader of
//   a file whose writer was killed knows its length without the index;
// - the video sample entry is 'avc1'/'hvc1' while the stream keeps the parameter sets of
//   the header, and turns 'avc3'/'hev1' (samples that carry sets of their own) before the
//   first fragment whose samples may bring others: converters that refuse 'avc3' take
//   every recording without a size change.

#include "media/record/Mp4Boxes.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct AVIOContext;

class Mp4Output {
public:
    Mp4Output() = default;
    Mp4Output(const Mp4Output &) = delete;
    Mp4Output &operator=(const Mp4Output &) = delete;
    ~Mp4Output();

    // Creates the file: 0, or the negative errno of the failure.
    int open(const std::string &path);
    AVIOContext *io() const { return io_; }
    // The samples from now on may carry parameter sets other than the header's.
    void setsChange() { inbandSets_ = true; }
    // What the muxer wrote since the last commit goes to disk, whole boxes only. False when
    // the file could not take it (now or before): then it holds its whole fragments only.
    bool commit();
    bool failed() const { return failed_; }
    // Bytes on disk, all of them whole boxes.
    uint64_t size() const { return committed_; }
    // Whether a whole fragment (samples) is on disk.
    bool hasSamples() const { return fragments_ > 0; }
    // The recording's length so far in ms, as the header says it.
    uint64_t durationMs() const;
    void close();

private:
    static int take(void *opaque, uint8_t *buf, int size);
    void rewriteHeader(const mp4box::Box &moov, std::vector<uint8_t> &out);
    void readFragment(const mp4box::Box &moof, std::map<uint32_t, uint64_t> &ends) const;
    bool writeAll(const uint8_t *data, size_t size);
    void patch(uint64_t offset, const uint8_t *data, size_t size);
    void markSampleEntry(bool inband, uint8_t *entryType, uint8_t *const *completeness, size_t count);
    void switchToInband();
    void updateDuration();

    int fd_ = -1;
    AVIOContext *io_ = nullptr;
    std::vector<uint8_t> stage_; // written by the muxer, not yet on disk
    uint64_t committed_ = 0;
    uint64_t fragments_ = 0;
    bool failed_ = false;
    bool inbandSets_ = false;

    // The header, once on disk: where its fields lie in the file.
    bool headerDone_ = false;
    uint64_t entryTypeAt_ = 0;              // the video sample entry's type; 0: none
    bool entryHevc_ = false;
    bool entryInband_ = false;              // it says 'avc3'/'hev1'
    // The parameter-set arrays' first bytes in 'hvcC', as 'hvc1' has them.
    std::vector<std::pair<uint64_t, uint8_t>> completenessAt_;
    uint64_t mehdAt_ = 0;                   // 64-bit duration fields
    uint64_t mvhdDurationAt_ = 0;
    bool mvhdLong_ = false;                 // version 1: 64 bits
    uint32_t movieScale_ = 1000;
    struct Track {
        uint32_t scale = 0;
        int64_t editStart = 0;   // media time the presentation begins at (track scale)
        uint64_t editDelay = 0;  // an empty edit before it (movie scale)
        uint64_t end = 0;        // the end of its last whole fragment (track scale)
    };
    std::map<uint32_t, Track> tracks_;
    std::map<uint32_t, mp4box::TrackDefaults> defaults_;
    uint64_t duration_ = 0; // movie scale
};
