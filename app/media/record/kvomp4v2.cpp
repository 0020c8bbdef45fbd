// The recorder's muxer: the file and its tracks, the header once the video is under way,
// the packets that waited for it, and the close with its random-access index.
#include "media/record/kvomp4v2_p.h"
#include "media/record/Mp4RandomAccess.h"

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

using namespace kvomp4v2_internal;

namespace {

uint64_t handleId(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

void freeHandle(kvomp4v2_handle *h)
{
    if (!h)
        return;
    delete h->priv;
    delete h;
}

} // namespace

namespace kvomp4v2_internal {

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

int writePacket(kvomp4v2_handle *h, AVStream *st, AVRational base, AVPacket *pkt)
{
    Kvomp4v2Private *p = h->priv;
    if (p->output.failed())
        return KVOMP4_UNSUPPORTED;
    const bool picture = st == p->video;
    const int64_t at = av_rescale_q(pkt->dts, base, {1, static_cast<int>(kTimeScale)});
    // A key frame begins a fragment and none lasts much over a second. A fragment never
    // holds a single picture while more follow: GStreamer takes such a fragment for a
    // still picture and reconfigures its decoder there, showing pictures out of place.
    bool cut = false;
    if (p->fragmentStart == AV_NOPTS_VALUE) {
        p->fragmentStart = at;
    } else {
        const int64_t elapsed = at - p->fragmentStart;
        const bool lonePicture = p->fragmentPictures == 1 && elapsed < 2 * int64_t(kTimeScale);
        cut = !p->fillingSound && !lonePicture
              && ((picture && (pkt->flags & AV_PKT_FLAG_KEY) && p->fragmentPictures > 0)
                  || elapsed >= kTimeScale);
    }
    int rc = 0;
    if (cut && picture && !p->drainingPending) {
        // The fragment carries the sound up to its last picture's end: a file whose writer
        // is killed, or whose disk fills, has sound as long as its pictures.
        p->fillingSound = true;
        placeSoundTo(h, av_rescale(at, 1000, kTimeScale));
        p->fillingSound = false;
    }
    if (cut) {
        // Ends the fragment; the first one also brings the header out, with the edit
        // list, whether or not the sound track has a sample yet.
        rc = av_write_frame(h->file, nullptr);
        p->fragmentStart = at;
        p->fragmentPictures = 0;
    }
    if (picture)
        ++p->fragmentPictures;
    av_packet_rescale_ts(pkt, base, st->time_base);
    pkt->stream_index = st->index;
    if (rc >= 0)
        rc = av_write_frame(h->file, pkt);
    // Each finished fragment goes to disk at once, so a killed writer leaves a playable
    // file; one the disk does not take is cut off again and ends the writing.
    if (rc < 0 || !p->output.commit()) {
        printf("MP4WriteSample error\n");
        return KVOMP4_UNSUPPORTED;
    }
    if (cut && !p->headerOut) {
        p->headerOut = true;
        describeSoundAgain(h);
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
    // Created without the picture's size (a frame header that does not carry it): the
    // stream's parameter sets say it.
    AVCodecParameters *vp = p->video->codecpar;
    if ((vp->width <= 0 || vp->height <= 0) && p->parser && p->parser->width > 0 && p->parser->height > 0) {
        vp->width = p->parser->width;
        vp->height = p->parser->height;
        h->width = static_cast<uint32_t>(vp->width);
        h->height = static_cast<uint32_t>(vp->height);
    }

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
    // Fragmented, the fragments cut by writePacket; the header waits for the first one so
    // it can carry the video's edit list. The muxer's own random-access index would list
    // every fragment, also those the duration cut mid-GOP: the index is made at close
    // from the fragments themselves.
    av_dict_set(&opts, "movflags", "frag_custom+empty_moov+delay_moov+default_base_moof+skip_trailer", 0);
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
    p->drainingPending = true;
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
    p->drainingPending = false;
    p->pendingBytes = 0;
    p->pendingVideoBytes = 0;
    return KVOMP4_OK;
}

// Writes the header once the video is under way and the sound track can be described:
// AAC by its first ADTS header, or by create's values once pictures waited long enough.
int maybeWriteHeader(kvomp4v2_handle *h, bool closing)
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
int emitVideo(kvomp4v2_handle *h, AVPacket *pkt)
{
    Kvomp4v2Private *p = h->priv;
    if (p->headerWritten) {
        const int rc = writePacket(h, p->video, {1, static_cast<int>(kTimeScale)}, pkt);
        av_packet_free(&pkt);
        return rc;
    }
    p->pendingVideo.push_back(pkt);
    p->pendingVideoBytes += static_cast<size_t>(pkt->size);
    return maybeWriteHeader(h);
}

// Takes the next picture in decode order; the one before it goes out, lasting until this one.
int putVideo(kvomp4v2_handle *h, AVPacket *pkt)
{
    Kvomp4v2Private *p = h->priv;
    if (p->videoShift == AV_NOPTS_VALUE)
        p->videoShift = pkt->pts - pkt->dts;
    pkt->pts -= p->videoShift;
    pkt->dts -= p->videoShift;
    AVPacket *ready = p->videoTail;
    p->videoTail = pkt;
    if (!ready)
        return KVOMP4_OK;
    if (pkt->dts > ready->dts)
        ready->duration = pkt->dts - ready->dts;
    return emitVideo(h, ready);
}

// The last picture goes out lasting one frame period.
int flushVideoTail(kvomp4v2_handle *h)
{
    AVPacket *tail = h->priv->videoTail;
    h->priv->videoTail = nullptr;
    if (!tail)
        return KVOMP4_OK;
    tail->duration = h->timeScale / h->fps;
    return emitVideo(h, tail);
}

// Queues or writes one audio frame placed at `at`; stamp and duration in `audioBase` units.
int putAudio(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, int64_t at, int64_t duration)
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
    pkt->pts = pkt->dts = at;
    pkt->duration = duration;
    pkt->flags |= AV_PKT_FLAG_KEY;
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

} // namespace kvomp4v2_internal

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
    // The file's output turns the entry 'avc3'/'hev1' once the parameter sets change.
    vp->codec_tag = videoCodec == KVOMP4_VIDEO_H265 ? MKTAG('h', 'v', 'c', '1') : MKTAG('a', 'v', 'c', '1');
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

