/*
 * Holds the muxer's bytes in memory and moves them to disk as whole boxes, editing the header on
 * the way. The AVIO context made by open hands its bytes to take, which appends them to stage_;
 * commit flushes that context, sorts out the finished boxes, passes the first 'moov' through
 * rewriteHeader, and writes the rest unchanged. The header pass also records time scales, edits
 * and file offsets, on which the later fragment reading and in-place patches depend, so it has to
 * come before them. committed_ is both the file's length and the base of those offsets.
 */
#include "media/record/Mp4Output.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace mp4box;

namespace {

constexpr int kIoBuffer = 64 * 1024;
// A complete version 1 box: 8 bytes of size and type, 4 of version and flags, then the 64-bit
// duration, which therefore starts 12 bytes in.
constexpr uint8_t kMehd[20] = {0, 0, 0, 20, 'm', 'e', 'h', 'd', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A field of a box's body; null when the body is too short for it.
const uint8_t *field(const Box &box, uint64_t at, uint64_t width)
{
    return at + width <= box.size ? box.body + at : nullptr;
}

} // namespace

// Closing does not commit: bytes still in stage_ are dropped, so the last fragment needs a commit
// before this.
Mp4Output::~Mp4Output() { close(); }

int Mp4Output::open(const std::string &path)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return -errno;
    // libavformat may free and replace this buffer while it works, so it has to come from
    // av_malloc.
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBuffer));
    // With no seek callback the muxer can only append, so every later change to the header is made
    // here, through patch.
    io_ = buffer ? avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &Mp4Output::take, nullptr) : nullptr;
    if (!io_) {
        // av_free takes null, so this covers both a failed buffer and a failed context; the empty
        // file is then removed as well.
        av_free(buffer);
        ::close(fd_);
        fd_ = -1;
        ::unlink(path.c_str());
        return -ENOMEM;
    }
    return 0;
}

// The muxer's write callback. It takes the whole buffer or, once a commit has failed, none of it,
// so stage_ cannot go on growing for a file that accepts nothing more.
int Mp4Output::take(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<Mp4Output *>(opaque);
    if (self->failed_)
        return AVERROR(ENOSPC);
    self->stage_.insert(self->stage_.end(), buf, buf + size);
    return size;
}

