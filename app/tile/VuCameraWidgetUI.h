#pragma once

// The view of one camera tile: it builds every child widget of the tile, shows the
// overlay of the tile's state, lays the video out, slides the control bar over a
// hovered playing tile, and carries out the bar's actions (sound, recording,
// screenshots, quality, speed, live and playback, event history). The tile decides;
// the view shows and reports through its signals. GUI thread only.

#include <QDeadlineTimer>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include "media/frame/FrameRecords.h"
#include "tile/CameraTileInfo.h"
#include "tile/RecordingCount.h"

class MLabel;
class MotorControlWidget;
class PinCodeWidget;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;
class QWidget;
class ReplayBackdrop;
class ReplayWaitPanel;
class StatusInfoFrame;
class TimeLineToolsWidget;
class VideoPlayBackSpeedCombobox;
class VideoSolutionCombobox;
class VideoSurface;
class VuAntimationWidget;

// The display states a tile drives its view through.
enum TileState {
    ReadingProperties = 1,
    Stopped = 2,
    StoppedForSleep = 3,
    StoppedForError = 4,
    Pincode = 5,
    Authing = 6,
    Connecting = 7,
    Disconnecting = 8,
    WaitingForPlaying = 9,
    Playing = 10,
    Offline = 11,
    UnsupportedDevice = 14,
    // An automatic replay waits for its turn: the video overlay with the failure and
    // the wait over it, the control bar on hover for its stop.
    ReplayWaiting = 15,
};

class VuCameraWidgetUI;

// The one view whose camera sound is on, or null.
extern VuCameraWidgetUI *soundTileView;

class VuCameraWidgetUI : public QObject
{
    Q_OBJECT
public:
    VuCameraWidgetUI(QWidget *tile, const CameraTileInfo &info);
    ~VuCameraWidgetUI() override;

    static const int topBarHeight = 30;

    void setState(int state);
    int state() const { return m_state; }
    void setBackground(const QString &path);
    void layoutWidgets();
    QSize videoSize() const;
    void showFrame(const QPixmap &pixmap, const FrameInfo &info);
    void showBuffering();
    void setLoadingText(const QString &text);
    void showError(int code);
    static QString errorText(int code);
    // Shows ReplayWaiting: the failure of code `code` and replay `replay` of `of` in
    // `waitMs` (`of` 0: a replay at the slow pace that follows the budget), over the
    // last picture dimmed, or over the failure card when there is none.
    void showReplayWait(int code, int waitMs, int replay, int of);
    // Marks the loading overlay as replay `attempt` of `of` (0: at the slow pace) after
    // the failure `code`, with a stop; until the tile leaves the loading states.
    void showReplayAttempt(int attempt, int of, int code);
    // Places what lies over the video outside the layouts (the waiting replay's panel
    // and what lies under it) for the tile's size; also when a hidden tile shows again.
    void placeOverlays();
    // On the OpenGL path the view keeps no frames: the tile hands over the surface's last
    // picture for a waiting replay to lie under.
    void setGlPicture(const QPixmap &picture, qint64 takenMs)
    {
        m_glPicture = picture;
        m_glPictureMs = takenMs;
    }
    void setNetSpeed(int bytesPerSecond);
    void showPlayError();
    void lockPinCode(int minutes);
    void resetPinCode();
    // The PIN entry after a refused device pass that went without a PIN: when the
    // camera list says the camera has none, it says so and offers the play again, and
    // while the tile tries again by itself (in retryInMs, 0: it does not) the count and
    // a stop. Every change of state returns the entry to its plain look.
    void askForPin(bool listSaysNone, int retryInMs);
    QString pinCode() const { return m_pin; }
    void clearPinCode() { m_pin.clear(); }
    void retranslateUi();

    bool isFullScreen() const { return m_fullScreen; }
    bool isHovered() const { return m_hovered; }
    bool isPlaybackMode() const { return m_playbackMode; }
    bool isRecording() const { return m_recording; }
    bool isDialogOpen() const { return m_dialogOpen; }

    // Bottom bar.
    int quality() const;
    bool isSoundOn() const { return m_soundOn; }
    void setPlaybackSpeed(int speed);
    void setPlaybackSpeedEnabled(bool on);
    void setQualityEnabled(bool on);
    void setMotorControlVisible(bool on);
    void clickRecordOff();
    // Recording into a given file, and its end without the saved-to toast (the
    // window's close and sign-out end every tile's recording this way).
    void beginRecording(const QString &path);
    void finishRecording(bool withToast);

