#pragma once
// The driver of cameras reached directly over the TUTK SDK: connect by the camera's
// peer-to-peer id, an AV client session, IO-control commands with JSON bodies and the
// four receive threads. Lives on the camera client's worker thread.

#include "core/DeviceProfile.h"
#include "link/DeviceClientDriver.h"

#include <QByteArray>

#include <atomic>
#include <mutex>

class AudioPlayer;
class AudioRecvthread;
class AvframeRecvThread;
class EventRecvthread;
class RDTUpdatethread;
struct CameraPassport;

class TUTKClientDriver : public DeviceClientDriver {
    Q_OBJECT
public:
    explicit TUTKClientDriver(VuCameraClient *client);
    ~TUTKClientDriver() override;

    bool isConnected() override;
    bool usesTutk() override { return true; }
    int connCamera() override;
    void disconnCamera() override;
    void abort() override;
    void clearAbort() override;
    int stopPlay() override;
    int play(VideoBuffer *buffer, int quality, bool enableAudio) override;
    int setVideoQuality(int quality) override;
    void setPlayTime(int startTime, int offsetTime, int endTime) override;
    int setVideoPlayBackSpeed(int sessionId, int speed) override;
    int startRDT() override;
    void stopRDT() override;
    int playAudio() override;
    int stopAudio() override;
    int cmdAudioStart() override;
    int cmdAudioStop() override;
    void controlMotor(int operation) override;
    void onMotorResponse(QJsonObject reply) override;
    void onIoctrlEvent(uint type, QJsonObject data) override;
    int currentPlayTime() override { return 0; }
    void requestCurrentFrame() override;
    void snapPicture(QString path) override;

    void startEventReceiver();

    // The connect limit in seconds (30); tests shorten it.
    static void setConnectTimeoutSeconds(int seconds);

    // Wire pieces, kept apart so they can be checked without a camera.
    static QByteArray viewAccount(const CameraPassport &passport);
    static QByteArray motorCommand(int operation);
    static bool usesLegacyControls(const QString &model); // the 16-byte pan/tilt and channel 28
    static QByteArray startBody(bool enableAudio, const QString &mac, int quality);
    static QByteArray playbackBody(int startTime, int offsetTime, int endTime, int speed);
    // Angle of a motor answer in degrees, or -1 when the answer carries none.
    static double motorAngle(const QJsonObject &reply);

private:
    QString did() const;
    int send(unsigned type, const QByteArray &payload);
    void deleteAudioThread();

    DeviceProfile profile_;
    int avIndex_ = -1;
    std::atomic<int> sessionId_{-1};
    // What abort (another thread) may touch: the session a connect runs on, handed over
    // under the lock before the connect and taken back under it before the session is
    // closed, so that a stop never ends a session id already closed and given to another
    // camera; and whether a stop came before the connect began.
    std::mutex abortMutex_;
    int connectingSid_ = -1;
    bool aborted_ = false;
    VuCameraClient *client_;
    AvframeRecvThread *videoThread_ = nullptr;
    AudioRecvthread *audioThread_ = nullptr;
    VideoBuffer *videoBuffer_ = nullptr;
    AudioPlayer *audioPlayer_ = nullptr;
    RDTUpdatethread *rdtThread_ = nullptr;
    int rdtChannel_ = -1;
    EventRecvthread *eventThread_ = nullptr;
};