    const int rc = p->output.open(path);
    if (rc < 0) {
        printf("kvomp4v2_create_file open error = %d reason = %s\n", -rc, strerror(-rc));
        avformat_free_context(ctx);
        h->file = nullptr;
        freeHandle(h);
        // A folder that cannot take the file is not a lack of memory.
        return rc == -ENOMEM ? KVOMP4_NO_MEMORY : KVOMP4_OPEN_FAILED;
    }
    ctx->pb = p->output.io();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;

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

int kvomp4v2_close_file(kvomp4v2_handle *h)
{
    printf("kvomp4v2_close_file handle = %llx\n", static_cast<unsigned long long>(handleId(h)));
    if (!h)
        return KVOMP4_INVALID;
    int result = KVOMP4_OK;
    Kvomp4v2Private *p = h->priv;
    if (h->file) {
        // The pictures still held for their order go out, the sound still waiting for its
        // place, then the header if it waited.
        if (!p->decodeOrder.empty())
            releaseVideo(h, p->decodeOrder.back().pkt->dts, true);
        flushVideoTail(h);
        placeSound(h, true);
        maybeWriteHeader(h, true);
    }
    if (!h->file) {
        printf("mp4 file handle is invalid\n");
        result = KVOMP4_INVALID;
    } else if (!p->headerWritten || (p->output.failed() && !p->output.hasSamples())) {
        // Never got a video track, or the disk took no picture of it: no file is left behind.
        printf("mp4 file handle is invalid\n");
        p->output.close();
        h->file->pb = nullptr;
        unlink(h->priv->path.c_str());
        result = p->output.failed() ? KVOMP4_NOTHING_KEPT : KVOMP4_INVALID;
    } else {
        // A file the disk refused keeps its whole fragments, indexed; the save failed.
        const int rc = p->output.failed() ? 0 : av_write_trailer(h->file);
        const bool written = !p->output.failed() && rc >= 0 && p->output.commit();
        p->output.close();
        h->file->pb = nullptr;
        p->headerOut = true;
        describeSoundAgain(h);
        if (rc < 0) {
            printf("av_write_trailer error = %d\n", rc);
            result = KVOMP4_UNSUPPORTED;
        } else if (!kvoAppendRandomAccessIndex(p->path)) {
            printf("kvomp4v2_close_file index error\n");
            result = KVOMP4_UNSUPPORTED;
        } else if (!written) {
            printf("kvomp4v2_close_file write error\n");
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
