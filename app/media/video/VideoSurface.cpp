#include "media/video/VideoSurface.h"

NV12Surface::NV12Surface() : handOver_(std::make_shared<SurfaceHandOver>(this)) {}

NV12Surface::~NV12Surface()
{
    // Late for a derived surface (its members are gone), but never leaves a dangling
    // pointer in a hand-over that a buffer still holds.
    detach();
}

void NV12Surface::detach()
{
    handOver_->detach();
}

bool SurfaceHandOver::started(uint8_t *planes, int width, int height)
{
    std::lock_guard<std::mutex> guard(mutex_);
    return startedLocked(planes, width, height);
}

bool SurfaceHandOver::stopped()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return stoppedLocked();
}

bool SurfaceHandOver::startedLocked(uint8_t *planes, int width, int height)
{
    if (!surface_)
        return false;
    surface_->Started(planes, width, height);
    return true;
}

bool SurfaceHandOver::stoppedLocked()
{
    if (!surface_)
        return false;
    surface_->Stoped();
    return true;
}

bool SurfaceHandOver::fullRangeLocked(bool full)
{
    if (!surface_)
        return false;
    surface_->setFullRange(full);
    return true;
}

void SurfaceHandOver::detach()
{
    std::lock_guard<std::mutex> guard(mutex_);
    surface_ = nullptr;
}
