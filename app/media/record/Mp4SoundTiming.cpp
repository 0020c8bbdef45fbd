// The sound's place on the recorder's one clock. Each frame lasts what its codec says (its
// samples, AAC's 1024, an Opus packet's TOC byte) and is placed where it arrived relative to
// the file's first picture. Arrival is noisy (bursts, jitter), so a frame is placed only
// once the frames after it are known: its place is the earliest their arrivals allow. A
// frame within a tolerance of where the previous one ended follows on, so continuous sound
// stays continuous; a later one leaves a gap, filled with silence (G.711 to the sample,
// other codecs to the nearest frame, the sound going on from there); an earlier one (sound
// from before the first picture, or a camera clock running fast) is dropped. A fragment
// about to end first takes the sound that has come up to its end.
#include "media/record/kvomp4v2_p.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

using namespace kvomp4v2_internal;

uint64_t kvomp4v2_opus_duration(const uint8_t *data, uint32_t length)
{
    if (!data || length == 0)
        return 0;
    const int config = data[0] >> 3;
    // Frame size in 48 kHz samples: SILK 10/20/40/60 ms, Hybrid 10/20 ms, CELT 2.5/5/10/20 ms.
    static const uint32_t silk[4] = {480, 960, 1920, 2880};
    static const uint32_t celt[4] = {120, 240, 480, 960};
    const uint32_t frame = config < 12 ? silk[config & 3] : config < 16 ? (config & 1 ? 960 : 480) : celt[config & 3];
    uint32_t frames = 1;
    switch (data[0] & 3) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default:
        if (length < 2)
            return 0;
        frames = data[1] & 0x3F;
        break;
    }
    const uint64_t samples = uint64_t(frames) * frame;
    // A packet holds at least one frame and at most 120 ms.
    return frames == 0 || samples > 5760 ? 0 : samples;
}

namespace {

// A raw AAC block of silence for a channel configuration: every channel element with no
// spectral bands. Empty for a configuration the ADTS header does not name.
std::vector<uint8_t> silentAac(int channelConfig)
{
    // The elements of each configuration: single channel (0), channel pair (1), LFE (3).
    static const char *const layouts[8] = {"", "0", "1", "01", "010", "011", "0113", "01113"};
    if (channelConfig < 1 || channelConfig > 7)
        return {};
    std::vector<uint8_t> out;
    int used = 0;
    auto put = [&](uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used % 8 == 0)
                out.push_back(0);
            if ((value >> i) & 1)
                out.back() |= uint8_t(0x80 >> (used % 8));
            ++used;
        }
    };
    // global gain, ics info (long window, no bands, no prediction), no pulse, TNS or gain control
    auto stream = [&]() { put(0, 8 + 11 + 3); };
    int tags[4] = {0, 0, 0, 0};
    for (const char *e = layouts[channelConfig]; *e; ++e) {
        const int id = *e - '0';
        put(uint32_t(id), 3);
        put(uint32_t(tags[id]++), 4);
        if (id == 1)
            put(0, 1); // no common window
        stream();
        if (id == 1)
            stream();
    }
    put(7, 3); // end
    return out;
}

// A silent frame of the track's codec and its duration in audioBase units; empty when the
// codec has none.
std::vector<uint8_t> silentFrame(const kvomp4v2_handle *h, int64_t *samples)
{
    const Kvomp4v2Private *p = h->priv;
    switch (h->audioCode) {
    case KVOMP4_AUDIO_AAC: {
        *samples = 1024;
        const int channels = p->audio->codecpar->ch_layout.nb_channels;
        return silentAac(channels == 8 ? 7 : channels < 7 ? channels : 0);
    }
    case KVOMP4_AUDIO_OPUS:
        // 20 ms of CELT silence, mono or stereo as the head says.
        *samples = 960;
        return {uint8_t(h->channels >= 2 ? 0xFC : 0xF8), 0xFF, 0xFE};
    default: {
        const int64_t rate = p->audioBase.den;
        *samples = rate / 50;
        const uint8_t zero = h->audioCode == KVOMP4_AUDIO_ULAW ? 0xFF : 0xD5;
        return std::vector<uint8_t>(size_t(*samples) * std::max<uint32_t>(h->channels, 1), zero);
    }
    }
}

// Where the head of the queue belongs: the earliest place the arrival of every frame waiting
// allows, in audioBase units of the file.
int64_t earliestPlace(const Kvomp4v2Private *p)
{
    const int64_t rate = p->audioBase.den;
    int64_t before = 0;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (const Kvomp4v2Private::SoundFrame &f : p->sound) {
        best = std::min(best, fileMs(p, f.stamp) * rate / 1000 - before);
        before += f.samples;
    }
    return best;
}

