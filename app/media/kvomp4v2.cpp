#include "media/kvomp4v2.h"
#include "media/Mp4RandomAccess.h"
#include "media/PaddedBytes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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

const uint8_t kStartCode[4] = {0, 0, 0, 1};

uint64_t handleId(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

} // namespace

struct Kvomp4v2Private {
    std::string path;
    AVStream *video = nullptr;
    AVStream *audio = nullptr;
    AVRational audioBase{1, 8000}; // the base our audio stamps are counted in
    bool headerWritten = false;
    bool broken = false;           // the header could not be written: nothing more goes out
    bool aacConfigured = false;
    // The parameter sets in force: those of the header until the stream brings others,
    // which then travel in the next sample (the track is 'avc3'/'hev1', whose samples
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
    // The muxer writes its header with the first fragment once every track has a sample,
    // so it can give the video its edit list; a sound track still silent after a second
    // of pictures must not keep the whole recording off the disk.
    int64_t firstVideoDts = AV_NOPTS_VALUE;
    bool audioWritten = false;
    bool headerForced = false;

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

int kvo_aac_sample_rate(int index)
{
    static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
    return index >= 0 && index < 13 ? rates[index] : 0;
}

int kvo_aac_frequency_index(int sampleRate)
{
    for (int i = 0; i < 13; ++i)
        if (kvo_aac_sample_rate(i) == sampleRate)
            return i;
    return 15;
}

int kvo_parser_aac_header_net(const uint8_t *data, uint32_t length, kvo_aac_header *out)
{
    if (!data || !out || length < 7)
        return -1;
    out->profile = (data[2] >> 6) & 0x3;
    out->frequencyIndex = (data[2] >> 2) & 0xF;
    out->channelConfig = ((data[2] & 0x1) << 2) | ((data[3] >> 6) & 0x3);
    out->headerLength = (data[1] & 0x1) ? 7 : 9; // protection_absent 0: a CRC follows
    if (length < static_cast<uint32_t>(out->headerLength))
        return -1;
    return 0;
}

int kvo_make_aac_track_configure(const kvo_aac_header &header, uint8_t config[2])
{
    if (kvo_aac_sample_rate(header.frequencyIndex) == 0 || header.channelConfig > 7)
        return -1;
    const int objectType = header.profile + 1;
    config[0] = static_cast<uint8_t>((objectType << 3) | (header.frequencyIndex >> 1));
    config[1] = static_cast<uint8_t>(((header.frequencyIndex & 1) << 7) | (header.channelConfig << 3));
    return 0;
}

int kvomp4v2_find_nalus(const uint8_t *data, uint32_t length, kvomp4v2_nalus *out)
{
    out->buffer = data;
    out->length = length;
    out->count = 0;
    out->units.clear();
    if (!data)
        return KVOMP4_BAD_NALU;
    for (uint32_t i = 2; i < length; ++i) {
        if (data[i] != 1 || data[i - 1] != 0 || data[i - 2] != 0)
            continue;
        const uint32_t sc = (i >= 3 && data[i - 3] == 0) ? 4 : 3;
        const uint32_t begin = i + 1 - sc;
        if (out->count > 0) {
            kvomp4v2_nalu &prev = out->units[out->count - 1];
            prev.length = static_cast<uint32_t>(data + begin - prev.start);
        }
        out->units.push_back({data + begin, length - begin, sc});
        ++out->count;
    }
    return out->count ? KVOMP4_OK : KVOMP4_BAD_NALU;
}

namespace {

void freeHandle(kvomp4v2_handle *h)
{
    if (!h)
        return;
    delete h->priv;
    delete h;
}

bool setExtradata(AVCodecParameters *par, const uint8_t *data, size_t size)
{
    av_freep(&par->extradata);
    par->extradata_size = 0;
    par->extradata = static_cast<uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    memcpy(par->extradata, data, size);
    par->extradata_size = static_cast<int>(size);
    return true;
}

void appendUnit(std::vector<uint8_t> &out, const std::vector<uint8_t> &unit)
{
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

// The unit without its start code.
std::vector<uint8_t> unitBody(const kvomp4v2_nalu &unit)
{
    const uint8_t *end = unit.start + unit.length;
    // Zero bytes after the unit's last byte pad the byte stream, not the unit.
    while (end > unit.start + unit.startCodeLength && end[-1] == 0)
        --end;
    return std::vector<uint8_t>(unit.start + unit.startCodeLength, end);
}

int writePacket(kvomp4v2_handle *h, AVStream *st, AVRational base, AVPacket *pkt)
{
    Kvomp4v2Private *p = h->priv;
    bool forceHeader = false;
    if (st == p->audio) {
        p->audioWritten = true;
    } else if (p->audio && !p->audioWritten && !p->headerForced) {
        const int64_t dts = av_rescale_q(pkt->dts, base, {1, static_cast<int>(kTimeScale)});
        if (p->firstVideoDts == AV_NOPTS_VALUE)
            p->firstVideoDts = dts;
        forceHeader = dts - p->firstVideoDts >= kTimeScale;
    }
    av_packet_rescale_ts(pkt, base, st->time_base);
    pkt->stream_index = st->index;
    int rc = av_write_frame(h->file, pkt);
    if (rc >= 0 && forceHeader) {
        // Ends the fragment in progress, and with it writes the header.
        p->headerForced = true;
        rc = av_write_frame(h->file, nullptr);
    }
    // Each finished fragment goes to disk at once, so a killed writer leaves a playable file.
    avio_flush(h->file->pb);
    if (rc < 0) {
        printf("MP4WriteSample error\n");
        return KVOMP4_UNSUPPORTED;
    }
    return KVOMP4_OK;
}

// Writes the header once the first key frame's parameter sets are known, then the
// audio that waited for it.
int writeHeader(kvomp4v2_handle *h)
{
    Kvomp4v2Private *p = h->priv;
    if (!setExtradata(p->video->codecpar, p->headerSets.data(), p->headerSets.size()))
        return KVOMP4_NO_MEMORY;

    if (p->audio && h->audioCode == KVOMP4_AUDIO_AAC && !p->aacConfigured) {
        // No ADTS frame yet: describe AAC LC at the rate and channels given at create.
        kvo_aac_header hdr{1, kvo_aac_frequency_index(static_cast<int>(h->sampleRate)),
                           static_cast<int>(h->channels > 7 ? 1 : h->channels), 7};
        if (hdr.frequencyIndex == 15)
            hdr.frequencyIndex = kvo_aac_frequency_index(16000);
        uint8_t config[2];
        kvo_make_aac_track_configure(hdr, config);
        if (!setExtradata(p->audio->codecpar, config, 2))
            return KVOMP4_NO_MEMORY;
    }

    AVDictionary *opts = nullptr;
    // Fragmented: a fragment per key frame and at least every second.
    // The muxer's own random-access index would list every fragment, also those the
    // duration cut mid-GOP: the index is made at close from the fragments themselves.
    av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+delay_moov+default_base_moof+skip_trailer", 0);
    av_dict_set(&opts, "frag_duration", "1000000", 0);
    const int rc = avformat_write_header(h->file, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        char err[64];
        av_strerror(rc, err, sizeof err);
        printf("avformat_write_header error = %d reason = %s\n", rc, err);
        p->broken = true;
        return KVOMP4_UNSUPPORTED;
    }
    p->headerWritten = true;
    // What waited goes out in time order.
    const AVRational videoBase{1, static_cast<int>(kTimeScale)};
    while (!p->pendingAudio.empty() || !p->pendingVideo.empty()) {
        const bool audio = p->pendingVideo.empty()
                           || (!p->pendingAudio.empty()
                               && av_compare_ts(p->pendingAudio.front()->dts, p->audioBase,
                                                p->pendingVideo.front()->dts, videoBase) <= 0);
        std::deque<AVPacket *> &queue = audio ? p->pendingAudio : p->pendingVideo;
        AVPacket *pkt = queue.front();
        queue.pop_front();
        writePacket(h, audio ? p->audio : p->video, audio ? p->audioBase : videoBase, pkt);
        av_packet_free(&pkt);
    }
    p->pendingBytes = 0;
    p->pendingVideoBytes = 0;
    return KVOMP4_OK;
}

// Writes the header once the video is under way and the sound track can be described:
// AAC by its first ADTS header, or by create's values once pictures waited long enough.
int maybeWriteHeader(kvomp4v2_handle *h, bool closing = false)
{
    Kvomp4v2Private *p = h->priv;
    if (p->headerWritten || p->broken || !p->videoStarted)
        return KVOMP4_OK;
    if (!closing && h->audioCode == KVOMP4_AUDIO_AAC && !p->aacConfigured
        && p->pendingVideo.size() < kMaxPendingVideo && p->pendingVideoBytes < kMaxPendingVideoBytes)
        return KVOMP4_OK;
    return writeHeader(h);
}

// Writes a finished video packet (stamps in 90 kHz ticks), or holds it until the header.
int putVideo(kvomp4v2_handle *h, AVPacket *pkt)
{
    Kvomp4v2Private *p = h->priv;
    if (p->videoShift == AV_NOPTS_VALUE)
        p->videoShift = pkt->pts - pkt->dts;
    pkt->pts -= p->videoShift;
    pkt->dts -= p->videoShift;
    if (p->headerWritten) {
        const int rc = writePacket(h, p->video, {1, static_cast<int>(kTimeScale)}, pkt);
        av_packet_free(&pkt);
        return rc;
    }
    p->pendingVideo.push_back(pkt);
    p->pendingVideoBytes += static_cast<size_t>(pkt->size);
    return maybeWriteHeader(h);
}

// Gives presentation stamps to the pictures a decoder would now show (all of them when
// the recording ends) and writes, in decode order, those that have one.
int releaseVideo(kvomp4v2_handle *h, int64_t now, bool all)
{
    Kvomp4v2Private *p = h->priv;
    auto earliest = [](const Kvomp4v2Private::Held *a, const Kvomp4v2Private::Held *b) {
        return a->period != b->period ? a->period < b->period : a->poc < b->poc;
    };
    const int64_t step = p->decodeOrder.empty() ? 0 : std::max<int64_t>(p->decodeOrder.back().pkt->duration, 1);
    int64_t stamp = now;
    while (!p->waiting.empty() && (all || p->waiting.size() > static_cast<size_t>(p->reorderDepth))) {
        auto first = std::min_element(p->waiting.begin(), p->waiting.end(), earliest);
        if (all)
            stamp += step;
        (*first)->pkt->pts = all ? stamp : now;
        p->waiting.erase(first);
    }
    int rc = KVOMP4_OK;
    while (!p->decodeOrder.empty() && p->decodeOrder.front().pkt->pts != AV_NOPTS_VALUE) {
        AVPacket *pkt = p->decodeOrder.front().pkt;
        p->decodeOrder.pop_front();
        const int r = putVideo(h, pkt);
        if (r != KVOMP4_OK)
            rc = r;
    }
    return rc;
}

// Queues or writes one audio frame whose stamp and duration are in `audioBase` units.
int putAudio(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, int64_t duration)
{
    Kvomp4v2Private *p = h->priv;
    if (p->broken)
        return KVOMP4_UNSUPPORTED;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, static_cast<int>(length)) < 0) {
        av_packet_free(&pkt);
        printf("kvomp4v2_write_audio_frame malloc error\n");
        return KVOMP4_NO_MEMORY;
    }
    memcpy(pkt->data, data, length);
    pkt->pts = pkt->dts = p->audioPts;
    pkt->duration = duration;
    pkt->flags |= AV_PKT_FLAG_KEY;
    p->audioPts += duration;
    if (!p->headerWritten) {
        p->pendingAudio.push_back(pkt);
        p->pendingBytes += length;
        while (p->pendingAudio.size() > kMaxPendingAudio || p->pendingBytes > kMaxPendingAudioBytes) {
            AVPacket *old = p->pendingAudio.front();
            p->pendingAudio.pop_front();
            p->pendingBytes -= static_cast<size_t>(old->size);
            av_packet_free(&old);
        }
        return KVOMP4_OK;
    }
    const int rc = writePacket(h, p->audio, p->audioBase, pkt);
    av_packet_free(&pkt);
    return rc;
}

bool reachedMax(const kvomp4v2_handle *h) { return h->maxMs && h->audioMs >= h->maxMs; }

} // namespace

