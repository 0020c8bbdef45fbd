#include "media/sound/AudioDevice.h"

#include "core/CrashStack.h"
#include "core/FunctionTrace.h"
#include "media/sound/SoundOutput.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QMutexLocker>
#include <QThread>

#include <climits>
#include <cmath>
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
            frameBytesIn_ = 0;
            playedBytes_ = 0;
            playing_ = false;
            started_ = false;
            settleRead_ = 0;
            settleLow_ = -1;
            surplus_ = 0;
            owed_ = 0;
            clock_.start();
            lastReadMs_ = -1;
            sinceResume_ = -1;
            raisedBytes_ = 0;
            dryBytes_ = 0;
            calmBytes_ = 0;
            inBurst_ = false;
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
    if (stats_.underruns > 0 || stats_.drops > 0 || stats_.silencedMs > 0 || stats_.fasterMs > 0)
        qInfo("sound play ended: %d underruns, %d drops (%lld ms dropped), %lld ms of stale sound let go in "
              "silences, %lld ms caught up by playing faster",
              stats_.underruns, stats_.drops, static_cast<long long>(stats_.droppedMs),
              static_cast<long long>(stats_.silencedMs), static_cast<long long>(stats_.fasterMs));
}

// The start is over once kStartMs has played: until then nothing is let go (an audio server
// waking its sink stops reading after its first fill), so the first sound sent is heard,
// and its backlog is played faster.
bool AudioDevice::settledLocked() const
{
    return started_ && playedBytes_ >= bytesOf(kStartMs);
}

qint64 AudioDevice::bytesOf(int ms) const
{
    return format_.bytesForDuration(qint64(ms) * 1000) / frameBytes_ * frameBytes_;
}

