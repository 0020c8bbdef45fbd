#pragma once
// The PCM source that QAudioOutput pulls from: a small jitter buffer between a decode
// thread (writeFrame) and the output. The first play starts once kTargetMs is queued and
// plays from the first sound sent, however late the output first reads; after an underrun
// it goes on as soon as kResumeMs is queued again. The depth adapts to the output and the
// camera: a short gap on sound that kept coming (an output reading unevenly, a jittery
// camera) raises the depth kept by a step, up to kCeilingMs (the gap itself filled it);
// after kCalmMs of play without one it is lowered slowly, the surplus played faster.
// The sound keeps up with its camera without an audible skip:
// - sound that waited through a silence the user already hears (a camera's burst after a
//   stall arriving while the output read silence, or an output that did not read for
//   longer than its own buffer lasts, so the sink ran dry) is let go in that silence,
//   back to the target;
// - a surplus that lasts while sound plays (a camera clock running fast, the backlog of a
//   late first read) is played faster, keeping the pitch: whole periods of the waveform
//   are taken out where the sound repeats itself, with a short cross-fade;
// - a momentary pile-up of an output that ran late but kept its sink playing is left to
//   be read away.
// Nothing is let go before the play's first second has played (its start keeps its first
// sound). A read never waits (silence when there is nothing to play). The QAudioOutput is
// made, started, read, stopped and deleted on the device's own output thread only.

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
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
    static constexpr int kTargetMs = 40;
    // The output's own buffer, on top of the queue (the platform's default is larger and
    // varies from run to run). Smaller (40-60 ms) lowers the latency, but measured on a busy
    // computer it brought several times the gaps on steady sound.
    static constexpr int kOutputBufferMs = 80;
    // What plays again after an underrun: the next frame or so, not a fresh target.
    static constexpr int kResumeMs = 40;
    // A gap no longer than kShortGapMs (not a camera's stall) raises the depth kept by
    // kStepMs, up to kCeilingMs; after kCalmMs of play without a gap it is lowered by
    // kEaseMs every kEaseEveryMs.
    static constexpr int kShortGapMs = 200;
    static constexpr int kStepMs = 20;
    static constexpr int kCeilingMs = 140;
    static constexpr int kCalmMs = 10000;
    static constexpr int kEaseMs = 10;
    static constexpr int kEaseEveryMs = 2000;
    // How long the queue's depth is watched before a lasting surplus is played away.
    static constexpr int kSettleMs = 200;
    // An output that has not read for this long has let its sink run dry: the user hears
    // a silence, and what waited through it is stale.
    static constexpr int kOutputDryMs = kOutputBufferMs + 60;
    // Through the first kBurstMs of reading after a resume, a burst still arriving that
    // puts more than kStaleMs above the target (more than a jittery camera's clump) is let
    // go as part of the silence.
    static constexpr int kBurstMs = 100;
    static constexpr int kStaleMs = 120;
    // Nothing is let go before a play has played this much: its start, with the first sound.
    static constexpr int kStartMs = 1000;
    // The most that ever waits (an output that never reads): beyond it the oldest goes.
    static constexpr int kMaxQueuedMs = 4000;

    // None: no audio output at all; a test reads the device itself.
    enum class Output { Default, None };

    // What one play (start to stop) went through.
    struct PlayStats {
        int underruns = 0;     // the queue ran dry while playing
        int drops = 0;         // sound was cut while playing (only beyond kMaxQueuedMs, or
                               // an output format that cannot be played faster)
        qint64 droppedMs = 0;  // sound cut while playing, in ms
        qint64 silencedMs = 0; // stale sound let go inside a silence the user heard
        qint64 fasterMs = 0;   // sound taken out by playing faster
    };

    explicit AudioDevice(int sampleRate, QObject *parent = nullptr, Output output = Output::Default);
    ~AudioDevice() override;

    bool start();
    void stop();
    void abort();
    void writeFrame(const QByteArray &pcm);

    QAudioFormat format() const { return format_; }
    qint64 queuedBytes();
    // The depth kept: kTargetMs, or one read of the output or a camera's frame and 20 ms
    // when that is larger, raised by the short gaps heard lately.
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
    qint64 bytesOf(int ms) const; // whole samples
    bool settledLocked() const;
    void dropOldestLocked(qint64 bytes);
    void dropLocked(qint64 bytes);
    void settleLocked(qint64 readBytes);
    void silenceLocked(qint64 keepBytes);
    qint64 copyLocked(char *data, qint64 bytes, bool consume);
    qint64 fasterLocked(char *data, qint64 want);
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
    qint64 frameBytesIn_ = 0;            // the largest write of this play
    qint64 playedBytes_ = 0;             // sound read while playing, this play
    QByteArray partial_;                 // a written sample's leading bytes, until the rest comes
    bool playing_ = false;               // false: filling up to the depth, reads get silence
    bool started_ = false;               // the first play of this start has begun
    qint64 settleRead_ = 0;              // bytes read since the surplus was last judged
    qint64 settleLow_ = -1;              // the lowest depth after a read since then (-1 none)
    qint64 surplus_ = 0;                 // lasting surplus still to be played away, bytes
    qint64 owed_ = 0;                    // of it, what this play should have taken out by now
    QElapsedTimer clock_;                // the output's reads and resumes, on the wall clock
    qint64 lastReadMs_ = -1;             // the previous read (-1 none yet)
    qint64 raisedBytes_ = 0;             // what short gaps added to the depth
    qint64 dryBytes_ = 0;                // silence read since the last underrun
    qint64 calmBytes_ = 0;               // sound played since the depth last changed or ran dry
    qint64 sinceResume_ = -1;            // bytes read since the last resume after an underrun (-1 none)
    bool inBurst_ = false;               // a burst is being let go, until the next read
    bool inPlay_ = false;                // between start and the play's summary line
    PlayStats stats_;
    std::atomic<bool> running_{false};   // the output is started and not yet ended
};
