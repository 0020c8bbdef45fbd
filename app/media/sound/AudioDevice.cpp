#include "media/sound/AudioDevice.h"

#include "core/CrashStack.h"
#include "core/FunctionTrace.h"
#include "media/sound/SoundOutput.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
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
    frameBytes_ = qMax(1, format_.bytesPerFrame());
    depthBytes_ = format_.bytesForDuration(qint64(kTargetMs) * 1000) / frameBytes_ * frameBytes_;
    if (output == Output::None)
        return;

    outputThread_ = new QThread;
    outputThread_->setObjectName("audio-output");
    CrashStack::attach(outputThread_);
    outputThread_->start();
    outputContext_ = new QObject;
    outputContext_->moveToThread(outputThread_);
    runOnOutput([this]() {
        // Without an output the camera's own format is kept (a decoder made for it still
        // works) and nothing plays; the reason is logged once.
        if (!soundOutputAvailable())
            return;
        const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
        if (!info.isFormatSupported(format_)) {
            qWarning("default format not supported try to use nearest");
            format_ = info.nearestFormat(format_);
            frameBytes_ = qMax(1, format_.bytesPerFrame());
            depthBytes_ = format_.bytesForDuration(qint64(kTargetMs) * 1000) / frameBytes_ * frameBytes_;
        }
        // Its own underruns (its thread ran late: reads here never come back short) are
        // left alone: suspending it until the next write would turn a hiccup of the audio
        // server into a gap and a pile-up of the queue.
        output_ = new QAudioOutput(info, format_);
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
    outputThread_->quit();
    outputThread_->wait();
    delete outputThread_;
}

void AudioDevice::runOnOutput(const std::function<void()> &fn)
{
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
        if (outputThread_ && !output_)
            return; // no audio output: nothing plays, already logged
        if ((output_ && output_->state() != QAudio::StoppedState) || (!output_ && isOpen())) {
            qWarning("alread started");
            return;
        }
        if (!open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qWarning("failed to open Audio device");
            return;
        }
        {
            QMutexLocker lock(&mutex_);
            stopped_ = false;
            queued_ = 0;
            chunks_.clear();
            partial_.clear();
            readBytes_ = 0;
            playing_ = false;
            started_ = false;
            settleRead_ = 0;
            settleLow_ = -1;
            inPlay_ = true;
            stats_ = PlayStats();
        }
        if (output_) {
            output_->setBufferSize(int(format_.bytesForDuration(qint64(kOutputBufferMs) * 1000)));
            // Started at once: it plays silence until the queue first reaches its depth.
            output_->start(this);
            running_ = output_->state() != QAudio::StoppedState;
        } else {
            running_ = true;
        }
        ok = true;
    });
    return ok;
}

// Ends the output on its own thread: it reads nothing more, so a set stop flag is never
// read as an error.
void AudioDevice::endOutput()
{
    runOnOutput([this]() {
        running_ = false;
        if (output_)
            output_->stop();
        if (isOpen())
            close();
    });
}

void AudioDevice::abort()
{
    {
        QMutexLocker lock(&mutex_);
        stopped_ = true;
    }
    if (!outputContext_) {
        running_ = false;
        return;
    }
    // Not waited for (the caller may hold locks of its own); until it has run, the output
    // reads silence.
    QMetaObject::invokeMethod(outputContext_, [this]() {
        running_ = false;
        if (output_)
            output_->stop();
        if (isOpen())
            close();
    }, Qt::QueuedConnection);
}

void AudioDevice::stop()
{
    FunctionTrace trace("AudioDevice::stop");
    endOutput();
    QMutexLocker lock(&mutex_);
    stopped_ = true;
    endPlayLocked();
}

// One line for the whole play, and only when it did not go smoothly.
void AudioDevice::endPlayLocked()
{
    if (!inPlay_)
        return;
    inPlay_ = false;
    if (stats_.underruns > 0 || stats_.drops > 0)
        qInfo("sound play ended: %d underruns, %d drops (%lld ms dropped)", stats_.underruns, stats_.drops,
              static_cast<long long>(stats_.droppedMs));
}

qint64 AudioDevice::targetLocked() const
{
    return qMax(depthBytes_, readBytes_);
}

void AudioDevice::dropOldestLocked(qint64 bytes)
{
    while (bytes > 0 && !chunks_.isEmpty()) {
        QByteArray &oldest = chunks_.first();
        if (oldest.size() <= bytes) {
            bytes -= oldest.size();
            queued_ -= oldest.size();
            chunks_.removeFirst();
        } else {
            oldest.remove(0, int(bytes));
            queued_ -= bytes;
            bytes = 0;
        }
    }
}