int kvomp4v2_create_file(const char *path, uint32_t keepGaps, int videoCodec, int audioCode,
                         uint32_t fps, uint32_t width, uint32_t height, uint32_t channels,
                         uint32_t sampleRate, uint32_t maxMsLow, uint32_t maxMsHigh,
                         kvomp4v2_handle **out)
{
    if (out)
        *out = nullptr;
    auto *h = new (std::nothrow) kvomp4v2_handle{};
    if (h)
        h->priv = new (std::nothrow) Kvomp4v2Private;
    if (!h || !h->priv) {
        printf("kvomp4v2_create_file malloc error\n");
        freeHandle(h);
        return KVOMP4_NO_MEMORY;
    }
    // A missing path, frame rate or sample rate would divide by zero in the durations.
    if (!out || !path || !*path || videoCodec < 1 || videoCodec > 2
        || (audioCode != KVOMP4_AUDIO_AAC && audioCode != KVOMP4_AUDIO_ALAW
            && audioCode != KVOMP4_AUDIO_ULAW && audioCode != KVOMP4_AUDIO_OPUS)
        || fps == 0 || sampleRate == 0) {
        freeHandle(h);
        return KVOMP4_UNSUPPORTED;
    }
    Kvomp4v2Private *p = h->priv;
    p->path = path;
    if (channels == 0)
        channels = 1;

    // The "mp4" muxer refuses G.711; the QuickTime muxer carries it as 'alaw' or 'ulaw'.
    const bool g711 = audioCode == KVOMP4_AUDIO_ALAW || audioCode == KVOMP4_AUDIO_ULAW;
    const char *muxer = g711 ? "mov" : "mp4";
    AVFormatContext *ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, muxer, path) < 0 || !ctx) {
        printf("kvomp4v2_create_file malloc error\n");
        freeHandle(h);
        return KVOMP4_NO_MEMORY;
    }
    h->file = ctx;
    ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    av_dict_set(&ctx->metadata, "creation_time", "now", 0);

    p->video = avformat_new_stream(ctx, nullptr);
    p->audio = avformat_new_stream(ctx, nullptr);
    if (!p->video || !p->audio) {
        avformat_free_context(ctx);
        h->file = nullptr;
        freeHandle(h);
        return KVOMP4_NO_MEMORY;
    }
    AVCodecParameters *vp = p->video->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = videoCodec == KVOMP4_VIDEO_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    // Sample entries whose samples may carry new parameter sets (a size change).
    vp->codec_tag = videoCodec == KVOMP4_VIDEO_H265 ? MKTAG('h', 'e', 'v', '1') : MKTAG('a', 'v', 'c', '3');
    vp->width = static_cast<int>(width & 0xFFFF);
    vp->height = static_cast<int>(height & 0xFFFF);
    p->video->time_base = {1, static_cast<int>(kTimeScale)};
    p->video->avg_frame_rate = {static_cast<int>(fps), 1};

    AVCodecParameters *ap = p->audio->codecpar;
    ap->codec_type = AVMEDIA_TYPE_AUDIO;
    av_channel_layout_default(&ap->ch_layout, static_cast<int>(channels));
    switch (audioCode) {
    case KVOMP4_AUDIO_AAC:
        ap->codec_id = AV_CODEC_ID_AAC;
        ap->sample_rate = static_cast<int>(sampleRate);
        ap->frame_size = 1024;
        p->audioBase = {1, static_cast<int>(sampleRate)};
        break;
    case KVOMP4_AUDIO_ALAW:
    case KVOMP4_AUDIO_ULAW:
        ap->codec_id = audioCode == KVOMP4_AUDIO_ULAW ? AV_CODEC_ID_PCM_MULAW : AV_CODEC_ID_PCM_ALAW;
        ap->sample_rate = static_cast<int>(sampleRate);
        ap->bits_per_coded_sample = 8;
        ap->block_align = static_cast<int>(channels);
        p->audioBase = {1, static_cast<int>(sampleRate)};
        break;
    default: {
        // Opus in mp4 always counts at 48 kHz. The head's input rate says 48 kHz too:
        // browsers refuse a track whose sample entry and 'dOps' name different rates, and
        // the decoder's output rate does not depend on it.
        ap->codec_id = AV_CODEC_ID_OPUS;
        ap->sample_rate = 48000;
        ap->frame_size = 960;
        p->audioBase = {1, 48000};
        uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1,
                            static_cast<uint8_t>(channels > 2 ? 2 : channels)};
        const uint32_t headRate = 48000;
        head[12] = headRate & 0xFF;
        head[13] = (headRate >> 8) & 0xFF;
        head[14] = (headRate >> 16) & 0xFF;
        head[15] = (headRate >> 24) & 0xFF;
        if (channels > 2)
            av_channel_layout_default(&ap->ch_layout, 2);
        setExtradata(ap, head, sizeof head);
        break;
    }
    }
    p->audio->time_base = p->audioBase;

    const int rc = avio_open(&ctx->pb, path, AVIO_FLAG_WRITE);
    if (rc < 0) {
        char err[64];
        av_strerror(rc, err, sizeof err);
        printf("kvomp4v2_create_file avio_open error = %d reason = %s\n", rc, err);
        unlink(path);
        avformat_free_context(ctx);
        h->file = nullptr;
        freeHandle(h);
        return KVOMP4_NO_MEMORY;
    }

    const uint64_t maxMs = (static_cast<uint64_t>(maxMsHigh) << 32) | maxMsLow;
    h->keepGaps = keepGaps;
    h->videoCodec = videoCodec;
    h->audioCode = audioCode;
    h->width = width;
    h->height = height;
    h->fps = fps;
    h->maxVideoTicks = static_cast<uint64_t>(static_cast<double>(maxMs) / 1000.0 * kTimeScale);
    h->timeScale = kTimeScale;
    h->channels = channels;
    h->sampleRate = sampleRate;
    h->maxMs = maxMs;
    printf("kvomp4v2_create_file handle = %llx\n", static_cast<unsigned long long>(handleId(h)));
    *out = h;
    return KVOMP4_OK;
}

