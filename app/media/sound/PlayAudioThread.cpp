/*
 * Turns queued audio frames into PCM and feeds them to an audio device of its own. run starts the
 * device, then takes frames one at a time, picks the decoder by the codec in the frame header and
 * writes the result, until the queue returns null or an interruption is requested; then it shuts
 * the device down. The Opus decoder is made on demand and works at the rate of the device's
 * format, which the constructor reads back.
 */
#include "media/sound/PlayAudioThread.h"

#include "media/sound/AudioCodec.h"
#include "media/sound/AudioDecodeThread.h"
#include "media/sound/AudioDevice.h"

#include "core/CrashStack.h"
#include "core/FunctionTrace.h"

#include <opus.h>

namespace {

// Opus decodes only at these rates.
bool opusRate(int rate)
{
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

} // namespace

PlayAudioThread::PlayAudioThread(int sampleRate, QObject *parent)
    : QThread(parent), queue_(std::make_shared<AudioFrameQueue>())
{
    FunctionTrace trace("PlayAudioThread::PlayAudioThread");
    setObjectName("audio-play");
    CrashStack::attach(this);
    sampleRate_ = sampleRate > 0 ? sampleRate : 16000;
    device_ = new AudioDevice(sampleRate_);
    sampleRate_ = device_->format().sampleRate();
    // At 16000 Hz this is 16000 * 120 / 1000 = 1920 samples per channel.
    frameSamples_ = sampleRate_ * 120 / 1000;
}

PlayAudioThread::~PlayAudioThread()
{
    FunctionTrace trace("PlayAudioThread::~PlayAudioThread");
    // The order matters: cancel lets run come to its end, wait joins it, and only then can the
    // decoder and the device it uses be freed.
    cancel();
    wait();
    destroyDecoder();
    delete device_;
}

void PlayAudioThread::pushFrame(AudioFrame *frame)
{
    queue_->push(frame);
}

void PlayAudioThread::cancel()
{
    queue_->cancel();
}

int PlayAudioThread::createDecoder()
{
    destroyDecoder();
    if (decoderRefused_)
        return -1;
    if (!opusRate(sampleRate_)) {
        // The rate never changes for this thread: no retry, no line per packet.
        decoderRefused_ = true;
        qCritical("Cannot create decoder:%d %s", OPUS_BAD_ARG, opus_strerror(OPUS_BAD_ARG));
        return -1;
    }
    int error = 0;
    decoder_ = opus_decoder_create(sampleRate_, channels_, &error);
    // Unlike an unsupported rate, this leaves decoderRefused_ false, so the next Opus packet tries
    // again.
    if (error != OPUS_OK || !decoder_) {
        qCritical("Cannot create decoder:%d %s", error, opus_strerror(error));
        decoder_ = nullptr;
        return -1;
    }
    // Exactly the room that decodeOpus tells opus_decode it has, so a longer packet is refused
    // with an error and not written past the end.
    pcm_.assign(static_cast<size_t>(frameSamples_ * channels_), 0);
    decoderReady_ = true;
    return 0;
}

void PlayAudioThread::destroyDecoder()
{
    if (decoder_)
        opus_decoder_destroy(decoder_);
    decoder_ = nullptr;
    pcm_.clear();
    pcm_.shrink_to_fit();
    decoderReady_ = false;
}

QByteArray PlayAudioThread::decodeOpus(const QByteArray &packet)
{
    if (decoderRefused_)
        return QByteArray();
    // Made at the first Opus packet: a camera that sends A-law or mu-law never needs one.
    if (!decoderReady_) {
        qInfo("opus decoder didn't create, now create!");
        if (createDecoder() != 0) {
            qWarning("opus decoder create failed %d", -1);
            return QByteArray();
        }
    }
    const int n = opus_decode(decoder_, reinterpret_cast<const unsigned char *>(packet.constData()),
                              packet.size(), pcm_.data(), frameSamples_, 0);
    if (n < 0)
        return QByteArray();
    QByteArray out(n * channels_ * 2, Qt::Uninitialized);
    auto *b = reinterpret_cast<uint8_t *>(out.data());
    for (int i = 0; i < n * channels_; ++i) {
        // Written low byte first whatever the host's byte order: the sample -2 is 0xFFFE and
        // becomes FE, FF.
        const uint16_t s = static_cast<uint16_t>(pcm_[static_cast<size_t>(i)]);
        b[2 * i] = s & 0xFF;
        b[2 * i + 1] = s >> 8;
    }
    return out;
}

void PlayAudioThread::run()
{
    FunctionTrace trace("PlayAudioThread::run");
    device_->start();
    AacToPcm aac(sampleRate_);
    while (!isInterruptionRequested()) {
        AudioFrame *frame = queue_->take();
        if (!frame)
            break;
        const QByteArray pcm = frame->codec() == kAudioCodecOpus ? decodeOpus(frame->payload)
                                                                  : audioFrameToPcm(*frame, aac);
        device_->writeFrame(pcm);
        delete frame;
    }
    device_->stop();
    device_->abort();
    destroyDecoder();
}
