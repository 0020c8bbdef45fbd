#pragma once
// One camera's tile in the grid. It borrows its camera client and never frees it.
//
// The tile decides what the camera connection does: it starts and stops plays, replays
// failed ones within a budget, asks for the PIN and locks its entry after repeated wrong
// ones, checks the power of a sleeping or silent camera, pulls decoded frames every
// 25 ms and notices stalls. Its view (VuCameraWidgetUI) draws everything. GUI thread only.

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "media/frame/FrameRecords.h"
#include "link/VuCameraClient.h"

class NV12Widget;
class VuCameraClient;
class VuCameraWidgetUI;
struct DeviceProfile;

class VuCameraWidget : public QLabel
{
    Q_OBJECT

public:
    VuCameraWidget(VuCameraClient *client, QWidget *parent = nullptr);
    ~VuCameraWidget() override;

    VuCameraClient *cameraClient() const { return m_client; }
    bool isFullScreenEx() const;

    // What the main window's close and sign-out use: a recording into a given file,
    // ended without the saved-to toast.
    bool isRecording() const;
    void startRecording(const QString &filePath);
    void endRecording();

    // Reached by tests and the screenshot script.
    VuCameraWidgetUI *view() const { return m_view; }
    NV12Widget *glWidget() const { return m_glWidget; }
    int retries() const { return m_retries; }
    int pinFailures() const { return m_pinFailures; }
    bool isPowerChecking() const { return m_powerTimer.isActive(); }
    bool isPlayTimerOn() const { return m_playTimer != nullptr; }
    // An automatic replay waits for its turn.
    bool isReplayPending() const { return m_replayTimer.isActive() || m_replayDueHidden; }
    // The replays of the budget are spent: the tile tries at the slow pace.
    bool isSlowRetrying() const { return m_slowRetry; }

    // The wait before automatic replay n (1 to 10) of a failing play: the first at
    // once, then the first wait, doubling, never above the longest (1 s and 30 s, so
    // the ten replays span about two and a half minutes). Tests shorten both.
    static int replayWaitMs(int replay);
    static void setReplayWaits(int firstWaitMs, int longestWaitMs);
    // After the budget a tile on screen that the user has not stopped tries again at a
    // slow pace (once a minute), and at once when the camera list reports the camera
    // online or powered again. Tests shorten the pace.
    static int slowRetryMs();
    static void setSlowRetryMs(int ms);
    // One slow wait: the pace, give or take a random quarter of it.
    static int slowRetryWaitMs();

    static const int kRetries = 10;
    static const int kPowerCheckMs = 8000;
    static const int kFrameMs = 25;
    static const int kStallMs = 3000;
    static const int kStallGlMs = 5000;
    static const int kPinFailuresToLock = 5;
    // Every 5 s of frames the OpenGL surface's picture is copied for a waiting replay.
    static const int kGlPictureTicks = 200;

signals:
    void enterFullscreen();
    void leaveFullscreen();

public slots:
    void onPlayTriggered();
    void onStopPlayTriggered();
    void onRetryTriggered();
    // "Retry now" of a waiting replay: that replay at once, the rest as before.
    void onReplayNowTriggered();
    void onPowerOnTriggered();
    void onQualityChanged(int q);
    void onPlaybackSpeedChanged(int s);
    void onSoundOnTriggered();
    void onSoundOffTriggered();
    void onRecordOnTriggered(const QString &path);
    void onRecordOffTriggered();
    void onMotorDirectionTiggered(int direction);
    void onUpdateOpenGL();
    void GetCurrentVideoFrame2Finish(bool isDecode, const QString &path, const QPixmap &bmp);

    void onPlayed(PlayStatus status);
    void onPlayErrored(int err);
    void onStopPlayFinished();
    void onPlayStoppedFor(int err);
    // The camera list changed the PIN flag: a waiting replay is decided again.
    void onPincodeEnabled(bool enabled);
    void onOnlineStateChanged(bool online);
    void onPowerStateChanged(bool on);
    void onPlayTimerTimeout();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Wheel turns belong to the tile (zoom), never to the grid's paging.
    void wheelEvent(QWheelEvent *event) override;

private:
    void create();
    void updateState();
    void playWithReason(const char *reason);
    // What a failure of the play (a `failed` code, or the code a play that could not
    // start ended with) leads to: its overlay, or a replay after its wait.
    void failPlay(int err);
    // Spends one retry (the caller has) on a replay after its wait; see replayWaitMs.
    // While it waits the view shows the failure `err` and the wait.
    void replayAfterWait(const char *reason, int err);
    void onReplayDue();
    // A replay's play, shown as one on the loading overlay (with its stop).
    void runReplay(const char *reason);
    // The number of the coming or running replay since the user's play: 1 to 10 within
    // the budget, on from 11 at the slow pace.
    int replayNumber() const;
    // Back to the budget: a video started, or the user played, stopped or must act.
    void endSlowRetry();
    // A stop, an offline or power report or any other play ends a waiting replay.
    void cancelReplay();
    void enablePlayTimer(bool on);
    void startPowerCheck();
    void stopPowerCheck();
    bool settleFailure(int err);
    // Ends the recording of a play that ended, with its notice; false when the tile
    // went during the notice's nested loop.
    bool endRecordingWithNotice();
    // Every report or request that sets the tile's course (a play, a stop, a failure,
    // an online or power change) starts a new one; a handler that waited compares.
    quint64 newCourse() { return ++m_course; }
    static bool openGlPath();

    VuCameraClient *m_client = nullptr;
    const DeviceProfile *m_profile = nullptr;
    bool m_created = false;
    VuCameraWidgetUI *m_view = nullptr;
    QTimer *m_playTimer = nullptr;
    int m_tickCount = 0;
    // Restarted by every shown frame and when the video starts.
    QElapsedTimer m_lastFrame;
    int m_pinFailures = 0;
    int m_retries = 0;
    QTimer m_powerTimer;
    QTimer m_replayTimer;
    const char *m_replayReason = "";
    bool m_slowRetry = false;
    int m_slowReplays = 0; // replays at the slow pace since the budget ran out
    // A slow replay fell due while the tile was off screen: it runs when the tile shows.
    bool m_replayDueHidden = false;
    // The frame tick of the OpenGL surface's last copy for the view.
    int m_glGrabTick = -kGlPictureTicks;
    // The failure the coming or running replay follows.
    int m_replayErr = 0;
    // The code the client gave for the play that ended as a stop (0: none); read by
    // the playStopped that follows it.
    int m_stopCause = 0;
    // The tile's own stop is under way: the stop that ends it is no failed play.
    bool m_stopRequested = false;
    NV12Widget *m_glWidget = nullptr;
    // The wake-up call waits inside the click; a second click meanwhile is dropped.
    bool m_wakingUp = false;
    quint64 m_course = 0;
};