int kvomp4v2_get_duation(kvomp4v2_handle *h, uint64_t ms, uint64_t *duration)
{
    const uint64_t nominal = h->timeScale / h->fps;
    uint64_t d = nominal;
    if (ms != 0) {
        if (h->lastVideoMs != 0) {
            if (ms < h->lastVideoMs) {
                d = nominal; // the wall clock went back: never a huge duration
            } else {
                const uint64_t diff = ms - h->lastVideoMs;
                d = static_cast<uint64_t>(static_cast<double>(diff) * 1000.0 / 1000000.0 * h->timeScale);
                if (d >= h->timeScale && !h->keepGaps)
                    d = nominal;
                // A kept gap stays bounded too: at most an hour.
                if (d > 3600ull * h->timeScale)
                    d = 3600ull * h->timeScale;
            }
        }
        h->lastVideoMs = ms;
    }
    if (h->maxVideoTicks && h->videoTicks + d >= h->maxVideoTicks) {
        if (h->maxVideoTicks <= h->videoTicks)
            return KVOMP4_END;
        d = h->maxVideoTicks - h->videoTicks;
    }
    h->videoTicks += d;
    *duration = d;
    return KVOMP4_OK;
}

namespace {

// Bits of a unit's payload, emulation-prevention bytes removed.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size)
    {
        int zeros = 0;
        for (size_t i = 0; i < size; ++i) {
            if (zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(data[i]);
        }
    }
    bool failed() const { return pos_ > bytes_.size() * 8; }
    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = pos_ / 8;
            const uint32_t bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1 : 0;
            ++pos_;
            v = (v << 1) | bit;
        }
        return v;
    }
    void skip(int n) { pos_ += static_cast<size_t>(n); }
    uint32_t ue()
    {
        int zeros = 0;
        while (!failed() && bits(1) == 0 && zeros < 32)
            ++zeros;
        return zeros >= 32 ? 0 : ((1u << zeros) - 1) + bits(zeros);
    }
    int32_t se()
    {
        const uint32_t v = ue();
        return (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

void skipHrd(BitReader &r)
{
    const uint32_t count = r.ue() + 1;
    r.skip(8);
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        r.ue();
        r.ue();
        r.skip(1);
    }
    r.skip(20);
}

// How many pictures an H.264 decoder holds back before showing one, by the sequence
// parameter set (unit without start code).
int h264ReorderDepth(const std::vector<uint8_t> &sps)
{
    if (sps.size() < 4)
        return 0;
    BitReader r(sps.data() + 1, sps.size() - 1);
    const uint32_t profile = r.bits(8);
    const uint32_t constraints = r.bits(8);
    r.skip(8);
    r.ue();
    static const uint32_t high[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(high), std::end(high), profile) != std::end(high)) {
        const uint32_t chroma = r.ue();
        if (chroma == 3)
            r.skip(1);
        r.ue();
        r.ue();
        r.skip(1);
        if (r.bits(1)) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (!r.bits(1))
                    continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
                    next = (last + r.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue();
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t n = r.ue();
        for (uint32_t i = 0; i < n && i < 256; ++i)
            r.se();
    }
    const int refFrames = static_cast<int>(std::min<uint32_t>(r.ue(), 16));
    r.skip(1);
    r.ue();
    r.ue();
    if (!r.bits(1))
        r.skip(1);
    r.skip(1);
    if (r.bits(1)) {
        r.ue(); r.ue(); r.ue(); r.ue();
    }
    // Baseline and the intra-only profiles never reorder.
    const bool noReorder = profile == 66 || ((constraints & 0x10) && (profile == 100 || profile == 110
                                                                        || profile == 122 || profile == 244
                                                                        || profile == 44));
    const int fallback = noReorder ? 0 : refFrames;
    if (r.failed() || !r.bits(1))
        return fallback;
    if (r.bits(1) && r.bits(8) == 255)
        r.skip(32);
    if (r.bits(1))
        r.skip(1);
    if (r.bits(1)) {
        r.skip(4);
        if (r.bits(1))
            r.skip(24);
    }
    if (r.bits(1)) {
        r.ue();
        r.ue();
    }
    if (r.bits(1))
        r.skip(65);
    const bool nal = r.bits(1);
    if (nal)
        skipHrd(r);
    const bool vcl = r.bits(1);
    if (vcl)
        skipHrd(r);
    if (nal || vcl)
        r.skip(1);
    r.skip(1);
    if (r.failed() || !r.bits(1))
        return fallback;
    r.skip(1);
    r.ue(); r.ue(); r.ue(); r.ue();
    const uint32_t reorder = r.ue();
    return r.failed() ? fallback : static_cast<int>(std::min<uint32_t>(reorder, 16));
}

// The same for H.265: sps_max_num_reorder_pics of the highest sub-layer.
int h265ReorderDepth(const std::vector<uint8_t> &sps)
{
    if (sps.size() < 4)
        return 0;
    BitReader r(sps.data() + 2, sps.size() - 2);
    r.skip(4);
    const int maxSub = static_cast<int>(r.bits(3));
    r.skip(1);
    r.skip(88 + 8);
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < maxSub; ++i) {
        profile[i] = r.bits(1);
        level[i] = r.bits(1);
    }
    if (maxSub > 0)
        r.skip(2 * (8 - maxSub));
    for (int i = 0; i < maxSub; ++i)
        r.skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    r.ue();
    if (r.ue() == 3)
        r.skip(1);
    r.ue();
    r.ue();
    if (r.bits(1)) {
        r.ue(); r.ue(); r.ue(); r.ue();
    }
    r.ue();
    r.ue();
    r.ue();
    const bool all = r.bits(1);
    uint32_t reorder = 0;
    for (int i = all ? 0 : maxSub; i <= maxSub; ++i) {
        r.ue();
        reorder = r.ue();
        r.ue();
    }
    return r.failed() ? 2 : static_cast<int>(std::min<uint32_t>(reorder, 16));
}

} // namespace