// At least kTargetMs, one read of the output, and a camera's frame with 20 ms to spare (the
// queue runs down by a whole frame between two writes); and what short gaps added, up to
// the ceiling.
qint64 AudioDevice::targetLocked() const
{
    const qint64 floor = qMax(qMax(depthBytes_, readBytes_), qMin(frameBytesIn_, bytesOf(120)) + bytesOf(20));
    return qMax(floor, qMin(floor + raisedBytes_, bytesOf(kCeilingMs)));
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
        frameBytesIn_ = qMax<qint64>(frameBytesIn_, whole.size());
        chunks_.append(whole);
        queued_ += whole.size();
    }
    // A burst that comes while the output reads silence after an underrun, or right after
    // it went on again: the camera held it back, and it goes in the silence already heard.
    // Once one is let go, the rest of that burst follows it until the output reads again.
    if (settledLocked() && (!playing_ || (sinceResume_ >= 0 && sinceResume_ < bytesOf(kBurstMs)))
        && (inBurst_ || queued_ > targetLocked() + bytesOf(kStaleMs))) {
        silenceLocked(targetLocked());
        inBurst_ = true;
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

// Stale sound the user will not hear: what waits beyond `keepBytes` goes, oldest first.
void AudioDevice::silenceLocked(qint64 keepBytes)
{
    const qint64 over = (queued_ - keepBytes) / frameBytes_ * frameBytes_;
    if (over <= 0)
        return;
    dropOldestLocked(over);
    stats_.silencedMs += format_.durationForBytes(int(over)) / 1000;
    surplus_ = 0;
    owed_ = 0;
    settleRead_ = 0;
    settleLow_ = -1;
}

// The output has read `readBytes` more. The queue's lowest depth through the last
// kSettleMs of reading, above the target, is a lasting surplus (a momentary pile-up never
// lasts through it): it is played away from now on.
void AudioDevice::settleLocked(qint64 readBytes)
{
    settleLow_ = settleLow_ < 0 ? queued_ : qMin(settleLow_, queued_);
    settleRead_ += readBytes;
    if (settleRead_ < format_.bytesForDuration(qint64(kSettleMs) * 1000))
        return;
    surplus_ = qMax<qint64>(0, (settleLow_ - targetLocked()) / frameBytes_ * frameBytes_);
    owed_ = qMin(owed_, surplus_);
    settleRead_ = 0;
    settleLow_ = -1;
}

// Copies up to `bytes` from the queue's head; `consume` takes them off it.
qint64 AudioDevice::copyLocked(char *data, qint64 bytes, bool consume)
{
    qint64 copied = 0;
    for (int i = 0; copied < bytes && i < chunks_.size(); ++i) {
        const QByteArray &chunk = chunks_.at(i);
        const qint64 n = qMin<qint64>(chunk.size(), bytes - copied);
        memcpy(data + copied, chunk.constData(), static_cast<size_t>(n));
        copied += n;
    }
    if (consume)
        dropOldestLocked(copied);
    return copied;
}

// Plays `want` bytes out of more: a stretch of the sound one or more of its periods long
// is taken out after a cross-fade into what follows it, at the lag where the sound is most
// like itself, so the pitch stays and no seam is heard. Mono 16-bit only.
qint64 AudioDevice::fasterLocked(char *data, qint64 want)
{
    const int rate = format_.sampleRate();
    const qint64 n = want / 2;
    const qint64 fade = qMin<qint64>(n, rate * 8 / 1000);
    // The stretch is about what is owed (a period or more of any voice), never below the
    // target: at most the surplus, and what is queued beyond this read.
    const qint64 lagMax = qMin<qint64>(qMin<qint64>(rate * 24 / 1000, queued_ / 2 - n), surplus_ / 2);
    const qint64 lagMin = qMax<qint64>(rate * 4 / 1000, qMin<qint64>(owed_ / 2, rate * 24 / 1000) / 2);
    if (fade < rate / 1000 || lagMax < lagMin)
        return copyLocked(data, want, true);
    QByteArray span(int((n + lagMax) * 2), Qt::Uninitialized);
    copyLocked(span.data(), span.size(), false);
    const auto *in = reinterpret_cast<const int16_t *>(span.constData());
    qint64 lag = lagMin;
    double best = -1e300;
    for (qint64 d = lagMin; d <= lagMax; ++d) {
        double cross = 0, energy = 1;
        for (qint64 i = 0; i < fade; ++i) {
            cross += double(in[i]) * in[i + d];
            energy += double(in[i + d]) * in[i + d];
        }
        const double score = cross / std::sqrt(energy);
        if (score > best) {
            best = score;
            lag = d;
        }
    }
    auto *out = reinterpret_cast<int16_t *>(data);
    for (qint64 i = 0; i < fade; ++i) {
        const double w = double(i + 1) / double(fade + 1);
        out[i] = int16_t(std::lround(in[i] * (1 - w) + in[i + lag] * w));
    }
    for (qint64 i = fade; i < n; ++i)
        out[i] = in[i + lag];
    dropOldestLocked((n + lag) * 2);
    const qint64 cut = lag * 2;
    stats_.fasterMs += format_.durationForBytes(int(cut)) / 1000;
    owed_ -= cut;
    surplus_ = qMax<qint64>(0, surplus_ - cut);
    return want;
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
    const qint64 now = clock_.elapsed();
    // An output that has not read for longer than its buffer lasts has let its sink run dry:
    // the user hears a silence (a stalled audio server, a starved thread), and what waited
    // through it goes there. The first sound of a play always waits for its first read.
    if (settledLocked() && lastReadMs_ >= 0 && now - lastReadMs_ > kOutputDryMs)
        silenceLocked(targetLocked() + want);
    lastReadMs_ = now;
    inBurst_ = false;
    if (!playing_) {
        // The first play waits for the depth; after an underrun a small depth will do, and
        // a burst beyond the target goes in the silence it ends.
        // A real output's first read fills its own buffer at once: the first play waits for
        // that read on top of the depth, or the depth is gone with it and the next reads
        // find the queue dry (a gap right at the start).
        const qint64 need = started_ ? format_.bytesForDuration(qint64(kResumeMs) * 1000) / frameBytes_ * frameBytes_
                                     : targetLocked() + (output_ ? want : 0);
        if (queued_ < need) {
            if (started_)
                dryBytes_ += want;
            return maxlen;
        }
        if (started_) {
            // A short gap on sound that kept coming: the output or the camera is more uneven
            // than the depth allows for. The gap has filled the queue by its length; the
            // raised depth keeps it (a stall's long gap raises nothing).
            if (dryBytes_ <= bytesOf(kShortGapMs) && targetLocked() < bytesOf(kCeilingMs))
                raisedBytes_ = qMin(raisedBytes_ + bytesOf(kStepMs), bytesOf(kCeilingMs));
            dryBytes_ = 0;
            calmBytes_ = 0;
            if (settledLocked() && queued_ - want > targetLocked() + bytesOf(kStaleMs))
                silenceLocked(targetLocked() + want);
            sinceResume_ = 0;
        }
        started_ = true;
        playing_ = true;
    }
    // A lasting surplus is played away at a pace by its size: a few percent for a small one,
    // half again as fast for a backlog of seconds; a cut is made once a period's worth is owed.
    if (surplus_ > 0) {
        const qint64 ms = format_.durationForBytes(int(qMin<qint64>(surplus_, INT_MAX))) / 1000;
        owed_ = qMin(surplus_, owed_ + want / (ms >= 200 ? 2 : ms >= 60 ? 4 : 10));
    }
    const qint64 minCut = format_.bytesForDuration(4000) / frameBytes_ * frameBytes_;
    const bool mono16 = format_.channelCount() == 1 && format_.sampleSize() == 16
        && format_.sampleType() == QAudioFormat::SignedInt && format_.byteOrder() == QAudioFormat::LittleEndian;
    qint64 copied = 0;
    if (owed_ >= minCut && !mono16) {
        // A format this cannot play faster: the owed sound is cut instead.
        const qint64 cut = owed_ / frameBytes_ * frameBytes_;
        dropLocked(cut);
        surplus_ = qMax<qint64>(0, surplus_ - cut);
        owed_ = 0;
    }
    if (owed_ >= minCut && queued_ >= want + minCut)
        copied = fasterLocked(data, want);
    else
        copied = copyLocked(data, want, true);
    if (copied < want) {
        // Ran dry: a gap, no longer than the sound's absence and a small depth (a fresh
        // fill to the target would lengthen it).
        if (stats_.underruns++ == 0)
            qInfo("frame buffer is not enough %lld now, needed %lld", static_cast<long long>(copied),
                  static_cast<long long>(want));
        playing_ = false;
        dryBytes_ = want - copied;
        calmBytes_ = 0;
        sinceResume_ = -1;
        settleRead_ = 0;
        settleLow_ = -1;
        surplus_ = 0;
        owed_ = 0;
        return maxlen;
    }
    if (sinceResume_ >= 0)
        sinceResume_ += copied;
    playedBytes_ += copied;
    // A calm stretch: the depth comes down step by step, its surplus played faster.
    calmBytes_ += copied;
    if (calmBytes_ >= bytesOf(kCalmMs)) {
        calmBytes_ -= bytesOf(kEaseEveryMs);
        raisedBytes_ = qMax<qint64>(0, raisedBytes_ - bytesOf(kEaseMs));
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