void AudioDevice::writeFrame(const QByteArray &pcm)
{
    if (!running_)
        return;
    QMutexLocker lock(&mutex_);
    if (stopped_)
        return;
    // The queue holds whole samples only, so that cutting it (a drop, a read) never shifts
    // the sound after the cut: a sample split across writes waits for its other bytes.
    QByteArray whole = partial_.isEmpty() ? pcm : partial_ + pcm;
    const int rest = int(whole.size() % frameBytes_);
    partial_ = whole.right(rest);
    whole.chop(rest);
    if (!whole.isEmpty()) {
        chunks_.append(whole);
        queued_ += whole.size();
    }
    // Only an output that never reads lets the queue grow this far.
    const qint64 cap = format_.bytesForDuration(qint64(kMaxQueuedMs) * 1000) / frameBytes_ * frameBytes_;
    if (queued_ > cap)
        dropLocked(queued_ - cap);
}

void AudioDevice::dropLocked(qint64 bytes)
{
    dropOldestLocked(bytes);
    if (stats_.drops++ == 0)
        qInfo("more than %d ms of sound waiting: the oldest is dropped",
              int(targetLocked() * 1000 / qMax<qint64>(1, format_.bytesForDuration(1000000))));
    stats_.droppedMs += format_.durationForBytes(int(bytes)) / 1000;
}

// The output has read `readBytes` more. A queue that stayed deeper than the target all
// through the last kSettleMs of reading holds a lasting surplus (it will not be played
// away): its oldest part goes, so the sound keeps up with its camera. A momentary pile-up
// (the output ran late and catches up) never lasts that long, and nothing is judged
// before the output has read for that long.
void AudioDevice::settleLocked(qint64 readBytes)
{
    settleLow_ = settleLow_ < 0 ? queued_ : qMin(settleLow_, queued_);
    settleRead_ += readBytes;
    if (settleRead_ < format_.bytesForDuration(qint64(kSettleMs) * 1000))
        return;
    const qint64 over = (settleLow_ - targetLocked()) / frameBytes_ * frameBytes_;
    settleRead_ = 0;
    settleLow_ = -1;
    if (over > 0)
        dropLocked(over);
}

qint64 AudioDevice::readData(char *data, qint64 maxlen)
{
    QMutexLocker lock(&mutex_);
    if (stopped_ && running_) {
        // Aborted: the output is being ended on its thread; until then it plays silence.
        if (maxlen > 0)
            memset(data, 0, static_cast<size_t>(maxlen));
        return qMax<qint64>(maxlen, 0);
    }
    if (stopped_) {
        qWarning("stopped and read data again");
        return -1;
    }
    if (maxlen <= 0)
        return 0;
    // Never a wait here: this is the output's thread, and what is not queued is silence.
    memset(data, 0, static_cast<size_t>(maxlen));
    const qint64 want = maxlen / frameBytes_ * frameBytes_;
    readBytes_ = qMax(readBytes_, want);
    if (!playing_) {
        // The first play waits for the depth; after an underrun a small depth will do.
        const qint64 need = started_ ? format_.bytesForDuration(qint64(kResumeMs) * 1000) / frameBytes_ * frameBytes_
                                     : targetLocked();
        if (queued_ < need)
            return maxlen;
        started_ = true;
        playing_ = true;
    }
    qint64 copied = 0;
    while (copied < want && !chunks_.isEmpty()) {
        QByteArray &chunk = chunks_.first();
        const qint64 room = want - copied;
        if (chunk.size() <= room) {
            memcpy(data + copied, chunk.constData(), static_cast<size_t>(chunk.size()));
            copied += chunk.size();
            chunks_.removeFirst();
        } else {
            memcpy(data + copied, chunk.constData(), static_cast<size_t>(room));
            chunk.remove(0, static_cast<int>(room));
            copied += room;
        }
    }
    queued_ -= copied;
    if (copied < want) {
        // Ran dry: a gap, no longer than the sound's absence and a small depth (a fresh
        // fill to the target would lengthen it). The silence now in the output is latency
        // that the surplus rule takes back once it lasts.
        if (stats_.underruns++ == 0)
            qInfo("frame buffer is not enough %lld now, needed %lld", static_cast<long long>(copied),
                  static_cast<long long>(want));
        playing_ = false;
        settleRead_ = 0;
        settleLow_ = -1;
        return maxlen;
    }
    settleLocked(copied);
    return maxlen;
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

qint64 AudioDevice::queuedBytes()
{
    QMutexLocker lock(&mutex_);
    return queued_;
}

qint64 AudioDevice::targetBytes()
{
    QMutexLocker lock(&mutex_);
    return targetLocked();
}

bool AudioDevice::playing()
{
    QMutexLocker lock(&mutex_);
    return playing_;
}

AudioDevice::PlayStats AudioDevice::stats()
{
    QMutexLocker lock(&mutex_);
    return stats_;
}
