// The recorder's video stamps: decode stamps from the arrival clock both tracks follow, and
// presentation stamps in picture order through the reorder window.
#include "media/record/kvomp4v2_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace kvomp4v2_internal;

namespace kvomp4v2_internal {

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

} // namespace kvomp4v2_internal

int kvomp4v2_get_duation(kvomp4v2_handle *h, uint64_t ms, uint64_t *duration)
{
    Kvomp4v2Private *p = h->priv;
    const uint64_t nominal = h->timeScale / h->fps;
    const uint64_t perMs = h->timeScale / 1000;
    uint64_t d = nominal;
    if (ms != 0) {
        if (h->lastVideoMs != 0 && clockStarted(h) && p->firstVideoTicks >= 0) {
            // The time from the previous picture to this one on the clock both tracks follow;
            // pictures that arrive together still follow each other.
            const int64_t previous = static_cast<int64_t>(h->videoTicks) - p->firstVideoTicks;
            const int64_t at = clockAt(h, ms, h->lastVideoMs) * static_cast<int64_t>(perMs);
            d = at > previous ? static_cast<uint64_t>(at - previous) : perMs;
            // A kept gap stays bounded: at most an hour.
            if (d > 3600ull * h->timeScale)
                d = 3600ull * h->timeScale;
        } else if (!clockStarted(h)) {
            startClock(h, ms); // the file's first picture
        }
        h->lastVideoMs = ms;
    }
    if (h->maxVideoTicks && h->videoTicks + d >= h->maxVideoTicks) {
        if (h->maxVideoTicks <= h->videoTicks)
            return KVOMP4_END;
        d = h->maxVideoTicks - h->videoTicks;
    }
    if (p->firstVideoTicks < 0)
        p->firstVideoTicks = static_cast<int64_t>(d);
    h->videoTicks += d;
    *duration = d;
    return KVOMP4_OK;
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
        if (p->videoStarted && p->setsChanged)
            p->output.setsChange(); // the sample entry must allow sets in the samples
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
    // The picture's place is where it arrived; it lasts until the next one (putVideo), and
    // until then as long as the time since the previous one.
    pkt->dts = static_cast<int64_t>(h->videoTicks) - p->firstVideoTicks;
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
    const int released = releaseVideo(h, pkt->dts, false);
    // Sound that stopped coming is placed all the same.
    placeSound(h, false);
    return released;
}
