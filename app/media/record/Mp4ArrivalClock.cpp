// The recorder's one clock. Pictures and sound are both placed by the stamps the caller
// gives them (the wall clock at their arrival), measured from the file's first picture, so
// a hiccup of one track never moves the other. A pause in which nothing arrives on either
// track is squeezed to one frame period (unless the file keeps gaps), and a stamp that went
// back as far is the wall clock set back: the file goes on one frame period later.
#include "media/record/kvomp4v2_p.h"

namespace kvomp4v2_internal {

bool clockStarted(const kvomp4v2_handle *h) { return h->priv->clockOrigin >= 0; }

void startClock(kvomp4v2_handle *h, uint64_t ms)
{
    Kvomp4v2Private *p = h->priv;
    p->clockOrigin = static_cast<int64_t>(ms);
    p->clockLast = p->clockOrigin;
    p->clockShift = 0;
}

int64_t fileMs(const Kvomp4v2Private *p, int64_t stamp) { return stamp - p->clockOrigin - p->clockShift; }

int64_t clockAt(kvomp4v2_handle *h, uint64_t ms, uint64_t previous)
{
    Kvomp4v2Private *p = h->priv;
    const int64_t stamp = static_cast<int64_t>(ms);
    const int64_t ahead = stamp - p->clockLast;
    const bool pause = ahead >= kPauseMs && !h->keepGaps;
    // Behind the other track is a frame that waited for the recording's lock; behind its
    // own track's previous frame too, the wall clock was set back.
    const bool setBack = -ahead >= kPauseMs && previous != 0 && ms + kPauseMs <= previous;
    if (pause || setBack) {
        // The sound still waiting is placed on the clock as it was.
        placeSound(h, true);
        p->clockShift += ahead - static_cast<int64_t>(1000 / h->fps);
    }
    if (ahead > 0 || setBack)
        p->clockLast = stamp;
    return fileMs(p, stamp);
}

} // namespace kvomp4v2_internal
