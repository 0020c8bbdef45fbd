/*
 * Moves sound frames from a producer to the audio device through a bounded, blocking queue. The
 * producer hands over ownership with each push; the thread takes the oldest frame, decrypts it,
 * converts it by codec and writes the samples to the device. Stopping sets the interruption flag
 * first and then cancels the queue, which wakes whichever side is waiting.
 */
#include "media/sound/AudioDecodeThread.h"

#include "media/sound/AudioCodec.h"
#include "media/sound/AudioDevice.h"

#include "core/CrashStack.h"
#include "core/FunctionTrace.h"

#include <QMutexLocker>

AudioFrameQueue::~AudioFrameQueue()
{
    qDeleteAll(queue_);
}

void AudioFrameQueue::push(AudioFrame *frame)
{
    QMutexLocker lock(&mutex_);
    // Checked again after each wake, since another producer may have taken the free place first.
    while (!cancelled_ && queue_.size() >= kMaxFrames)
        notFull_.wait(&mutex_);
    if (cancelled_ && queue_.size() >= kMaxFrames) {
        delete frame; // nobody will take it: never grow past the bound
        return;
    }
    queue_.append(frame);
    notEmpty_.wakeAll();
}

AudioFrame *AudioFrameQueue::take()
{
    QMutexLocker lock(&mutex_);
    while (!cancelled_ && queue_.isEmpty())
        notEmpty_.wait(&mutex_);
    // Cancelling does not discard what is queued: those frames still come out, and null follows
    // once they are gone.
    AudioFrame *frame = queue_.isEmpty() ? nullptr : queue_.takeFirst();
    notFull_.wakeAll();
    return frame;
}

void AudioFrameQueue::cancel()
{
    QMutexLocker lock(&mutex_);
    cancelled_ = true;
    notEmpty_.wakeAll();
    notFull_.wakeAll();
}

void AudioFrameQueue::reset()
{
    QMutexLocker lock(&mutex_);
    // Only the flag is cleared; frames pushed before the thread started stay queued.
    cancelled_ = false;
}

bool AudioFrameQueue::cancelled()
{
    QMutexLocker lock(&mutex_);
    return cancelled_;
}

int AudioFrameQueue::size()
{
    QMutexLocker lock(&mutex_);
    return queue_.size();
}

QByteArray audioFrameToPcm(const AudioFrame &frame, AacToPcm &aac)
{
    switch (frame.codec()) {
    case kAudioCodecAac:
        // AAC as the recorder sees it; a payload without ADTS is taken as PCM.
        return hasAdtsSync(frame.payload) ? aac.decode(frame.payload) : frame.payload;
    case kAudioCodecOpus:
        return QByteArray();
    case kAudioCodecUlaw:
        return ulawToPcm16(frame.payload);
    default:
        return alawToPcm16(frame.payload);
    }
}

AudioDecodeThread::AudioDecodeThread(AudioDevice *device, const QByteArray &key, QObject *parent)
    : QThread(parent), device_(device), key_(key)
{
    setObjectName("audio-decode");
    CrashStack::attach(this);
}

AudioDecodeThread::~AudioDecodeThread()
{
    // A QThread must not be destroyed while running, so the destructor blocks until run() has
    // returned.
    stop();
    wait();
}

void AudioDecodeThread::pushFrame(AudioFrame *frame)
{
    queue_->push(frame);
}

void AudioDecodeThread::stop()
{
    FunctionTrace trace("AudioDecodeThread::stop");
    // Must precede the cancel: run() resets the queue and then checks this flag, so a stop landing
    // before the reset is still noticed.
    requestInterruption();
    exit();
    if (device_)
        device_->abort();
    queue_->cancel();
}

void AudioDecodeThread::run()
{
    FunctionTrace trace("AudioDecodeThread::run");
    queue_->reset();
    // A stop that came before the run started still ends it.
    if (isInterruptionRequested())
        queue_->cancel();
    device_->start();
    // AAC is resampled to the device's rate; the other codecs keep the rate they came with.
    AacToPcm aac(device_->format().sampleRate());
    AudioFrame *frame = nullptr;
    while (!isInterruptionRequested()) {
        // Frees the previous pass's frame here, so that a break leaves at most one frame for the
        // delete after the loop.
        delete frame;
        frame = queue_->take();
        if (!frame || key_.isEmpty())
            break;
        // The header goes along with the decrypted payload because the codec is chosen from the
        // frame.
        AudioFrame clear(decryptAudioFrame(frame->payload, key_), frame->header);
        const QByteArray pcm = audioFrameToPcm(clear, aac);
        // Tested again after decoding, so a stop that came meanwhile skips the write.
        if (queue_->cancelled())
            break;
        if (frame->codec() != kAudioCodecOpus)
            device_->writeFrame(pcm);
    }
    delete frame;
    device_->stop();
}