namespace {

int keepParameterSet(kvomp4v2_handle *h, std::vector<uint8_t> &slot, const kvomp4v2_nalu &unit)
{
    // Before the header the newest sets describe the track; after it a set that differs
    // from the one in force goes into the stream with the next sample.
    std::vector<uint8_t> body = unitBody(unit);
    if (slot == body)
        return KVOMP4_OK;
    slot.swap(body);
    if (h->priv->videoStarted)
        h->priv->setsChanged = true;
    return KVOMP4_OK;
}

int addPicture(kvomp4v2_handle *h, const kvomp4v2_nalu &unit, bool sync, bool picture = true)
{
    if (!h->videoTrack) {
        printf("video track is invalid\n");
        return KVOMP4_INVALID;
    }
    Kvomp4v2Private *p = h->priv;
    if (p->setsOnly)
        return KVOMP4_OK;
    p->au.insert(p->au.end(), kStartCode, kStartCode + 4);
    p->au.insert(p->au.end(), unit.start + unit.startCodeLength, unit.start + unit.length);
    p->auSync = p->auSync || sync;
    p->auPicture = p->auPicture || picture;
    return KVOMP4_OK;
}

// Whether an SEI unit (header of `headerBytes`) holds a recovery point message.
bool hasRecoveryPoint(const kvomp4v2_nalu &unit, uint32_t headerBytes)
{
    std::vector<uint8_t> rbsp;
    const uint8_t *b = unit.start + unit.startCodeLength + headerBytes;
    const uint8_t *end = unit.start + unit.length;
    int zeros = 0;
    for (; b < end; ++b) {
        if (zeros >= 2 && *b == 3) {
            zeros = 0;
            continue;
        }
        zeros = *b == 0 ? zeros + 1 : 0;
        rbsp.push_back(*b);
    }
    size_t i = 0;
    while (i < rbsp.size() && rbsp[i] != 0x80) {
        uint32_t type = 0, size = 0;
        while (i < rbsp.size() && rbsp[i] == 0xFF)
            type += rbsp[i++];
        if (i >= rbsp.size())
            break;
        type += rbsp[i++];
        while (i < rbsp.size() && rbsp[i] == 0xFF)
            size += rbsp[i++];
        if (i >= rbsp.size())
            break;
        size += rbsp[i++];
        if (type == 6)
            return true;
        i += size;
    }
    return false;
}

} // namespace

