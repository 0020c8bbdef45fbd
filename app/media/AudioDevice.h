#pragma once
// The PCM source that QAudioOutput pulls from: a small jitter buffer between a decode
// thread (writeFrame) and the output. It keeps about kTargetMs of sound waiting: playing
// starts, and starts again after an underrun, only once that much is queued; sound
// beyond twice the depth is dropped, oldest first, back to the depth; a read never
// waits (silence when there is nothing to play). The QAudioOutput is made, started,
// read, stopped and deleted on the device's own output thread only.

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

    // None: no audio output at all; a test reads the device itself.
    enum class Output { Default, None };

    // What one play (start to stop) went through.
    struct PlayStats {
        int underruns = 0;     // the queue ran dry while playing
        int drops = 0;         // the queue was cut back to its depth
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
    // Whether the queue feeds the output (false while it fills up to the depth).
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
    bool inPlay_ = false;                // between start and the play's summary line
    PlayStats stats_;
    std::atomic<bool> running_{false};   // the output is started
};
