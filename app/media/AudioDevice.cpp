/*
 * Carries PCM sound from writeFrame() to a QAudioOutput, which pulls it through readData(). Frames
 * wait in chunks_ under mutex_, with queued_ as their byte total, while the output object itself
 * is handled on its own thread through runOnOutput(). start() opens the device and leaves the
 * output suspended; the next written frame resumes it, and an underrun suspends it again. stop()
 * calls abort() first, so that a read still waiting for sound lets go of the output thread.
 */
#include "media/AudioDevice.h"

#include "core/CrashStack.h"
#include "core/FunctionTrace.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <cstring>

AudioDevice::AudioDevice(int sampleRate, QObject *parent, Output output) : QIODevice(parent)
{
    FunctionTrace trace("AudioDevice::AudioDevice");
    format_.setSampleRate(sampleRate > 0 ? sampleRate : 16000);
    format_.setChannelCount(1);
    format_.setSampleSize(16);
    format_.setCodec("audio/pcm");
    format_.setByteOrder(QAudioFormat::LittleEndian);
    format_.setSampleType(QAudioFormat::SignedInt);
    if (output == Output::None)
        return;

    outputThread_ = new QThread;
    outputThread_->setObjectName("audio-output");
    CrashStack::attach(outputThread_);
    outputThread_->start();
    outputContext_ = new QObject;
    outputContext_->moveToThread(outputThread_);
    // The call blocks until the output exists, so format_ is final when the constructor returns.
    // It differs from the requested format when the device supports only a near one.
    runOnOutput([this]() {
        const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
        if (!info.isFormatSupported(format_)) {
            qWarning("default format not supported try to use nearest");
            format_ = info.nearestFormat(format_);
        }
        output_ = new QAudioOutput(info, format_);
        connect(output_, &QAudioOutput::stateChanged, outputContext_,
                [this](QAudio::State state) { handleStateChanged(state); });
    });
}

AudioDevice::~AudioDevice()
{
    FunctionTrace trace("AudioDevice::~AudioDevice");
    stop();
    if (!outputThread_)
        return;
    runOnOutput([this]() {
        delete output_;
        output_ = nullptr;
        delete outputContext_;
        outputContext_ = nullptr;
    });
    // A QThread must have finished before it is deleted, hence quit, then wait.
    outputThread_->quit();
    outputThread_->wait();
    delete outputThread_;
}

void AudioDevice::runOnOutput(const std::function<void()> &fn)
{
    // Without an output thread, or already on it, fn runs at once: a blocking queued call to the
    // caller's own thread would deadlock. Otherwise the caller waits, so fn may capture its locals
    // by reference.
    if (!outputContext_ || QThread::currentThread() == outputThread_)
        fn();
    else
        QMetaObject::invokeMethod(outputContext_, fn, Qt::BlockingQueuedConnection);
}

bool AudioDevice::start()
{
    FunctionTrace trace("AudioDevice::start");
    bool ok = false;
    runOnOutput([this, &ok]() {
        if ((output_ && output_->state() != QAudio::StoppedState) || (!output_ && isOpen())) {
            qWarning("alread started");
            return;
        }
        if (!open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qWarning("failed to open Audio device");
            return;
        }
        {
            // Sound and flags left from an earlier play go before the output can read.
            QMutexLocker lock(&mutex_);
            stopped_ = false;
            queued_ = 0;
            chunks_.clear();
            starving_ = false;
            dropping_ = false;
        }
        if (output_) {
            output_->start(this);
            output_->suspend();
            suspended_ = true;
            running_ = output_->state() != QAudio::StoppedState;
        } else {
            running_ = true;
        }
        ok = true;
    });
    return ok;
}

void AudioDevice::abort()
{
    QMutexLocker lock(&mutex_);
    // Under the lock: a waiter between its test and its wait would otherwise sleep on.
    stopped_ = true;
    notEmpty_.wakeAll();
}

void AudioDevice::stop()
{
    FunctionTrace trace("AudioDevice::stop");
    // Must come first: a readData() waiting on the output thread would hold up the blocking call
    // below until its deadline.
    abort();
    runOnOutput([this]() {
        running_ = false;
        if (output_)
            output_->stop();
        if (isOpen())
            close();
    });
}

void AudioDevice::handleStateChanged(int state)
{
    // The flag set here is what makes the next writeFrame() resume the output.
    if (output_ && state == QAudio::IdleState && output_->error() == QAudio::UnderrunError) {
        output_->suspend();
        suspended_ = true;
    }
}