int kvomp4v2_write_h264_video_frame(kvomp4v2_handle *h, const kvomp4v2_nalu &unit)
{
    if (unit.length <= unit.startCodeLength)
        return KVOMP4_UNSUPPORTED;
    const int type = unit.start[unit.startCodeLength] & 0x1F;
    Kvomp4v2Private *p = h->priv;
    switch (type) {
    case 7:
        if (!h->videoTrack) {
            if (!h->file) {
                printf("mp4 file handle is invalid\n");
                return KVOMP4_INVALID;
            }
            h->videoTrack = static_cast<uint32_t>(p->video->index + 1);
        }
        p->reorderDepth = std::max(p->reorderDepth, h264ReorderDepth(unitBody(unit)));
        return keepParameterSet(h, p->sps, unit);
    case 8:
        if (!h->videoTrack) {
            printf("video track is invalid\n");
            return KVOMP4_INVALID;
        }
        return keepParameterSet(h, p->pps, unit);
    case 1: case 2: case 3: case 4: case 5:
        if (type == 5 && !p->setsOnly)
            p->auReset = true;
        return addPicture(h, unit, type == 5);
    case 6:
        // Kept: a recovery point tells the player where it can begin.
        if (h->videoTrack && !p->setsOnly && hasRecoveryPoint(unit, 1))
            p->auRecovery = true;
        return addPicture(h, unit, false, false);
    default:
        printf("kvomp4v2_write_h264_video_frame nalu type %d\n", type);
        return KVOMP4_UNSUPPORTED;
    }
}