    static QString formatDuration(int seconds);
    static QString netSpeedText(int bytesPerSecond);
    // The ten older models offered no event history.
    static bool isWithoutEventHistory(const QString &model);

    // The rendering path of the start-up settings: frames are drawn by an OpenGL widget.
    static bool openGlPath();
    // The view takes the path of the start-up settings when it is made; the tile (and
    // tests) may say otherwise before the first frame.
    void setOpenGlRendering(bool on) { m_glPath = on; }
    bool isOpenGlRendering() const { return m_glPath; }

signals:
    void playTriggered();
    void stopPlayTriggered();
    void qualityChanged(int q);
    void playbackspeedChanged(int s);
    void recordOnTriggered(QString filePath);
    void recordOffTriggered();
    void soundOnTriggered();
    void soundOffTriggered();
    void enterFullscreen();
    void leaveFullscreen();
    void retryTriggered();
    // The waiting replay's "Retry now".
    void replayNowTriggered();
    void powerOnTriggered();
    void motorDirectionTiggered(int direction);
    void signalGetCurrentVideoFrame2(QString path);

public slots:
    void setName(const QString &name);
    void showToast(const QString &text);
    void showPtzTip();
    void hideToast();
    void onPinCodeInput(const QString &pin);
    void setFullScreen(bool on);
    void animateBottomBar(bool show);
    void onBottomBarAnimationFinished();
    void setRecordTime(int seconds);
    // The client closed the recording ended here; the notice says what the recorder said
    // (its result, -1 when no file was begun) and, when the save failed, how much of the
    // recording the file still plays.
    void onRecordingClosed(int result);
    void onGetCurrentVideoFrame2Finish(bool isDecode, const QString &path, const QPixmap &bmp);

    void onStopPlayBtnClicked();
    void onSoundBtnClicked();
    void onMuteBtnClicked();
    void onRecordBtnOnClicked();
    void onRecordBtnOffClicked();
    void slotQPushButtonScreenshotClicked();
    void onTimeLineLocationChanged(int t);
    void onTimeLineLocationSelected(int startTime, int offsetTime, int endTime);
    void onHouseKeepingClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTopBar();
    void createPlayWidget();
    void createOfflineWidget();
    void createStoppedWidget();
    void createAuthWidget();
    void createSleepWidget();
    void createErrorWidget();
    void createLoadingWidget();
    void createUnsupportedWidget();
    void createBottomBar();
    // Draws the bar's fixed parts in on a narrow tile (below kCompactBarWidth).
    void fitBottomBar(int width);
    void applyFrameMode(bool playback);
    // The states over which a hovered tile shows its control bar.
    static bool showsBar(int state) { return state == Playing || state == ReplayWaiting; }
    // Refuses an action while the status overlay covers the video.
    bool refusedWhileBuffering();
    bool refusedWithoutSoundOutput();
    void soundOffQuietly();
    // The PIN overlay's error text; empty clears it.
    void showAuthError(const QString &text);
    void updateAuthReason();
    // With the saved file's path the notice names its folder (a click opens it).
    void showSnapshot(const QPixmap &picture, bool saved, const QString &path = QString());
    void showSnapshot(const QPixmap &picture, const QString &caption, const QString &path = QString());

    QWidget *m_tile = nullptr;
    CameraTileInfo m_info;
    bool m_glPath = false;
    int m_state = 0;
    bool m_hovered = false;
    bool m_fullScreen = false;
    bool m_playbackMode = false;
    QString m_pin;
    QPixmap m_lastFrame;
    qint64 m_lastFrameMs = 0; // when the last frame was shown, ms since 1970
    QPixmap m_glPicture;      // the OpenGL surface's last picture, copied by the tile
    qint64 m_glPictureMs = 0; // when it was copied
    bool m_soundOn = false;
    bool m_noSoundOutput = false; // the last sound-on found no audio output
    bool m_recording = false;
    QString m_recordPath;
    bool m_awaitingSave = false; // record-off clicked, the close result not yet in
    QPixmap m_savePicture;       // the notice's picture, from the moment of the click
    QString m_savePath;          // the file the notice is about
    int m_playbackStart = 0;
    bool m_dialogOpen = false;

    QFrame *m_topBar = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_speedLabel = nullptr;
    QLabel *m_onlineFlag = nullptr;
    QLabel *m_offlineFlag = nullptr;

