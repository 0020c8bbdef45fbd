#pragma once
// Decode thread of the session-library audio path: frames arrive clear; A-law, Opus,
// AAC and PCM become PCM for its own audio device.

#include "media/sound/AudioFrame.h"

#include <QByteArray>
#include <QThread>

#include <memory>
#include <vector>

class AudioDevice;
class AudioFrameQueue;
struct OpusDecoder;

class PlayAudioThread : public QThread {
    Q_OBJECT
public:
    explicit PlayAudioThread(int sampleRate, QObject *parent = nullptr);
    ~PlayAudioThread() override;

    // Takes ownership; waits while 200 frames are queued.
    void pushFrame(AudioFrame *frame);
    // The frames already queued are still played, then the run ends.
    void cancel();

    AudioDevice *device() const { return device_; }
    // PCM of one Opus packet of up to 120 ms; empty when it does not decode.
    QByteArray decodeOpus(const QByteArray &packet);

protected:
    void run() override;

private:
    int createDecoder();
    void destroyDecoder();

    std::shared_ptr<AudioFrameQueue> queue_;
    AudioDevice *device_ = nullptr;
    bool decoderReady_ = false;
    bool decoderRefused_ = false; // Opus has no decoder at this rate: refused once, for good
    int channels_ = 1;
    int frameSamples_ = 0; // 120 ms at the device's rate: the longest Opus frame
    int sampleRate_ = 16000;
    OpusDecoder *decoder_ = nullptr;
    std::vector<int16_t> pcm_;
};