int kvomp4v2_write_h265_video_frame(kvomp4v2_handle *h, const kvomp4v2_nalu &unit)
{
    if (unit.length <= unit.startCodeLength + 1)
        return KVOMP4_UNSUPPORTED;
    const int type = (unit.start[unit.startCodeLength] >> 1) & 0x3F;
    Kvomp4v2Private *p = h->priv;
    if (type == 32) {
        if (!h->videoTrack) {
            if (!h->file) {
                printf("mp4 file handle is invalid\n");
                return KVOMP4_INVALID;
            }
            h->videoTrack = static_cast<uint32_t>(p->video->index + 1);
        }
        return keepParameterSet(h, p->vps, unit);
    }
    if (type == 33 || type == 34) {
        if (!h->videoTrack) {
            printf("video track is invalid\n");
            return KVOMP4_INVALID;
        }
        if (type == 33)
            p->reorderDepth = std::max(p->reorderDepth, h265ReorderDepth(unitBody(unit)));
        return keepParameterSet(h, type == 33 ? p->sps : p->pps, unit);
    }
    // Every picture: trailing, sub-layer, leading (0-9) and random-access (16-21) units,
    // the latter as sync samples.
    if (type <= 9 || (type >= 16 && type <= 21)) {
        if (type >= 16 && type <= 20 && !p->setsOnly)
            p->auReset = true; // BLA and IDR begin the order count anew
        return addPicture(h, unit, type >= 16);
    }
    if (type == 39 || type == 40) {
        if (type == 39 && h->videoTrack && !p->setsOnly && hasRecoveryPoint(unit, 2))
            p->auRecovery = true;
        return addPicture(h, unit, false, false);
    }
    printf("kvomp4v2_write_h265_video_frame nalu type %d\n", type);
    return KVOMP4_UNSUPPORTED;
}

int kvomp4v2_write_video_sample(kvomp4v2_handle *h, uint64_t ms)
{
    Kvomp4v2Private *p = h->priv;
    // A random-access point: a file may begin here.
    const bool sync = p->auSync || p->auRecovery;
    const bool reset = p->auReset;
    p->auReset = false;
    std::vector<uint8_t> au;
    // Every key frame carries the parameter sets in force, the first one too, so a player
    // entering the file there (a seek, also back across a picture-size change) has what
    // it needs; so does the first sample after the stream brought new ones.
    const bool haveSets = !p->sps.empty() && !p->pps.empty()
                          && (h->videoCodec != KVOMP4_VIDEO_H265 || !p->vps.empty());
    if (haveSets && ((p->videoStarted && p->setsChanged) || p->auSync)) {
        if (h->videoCodec == KVOMP4_VIDEO_H265)
            appendUnit(au, p->vps);
        appendUnit(au, p->sps);
        appendUnit(au, p->pps);
        p->setsChanged = false;
    }
    au.insert(au.end(), p->au.begin(), p->au.end());
    p->au.clear();
    p->auSync = false;
    p->auRecovery = false;
    p->auPicture = false;
    if (!h->videoTrack || !h->file) {
        printf("video track is invalid\n");
        return KVOMP4_INVALID;
    }
    if (p->broken)
        return KVOMP4_UNSUPPORTED;
    if (!p->videoStarted) {
        // Pictures before the first key frame with its parameter sets cannot be decoded.
        if (!sync)
            return KVOMP4_INVALID;
        std::vector<uint8_t> sets;
        if (h->videoCodec == KVOMP4_VIDEO_H265) {
            if (p->vps.empty())
                return KVOMP4_INVALID;
            appendUnit(sets, p->vps);
        }
        if (p->sps.empty() || p->pps.empty())
            return KVOMP4_INVALID;
        appendUnit(sets, p->sps);
        appendUnit(sets, p->pps);
        p->headerSets.swap(sets);
        p->videoStarted = true;
        p->setsChanged = false;
    }
    uint64_t duration = 0;
    const int rc = kvomp4v2_get_duation(h, ms, &duration);
    if (rc != KVOMP4_OK) {
        printf("kvomp4v2_get_duation error %d\n", rc);
        return rc;
    }
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, static_cast<int>(au.size())) < 0) {
        av_packet_free(&pkt);
        printf("kvomp4v2_write_video_sample malloc error\n");
        return KVOMP4_NO_MEMORY;
    }
    memcpy(pkt->data, au.data(), au.size());
    pkt->dts = static_cast<int64_t>(h->videoTicks - duration);
    pkt->pts = AV_NOPTS_VALUE;
    pkt->duration = static_cast<int64_t>(duration);
    if (sync)
        pkt->flags |= AV_PKT_FLAG_KEY;

    if (reset)
        ++p->period;
    if (p->startPeriod < 0) {
        p->startPeriod = p->period;
        p->startPoc = p->framePoc;
    } else if (sync) {
        p->pastStart = true;
    } else if (!p->pastStart && p->period == p->startPeriod && p->framePoc < p->startPoc) {
        // A leading picture of an open GOP entered at its key frame: it refers to
        // pictures before the file and was never decodable from here.
        av_packet_free(&pkt);
        h->videoTicks -= duration;
        return KVOMP4_OK;
    }
    p->decodeOrder.push_back({pkt, p->period, p->framePoc});
    p->waiting.push_back(&p->decodeOrder.back());
    return releaseVideo(h, pkt->dts, false);
}

