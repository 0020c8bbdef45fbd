// The camera's own clock. Both tracks of a camera are stamped by its one clock, so sound is
// placed against the pictures by those stamps, whatever the two paths through the network
// did to their arrival. The arrival (the wall clock) only maps that clock onto the file: a
// camera stamp is moved by the delay of the file's first frame, which then follows the
// least delay the frames showed, slowly (a camera clock a little slow or fast), so the
// recorder's one clock (Mp4ArrivalClock.cpp) still sees the real gaps, stalls and drift.
// Stamps that cannot be a clock (zero, running backwards, jumping ahead of the time that
// passed, or falling far behind it) end this for the file: from then on the frames are
// placed by their arrival.
#include "media/record/kvomp4v2_p.h"

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace kvomp4v2_internal;

namespace kvomp4v2_internal {

uint64_t cameraPlace(kvomp4v2_handle *h, bool picture, uint64_t ms, uint32_t cameraMs)
{
    Kvomp4v2Private *p = h->priv;
    if (p->cameraDropped)
        return static_cast<uint64_t>(std::max<int64_t>(static_cast<int64_t>(ms) - p->cameraShift, 1));
    const auto drop = [&](const char *why) {
        p->cameraDropped = true;
        printf("kvomp4v2 camera stamps %s: placed by arrival\n", why);
        return ms;
    };
    if (cameraMs == 0)
        return drop("missing");
    const int64_t arrival = static_cast<int64_t>(ms);
    Kvomp4v2Private::CameraTrack &track = picture ? p->cameraVideo : p->cameraSound;
    int64_t unwrapped = 0;
    if (!p->cameraStarted) {
        p->cameraStarted = true;
        p->cameraFirst = cameraMs;
        p->cameraOffset = arrival;
        p->cameraWindowStart = arrival;
        p->cameraWindowLeast = std::numeric_limits<int64_t>::max();
    } else if (!track.seen) {
        unwrapped = static_cast<int32_t>(cameraMs - p->cameraFirst);
    } else {
        // The 32 bits wrap: a step is their difference.
        const int64_t step = static_cast<int32_t>(cameraMs - track.last);
        const int64_t passed = arrival - track.arrival;
        if (step <= -kPauseMs || (!picture && step < 0))
            return drop("running backwards");
        if (step - passed > kPauseMs)
            return drop("jumping");
        unwrapped = track.unwrapped + step;
    }
    track = {true, cameraMs, unwrapped, arrival};

    const int64_t delay = arrival - unwrapped;
    p->cameraWindowLeast = std::min(p->cameraWindowLeast, delay);
    const int64_t window = arrival - p->cameraWindowStart;
    if (window >= kCameraWindowMs) {
        // Every frame of the window came later: the delay grew, as far as 1 % of the time.
        // Frames that came sooner than the file's first (it came late, or the other track
        // is quicker) shrink it only as a fast camera clock would: a shrink at once would
        // place them before the pictures already in the file, squeezing the file's start.
        if (p->cameraWindowLeast > p->cameraOffset)
            p->cameraOffset = std::min(p->cameraWindowLeast, p->cameraOffset + window / 100);
        else
            p->cameraOffset = std::max(p->cameraWindowLeast, p->cameraOffset - window / kCameraShrinkShare);
        p->cameraWindowStart = arrival;
        p->cameraWindowLeast = std::numeric_limits<int64_t>::max();
    } else if (window < 0) {
        p->cameraWindowStart = arrival;
    }
    const int64_t place = unwrapped + p->cameraOffset;
    if (arrival - place > kCameraLagMs) {
        // The frames come ever later (a receiver that cannot keep up): from here on by
        // arrival, but going on from where the camera's clock had them, not with a hole of
        // the lag in the file.
        drop("falling behind");
        p->cameraShift = arrival - place;
    }
    return static_cast<uint64_t>(std::max<int64_t>(place, 1));
}

} // namespace kvomp4v2_internal

int kvomp4v2_write_video_frame_camera(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, uint64_t ms,
                                      uint32_t cameraMs)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    return kvomp4v2_write_video_frame(h, data, length, cameraPlace(h, true, ms, cameraMs));
}

int kvomp4v2_write_audio_frame_camera(kvomp4v2_handle *h, const uint8_t *data, uint32_t length, uint64_t ms,
                                      uint32_t cameraMs, int audioCode)
{
    if (!h || !h->priv)
        return KVOMP4_INVALID;
    if (!data || length == 0 || audioCode != h->audioCode)
        return kvomp4v2_write_audio_frame(h, data, length, ms, audioCode);
    return kvomp4v2_write_audio_frame(h, data, length, cameraPlace(h, false, ms, cameraMs), audioCode);
}

int kvomp4v2_take_camera_clock_note(kvomp4v2_handle *h)
{
    if (!h || !h->priv || !h->priv->cameraDropped || h->priv->cameraNoted)
        return 0;
    h->priv->cameraNoted = true;
    return 1;
}
