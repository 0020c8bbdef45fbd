#pragma once
// Decode thread of the TUTK audio path: takes queued frames, decrypts them with the
// session key, converts them to PCM and writes them to the player's device.

#include "media/sound/AudioFrame.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <memory>

class AudioDevice;
class AacToPcm;

// Bounded frame queue shared by both decode threads: at most kMaxFrames, producers wait.
class AudioFrameQueue {
public:
    static constexpr int kMaxFrames = 200;
    ~AudioFrameQueue();
    // Takes ownership; waits while full unless cancelled.
    void push(AudioFrame *frame);
    // The oldest frame, waiting while empty unless cancelled; null when cancelled and empty.
    AudioFrame *take();
    void cancel();
    void reset();
    bool cancelled();
    int size();

private:
    QMutex mutex_;
    QWaitCondition notEmpty_;
    QWaitCondition notFull_;
    QList<AudioFrame *> queue_;
    bool cancelled_ = false;
};

class AudioDecodeThread : public QThread {
    Q_OBJECT
public:
    AudioDecodeThread(AudioDevice *device, const QByteArray &key, QObject *parent = nullptr);
    ~AudioDecodeThread() override;

    void pushFrame(AudioFrame *frame);
    void stop();
    // The frame queue outlives the thread for whoever still holds it, so a producer
    // never blocks while holding its owner's lock.
    std::shared_ptr<AudioFrameQueue> queue() const { return queue_; }

protected:
    void run() override;

private:
    AudioDevice *device_;
    QByteArray key_;
    std::shared_ptr<AudioFrameQueue> queue_ = std::make_shared<AudioFrameQueue>();
};

// PCM of one frame by the codec table: 136 AAC with ADTS (decoded by `aac`), else PCM as
// it is; 137 mu-law; any other A-law. Opus is handled by the caller; on the TUTK path it
// yields nothing.
QByteArray audioFrameToPcm(const AudioFrame &frame, AacToPcm &aac);
