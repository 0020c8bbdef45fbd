#pragma once
// The driver of cameras whose firmware speaks the session library: one client session
// per play request, commands as compact JSON, frames arrive already decrypted.

#include "link/DeviceClientDriver.h"
#include "link/FrameRoad.h"
#include "link/TutkTimeline.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QRunnable>
#include <QWaitCondition>

#include <atomic>
#include <functional>

#include "vask.h"

class PlayAudioThread;

// Hands one cloud reply (or no reply) to the library on a pool thread.
class InvokeRPCProcessRunnable : public QRunnable {
public:
    InvokeRPCProcessRunnable(void *rpcId, const QByteArray &text, bool noReply);
    ~InvokeRPCProcessRunnable() override;
    void run() override;

private:
    void *rpcId_;
    char *text_ = nullptr;
    unsigned int length_ = 0;
};

class VASKClientDriver : public DeviceClientDriver {
    Q_OBJECT
public:
    explicit VASKClientDriver(VuCameraClient *client);
    ~VASKClientDriver() override;

    bool isConnected() override;
    bool usesTutk() override { return false; }
    int connCamera() override;
    void disconnCamera() override;
    void abort() override;
    void clearAbort() override;
    int stopPlay() override;
    int play(VideoBuffer *buffer, int quality, bool enableAudio) override;
    int setVideoQuality(int quality) override;
    void setPlayTime(int startTime, int offsetTime, int endTime) override;
    int setVideoPlayBackSpeed(int sessionId, int speed) override;
    int startRDT() override { return 0; }
    void stopRDT() override {}
    int playAudio() override;
    int stopAudio() override;
    int cmdAudioStart() override;
    int cmdAudioStop() override;
    void controlMotor(int operation) override;
    void onMotorResponse(QJsonObject) override {}
    void onIoctrlEvent(uint, QJsonObject) override {}
    int currentPlayTime() override { return playTime_; }
    void requestCurrentFrame() override;
    void snapPicture(QString path) override;

    // Library callbacks, routed here through the registry.
    int onConnect();
    int onDisconnect(int error);
    int onError(int error);
    void onCmd(int command, const void *params, unsigned int length);
    void onVideo(const vask_frame_header_t *header, const void *data);
    void onRdtData(const void *data, uint32_t length);

    // The connect wait (60000 ms) and the clock of the timeline refresh; tests shorten
    // the one and move the other.
    static void setConnectTimeoutMs(int ms);
    static void setClock(std::function<QDateTime()> clock);

    // The codec ids of the session library in the numbering of the link layer.
    static int convertCodec(int vaskCodec);
    // Largest timeline payload accepted: a bigger announced length is a broken reply.
    static constexpr uint32_t kMaxTimelineBytes = tutktimeline::kMaxPayload;

    struct PendingReply {
        void *rpcId;
        QByteArray text;
        bool noReply;
    };
    void queueReply(const PendingReply &reply);

private:
    int sendCmd(int id, const QByteArray &body);
    bool hasSession();
    int requestTimeline(const char *where);
    void askTimelineAtPlay(int generation, int tries);
    void resetRdt();
    void reportSessionEnd();
    void deliverTimeline(const QByteArray &payload);
    QString did() const;

    // Threads: the client's worker calls the driver interface; the library calls back on
    // its own threads (command, AV, video, RDT) and a pool thread hands it cloud replies.
    //
    // Lock order, outermost first (a lock is never taken while holding one after it):
    //   frameMutex_ -> the video buffer's recordMutex() (through road_)
    //   rdtMutex_ -> sessionMutex_
    //   connectMutex_, audioMutex_, g_registryMutex (in the source file): alone
    // Nothing is held across a wait for the frame queue, the session close or a cloud call.

    // ---- Fixed at construction ----
    VuCameraClient *client_ = nullptr;            // owns this driver and outlives it
    vask_device_info_t *deviceInfo_ = nullptr;    // read by the worker's connect
    int playTime_ = 0;                            // not tracked on this road: always 0

    // ---- Any thread: atomics ----
    // linkStatus_ (the base's): written by the worker and the callbacks; its changes that
    // end the connect wait are made under connectMutex_.
    std::atomic<int> damagedMessages_{0};         // this session's messages that did not decrypt
    std::atomic<bool> endReported_{false};        // the session's end went to the client once
    // Counts plays and stops: the timeline request a play arms is dropped once a stop or
    // the next play came.
    std::atomic<int> playGeneration_{0};

    // ---- Guarded by connectMutex_: the connect wait ----
    QMutex connectMutex_;
    QWaitCondition connectCond_;
    int lastError_ = 0;                           // the error that ended a connect
    bool aborted_ = false;                        // abort() from the GUI thread ends the wait

    // ---- Guarded by sessionMutex_: the session handle against the callbacks' sends ----
    QMutex sessionMutex_;
    vask_session_t *session_ = nullptr;

    // ---- Guarded by frameMutex_: the session's frames on the callbacks' threads ----
    QMutex frameMutex_;
    VideoBuffer *videoBuffer_ = nullptr;          // set by play, cleared by stopPlay
    bool waitKeyFrame_ = true;
    // Not under frameMutex_: its own locks (the snapshot under the road's, the recording
    // under the buffer's recordMutex()).
    FrameRoad road_; // decode, recording, queue: the same road as the older camera's

    // ---- Guarded by audioMutex_: the local sound ----
    QMutex audioMutex_;
    PlayAudioThread *audioThread_ = nullptr;

    // ---- Guarded by rdtMutex_: the timeline assembly, its sends and the request stamp ----
    QMutex rdtMutex_;
    bool rdtHeaderSeen_ = false;
    uint8_t rdtHeader_[tutktimeline::kHeaderSize] = {};
    QByteArray rdtBuffer_;
    uint32_t rdtReceived_ = 0;
    QDateTime lastTimelineRequest_;

    // ---- Worker thread only ----
    // Cloud replies asked for inside the session open (on the worker, before the session
    // is registered), handed to the library once it is.
    QList<PendingReply> pendingReplies_;
};
