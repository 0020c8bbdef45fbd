#pragma once
// The session object of one camera of the account: requests hop from the GUI thread to
// the client's own worker thread, which drives the transport and owns the video buffer.

#include "cloud/CameraPassport.h"
#include "cloud/CloudRecords.h"
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoSurface.h"

#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <optional>

class AbstractDeviceAPI;
class DravoApi;
class DeviceClientDriver;
class QThread;
class VideoBuffer;
struct DeviceProfile;

// Stages of a play request as the tile sees them; the client never emits 1.
enum PlayStatus { PlayPinSupplied = 0, PlayReadingProps = 1, PlayConnecting = 2, PlayConnected = 3, PlayVideoStarted = 4 };
Q_DECLARE_METATYPE(PlayStatus)

class VuCameraClient : public QObject {
    Q_OBJECT
public:
    enum ClientStatus { Starting = 0, Playing = 1, Stopping = 2, Disconnected = 3, Destroying = 4 };

    explicit VuCameraClient(const DravoCameraStat &dev_info);
    ~VuCameraClient() override;

    // Requests of the tile and the list manager (GUI thread).
    void play(int quality, bool open_audio, const QString &pincode);
    void playNV12(int quality, bool open_audio, const QString &pincode, NV12Surface *glWidget);
    void stopPlay();
    void setVideoQuality(int quality);
    void setVideoPlayBackSpeed(int playbackspeed);
    void setVideoFrameSize(int width, int height);
    void playAudio();
    void stopAudio(bool notify);
    void PlayVideoRecordOn(const QString &filePath);
    void PlayVideoRecordOff();
    void setPlayTime(int startTime, int offsetTime, int endTime);
    void controlMotor(int direction);
    void showVideo(bool show);
    void checkPowerOnce();
    void sleep();
    void setInfo(const DravoCameraStat &dev_info);
    void destroy();
    void wakeUp();
    void handleCmdAudioStart();
    void handleCmdAudioStop();
    void snapPicture(QString path);
    QPixmap readFrame(FrameInfo *out, bool wantSpeed, int *speed);

    // Accessors (caller's thread).
    const QString &did() const { return did_; }
    QString getDid() const { return did_; }
    QString model() const { return model_; }
    // Renamed on the worker by the list's poll, read on the GUI thread: a copy under a lock.
    QString name() const;
    QString roomName() const { return roomName_; }
    QString roomIcon() const { return roomIcon_; }
    void setRoom(const QString &name, const QString &icon);
    CameraPassport &passport() { return passport_; }
    bool hasSdcard() const { return hasSdcard_; }
    bool isShared() const { return isShared_; }
    bool isOnline() const { return isOnline_; }
    bool isPowerOn() const { return isPowerOn_; }
    bool isPincodeSet() const { return isPincodeSet_; }
    bool isDestroying() const { return status_ == Destroying; }
    int status() const { return status_; }
    const DeviceProfile *deviceProfile() const;
    bool supportH265() const;
    bool supportMotor() const;
    bool supportsVask() const;
    bool fullEncryptFlag() const;
    DeviceClientDriver *driver() const { return driver_; }

    // Called by the drivers from their own threads.
    int playbackSpeed() const { return playbackSpeed_; }
    bool isAudioOn() const { return audioOn_; }
    void emitShowPTZTip() { emit showPTZTip(); }
    void emitUpDateTimeTitle(int t) { emit upDateTimeTitle(t); }
    void stopDriverAudio(int, bool stop);
    void setRecordStartMs(qint64 ms);
    void setRecordLastMs(qint64 ms);
    qint64 recordStartMs();
    qint64 recordLastMs();

    // The device-pass request and the two render settings; tests replace them.
    static void setRenderModeForTests(int glMode); // -1: from the settings, 0 pixmap, 1 OpenGL
    // HardwareAcceleration or SoftVideoRender is "2": frames go to the OpenGL widget.
    static bool glModeActive();

signals:
    void nameChanged(QString new_name);
    void pincodeEnabled(bool enabled);
    void powerStateChanged(bool is_power_on);
    void onlineStateChanged(bool is_online);
    void played(PlayStatus status);
    void timeLineReady(QVector<RecordFileHeader> vec);
    void audioPlayed();
    void audioStopped();
    void playStopped();
    // A play request that ended as a stop rather than a failure (a connect that failed,
    // a refused device pass without PIN protection), sent just before its playStopped:
    // the tile tells a play that could not start from its own stop by it.
    void playStoppedFor(int err);
    void failed(int err);
    // Hides QObject::destroyed(QObject*): connect by member pointer.
    void destroyed();
    void signalGetCurrentVideoFrame(KVOVideoFrame *vf);
    void signalGetCurrentVideoFrame2Finish(bool isDecode, QString path, QPixmap bmp);
    void showPTZTip();
    void upDateTimeTitle(int t);
    void updateOpenGL();
    void netSpeedUpdated(int speed);
    void failedToStopRecord();
    // The recording ended by record-off is closed: the recorder's own result (its create's
    // when that failed), -1 when no file was begun.
    void recordingClosed(int result);