namespace {

// The picture order count of the frame's picture, by ffmpeg's parser.
int parseOrderCount(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    Kvomp4v2Private *p = h->priv;
    if (!p->parser) {
        p->parser = av_parser_init(h->videoCodec == KVOMP4_VIDEO_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        p->parserCtx = avcodec_alloc_context3(nullptr);
        if (!p->parser || !p->parserCtx)
            return 0;
        p->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    if (!p->parserCtx)
        return 0;
    const uint8_t *input = p->parserInput.hold(data, length);
    if (!input)
        return 0;
    uint8_t *out = nullptr;
    int outSize = 0;
    av_parser_parse2(p->parser, p->parserCtx, &out, &outSize, input, static_cast<int>(length), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    return p->parser->output_picture_number;
}

} // namespace

int kvomp4v2_write_video_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                               uint64_t ms)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    kvomp4v2_nalus nalus;
    if (kvomp4v2_find_nalus(data, length, &nalus) != KVOMP4_OK)
        return KVOMP4_BAD_NALU;
    if (h->videoCodec != KVOMP4_VIDEO_H264 && h->videoCodec != KVOMP4_VIDEO_H265)
        return KVOMP4_UNSUPPORTED;
    h->priv->au.clear();
    h->priv->auSync = false;
    h->priv->auRecovery = false;
    h->priv->auPicture = false;
    h->priv->auReset = false;
    h->priv->framePoc = parseOrderCount(h, data, length);
    int last = KVOMP4_OK;
    for (uint32_t i = 0; i < nalus.count; ++i) {
        last = h->videoCodec == KVOMP4_VIDEO_H264
                   ? kvomp4v2_write_h264_video_frame(h, nalus.units[i])
                   : kvomp4v2_write_h265_video_frame(h, nalus.units[i]);
    }
    // One access unit is one sample; a frame of parameter sets alone waits for the next.
    if (h->priv->auPicture) {
        const int rc = kvomp4v2_write_video_sample(h, ms);
        if (rc != KVOMP4_OK)
            return rc;
    }
    return last;
}

int kvomp4v2_write_parameter_sets(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    kvomp4v2_nalus nalus;
    if (kvomp4v2_find_nalus(data, length, &nalus) != KVOMP4_OK)
        return KVOMP4_BAD_NALU;
    Kvomp4v2Private *p = h->priv;
    parseOrderCount(h, data, length); // the parser learns the sets too
    p->setsOnly = true;
    for (uint32_t i = 0; i < nalus.count; ++i) {
        if (h->videoCodec == KVOMP4_VIDEO_H264)
            kvomp4v2_write_h264_video_frame(h, nalus.units[i]);
        else
            kvomp4v2_write_h265_video_frame(h, nalus.units[i]);
    }
    p->setsOnly = false;
    return h->videoTrack ? KVOMP4_OK : KVOMP4_INVALID;
}

void kvomp4v2_note_parameter_sets(int videoCodec, const uint8_t *data, uint32_t length,
                                  kvomp4v2_parameter_sets *sets)
{
    if (!data || !sets)
        return;
    // Parameter sets come before the pictures: the scan ends at the first picture unit.
    const uint8_t *unit = nullptr;
    uint32_t sc = 0;
    auto take = [&](const uint8_t *end) {
        if (!unit)
            return true;
        const uint8_t *body = unit + sc;
        if (end <= body + (videoCodec == KVOMP4_VIDEO_H265 ? 1 : 0))
            return true;
        std::vector<uint8_t> *slot = nullptr;
        if (videoCodec == KVOMP4_VIDEO_H265) {
            const int type = (body[0] >> 1) & 0x3F;
            if (type < 32)
                return false;
            slot = type == 32 ? &sets->vps : type == 33 ? &sets->sps : type == 34 ? &sets->pps : nullptr;
        } else {
            const int type = body[0] & 0x1F;
            if (type >= 1 && type <= 5)
                return false;
            slot = type == 7 ? &sets->sps : type == 8 ? &sets->pps : nullptr;
        }
        if (slot) {
            // Trailing zero bytes belong to the next start code.
            while (end > body && end[-1] == 0)
                --end;
            slot->assign(body, end);
        }
        return true;
    };
    for (uint32_t i = 2; i < length; ++i) {
        if (data[i] != 1 || data[i - 1] != 0 || data[i - 2] != 0)
            continue;
        const uint32_t len = (i >= 3 && data[i - 3] == 0) ? 4 : 3;
        if (!take(data + i + 1 - len))
            return;
        unit = data + i + 1 - len;
        sc = len;
    }
    take(data + length);
}

int kvomp4v2_use_parameter_sets(kvomp4v2_handle *h, const kvomp4v2_parameter_sets &sets)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    std::vector<uint8_t> frame;
    if (h->videoCodec == KVOMP4_VIDEO_H265 && !sets.vps.empty())
        appendUnit(frame, sets.vps);
    if (!sets.sps.empty())
        appendUnit(frame, sets.sps);
    if (!sets.pps.empty())
        appendUnit(frame, sets.pps);
    if (frame.empty())
        return KVOMP4_INVALID;
    return kvomp4v2_write_parameter_sets(h, frame.data(), static_cast<uint32_t>(frame.size()));
}