void AudioDevice::writeFrame(const QByteArray &pcm)
{
    if (!running_)
        return;
    QMutexLocker lock(&mutex_);
    if (stopped_)
        return;
    chunks_.append(pcm);
    queued_ += pcm.size();
    // Over the bound the oldest sound goes, in whole sample frames: late sound is worse
    // than a gap.
    const qint64 limit = maxQueuedBytes();
    const qint64 frameBytes = qMax(1, format_.bytesPerFrame());
    while (queued_ > limit && !chunks_.isEmpty()) {
        QByteArray &oldest = chunks_.first();
        // Rounds the excess up to whole sample frames: 5 bytes over with 2-byte frames gives (5 +
        // 1) / 2 * 2 = 6. Cutting an odd number would leave the following samples split.
        const qint64 over = (queued_ - limit + frameBytes - 1) / frameBytes * frameBytes;
        if (oldest.size() <= over) {
            queued_ -= oldest.size();
            chunks_.removeFirst();
        } else {
            oldest.remove(0, int(over));
            queued_ -= over;
        }
        if (!dropping_) {
            qInfo("more than %d ms of sound waiting: the oldest is dropped", kMaxQueuedMs);
            dropping_ = true;
        }
    }
    // Wake the reader as soon as its read can be served.
    if (queued_ > kWakeMark || (wanted_ > 0 && queued_ >= wanted_))
        notEmpty_.wakeAll();
    lock.unlock();
    // exchange() lets a single writer post the resume for a suspension. It is queued so the writer
    // does not wait, and the state is tested again when it runs, since a stop may have come first.
    if (suspended_.exchange(false) && outputContext_) {
        qInfo("resuming...");
        QMetaObject::invokeMethod(outputContext_, [this]() {
            if (output_ && output_->state() == QAudio::SuspendedState)
                output_->resume();
        }, Qt::QueuedConnection);
    }
}

qint64 AudioDevice::readData(char *data, qint64 maxlen)
{
    QMutexLocker lock(&mutex_);
    if (stopped_) {
        qWarning("stopped and read data again");
        return -1;
    }
    if (maxlen <= 0)
        return 0;
    // Zeroed up front, so a read that times out can return maxlen bytes of silence.
    memset(data, 0, static_cast<size_t>(maxlen));
    // A bounded wait: the output's thread must never hang on a camera that went quiet.
    QDeadlineTimer deadline(kReadWaitMs);
    // A read larger than the queue can ever hold is served with what the queue holds.
    const qint64 need = qMin(maxlen, maxQueuedBytes());
    while (!stopped_ && queued_ < need) {
        if (!starving_) {
            qInfo("frame buffer is not enough %lld now, needed %lld", static_cast<long long>(queued_),
                  static_cast<long long>(need));
            starving_ = true;
        }
        wanted_ = need;
        // Waiting releases mutex_, which lets writeFrame() append. The deadline was fixed before
        // the loop, so early wake-ups do not lengthen the wait.
        if (!notEmpty_.wait(&mutex_, deadline))
            break;
    }
    wanted_ = 0;
    if (stopped_)
        return -1;
    if (queued_ < need)
        return maxlen; // silence; the queued bytes wait for the next read
    starving_ = false;
    qint64 copied = 0;
    // Whole chunks are used up and the last one is split. A read of 640 with two chunks of 400
    // takes the first, then 240 bytes of the second, whose other 160 stay for the next read.
    while (copied < maxlen && !chunks_.isEmpty()) {
        QByteArray &chunk = chunks_.first();
        const qint64 want = maxlen - copied;
        if (chunk.size() <= want) {
            memcpy(data + copied, chunk.constData(), static_cast<size_t>(chunk.size()));
            copied += chunk.size();
            chunks_.removeFirst();
        } else {
            memcpy(data + copied, chunk.constData(), static_cast<size_t>(want));
            chunk.remove(0, static_cast<int>(want));
            copied += want;
        }
    }
    queued_ -= copied;
    return copied;
}

qint64 AudioDevice::writeData(const char *, qint64)
{
    return 0;
}

bool AudioDevice::isSequential() const
{
    return true;
}

qint64 AudioDevice::bytesAvailable() const
{
    QMutexLocker lock(&mutex_);
    return QIODevice::bytesAvailable() + queued_;
}

qint64 AudioDevice::maxQueuedBytes() const
{
    // bytesForDuration() counts in microseconds. No lock is taken here, because writeFrame() and
    // readData() call this with mutex_ held and the mutex is not recursive.
    return format_.bytesForDuration(qint64(kMaxQueuedMs) * 1000);
}

qint64 AudioDevice::queuedBytes()
{
    QMutexLocker lock(&mutex_);
    return queued_;
}