    QFrame *m_offlineWidget = nullptr;
    QLabel *m_offlineLabel = nullptr;
    QPushButton *m_offlineHouseKeepingBtn = nullptr;
    QFrame *m_stoppedWidget = nullptr;
    QPushButton *m_playBtn = nullptr;
    QFrame *m_authWidget = nullptr;
    QLabel *m_authErr = nullptr;
    QLabel *m_authTitle = nullptr;
    QLabel *m_authReason = nullptr;
    QPushButton *m_authPlayBtn = nullptr;
    QPushButton *m_authStopBtn = nullptr;
    QTimer *m_authTick = nullptr;
    QDeadlineTimer m_authDue;
    bool m_authAsked = false; // the entry says why it asks (the list says: no PIN)
    static constexpr int kCompactPinHeight = 260;
    PinCodeWidget *m_pinCode = nullptr;
    QFrame *m_sleepWidget = nullptr;
    QLabel *m_sleepMsg = nullptr;
    QPushButton *m_wakeUpBtn = nullptr;
    MLabel *m_errorWidget = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_retryLabel = nullptr;
    QWidget *m_playWidget = nullptr;
    QFrame *m_loadingWidget = nullptr;
    QLabel *m_loadingText = nullptr;
    VuAntimationWidget *m_loadingAnimation = nullptr;
    QLabel *m_replayAttempt = nullptr;
    QPushButton *m_loadingStopBtn = nullptr;
    int m_replayAttemptNo = 0;
    int m_replayAttemptOf = 0;
    int m_replayAttemptCode = 0;
    int m_waitCode = 0;
    int m_waitReplay = 0;
    int m_waitOf = 0;
    QFrame *m_unsupportedWidget = nullptr;
    QLabel *m_unsupportedLabel = nullptr;

    VideoSurface *m_video = nullptr;
    QLabel *m_recordTimeLabel = nullptr;
    QLabel *m_toastLabel = nullptr;
    QFrame *m_bottomBarPos = nullptr;
    StatusInfoFrame *m_statusInfo = nullptr;
    QFrame *m_bottomBar = nullptr;
    QHBoxLayout *m_barRow = nullptr;
    bool m_compactBar = false;
    static constexpr int kCompactBarWidth = 480;
    QPushButton *m_houseKeepingBtn = nullptr;
    MotorControlWidget *m_motor = nullptr;
    ReplayWaitPanel *m_replayPanel = nullptr;
    ReplayBackdrop *m_replayBackdrop = nullptr;
    // The bar's sound, quality, speed, screenshot, recording and screen buttons.
    QWidget *m_controlBox = nullptr;

    QPushButton *m_stopBtn = nullptr;
    TimeLineToolsWidget *m_timeline = nullptr;
    QPushButton *m_soundBtn = nullptr;
    QPushButton *m_muteBtn = nullptr;
    VideoSolutionCombobox *m_qualityCbx = nullptr;
    VideoPlayBackSpeedCombobox *m_speedCbx = nullptr;
    QPushButton *m_screenshotBtn = nullptr;
    QPushButton *m_recordOnBtn = nullptr;
    QPushButton *m_recordOffBtn = nullptr;
    QPushButton *m_fullScreenBtn = nullptr;
    QPushButton *m_normalScreenBtn = nullptr;
    QPropertyAnimation *m_animation = nullptr;

    // One restartable timer each, so an earlier toast or stall never cuts a later one short.
    QTimer *m_toastTimer = nullptr;
    QTimer *m_bufferingHideTimer = nullptr;
    QTimer *m_authErrTimer = nullptr;

public:
    // Children the controller and the tests reach.
    VideoSurface *videoSurface() const { return m_video; }
    TimeLineToolsWidget *timeLine() const { return m_timeline; }
    StatusInfoFrame *statusInfo() const { return m_statusInfo; }
    ReplayWaitPanel *replayPanel() const { return m_replayPanel; }
    ReplayBackdrop *replayBackdrop() const { return m_replayBackdrop; }
    QPushButton *stopButton() const { return m_stopBtn; }
    PinCodeWidget *pinCodeWidget() const { return m_pinCode; }
    MotorControlWidget *motorControl() const { return m_motor; }
    QFrame *bottomBar() const { return m_bottomBar; }
    QLabel *toastLabel() const { return m_toastLabel; }
    QLabel *recordTimeLabel() const { return m_recordTimeLabel; }
    QLabel *loadingTextLabel() const { return m_loadingText; }
    QLabel *replayAttemptLabel() const { return m_replayAttempt; }
    QPushButton *authPlayButton() const { return m_authPlayBtn; }
    QPushButton *authStopButton() const { return m_authStopBtn; }
    QPushButton *loadingStopButton() const { return m_loadingStopBtn; }
    QLabel *errorTextLabel() const { return m_errorText; }
    QPixmap lastFrame() const { return m_lastFrame; }
    QString recordPath() const { return m_recordPath; }
};