int kvomp4v2_write_aac_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    Kvomp4v2Private *p = h->priv;
    kvo_aac_header hdr;
    if (kvo_parser_aac_header_net(data, length, &hdr) != 0) {
        printf("kvo_parser_aac_header_net error\n");
        return KVOMP4_NO_MEMORY;
    }
    if (!h->audioTrack) {
        if (!h->file) {
            printf("mp4 file handle is invalid\n");
            return KVOMP4_INVALID;
        }
        uint8_t config[2];
        if (kvo_make_aac_track_configure(hdr, config) != 0) {
            printf("kvo_make_aac_track_configure error\n");
            return KVOMP4_NO_MEMORY;
        }
        if (!p->headerWritten) {
            // The stream follows the first ADTS header: its rate and channels.
            AVCodecParameters *ap = p->audio->codecpar;
            const int rate = kvo_aac_sample_rate(hdr.frequencyIndex);
            ap->sample_rate = rate;
            if (hdr.channelConfig > 0)
                av_channel_layout_default(&ap->ch_layout, hdr.channelConfig);
            p->audioBase = {1, rate};
            p->audio->time_base = p->audioBase;
            if (!setExtradata(ap, config, 2)) {
                printf("kvo_make_aac_track_configure error\n");
                return KVOMP4_NO_MEMORY;
            }
            p->aacConfigured = true;
        }
        h->audioTrack = static_cast<uint32_t>(p->audio->index + 1);
    }
    const int headerRc = maybeWriteHeader(h);
    if (headerRc != KVOMP4_OK)
        return headerRc;
    const uint32_t rate = static_cast<uint32_t>(p->audioBase.den);
    h->audioStamp = 1024000 / rate;
    h->audioMs += h->audioStamp;
    if (length <= static_cast<uint32_t>(hdr.headerLength))
        return KVOMP4_UNSUPPORTED;
    return putAudio(h, data + hdr.headerLength, length - static_cast<uint32_t>(hdr.headerLength), 1024);
}

// The audio track of a file whose sound needs no set-up from its first frame.
static int takeAudioTrack(kvomp4v2_handle *h)
{
    if (h->audioTrack)
        return KVOMP4_OK;
    if (!h->file) {
        printf("mp4 file handle is invalid\n");
        return KVOMP4_INVALID;
    }
    h->audioTrack = static_cast<uint32_t>(h->priv->audio->index + 1);
    return KVOMP4_OK;
}

int kvomp4v2_write_alaw_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length)
{
    const int trackRc = takeAudioTrack(h);
    if (trackRc != KVOMP4_OK)
        return trackRc;
    if (length == 0)
        return KVOMP4_UNSUPPORTED;
    h->audioStamp = static_cast<uint64_t>(length) * 1000 / h->sampleRate;
    h->audioMs += h->audioStamp;
    return putAudio(h, data, length, length / h->channels);
}

uint64_t kvomp4v2_opus_duration(kvomp4v2_handle *h, uint64_t ms)
{
    if (h->audioStamp == 0) {
        h->audioStamp = ms;
        return h->sampleRate == 8000 ? 320 : 640;
    }
    // A clock that went back, or a pause past a second, counts as one 20 ms frame.
    if (ms <= h->audioStamp || ms - h->audioStamp > 1000)
        return h->sampleRate / 50;
    return (ms - h->audioStamp) * h->sampleRate / 1000;
}

int kvomp4v2_write_opus_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                              uint64_t ms)
{
    const int trackRc = takeAudioTrack(h);
    if (trackRc != KVOMP4_OK)
        return trackRc;
    if (length == 0)
        return KVOMP4_UNSUPPORTED;
    const uint64_t previous = h->audioStamp;
    const uint64_t samples = kvomp4v2_opus_duration(h, ms);
    h->audioMs += static_cast<uint64_t>(length) * 1000 / h->sampleRate;
    const int64_t duration = static_cast<int64_t>(samples * 48000 / h->sampleRate);
    const int rc = putAudio(h, data, length, duration);
    h->audioStamp = rc == KVOMP4_OK ? ms : previous;
    return rc;
}

int kvomp4v2_write_audio_frame(kvomp4v2_handle *h, const uint8_t *data, uint32_t length,
                               uint64_t ms, int audioCode)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    if (!data || length == 0)
        return KVOMP4_UNSUPPORTED;
    // The stream was declared at create; another codec cannot join it.
    if (audioCode != h->audioCode)
        return KVOMP4_UNSUPPORTED;
    if (reachedMax(h))
        return KVOMP4_END;
    switch (audioCode) {
    case KVOMP4_AUDIO_AAC: return kvomp4v2_write_aac_frame(h, data, length);
    case KVOMP4_AUDIO_ALAW:
    case KVOMP4_AUDIO_ULAW: return kvomp4v2_write_alaw_frame(h, data, length);
    case KVOMP4_AUDIO_OPUS: return kvomp4v2_write_opus_frame(h, data, length, ms);
    default: return KVOMP4_UNSUPPORTED;
    }
}

int kvomp4v2_close_file(kvomp4v2_handle *h)
{
    printf("kvomp4v2_close_file handle = %llx\n", static_cast<unsigned long long>(handleId(h)));
    if (!h)
        return KVOMP4_INVALID;
    int result = KVOMP4_OK;
    Kvomp4v2Private *p = h->priv;
    if (h->file) {
        // The pictures still held for their order go out, then the header if it waited.
        if (!p->decodeOrder.empty())
            releaseVideo(h, p->decodeOrder.back().pkt->dts, true);
        maybeWriteHeader(h, true);
    }
    if (!h->file) {
        printf("mp4 file handle is invalid\n");
        result = KVOMP4_INVALID;
    } else if (!p->headerWritten) {
        // Never got a video track: no file is left behind.
        printf("mp4 file handle is invalid\n");
        avio_closep(&h->file->pb);
        unlink(h->priv->path.c_str());
        result = KVOMP4_INVALID;
    } else {
        const int rc = av_write_trailer(h->file);
        avio_closep(&h->file->pb);
        if (rc < 0) {
            printf("av_write_trailer error = %d\n", rc);
            result = KVOMP4_UNSUPPORTED;
        } else if (!kvoAppendRandomAccessIndex(p->path)) {
            printf("kvomp4v2_close_file index error\n");
            result = KVOMP4_UNSUPPORTED;
        } else {
            printf("kvomp4v2_close_file_inner success\n");
        }
    }
    if (h->file)
        avformat_free_context(h->file);
    h->file = nullptr;
    h->videoTrack = 0;
    h->audioTrack = 0;
    fflush(stdout);
    freeHandle(h);
    return result;
}
