#pragma once
// The PCM source that QAudioOutput pulls from, with a byte queue bounded in time between a
// decode thread (writeFrame) and the output. The QAudioOutput is made,
// started, read, stopped and deleted on the device's own output thread only.

#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class QAudioOutput;
class QThread;

class AudioDevice : public QIODevice {
    Q_OBJECT
public:
    // The most sound kept waiting for the output: beyond it the oldest is dropped, so the
    // sound never lags the picture by more (a camera clock running fast, fast playback,
    // a burst after a stall). The writer never waits.
    static constexpr int kMaxQueuedMs = 500;
    // Above this many queued bytes a write wakes the reader whatever it waits for.
    static constexpr qint64 kWakeMark = 0x8000;
    // The longest a read waits for its bytes before it hands out silence.
    static constexpr int kReadWaitMs = 40;

    // None: no audio output at all; a test reads the device itself.
    enum class Output { Default, None };

    explicit AudioDevice(int sampleRate, QObject *parent = nullptr, Output output = Output::Default);
    ~AudioDevice() override;

    bool start();
    void stop();
    void abort();
    void writeFrame(const QByteArray &pcm);

    QAudioFormat format() const { return format_; }
    qint64 queuedBytes();
    // kMaxQueuedMs of sound in the device's format.
    qint64 maxQueuedBytes() const;

    bool isSequential() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void runOnOutput(const std::function<void()> &fn);
    void handleStateChanged(int state);

    qint64 queued_ = 0;
    mutable QMutex mutex_;
    bool stopped_ = false;
    bool dropping_ = false; // the oldest sound has been dropped since the start (logged once)
    QWaitCondition notEmpty_;
    QList<QByteArray> chunks_;
    QAudioOutput *output_ = nullptr;

    QAudioFormat format_;
    QThread *outputThread_ = nullptr;
    QObject *outputContext_ = nullptr;   // lives on the output thread
    qint64 wanted_ = 0;                  // bytes the waiting reader needs, 0 when none waits
    bool starving_ = false;              // the reader has logged a short queue since the last full read
    std::atomic<bool> running_{false};   // the output is started
    std::atomic<bool> suspended_{false}; // the output is suspended until the next write
};