    // Hops to the worker thread.
    void play_s(int quality, bool open_audio, QString pincode);
    // The surface's hand-over rather than the surface: the tile may go before the
    // worker gets to the play, and a detached hand-over is safe to keep.
    void play_sNV12(int quality, bool open_audio, QString pincode, std::shared_ptr<SurfaceHandOver> surface);
    void stopPlay_s();
    void setVideoQuality_s(int quality);
    void setVideoPlayBackSpeed_s(int playbackspeed);
    void playVideoRecordOn_s(QString filePath);
    void playVideoRecordOff_s();
    void setVideoFrameSize_s(int width, int height);
    void setPlayTime_s(int startTime, int offsetTime, int endTime);
    void playAudio_s();
    void stopAudio_s(bool notify);
    void startRDT_s();
    void controlMotor_s(int direction);
    void destroy_s();
    void sleep_s();
    void showVideo_s(bool show);
    void setInfo_s(DravoCameraStat dev_info);
    void checkPowerOnce_s();
    void stopVideo_s(bool notify);
    void stopRDT_s();

public slots:
    void onInteruptByError(int err);

private slots:
    void handlePlay(int quality, bool open_audio, QString pincode);
    void handlePlayNV12(int quality, bool open_audio, QString pincode, std::shared_ptr<SurfaceHandOver> surface);
    void handleStopPlay();
    void handleSetVideoQuality(int quality);
    void handleSetVideoPlayBackSpeed(int speed);
    void handlePlayVideoRecordOn(QString path);
    void handlePlayVideoRecordOff();
    void handleSetVideoFrameSize(int width, int height);
    void handleSetPlayTime(int startTime, int offsetTime, int endTime);
    void handlePlayAudio();
    void handleStopAudio(bool notify);
    void handleStartRDT();
    void handleControlMotor(int direction);
    void handleDestroy();
    void handleSleep();
    void handleShowVideo(bool show);
    void handleSetInfo(DravoCameraStat dev_info);
    void handleCheckPowerOnce();

private:
    void doPlay(int quality, bool open_audio, const QString &pincode, std::shared_ptr<SurfaceHandOver> surface);
    void runDeferred();
    // After a wait inside a start: true (and what it opened closed) when a stop, destroy,
    // offline or power-off report overtook it.
    bool startOvertaken(const char *stage);
    // Ends the device-pass request a start waits for (worker thread).
    void abortPassRequest();
    void doStopPlay(const char *reason);
    void handleError(int err, const char *where);
    // Called under mutex_ before the video buffer goes: its recording's close result stays.
    void keepRecordResult();
    // Closes the recording if it is open; the recorder's result for the recording just
    // ended (closed here or by the receive side), -1 when none was closed. Any thread.
    int closeRecordingNow();
    void stopBuffer();
    // Logs and refuses a request that comes after destroy.
    bool refusedAfterDestroy(const char *request) const;
    // Compare-and-set: Destroying is final.
    bool setStatus(int to);

    // Threads: the GUI thread calls the public requests, the accessors and readFrame; the
    // worker thread (workThread_) runs every handler; the drivers' receive and callback
    // threads call the driver-facing operations. Locks are taken one at a time: mutex_
    // and nameMutex_ never nest, and neither is held across a call into the driver.

    // ---- Fixed at construction (read on any thread) ----
    QThread *workThread_ = nullptr;
    QString model_, did_, fwVersion_;
    bool isShared_ = false;
    AbstractDeviceAPI *deviceApi_ = nullptr;  // its calls block: the worker, and wakeUp
    DeviceClientDriver *driver_ = nullptr;    // deleted by the destructor, after the worker

    // ---- Any thread: atomics ----
    std::atomic<int> status_{Disconnected};   // compare-and-set through setStatus
    std::atomic<bool> isOnline_{false};
    std::atomic<bool> isPincodeSet_{false};
    std::atomic<bool> isPowerOn_{true};
    std::atomic<bool> hasSdcard_{false};
    std::atomic<bool> audioOn_{false};
    std::atomic<int> playbackSpeed_{1};

    // ---- Guarded by mutex_: the video buffer's existence and every call on it from
    // here (the worker makes and deletes it, the GUI thread reads frames) ----
    QMutex mutex_;
    VideoBuffer *videoBuffer_ = nullptr;

    // ---- Guarded by nameMutex_ (renamed on the worker, read on the GUI thread) ----
    mutable QMutex nameMutex_;
    QString name_;

    // ---- GUI thread only ----
    QString roomName_, roomIcon_;

    // ---- Worker thread only (the handlers) ----
    CameraPassport passport_;                 // the drivers read it from their connect, on the worker
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    bool showVideo_ = true;                   // also written under mutex_, with the buffer's
    int rdtTries_ = 0;
    int playbackSession_ = 0;
    int quality_ = 0;
    bool recording_ = false;
    QString recordPath_;
    int lastRecordResult_ = -1; // under mutex_: the close result kept from a buffer already gone
    // Under mutex_: the file of the record-on not yet ended by a record-off; a record-on
    // that the worker gets after its record-off was overtaken and begins nothing.
    QString wantedRecordPath_;
    // The cloud requests of a start wait in a local event loop on the worker thread, in
    // which queued requests would run inside the start: stop, destroy and play wait for
    // its end instead.
    bool inPlay_ = false;
    QPointer<DravoApi> passRequest_;          // the device-pass request a start waits for
    bool deferredStop_ = false;
    bool deferredDestroy_ = false;
    struct DeferredPlay {
        int quality;
        bool openAudio;
        QString pincode;
        std::shared_ptr<SurfaceHandOver> surface;
    };
    std::optional<DeferredPlay> deferredPlay_;
};

Q_DECLARE_METATYPE(NV12Surface *)
Q_DECLARE_METATYPE(std::shared_ptr<SurfaceHandOver>)
