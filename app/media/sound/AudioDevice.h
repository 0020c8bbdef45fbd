#pragma once
// The PCM source that QAudioOutput pulls from: a small jitter buffer between a decode
// thread (writeFrame) and the output. The first play starts once kTargetMs is queued;
// after an underrun it goes on as soon as kResumeMs is queued again. Nothing is dropped
// for a momentary pile-up (an output thread that ran late catches up by itself): only
// when the queue's lowest depth over kSettleMs of the output's reading stays above the
// target (a camera clock running fast, a burst after a stall, a late first read of the
// audio server) is the oldest sound dropped back to the target, so the first sound is
// always heard. A read never waits (silence when there is nothing to play). The
// QAudioOutput is made, started, read, stopped and deleted on the device's own output
// thread only.

#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMutex>

#include <atomic>
#include <functional>

class QAudioOutput;
class QThread;

class AudioDevice : public QIODevice {
    Q_OBJECT
public:
    // Sound kept waiting for the output: enough to ride out a camera's jitter, small
    // enough that the sound stays with its picture.
    static constexpr int kTargetMs = 80;
    // The output's own buffer, on top of the queue (the platform's default is larger and
    // varies from run to run).
    static constexpr int kOutputBufferMs = 80;
    // What plays again after an underrun: the next frame or so, not a fresh target.
    static constexpr int kResumeMs = 40;
    // How long the output reads before a lasting surplus is cut back.
    static constexpr int kSettleMs = 800;
    // The most that ever waits (an output that never reads): beyond it the oldest goes.
    static constexpr int kMaxQueuedMs = 4000;

    // None: no audio output at all; a test reads the device itself.
    enum class Output { Default, None };

    // What one play (start to stop) went through.
    struct PlayStats {
        int underruns = 0;     // the queue ran dry while playing
        int drops = 0;         // the queue was cut back to its target
        qint64 droppedMs = 0;  // sound dropped, in ms
    };

    explicit AudioDevice(int sampleRate, QObject *parent = nullptr, Output output = Output::Default);
    ~AudioDevice() override;

    bool start();
    void stop();
    void abort();
    void writeFrame(const QByteArray &pcm);

    QAudioFormat format() const { return format_; }
    qint64 queuedBytes();
    // The depth playing starts at: kTargetMs, or one read of the output when that is larger.
    qint64 targetBytes();
    // Whether the queue feeds the output (false while it first fills up to the depth, and
    // while it is dry).
    bool playing();
    PlayStats stats();

    bool isSequential() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void runOnOutput(const std::function<void()> &fn);
    qint64 targetLocked() const;
    void dropOldestLocked(qint64 bytes);
    void dropLocked(qint64 bytes);
    void settleLocked(qint64 readBytes);
    void endOutput();
    void endPlayLocked();

    qint64 queued_ = 0;
    mutable QMutex mutex_;
    bool stopped_ = false;
    QList<QByteArray> chunks_;
    QAudioOutput *output_ = nullptr;

    QAudioFormat format_;
    QThread *outputThread_ = nullptr;
    QObject *outputContext_ = nullptr;   // lives on the output thread
    qint64 frameBytes_ = 2;              // one sample of every channel
    qint64 depthBytes_ = 0;              // kTargetMs in the format, whole samples
    qint64 readBytes_ = 0;               // the largest read of this play
    QByteArray partial_;                 // a written sample's leading bytes, until the rest comes
    bool playing_ = false;               // false: filling up to the depth, reads get silence
    bool started_ = false;               // the first play of this start has begun
    qint64 settleRead_ = 0;              // bytes read since the surplus was last judged
    qint64 settleLow_ = -1;              // the lowest depth after a read since then (-1 none)
    bool inPlay_ = false;                // between start and the play's summary line
    PlayStats stats_;
    std::atomic<bool> running_{false};   // the output is started and not yet ended
};