int placeHead(kvomp4v2_handle *h)
{
    Kvomp4v2Private *p = h->priv;
    const int64_t rate = p->audioBase.den;
    const int64_t place = earliestPlace(p);
    Kvomp4v2Private::SoundFrame frame = std::move(p->sound.front());
    p->sound.pop_front();
    p->soundSamples -= frame.samples;
    p->soundBytes -= frame.data.size();

    // Within the tolerance the sound follows on; it is never more than half a frame (and a
    // little more than the stamps' own noise) off its arrival.
    // Sound from before the first picture has no place: a frame mostly before it is dropped.
    const int64_t tolerance = p->soundNext == 0 ? frame.samples / 2 : std::max<int64_t>(frame.samples / 2, rate * 30 / 1000);
    const int64_t off = place - p->soundNext;
    if (off < -tolerance)
        return KVOMP4_OK; // before the first picture, or ahead of the pictures' clock
    int rc = KVOMP4_OK;
    int64_t at = p->soundNext;
    if (off > tolerance) {
        int64_t silent = 0;
        const std::vector<uint8_t> silence = silentFrame(h, &silent);
        const int64_t fill = std::min(off, rate * kMaxSilenceMs / 1000);
        // G.711 fills the gap to the sample; a codec of whole frames to the nearest frame, so
        // a camera clock a little slow never leaves a hole in the sound.
        const bool samples = h->audioCode == KVOMP4_AUDIO_ALAW || h->audioCode == KVOMP4_AUDIO_ULAW;
        int64_t frames = silent > 0 && !silence.empty() ? (samples ? fill : fill + silent / 2) / silent : 0;
        // The track starts with the pictures, so every reader places what follows.
        if (p->soundNext == 0 && !silence.empty() && !samples)
            frames = std::max<int64_t>(frames, 1);
        for (; frames > 0 && rc == KVOMP4_OK; --frames) {
            rc = putAudio(h, silence.data(), uint32_t(silence.size()), at, silent);
            at += silent;
        }
        const int64_t rest = samples ? fill - (at - p->soundNext) : 0;
        if (rest > 0 && !silence.empty() && rc == KVOMP4_OK) {
            const std::vector<uint8_t> part(size_t(rest) * std::max<uint32_t>(h->channels, 1), silence.front());
            rc = putAudio(h, part.data(), uint32_t(part.size()), at, rest);
            at += rest;
        }
        // A gap longer than silence fills stays a gap of the stamps.
        if (place - at > tolerance)
            at = place;
    }
    if (rc == KVOMP4_OK)
        rc = putAudio(h, frame.data.data(), uint32_t(frame.data.size()), at, frame.samples);
    p->soundNext = at + frame.samples;
    return rc;
}

} // namespace

namespace kvomp4v2_internal {

int takeSound(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, int64_t samples, uint64_t ms)
{
    Kvomp4v2Private *p = h->priv;
    if (p->broken)
        return KVOMP4_UNSUPPORTED;
    if (clockStarted(h))
        clockAt(h, ms, p->lastSoundStamp);
    p->lastSoundStamp = ms;
    p->sound.push_back({std::vector<uint8_t>(data, data + length), samples, static_cast<int64_t>(ms)});
    p->soundSamples += samples;
    p->soundBytes += length;
    // Before the first picture nothing can be placed: the oldest goes first.
    while (p->sound.size() > kMaxPendingAudio || p->soundBytes > kMaxPendingAudioBytes) {
        p->soundSamples -= p->sound.front().samples;
        p->soundBytes -= p->sound.front().data.size();
        p->sound.pop_front();
    }
    return placeSound(h, false);
}

int placeSound(kvomp4v2_handle *h, bool all)
{
    Kvomp4v2Private *p = h->priv;
    if (!clockStarted(h)) {
        if (all)
            p->sound.clear(); // no picture came: the sound has no place
        return KVOMP4_OK;
    }
    const int64_t window = p->audioBase.den * kSoundWindowMs / 1000;
    int rc = KVOMP4_OK;
    while (!p->sound.empty()
           && (all || p->soundSamples >= window || p->clockLast - p->sound.front().stamp >= kSoundWindowMs)) {
        const int r = placeHead(h);
        if (r != KVOMP4_OK)
            rc = r;
    }
    if (p->sound.empty()) {
        p->soundSamples = 0;
        p->soundBytes = 0;
    }
    return rc;
}

void placeSoundTo(kvomp4v2_handle *h, int64_t endMs)
{
    Kvomp4v2Private *p = h->priv;
    if (!clockStarted(h))
        return;
    const int64_t rate = p->audioBase.den;
    while (!p->sound.empty() && p->soundNext * 1000 / rate < endMs)
        placeHead(h);
    if (p->sound.empty()) {
        p->soundSamples = 0;
        p->soundBytes = 0;
    }
}

} // namespace kvomp4v2_internal
