#pragma once
// The four readers of a TUTK session: video frames, audio frames, IO-control events and
// the memory-card timeline over a reliable-data channel.

#include "core/DeviceProfile.h"
#include "media/frame/FrameRecords.h"
#include "link/FrameRoad.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVector>

class AudioPlayer;
class QTimer;
class VideoBuffer;
struct KVOVideoFrame;

// Logs a receive error the first time its code is seen, so a broken session does not
// flood the log.
class ErrorLogOnce {
public:
    bool firstTime(int code);

private:
    QSet<int> seen_;
};

class AvframeRecvThread : public QThread {
    Q_OBJECT
public:
    AvframeRecvThread(int avIndex, VideoBuffer *videoBuffer, AudioPlayer *audioPlayer, const DeviceProfile &profile,
                      QObject *parent = nullptr);
    ~AvframeRecvThread() override;

    void stop();
    void snapPicture(const QString &path);
    void requestCurrentFrame();

    // Silence after which the loop gives up with -20011 (30000 ms); tests shorten it.
    static void setIdleLimitMs(int ms);
    static int idleLimitMs();

signals:
    void failed(int err_code);
    void signalGetCurrentVideoFrameAsync(KVOVideoFrame *vf);
    void avf_upDateTime(int t);
    void avf_signalGetCurrentVideoFrame2Finish(bool isDecode, QString path, QPixmap bmp);
    void avf_updateOpenGL();

protected:
    void run() override;

private:
    int receiveLoop(char *buffer);
    void closeRecording(bool logResult);

    VideoBuffer *videoBuffer_;
    int avIndex_;
    AudioPlayer *audioPlayer_;
    DeviceProfile profile_;
    FrameRoad road_; // decode, recording, queue: the same road as the session-library driver's
};

class AudioRecvthread : public QThread {
    Q_OBJECT
public:
    AudioRecvthread(int avIndex, VideoBuffer *videoBuffer, const QByteArray &key, AudioPlayer *audioPlayer,
                    QObject *parent = nullptr);
    ~AudioRecvthread() override;
    void stop();

signals:
    void failed(int err);

protected:
    void run() override;

private:
    int avIndex_;
    VideoBuffer *videoBuffer_;
    AudioPlayer *audioPlayer_;
    QByteArray key_;
};

class EventRecvthread : public QThread {
    Q_OBJECT
public:
    explicit EventRecvthread(int avIndex, QObject *parent = nullptr);
    ~EventRecvthread() override;
    void stop();
    void doReceive();

signals:
    void ioctrlEvent(uint type, QJsonObject data);

protected:
    void run() override;

private:
    int avIndex_;
    ErrorLogOnce errors_;
};

class RDTUpdatethread : public QThread {
    Q_OBJECT
public:
    RDTUpdatethread(int sessionId, int channel, int request, bool encrypted, const QByteArray &key,
                    QObject *parent = nullptr);
    ~RDTUpdatethread() override;
    void stop();

    static constexpr int kRefreshMs = 40000;

signals:
    void failed(int err);
    void rdtStarted(bool success);
    void timeLineReady(QVector<RecordFileHeader> vec);
    void getTimeLine_s();

private slots:
    void handleStarted();
    void handleFinished();
    void handleGetTimeLine();

private:
    int sessionId_;
    int channel_;
    int rdtId_ = -1;
    QTimer *timer_ = nullptr;
    int request_;
    bool encrypted_;
    QByteArray key_;
};

