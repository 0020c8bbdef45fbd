/*
 * Runs sound playback on a private thread: start and stop are called from outside, and the signals
 * they emit are queued to slots that build and tear down the device and the decode thread there.
 * The slots run in the order of the signals, so a stop right after a start still finds everything
 * built. pushFrame hands frames to the decode thread's queue while the status is Running. The
 * atomic status_ gates the calls, and mutex_ covers the pointers the threads share.
 */
#include "media/sound/AudioPlayer.h"

#include "media/sound/AudioDecodeThread.h"
#include "media/sound/AudioDevice.h"

#include "core/CrashStack.h"
#include "core/FunctionTrace.h"

#include <QMutexLocker>
#include <QThread>

AudioPlayer::AudioPlayer(const QByteArray &key, const DeviceProfile &profile)
    : profile_(profile), key_(key)
{
    FunctionTrace trace("AudioPlayer::AudioPlayer");
    thread_ = new QThread;
    thread_->setObjectName("audio-player");
    CrashStack::attach(thread_);
    moveToThread(thread_);
    connect(this, &AudioPlayer::start_s, this, &AudioPlayer::handleStart, Qt::QueuedConnection);
    connect(this, &AudioPlayer::stop_s, this, &AudioPlayer::handleStop, Qt::QueuedConnection);
}

AudioPlayer::~AudioPlayer()
{
    FunctionTrace trace("AudioPlayer::~AudioPlayer");
    if (status_ == Starting || status_ == Running)
        stop();
    delete thread_;
}

bool AudioPlayer::status() const
{
    return status_ == Starting || status_ == Running;
}

void AudioPlayer::start()
{
    FunctionTrace trace("AudioPlayer::start");
    if (status_ != Stopped || thread_->isRunning()) {
        qWarning("cannot start audio again for status not ready!");
        return;
    }
    QMutexLocker lock(&mutex_);
    if (device_) {
        qWarning("cannot start audio again for audio_device_ created!");
        return;
    }
    thread_->start(QThread::InheritPriority);
    status_ = Starting;
    emit start_s();
}

void AudioPlayer::handleStart()
{
    FunctionTrace trace("AudioPlayer::handleStart");
    QMutexLocker lock(&mutex_);
    // Created here and not in start, because a QObject child has to be made on its parent's
    // thread, and this object lives on thread_.
    device_ = new AudioDevice(profile_.sampleRate, this);
    decodeThread_ = new AudioDecodeThread(device_, key_, this);
    queue_ = decodeThread_->queue();
    decodeThread_->start(QThread::InheritPriority);
    // A stop that came while starting wins.
    int expected = Starting;
    // If stop has already stored Stopping (2), the value no longer matches Starting (0) and stays;
    // a plain store would report Running during the shutdown.
    status_.compare_exchange_strong(expected, Running);
}

void AudioPlayer::pushFrame(AudioFrame *frame)
{
    // The queue is taken under the player's lock (handleStop ends the decode thread),
    // and a full queue is waited on without it, so a stop is never held up.
    std::shared_ptr<AudioFrameQueue> queue;
    {
        QMutexLocker lock(&mutex_);
        if (status_ == Running && decodeThread_)
            queue = queue_;
    }
    // The shared copy keeps the queue alive through the push even if handleStop resets queue_ and
    // deletes the decode thread meanwhile.
    if (queue)
        queue->push(frame);
    else
        delete frame;
}

AudioDevice::PlayStats AudioPlayer::playStats()
{
    QMutexLocker lock(&mutex_);
    return device_ ? device_->stats() : AudioDevice::PlayStats();
}

void AudioPlayer::stop()
{
    FunctionTrace trace("AudioPlayer::stop");
    if (status_ != Starting && status_ != Running) {
        qWarning("cannot stop audio again for not started!");
        return;
    }
    status_ = Stopping;
    {
        QMutexLocker lock(&mutex_);
        if (device_)
            device_->abort();
        else
            qWarning("invalid status that audio_device_ is null!");
        // A receive thread waiting on a full queue lets go.
        if (queue_)
            queue_->cancel();
    }
    emit stop_s();
    // mutex_ must be free by now: handleStop takes it twice before it quits the loop that this
    // waits for. For the same reason stop cannot be called on thread_ itself.
    thread_->wait();
    status_ = Stopped;
}

void AudioPlayer::handleStop()
{
    FunctionTrace trace("AudioPlayer::handleStop");
    AudioDecodeThread *decode = nullptr;
    {
        QMutexLocker lock(&mutex_);
        decode = decodeThread_;
        decodeThread_ = nullptr;
        queue_.reset();
    }
    if (decode) {
        decode->stop();
        decode->wait();
        delete decode;
    }
    {
        QMutexLocker lock(&mutex_);
        // Only after the decode thread has been joined, since it was given this pointer to play
        // into.
        delete device_;
        device_ = nullptr;
    }
    thread_->quit();
}
