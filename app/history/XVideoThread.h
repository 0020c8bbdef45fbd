#pragma once
// The thread that plays a cloud event's clip: the owner queues one ClipSegment per
// downloaded segment file, and the thread decodes them one after another with FFmpeg,
// hands every shown picture over as an RGB32 image, plays the sound as 16-bit PCM
// through Qt's audio output, paces the pictures by the frame rate and the speed, and
// reports the play position in seconds. It knows nothing of the cloud or the widgets.

#include <QAudioFormat>
#include <QImage>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QAudioOutput;
class QIODevice;

struct ClipSegment {
    double duration = 0;      // seconds, as the clip's playlist gives it
    QString path;             // the owner sets it equal to localPath
    QString localPath;        // the file that is decoded
    double startOffset = 0;   // seconds into this segment where showing starts
    bool last = false;        // the clip's final segment
};

class XVideoThread : public QThread
{
    Q_OBJECT
public:
    explicit XVideoThread(QObject *parent = nullptr);
    // Ends the loop and waits for the thread.
    ~XVideoThread() override;

    // Queued segments are played.
    void startPlay();
    // The segment being decoded is abandoned at the next packet, the queue is emptied
    // and the position starts again from 0.
    void stopPlay();
    // The segment being decoded is abandoned at the next packet and run() returns.
    void exitLoop();
    void soundOn();
    void soundOff();
    // 1 or 2; anything else plays at 1.
    void setSpeed(int speed);
    // Appends at the tail; a segment appended while stopped is discarded.
    void appendSegment(const ClipSegment &segment);
    int queuedSegments() const;

    // The decoded pictures dropped before the first shown one of a segment started at
    // startOffset seconds: the whole part of startOffset x frame rate (0 for offset 0).
    static int skipCount(double startOffset, double frameRate);
    // Milliseconds to sleep before showing a picture: one frame period less 10 ms,
    // cut to whole milliseconds; 0 (no sleep) when that is not a positive number.
    static int pacingSleepMs(int speed, double frameRate);
    // The stream's frame rate as whole frames per second (30000/1001 gives 29); 0 when
    // the stream declares none.
    static double wholeFrameRate(int num, int den);

    // decodeSegment results besides 0 (played to its end) and 1 (abandoned).
    enum OpenError {
        OpenFailed = -1,
        NoStreamInfo = -2,
        NoVideoStream = -3,
        NoAudioStream = -4, // no longer returned: a segment without sound plays as video only
        NoVideoDecoder = -5,
        VideoDecoderFailed = -6,
        NoAudioDecoder = -7,
        AudioDecoderFailed = -8,
    };

signals:
    void sig_GetOneFrame(QImage image);
    void sig_Slider(double seconds);
    void sig_Duration(qlonglong milliseconds);
    void sig_lastComplete();

protected:
    void run() override;
    int decodeSegment(const QString &localPath, double startOffset);

    // Where the decoded sound goes. The default opens Qt's audio output on the default
    // device in push mode; null (no device, or one that refuses the format) plays the
    // segment without sound.
    virtual QIODevice *openAudio(const QAudioFormat &format);
    virtual void closeAudio();

private:
    bool abandoned(int generation) const;

    mutable std::mutex m_mutex;      // guards m_queue and changes of m_generation
    std::condition_variable m_wake;
    QList<ClipSegment> m_queue;
    std::atomic<int> m_generation{0}; // advanced by each stopPlay
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_sound{false};
    std::atomic<int> m_speed{1};

    // Decoder thread only.
    double m_total = 0;
    QAudioOutput *m_audioOutput = nullptr;
    bool m_noAudioLogged = false;
};

Q_DECLARE_METATYPE(ClipSegment)
