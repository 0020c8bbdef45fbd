#pragma once
// Sound of a TUTK session: a thread of its own that owns the audio device and the
// decode thread; receive threads push encrypted frames into it.

#include "core/DeviceProfile.h"
#include "media/sound/AudioDevice.h"
#include "media/sound/AudioFrame.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

class AudioDecodeThread;
class AudioFrameQueue;
class QThread;

class AudioPlayer : public QObject {
    Q_OBJECT
public:
    enum Status { Starting = 0, Running = 1, Stopping = 2, Stopped = 3 };

    AudioPlayer(const QByteArray &key, const DeviceProfile &profile);
    ~AudioPlayer() override;

    // On the driver's thread.
    void start();
    void stop();
    // True while starting or running.
    bool status() const;
    int statusCode() const { return status_; }
    // From the receive threads; takes ownership (a frame that cannot be played is deleted).
    void pushFrame(AudioFrame *frame);
    // What the play so far went through (nothing while stopped).
    AudioDevice::PlayStats playStats();

signals:
    void start_s();
    void stop_s();

private slots:
    void handleStart();
    void handleStop();

private:
    DeviceProfile profile_;
    QMutex mutex_;
    AudioDevice *device_ = nullptr;
    QThread *thread_ = nullptr;
    AudioDecodeThread *decodeThread_ = nullptr;
    std::shared_ptr<AudioFrameQueue> queue_; // the decode thread's, while it runs
    QByteArray key_;
    std::atomic<int> status_{Stopped};
};
