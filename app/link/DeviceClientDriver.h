#pragma once
// The transport interface the camera client drives: one implementation over the
// session library, one directly over the TUTK SDK.

#include "cloud/CamPropSet.h"
#include "link/LinkCodes.h"
#include "media/frame/FrameRecords.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>

class VuCameraClient;
class VideoBuffer;
struct KVOVideoFrame;

class DeviceClientDriver : public QObject {
    Q_OBJECT
public:
    // The state of the link (logged as its number).
    enum LinkStatus : int {
        LinkConnecting = 0,
        LinkConnected = 1,
        LinkConnectFailed = 2,
        LinkConnectTimedOut = 3,
        LinkClosed = 4,
    };

    // The base keeps no reference to the client; each driver keeps its own. No parent:
    // the camera client owns and deletes its driver.
    explicit DeviceClientDriver(VuCameraClient *client, QObject *parent = nullptr);
    ~DeviceClientDriver() override;

    // Reported through `failed` when a running session ends from the far side (the
    // camera closed it, went silent or went away), not by this side's close. A code of
    // its own: it is a failure, never a success code, and none of the codes the tile
    // treats in a special way.
    static constexpr int kSessionDropped = linkcode::kSessionDropped;

    virtual bool isConnected() = 0;
    virtual bool usesTutk() = 0;
    virtual int connCamera() = 0;
    virtual void disconnCamera() = 0;
    virtual void abort() = 0;
    // Forgets an abort that found no connect to end (worker thread, before a start).
    virtual void clearAbort() {}
    virtual int stopPlay() = 0;
    virtual int play(VideoBuffer *buffer, int quality, bool enableAudio) = 0;
    virtual int setVideoQuality(int quality) = 0;
    virtual void setPlayTime(int startTime, int offsetTime, int endTime) = 0;
    virtual int setVideoPlayBackSpeed(int sessionId, int speed) = 0;
    virtual int startRDT() = 0;
    virtual void stopRDT() = 0;
    virtual int playAudio() = 0;
    virtual int stopAudio() = 0;
    virtual int cmdAudioStart() = 0;
    virtual int cmdAudioStop() = 0;
    virtual void controlMotor(int operation) = 0;
    virtual void onMotorResponse(QJsonObject reply) = 0;
    virtual void onIoctrlEvent(uint type, QJsonObject data) = 0;
    virtual int currentPlayTime() = 0;
    virtual void requestCurrentFrame() = 0;
    virtual void snapPicture(QString path) = 0;

    int linkStatus() const { return linkStatus_; }
    const CamPropSet &deviceProps() const { return deviceProps_; }

signals:
    void failed(int err);
    void timeLineReady(QVector<RecordFileHeader> vec);
    void signalGetCurrentVideoFrameAsync(KVOVideoFrame *vf);

protected:
    std::atomic<int> linkStatus_{LinkClosed}; // read by every callback thread
    CamPropSet deviceProps_;
};
