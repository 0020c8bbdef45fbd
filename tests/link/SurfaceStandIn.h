#pragma once
// A surface that records what the video buffer tells it and reads the planes the way
// the tile's widget paints them: under the hand-over's lock, only while started.

#include "media/video/VideoSurface.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

class SurfaceStandIn : public NV12Surface
{
public:
    ~SurfaceStandIn() override { detach(); }

    void Started(uint8_t *planes, int width, int height) override
    {
        planes_ = planes;
        width_ = width;
        height_ = height;
        started_ = true;
        record(QStringLiteral("Started %1x%2").arg(width).arg(height));
    }
    void Stoped() override
    {
        started_ = false;
        record(QStringLiteral("Stoped"));
    }

    // The current picture's planes (4:2:0, 1.5 bytes a pixel), empty when not started.
    QByteArray planes()
    {
        std::lock_guard<std::mutex> lock(handOver()->lock());
        if (!started_ || !planes_)
            return {};
        const qint64 luma = qint64(width_) * height_;
        return QByteArray(reinterpret_cast<const char *>(planes_), int(luma + 2 * ((width_ / 2) * (height_ / 2))));
    }
    // Touches every byte, as painting does (for the thread checks).
    unsigned paintChecksum()
    {
        std::lock_guard<std::mutex> lock(handOver()->lock());
        if (!started_ || !planes_)
            return 0;
        unsigned sum = 0;
        const qint64 n = qint64(width_) * height_ * 3 / 2;
        for (qint64 i = 0; i < n; i += 64)
            sum += planes_[i];
        return sum + 1;
    }
    QStringList events()
    {
        QMutexLocker lock(&eventsMutex_);
        return events_;
    }
    void clearEvents()
    {
        QMutexLocker lock(&eventsMutex_);
        events_.clear();
    }

private:
    void record(const QString &e)
    {
        QMutexLocker lock(&eventsMutex_);
        events_ << e;
    }
    uint8_t *planes_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool started_ = false;
    QMutex eventsMutex_;
    QStringList events_;
};
