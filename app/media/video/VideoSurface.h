#pragma once
// What the video buffer needs of the tile's OpenGL surface, without naming the tile.
//
// The buffer reaches the surface only through a SurfaceHandOver, which serialises every
// call under one lock. The surface paints under the same lock (SurfaceHandOver::lock),
// so it never reads planes that the decoding thread is writing, growing or freeing.
// The surface's own destructor must call detach() first: after that returns no call is
// under way and none follows, even when a buffer outlives the surface.

#include <cstdint>
#include <memory>
#include <mutex>

class SurfaceHandOver;

class NV12Surface
{
public:
    virtual ~NV12Surface();
    // Planes packed without row padding (NV12 in hardware mode, I420 in software
    // rendering mode); the buffer keeps ownership. Called under the hand-over's lock.
    virtual void Started(uint8_t *planes, int width, int height) = 0;
    // Stop painting from the planes. Called under the hand-over's lock.
    virtual void Stoped() = 0;
    // The range of the planes to come: full (0-255, as JPEG) or limited (16-235). Called
    // under the hand-over's lock before Started.
    virtual void setFullRange(bool full) { (void)full; }

    const std::shared_ptr<SurfaceHandOver> &handOver() const { return handOver_; }
    // Cuts the surface off from every buffer; safe to call more than once.
    void detach();

protected:
    NV12Surface();

private:
    std::shared_ptr<SurfaceHandOver> handOver_;
};

class SurfaceHandOver
{
public:
    explicit SurfaceHandOver(NV12Surface *surface) : surface_(surface) {}

    // Held by the buffer while it writes planes and by the surface while it reads them.
    std::mutex &lock() { return mutex_; }

    // Each runs under the lock; false when no surface is attached any more.
    // Must not be called from inside Started or Stoped.
    bool started(uint8_t *planes, int width, int height);
    bool stopped();
    // With the lock already held by the caller.
    bool startedLocked(uint8_t *planes, int width, int height);
    bool stoppedLocked();
    bool fullRangeLocked(bool full);
    bool attachedLocked() const { return surface_ != nullptr; }

    void detach();

private:
    // A plain pthread mutex, so thread checkers see every hand-over.
    std::mutex mutex_;
    NV12Surface *surface_;
};
