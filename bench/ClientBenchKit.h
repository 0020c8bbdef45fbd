// Pieces the camera-client benchmarks share: a surface that does the tile's own work on a
// frame, and a wait that runs the event loop.
#pragma once

#include "media/video/VideoSurface.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <mutex>

// The tile's OpenGL surface as far as our own work goes: started on the buffer's planes,
// and at each new frame it takes them under the hand-over's lock as NV12Widget's paint
// does. The texture upload that follows in the widget is the GL driver's and the GPU's
// work, not ours.
class BenchSurface : public NV12Surface
{
public:
    ~BenchSurface() override { detach(); }
    void Started(uint8_t *planes, int width, int height) override
    {
        planes_ = planes;
        width_ = width;
        height_ = height;
        started_ = true;
    }
    void Stoped() override { started_ = false; }
    // What painting needs before the upload: the planes of a started surface.
    bool paint()
    {
        std::lock_guard<std::mutex> lock(handOver()->lock());
        return started_ && planes_ && width_ > 0 && height_ > 0;
    }

private:
    uint8_t *planes_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool started_ = false;
};

// Runs the event loop (sleeping between events) until cond holds or ms pass; cond is
// looked at every pollMs.
inline bool waitFor(const std::function<bool()> &cond, int ms, int pollMs = 20)
{
    QEventLoop loop;
    QTimer poll, deadline;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cond())
            loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    deadline.setSingleShot(true);
    deadline.start(ms);
    if (!cond())
        loop.exec();
    return cond();
}