// A write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of 0 counts as a failure, or the loop might never end.
bool Mp4Output::writeAll(const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            printf("kvomp4v2 write error = %d\n", n < 0 ? errno : 0);
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// pwrite leaves the file position alone, so the next writeAll still appends at the end.
void Mp4Output::patch(uint64_t offset, const uint8_t *data, size_t size)
{
    // In place over bytes already on disk: a full disk cannot refuse it.
    if (::pwrite(fd_, data, size, off_t(offset)) != ssize_t(size))
        printf("kvomp4v2 header update error = %d\n", errno);
}

// Changes bytes in memory only: the outgoing header for rewriteHeader, scratch copies for
// switchToInband. The top bit of an array's first byte is its completeness flag: an SPS array
// (kind 33) is 0xA1 under 'hvc1' and 0x21 under 'hev1'.
void Mp4Output::markSampleEntry(bool inband, uint8_t *entryType, uint8_t *const *completeness, size_t count)
{
    set32(entryType, entryHevc_ ? (inband ? tag("hev1") : tag("hvc1")) : (inband ? tag("avc3") : tag("avc1")));
    // 'hvc1' says its arrays hold every parameter set of their kind.
    for (size_t i = 0; i < count; ++i)
        *completeness[i] = uint8_t(inband ? (*completeness[i] & 0x7F) : (*completeness[i] | 0x80));
    entryInband_ = inband;
}

void Mp4Output::switchToInband()
{
    // The file is open for writing only, so the flag bytes come from completenessAt_ and not from
    // the disk.
    uint8_t type[4];
    std::vector<uint8_t> bytes;
    std::vector<uint8_t *> completeness;
    bytes.reserve(completenessAt_.size());
    for (const auto &c : completenessAt_)
        bytes.push_back(c.second);
    // Pointers are taken once bytes has its final size, since growth could move its elements.
    for (uint8_t &b : bytes)
        completeness.push_back(&b);
    markSampleEntry(true, type, completeness.data(), completeness.size());
    patch(entryTypeAt_, type, 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        patch(completenessAt_[i].first, &bytes[i], 1);
}

// Copies the 'moov' child by child into out and edits the copy. The Box pointers keep pointing
// into stage_, so growing out does not disturb them. Each child's place is read from out.size()
// when its turn comes, which already counts a 'mehd' inserted into an earlier child.
void Mp4Output::rewriteHeader(const Box &moov, std::vector<uint8_t> &out)
{
    const size_t moovAt = out.size();
    out.insert(out.end(), moov.start, moov.body);
    for (const Box &child : children(moov.body, moov.size)) {
        const size_t childAt = out.size();
        const uint64_t fileAt = committed_ + childAt; // where the child lands in the file
        out.insert(out.end(), child.start, child.body + child.size);
        // Version 1 has 64-bit times, which moves the time scale from byte 12 to 20 and the
        // duration from 16 to 24.
        if (child.type == tag("mvhd") && child.size >= 20) {
            mvhdLong_ = child.body[0] == 1;
            if (field(child, mvhdLong_ ? 24 : 16, mvhdLong_ ? 8 : 4)) {
                movieScale_ = std::max<uint32_t>(1, be32(child.body + (mvhdLong_ ? 20 : 12)));
                mvhdDurationAt_ = fileAt + child.header + (mvhdLong_ ? 24 : 16);
            }
        } else if (child.type == tag("mvex")) {
            defaults_ = trackDefaults(child);
            const std::vector<Box> inMvex = children(child.body, child.size);
            if (const Box *mehd = find(inMvex, tag("mehd"))) {
                // updateDuration writes 8 bytes here, so only a version 1 box will do; for a
                // 32-bit one mehdAt_ stays 0 and nothing is patched.
                if (mehd->size >= 12 && mehd->body[0] == 1)
                    mehdAt_ = fileAt + uint64_t(mehd->body - child.start) + 4;
            } else {
                // The new box becomes the first child of 'mvex', whose own size must grow by the
                // same 20 bytes: with an 8-byte header and a 32-byte body it goes from 40 to 60.
                out.insert(out.begin() + long(childAt + child.header), kMehd, kMehd + sizeof kMehd);
                const uint64_t grown = child.header + child.size + sizeof kMehd;
                if (child.header == 16)
                    set64(out.data() + childAt + 8, grown);
                else
                    set32(out.data() + childAt, uint32_t(grown));
                mehdAt_ = fileAt + child.header + 12;
            }
        } else if (child.type == tag("trak")) {
            Track track;
            uint32_t id = 0;
            const std::vector<Box> inTrak = children(child.body, child.size);
            if (const Box *tkhd = find(inTrak, tag("tkhd")); tkhd && field(*tkhd, 0, 1))
                if (const uint8_t *p = field(*tkhd, tkhd->body[0] == 1 ? 20 : 12, 4))
                    id = be32(p);
            if (const Box *edts = find(inTrak, tag("edts"))) {
                const std::vector<Box> inEdts = children(edts->body, edts->size);
                if (const Box *elst = find(inEdts, tag("elst")); elst && field(*elst, 0, 1)) {
                    const bool v1 = elst->body[0] == 1;
                    const uint64_t entry = v1 ? 20 : 12;
                    const uint32_t count = field(*elst, 4, 4) ? be32(elst->body + 4) : 0;
                    // Empty edits (media time -1) add up to the delay until the first real edit
                    // gives the start. Version 0 entries (500, -1) and (0, 1024) give editDelay
                    // 500 and editStart 1024. The field check ends the loop at the body's end,
                    // however large count is.
                    for (uint64_t i = 0, at = 8; i < count && field(*elst, at, entry); ++i, at += entry) {
                        const uint64_t segment = v1 ? be64(elst->body + at) : be32(elst->body + at);
                        const int64_t media = v1 ? int64_t(be64(elst->body + at + 8))
                                                 : int64_t(int32_t(be32(elst->body + at + 4)));
                        if (media >= 0) {
                            track.editStart = media;
                            break;
                        }
                        track.editDelay += segment;
                    }
                }
            }
            if (const Box *mdia = find(inTrak, tag("mdia"))) {
                const std::vector<Box> inMdia = children(mdia->body, mdia->size);
                if (const Box *mdhd = find(inMdia, tag("mdhd")); mdhd && field(*mdhd, 0, 1))
                    if (const uint8_t *p = field(*mdhd, mdhd->body[0] == 1 ? 20 : 12, 4))
                        track.scale = be32(p);
                const Box *hdlr = find(inMdia, tag("hdlr"));
                const bool video = hdlr && field(*hdlr, 8, 4) && be32(hdlr->body + 8) == tag("vide");
                const Box *minf = find(inMdia, tag("minf"));
                const std::vector<Box> inMinf = minf ? children(minf->body, minf->size) : std::vector<Box>{};
                const Box *stbl = find(inMinf, tag("stbl"));
                const std::vector<Box> inStbl = stbl ? children(stbl->body, stbl->size) : std::vector<Box>{};
                const Box *stsd = find(inStbl, tag("stsd"));
                // Every sample is in a fragment. The muxer's header, written with the first
                // fragment, counts G.711's first second in its time-to-sample table too,
                // and readers add that second to the sound track's length.
                if (const Box *stts = find(inStbl, tag("stts")); stts && field(*stts, 4, 4)) {
                    // Only each entry's sample count becomes 0; its delta and the number of
                    // entries stay, so no box changes size.
                    const uint32_t count = be32(stts->body + 4);
                    for (uint64_t i = 0, at = 8; i < count && field(*stts, at, 8); ++i, at += 8)
                        set32(out.data() + childAt + size_t(stts->body + at - child.start), 0);
                }
                const std::vector<Box> entries = stsd && stsd->size > 8 ? children(stsd->body + 8, stsd->size - 8)
                                                                        : std::vector<Box>{};
                if (video && !entries.empty()) {
                    const Box &entry = entries.front();
                    const bool avc = entry.type == tag("avc1") || entry.type == tag("avc3");
                    const bool hevc = entry.type == tag("hvc1") || entry.type == tag("hev1");
                    if (avc || hevc) {
                        // Turns a pointer into the muxer's 'trak' into an index in out. It holds
                        // because nothing is inserted inside a 'trak'.
                        auto in = [&](const uint8_t *p) { return childAt + size_t(p - child.start); };
                        entryHevc_ = hevc;
                        std::vector<size_t> completeness;
                        constexpr uint64_t kVisualEntry = 78; // the fields before an entry's boxes
                        if (hevc && entry.size > kVisualEntry) {
                            const std::vector<Box> inEntry =
                                children(entry.body + kVisualEntry, entry.size - kVisualEntry);
                            if (const Box *hvcc = find(inEntry, tag("hvcC")); hvcc && hvcc->size > 23) {
                                // Byte 22 is the number of arrays and the first starts at 23: a
                                // kind byte, a 16-bit unit count, then units with 16-bit lengths.
                                // An array with one 24-byte unit takes 3 + 2 + 24 = 29 bytes. Both
                                // loops check the size before reading, so a wrong length ends the
                                // walk.
                                uint64_t at = 23;
                                for (int a = 0, arrays = hvcc->body[22]; a < arrays && at + 3 <= hvcc->size; ++a) {
                                    const int kind = hvcc->body[at] & 0x3F;
                                    if (kind >= 32 && kind <= 34)
                                        completeness.push_back(in(hvcc->body + at));
                                    const uint32_t units = uint32_t(hvcc->body[at + 1]) << 8 | hvcc->body[at + 2];
                                    at += 3;
                                    for (uint32_t u = 0; u < units && at + 2 <= hvcc->size; ++u)
                                        at += 2 + (uint32_t(hvcc->body[at]) << 8 | hvcc->body[at + 1]);
                                }
                            }
                        }
                        std::vector<uint8_t *> bytes;
                        for (size_t at : completeness)
                            bytes.push_back(out.data() + at);
                        markSampleEntry(inbandSets_, out.data() + in(entry.start + 4), bytes.data(), bytes.size());
                        // The flag is stored as set even if this header goes out without it;
                        // switchToInband clears it itself.
                        for (size_t at : completeness)
                            completenessAt_.emplace_back(committed_ + at, uint8_t(out[at] | 0x80));
                        entryTypeAt_ = committed_ + in(entry.start + 4);
                    }
                }
            }
            // The scale is a divisor in updateDuration, so a track without one is left out.
            if (id && track.scale)
                tracks_[id] = track;
        }
    }
    const uint64_t size = out.size() - moovAt;
    if (moov.header == 16)
        set64(out.data() + moovAt + 8, size);
    else
        set32(out.data() + moovAt, uint32_t(size));
    headerDone_ = true;
}

// Gathers the furthest end per track into the caller's map and not into tracks_, because these
// fragments are not on disk yet and their write may fail.
void Mp4Output::readFragment(const Box &moof, std::map<uint32_t, uint64_t> &ends) const
{
    for (const Box &traf : children(moof.body, moof.size)) {
        TrackFragment f;
        if (traf.type == tag("traf") && readTrackFragment(traf, defaults_, &f))
            ends[f.track] = std::max(ends[f.track], f.base + f.duration);
    }
}

// Finds the longest track in the movie scale and patches it into the header. An end of 271800 at
// scale 90000 with editStart 1800 leaves 270000, which is 3000 at movie scale 1000; an editDelay
// of 40 makes it 3040.
void Mp4Output::updateDuration()
{
    uint64_t longest = 0;
    for (const auto &[id, t] : tracks_) {
        // A track that ends before its edit begins shows nothing, and the unsigned subtraction
        // below would wrap.
        if (t.end <= uint64_t(std::max<int64_t>(t.editStart, 0)))
            continue;
        const uint64_t media = t.end - uint64_t(std::max<int64_t>(t.editStart, 0));
        longest = std::max(longest, t.editDelay + av_rescale(int64_t(media), movieScale_, t.scale));
    }
    if (longest == duration_)
        return;
    duration_ = longest;
    uint8_t b[8];
    set64(b, duration_);
    if (mehdAt_)
        patch(mehdAt_, b, 8);
    if (mvhdDurationAt_) {
        // All ones means an unknown duration in a 32-bit field, so the cap stays one below it.
        if (!mvhdLong_)
            set32(b + 4, uint32_t(std::min<uint64_t>(duration_, 0xFFFFFFFEu)));
        patch(mvhdDurationAt_, mvhdLong_ ? b : b + 4, mvhdLong_ ? 8 : 4);
    }
}

bool Mp4Output::commit()
{
    if (!io_ || failed_)
        return false;
    avio_flush(io_);
    // Whole boxes; a fragment's 'moof' waits for its 'mdat'.
    const std::vector<Box> boxes = children(stage_.data(), stage_.size());
    size_t whole = 0;
    // A size field of 0 means the box runs to the end of the file, so its end is not known yet.
    // For 'moof', 'mdat', 'moof' whole becomes 2, and the last 'moof' stays in stage_ for a later
    // commit.
    for (size_t i = 0; i < boxes.size() && be32(boxes[i].start) != 0; ++i)
        if (boxes[i].type != tag("moof"))
            whole = i + 1;
    // Having nothing complete to write is not a failure.
    if (whole == 0)
        return true;
    std::vector<uint8_t> out;
    std::map<uint32_t, uint64_t> ends;
    uint64_t fragments = 0;
    for (size_t i = 0; i < whole; ++i) {
        const Box &box = boxes[i];
        fragments += box.type == tag("mdat") ? 1 : 0;
        if (box.type == tag("moov") && !headerDone_) {
            rewriteHeader(box, out);
            continue;
        }
        if (box.type == tag("moof"))
            readFragment(box, ends);
        out.insert(out.end(), box.start, box.body + box.size);
    }
    // Measured in stage_, not in out, whose length differs when the header has grown.
    const size_t done = size_t(boxes[whole - 1].body + boxes[whole - 1].size - stage_.data());
    // The sample entry turns 'avc3'/'hev1' before a sample may bring parameter sets of its own.
    if (inbandSets_ && !entryInband_ && entryTypeAt_ && entryTypeAt_ < committed_)
        switchToInband();
    if (!writeAll(out.data(), out.size())) {
        // What was cut short goes: the file ends with its last whole fragment.
        if (::ftruncate(fd_, off_t(committed_)) != 0)
            printf("kvomp4v2 truncate error = %d\n", errno);
        ::lseek(fd_, off_t(committed_), SEEK_SET);
        // From here on take refuses bytes and commit returns false; neither is ever undone.
        failed_ = true;
        stage_.clear();
        return false;
    }
    committed_ += out.size();
    fragments_ += fragments;
    // This invalidates every pointer in boxes, so nothing below may use them.
    stage_.erase(stage_.begin(), stage_.begin() + long(done));
    for (const auto &[id, end] : ends) {
        auto t = tracks_.find(id);
        if (t != tracks_.end())
            t->second.end = std::max(t->second.end, end);
    }
    // Comes after the fragments are written, so a writer killed in between leaves a header that
    // says too little, not one that promises samples the file lacks.
    updateDuration();
    return true;
}

uint64_t Mp4Output::durationMs() const { return movieScale_ ? duration_ * 1000 / movieScale_ : 0; }

void Mp4Output::close()
{
    if (io_) {
        // avio_context_free does not free the buffer, and the context's own pointer is used
        // because libavformat may have replaced the one from open. Both handles are reset, so a
        // second close does nothing.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
