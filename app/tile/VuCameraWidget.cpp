#include "tile/VuCameraWidget.h"

#include <QDateTime>
#include <QEvent>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include "cloud/DravoApi.h"
#include "core/AppInfo.h"
#include "core/DeviceProfile.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/VuStat.h"
#include "link/LinkCodes.h"
#include "link/VuCameraClient.h"
#include "tile/CameraTileInfo.h"
#include "tile/NV12Widget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoSurface.h"
#include "tile/VuCameraWidgetUI.h"

#define DID qUtf8Printable(m_client->did())

namespace {
int g_replayFirstWaitMs = 1000;
int g_replayLongestWaitMs = 30000;
int g_slowRetryMs = 60000;
} // namespace

int VuCameraWidget::slowRetryMs()
{
    return g_slowRetryMs;
}

void VuCameraWidget::setSlowRetryMs(int ms)
{
    g_slowRetryMs = qMax(1, ms);
}

int VuCameraWidget::slowRetryWaitMs()
{
    // A wall whose cameras failed together (a shared outage) would otherwise ask the
    // cloud all at one instant, minute after minute: each wait takes a random part, so
    // the tries drift apart and keep the pace on average.
    const int quarter = g_slowRetryMs / 4;
    return g_slowRetryMs - quarter + int(QRandomGenerator::global()->bounded(2 * quarter + 1));
}

int VuCameraWidget::replayWaitMs(int replay)
{
    if (replay <= 1)
        return 0;
    qint64 wait = g_replayFirstWaitMs;
    for (int i = 2; i < replay && wait < g_replayLongestWaitMs; ++i)
        wait *= 2;
    return int(qMin<qint64>(wait, g_replayLongestWaitMs));
}

void VuCameraWidget::setReplayWaits(int firstWaitMs, int longestWaitMs)
{
    g_replayFirstWaitMs = qMax(1, firstWaitMs);
    g_replayLongestWaitMs = qMax(g_replayFirstWaitMs, longestWaitMs);
}

VuCameraWidget::VuCameraWidget(VuCameraClient *client, QWidget *parent)
    : QLabel(parent)
    , m_client(client)
    , m_profile(client->deviceProfile())
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::VuCameraWidget"));
    setFocusPolicy(Qt::ClickFocus);
    m_replayTimer.setSingleShot(true);
    // Never early: a coarse timer may fire up to 5 % before its time.
    m_replayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_replayTimer, &QTimer::timeout, this, &VuCameraWidget::onReplayDue);
}

VuCameraWidget::~VuCameraWidget()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::~VuCameraWidget"));
    // The GL widget detaches itself from the client's video buffer in its destructor;
    // delete it first, while the tile is still whole.
    delete m_glWidget;
    m_glWidget = nullptr;
}

bool VuCameraWidget::openGlPath()
{
    return VuCameraClient::glModeActive();
}

bool VuCameraWidget::isFullScreenEx() const
{
    return m_view && m_view->isFullScreen();
}

bool VuCameraWidget::isRecording() const
{
    return m_view && m_view->isRecording();
}

void VuCameraWidget::startRecording(const QString &filePath)
{
    if (m_view)
        m_view->beginRecording(filePath);
}

void VuCameraWidget::endRecording()
{
    if (m_view && m_view->isRecording())
        m_view->finishRecording(false);
}

// ------------------------------------------------------------------ events ----

void VuCameraWidget::showEvent(QShowEvent *event)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::showEvent"));
    QLabel::showEvent(event);
    if (!m_created)
        create();
    m_client->showVideo(true);
    // Laid out while hidden (a full screen in or out, a wait that began meanwhile).
    m_view->placeOverlays();
    if (m_replayDueHidden) {
        m_replayDueHidden = false;
        qInfo("camera %s: replay due while off screen runs now", DID);
        onReplayDue();
    }
}

void VuCameraWidget::hideEvent(QHideEvent *event)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::hideEvent"));
    QLabel::hideEvent(event);
    m_client->showVideo(false);
}

void VuCameraWidget::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (!m_created || !isVisible())
        return;
    m_client->setVideoFrameSize(width(), height() - VuCameraWidgetUI::topBarHeight);
    m_view->layoutWidgets();
}

void VuCameraWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && m_view)
        m_view->retranslateUi();
    QLabel::changeEvent(event);
}

void VuCameraWidget::wheelEvent(QWheelEvent *)
{
}

// ------------------------------------------------------------------ create ----

void VuCameraWidget::create()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::create"));
    CameraTileInfo info;
    if (m_profile)
        info.profile = *m_profile;
    info.did = m_client->getDid();
    info.supportMotor = m_client->supportMotor();
    info.hasSdcard = m_client->hasSdcard();
    info.quality = AppInfo::instance().getInt(info.did, QStringLiteral("quality"), 2);
    // The chooser shows "Auto" for anything it does not know; the camera gets the same.
    if (info.quality != 1 && info.quality != 2 && info.quality != 3)
        info.quality = 2;

    m_view = new VuCameraWidgetUI(this, info);
    const bool gl = openGlPath();
    m_view->setOpenGlRendering(gl);
    m_view->setName(m_client->name());

    VuCameraWidgetUI *view = m_view;
    VuCameraClient *client = m_client;
    connect(view, &VuCameraWidgetUI::playTriggered, this, &VuCameraWidget::onPlayTriggered);
    connect(view, &VuCameraWidgetUI::stopPlayTriggered, this, &VuCameraWidget::onStopPlayTriggered);
    connect(view, &VuCameraWidgetUI::qualityChanged, this, &VuCameraWidget::onQualityChanged);
    connect(view, &VuCameraWidgetUI::playbackspeedChanged, this, &VuCameraWidget::onPlaybackSpeedChanged);
    connect(view, &VuCameraWidgetUI::soundOnTriggered, this, &VuCameraWidget::onSoundOnTriggered);
    connect(view, &VuCameraWidgetUI::soundOffTriggered, this, &VuCameraWidget::onSoundOffTriggered);
    connect(view, &VuCameraWidgetUI::recordOnTriggered, this, &VuCameraWidget::onRecordOnTriggered);
    connect(view, &VuCameraWidgetUI::recordOffTriggered, this, &VuCameraWidget::onRecordOffTriggered);
    connect(view, &VuCameraWidgetUI::enterFullscreen, this, &VuCameraWidget::enterFullscreen);
    connect(view, &VuCameraWidgetUI::leaveFullscreen, this, &VuCameraWidget::leaveFullscreen);
    connect(view, &VuCameraWidgetUI::retryTriggered, this, &VuCameraWidget::onRetryTriggered);
    connect(view, &VuCameraWidgetUI::replayNowTriggered, this, &VuCameraWidget::onReplayNowTriggered);
    connect(view, &VuCameraWidgetUI::powerOnTriggered, this, &VuCameraWidget::onPowerOnTriggered);
    connect(view, &VuCameraWidgetUI::motorDirectionTiggered, this, &VuCameraWidget::onMotorDirectionTiggered);
    connect(view, &VuCameraWidgetUI::signalGetCurrentVideoFrame2, client, &VuCameraClient::snapPicture);
    connect(client, &VuCameraClient::signalGetCurrentVideoFrame2Finish, this,
            &VuCameraWidget::GetCurrentVideoFrame2Finish);
    connect(client, &VuCameraClient::updateOpenGL, this, &VuCameraWidget::onUpdateOpenGL);
    connect(client, &VuCameraClient::nameChanged, view, &VuCameraWidgetUI::setName);
    connect(client, &VuCameraClient::playStoppedFor, this, &VuCameraWidget::onPlayStoppedFor);
    connect(client, &VuCameraClient::playStopped, this, &VuCameraWidget::onStopPlayFinished);
    connect(client, &VuCameraClient::pincodeEnabled, this, &VuCameraWidget::onPincodeEnabled);
    connect(view->timeLine(), qOverload<int, int, int>(&TimeLineToolsWidget::locationSelected), client,
            &VuCameraClient::setPlayTime);
    connect(client, &VuCameraClient::played, this, &VuCameraWidget::onPlayed);
    connect(client, &VuCameraClient::audioPlayed, this, [this] { qInfo("camera %s: audio on", DID); });
    connect(client, &VuCameraClient::audioStopped, this, [this] { qInfo("camera %s: audio off", DID); });
    connect(client, &VuCameraClient::failed, this, &VuCameraWidget::onPlayErrored);
    connect(client, &VuCameraClient::timeLineReady, view->timeLine(), &TimeLineToolsWidget::updateFileHeaders);
    connect(client, &VuCameraClient::onlineStateChanged, this, &VuCameraWidget::onOnlineStateChanged);
    connect(client, &VuCameraClient::powerStateChanged, this, &VuCameraWidget::onPowerStateChanged);
    connect(client, &VuCameraClient::showPTZTip, view, &VuCameraWidgetUI::showPtzTip);
    connect(client, &VuCameraClient::upDateTimeTitle, view, &VuCameraWidgetUI::setRecordTime);
    connect(client, &VuCameraClient::recordingClosed, view, &VuCameraWidgetUI::onRecordingClosed);

    view->setBackground(QStringLiteral(":/res/imgs/cam_bg.png"));
    connect(&m_powerTimer, &QTimer::timeout, client, &VuCameraClient::checkPowerOnce);

    updateState();

    if (gl) {
        const int format = hardwareAcceleration() == QLatin1String("2") ? 23 : 0;
        m_glWidget = new NV12Widget(format);
        auto *layout = new QVBoxLayout(view->videoSurface());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(m_glWidget);
        m_glWidget->setMouseTracking(true);
    }
    m_created = true;
}

// ------------------------------------------------------------------- state ----

void VuCameraWidget::updateState()
{
    if (!m_client->isOnline()) {
        m_view->setState(Offline);
        stopPowerCheck();
        return;
    }
    if (!m_client->isPowerOn()) {
        m_view->setState(StoppedForSleep);
        startPowerCheck();
        return;
    }
    m_view->setState(m_client->isPincodeSet() ? Pincode : Stopped);
    stopPowerCheck();
}

void VuCameraWidget::playWithReason(const char *reason)
{
    newCourse();
    cancelReplay();
    m_stopRequested = false;
    qInfo("camera %s: play video at %d times from last stable status.[%s]", DID, kRetries + 1 - m_retries, reason);
    const QString pin = m_view->pinCode();
    if (m_glWidget)
        m_client->playNV12(m_view->quality(), m_view->isSoundOn(), pin, m_glWidget);
    else
        m_client->play(m_view->quality(), m_view->isSoundOn(), pin);
    m_view->setState(pin.isEmpty() ? ReadingProperties : Authing);
}

void VuCameraWidget::onPlayTriggered()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onPlayTriggered"));
    endSlowRetry();
    m_retries = kRetries;
    m_view->setPlaybackSpeed(1);
    m_view->setPlaybackSpeedEnabled(false);
    playWithReason("manual");
}

void VuCameraWidget::onRetryTriggered()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onRetryTriggered"));
    endSlowRetry();
    m_retries = 0;
    playWithReason("manual retry");
}

void VuCameraWidget::onPlayed(PlayStatus status)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onPlayed"));
    switch (int(status)) {
    case PlayPinSupplied: m_view->setState(Authing); return;
    case PlayReadingProps: m_view->setState(ReadingProperties); return;
    case PlayConnecting: m_view->setState(Connecting); return;
    case PlayConnected: m_view->setState(WaitingForPlaying); return;
    case PlayVideoStarted: break;
    default: return;
    }
    VuStat::reportAction(QStringLiteral("play_ok_%1").arg(replayNumber()));
    endSlowRetry();
    m_retries = kRetries;
    qInfo("camera %s: video started", DID);
    m_view->layoutWidgets();
    const QSize size = m_view->videoSize();
    m_client->setVideoFrameSize(size.width(), size.height());
    m_view->setState(Playing);
    m_view->showBuffering();
    // A stall is counted from the start of this video, not from an earlier play's last
    // frame (or never, before the first frame).
    m_lastFrame.start();
    enablePlayTimer(true);
    qInfo("camera %s: video started enable play timer", DID);
    m_client->checkPowerOnce();
    qInfo("camera %s: video started check power once", DID);
}

void VuCameraWidget::onReplayNowTriggered()
{
    if (!m_replayTimer.isActive() && !m_replayDueHidden)
        return;
    m_replayDueHidden = false;
    qInfo("camera %s: automatic replay brought forward", DID);
    m_replayTimer.stop();
    onReplayDue();
}

void VuCameraWidget::onPlayErrored(int err)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onPlayErrored"));
    if (m_stopRequested) {
        // Sent before the tile's stop reached the client: the stop decides.
        qInfo("camera %s: play error[%d] after the stop, dropped", DID, err);
        return;
    }
    failPlay(err);
}

void VuCameraWidget::failPlay(int err)
{
    const quint64 course = newCourse();
    enablePlayTimer(false);
    // The record-off notice waits in a loop of its own: the tile may be gone after it,
    // and whatever came meanwhile (offline, power-off, a stop, a play) decides instead.
    if (!endRecordingWithNotice())
        return;
    if (course != m_course) {
        qInfo("camera %s: play error[%d] overtaken while the recording ended", DID, err);
        return;
    }
    if (settleFailure(err))
        replayAfterWait("auto retry", err);
}

// What a failure leaves the tile showing; true when an automatic replay is due (one
// retry is then spent).
bool VuCameraWidget::settleFailure(int err)
{
    if (!m_client->isOnline() || m_client->isDestroying()) {
        qWarning("camera %s OffLine or Destory", DID);
        return false;
    }
    VuStat::reportError(QStringLiteral("play_error"), err);
    // The user acts from here; a sleeping camera keeps the course (its power-on replays).
    if (err == DravoApi::kPassRefused || err == linkcode::kTooManyViewers || err == linkcode::kUnsupportedStream)
        endSlowRetry();
    if (err == DravoApi::kPassRefused && !m_view->pinCode().isEmpty()) {
        // The refused PIN must not be offered again by an automatic play.
        m_view->clearPinCode();
        m_view->setState(Pincode);
        if (++m_pinFailures < kPinFailuresToLock) {
            m_view->showPlayError();
        } else {
            m_view->resetPinCode();
            m_view->lockPinCode(1);
            m_pinFailures = 0;
        }
        return false;
    }
    if (err == DravoApi::kPassRefused) {
        // Refused without a PIN. A camera that has one asks for it. One the camera list
        // says has none was most likely refused by a passing fault of the cloud: the
        // entry says so and offers the play again, and while replays are left the tile
        // tries again by itself, without a PIN, after the replay's wait.
        m_view->setState(Pincode);
        if (m_client->isPincodeSet()) {
            m_view->askForPin(false, 0);
            return false;
        }
        int wait = 0;
        if (m_retries > 0) {
            --m_retries;
            wait = qMax(replayWaitMs(kRetries - m_retries), replayWaitMs(2));
            qInfo("camera %s: pass refused without PIN, automatic replay %d of %d in %d ms", DID,
                  kRetries - m_retries, kRetries, wait);
            m_replayReason = "auto retry without pincode";
            m_replayErr = err;
            m_replayTimer.start(wait);
        }
        m_view->askForPin(true, wait);
        return false;
    }
    if (err == linkcode::kAsleep) {
        m_view->setState(StoppedForSleep);
        startPowerCheck();
        return false;
    }
    if (err == linkcode::kTooManyViewers) {
        qWarning("camera %s: play failed 4 max client", DID);
        m_view->setState(StoppedForError);
        m_view->showError(err);
        return false;
    }
    if (err == linkcode::kUnsupportedStream) {
        qWarning("camera %s: play failed 4 not supported %d", DID, err);
        m_view->setState(UnsupportedDevice);
        return false;
    }
    if (m_retries > 0) {
        --m_retries;
        return true;
    }
    if (!m_slowRetry) {
        if (m_retries == 0)
            qWarning("camera %s: play error[%d] after %d retry left 0", DID, err, kRetries);
        else
            qWarning("camera %s: play error[%d] after %d retry", DID, err, kRetries);
        // A wall is watched unattended: the camera may need minutes (a router or camera
        // restarting). The tile goes on trying at the slow pace until it plays, the user
        // stops it or the list says otherwise.
        qWarning("camera %s: replays spent, trying again every %d ms", DID, g_slowRetryMs);
        m_retries = -1;
        m_slowRetry = true;
        m_slowReplays = 0;
    }
    ++m_slowReplays;
    return true;
}

bool VuCameraWidget::endRecordingWithNotice()
{
    if (!m_view->isRecording())
        return true;
    QPointer<VuCameraWidget> alive(this);
    m_view->clickRecordOff();
    return !alive.isNull();
}

int VuCameraWidget::replayNumber() const
{
    return m_slowRetry ? kRetries + m_slowReplays : kRetries - m_retries;
}

void VuCameraWidget::endSlowRetry()
{
    m_slowRetry = false;
    m_slowReplays = 0;
    m_replayDueHidden = false;
}

void VuCameraWidget::replayAfterWait(const char *reason, int err)
{
    const int replay = replayNumber();
    const int wait = m_slowRetry ? slowRetryWaitMs() : replayWaitMs(replay);
    m_replayErr = err;
    if (wait == 0) {
        runReplay(reason);
        return;
    }
    if (m_slowRetry)
        qInfo("camera %s: automatic replay %d (slow) in %d ms after error[%d]", DID, replay, wait, err);
    else
        qInfo("camera %s: automatic replay %d of %d in %d ms after error[%d]", DID, replay, kRetries, wait, err);
    m_replayReason = reason;
    m_replayTimer.start(wait);
    m_view->showReplayWait(err, wait, replay, m_slowRetry ? 0 : kRetries);
}

void VuCameraWidget::onReplayDue()
{
    // Offline and destroy reports cancel the wait; the client may still have changed.
    if (!m_client->isOnline() || m_client->isDestroying()) {
        qWarning("camera %s OffLine or Destory", DID);
        return;
    }
    // At the slow pace only a tile on screen tries: it runs when the tile shows again.
    if (m_slowRetry && !isVisible()) {
        qInfo("camera %s: slow replay due while off screen, waits for the tile to show", DID);
        m_replayDueHidden = true;
        return;
    }
    runReplay(m_replayReason);
}

void VuCameraWidget::runReplay(const char *reason)
{
    const int replay = replayNumber();
    if (m_slowRetry)
        qInfo("camera %s: automatic replay %d (slow) runs after error[%d]", DID, replay, m_replayErr);
    else
        qInfo("camera %s: automatic replay %d of %d runs after error[%d]", DID, replay, kRetries, m_replayErr);
    playWithReason(reason);
    // The attempt says it is a replay and can be stopped, as its wait could.
    m_view->showReplayAttempt(replay, m_slowRetry ? 0 : kRetries, m_replayErr);
}

void VuCameraWidget::cancelReplay()
{
    m_replayDueHidden = false;
    if (!m_replayTimer.isActive())
        return;
    qInfo("camera %s: automatic replay cancelled", DID);
    m_replayTimer.stop();
}

void VuCameraWidget::onOnlineStateChanged(bool online)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onOnlineStateChanged"));
    if (!m_created)
        return;
    newCourse();
    cancelReplay();
    if (online) {
        if (m_retries > 0) {
            --m_retries;
            playWithReason("auto play as for online again");
        } else if (m_slowRetry) {
            // Past the budget, the list's word that the camera is back is worth a try
            // before the minute is out.
            ++m_slowReplays;
            runReplay("auto play as for online again");
        } else {
            updateState();
        }
        return;
    }
    enablePlayTimer(false);
    stopPowerCheck();
    m_view->setState(Offline);
    // The play is over; its recording ends with it (the notice waits last).
    endRecordingWithNotice();
}

void VuCameraWidget::onPowerStateChanged(bool on)
{
    if (!m_created)
        return;
    const quint64 course = newCourse();
    cancelReplay();
    enablePlayTimer(false);
    qInfo("camera %s: power state changed to be %s", DID, on ? "ON" : "OFF");
    if (on) {
        // A recording cannot outlive the play this report ends; decide after its notice.
        if (!endRecordingWithNotice() || course != m_course)
            return;
        if (m_retries > 0) {
            --m_retries;
            playWithReason("auto play as for power on");
        } else if (m_slowRetry) {
            ++m_slowReplays;
            runReplay("auto play as for power on");
        } else {
            m_view->setState(m_client->isPincodeSet() ? Pincode : Stopped);
            // Powered and idle: nothing left to poll for.
            stopPowerCheck();
        }
        return;
    }
    m_view->setState(StoppedForSleep);
    if (!m_powerTimer.isActive()) {
        qInfo("camera %s: start check power timer", DID);
        m_powerTimer.start(kPowerCheckMs);
    }
    endRecordingWithNotice();
}

void VuCameraWidget::onPincodeEnabled(bool enabled)
{
    if (!m_created || !m_replayTimer.isActive())
        return;
    newCourse();
    cancelReplay();
    if (enabled) {
        // The failure may have been the PIN the camera now asks for: replays cannot
        // bring it, the user can.
        qInfo("camera %s: PIN switched on while a replay waited", DID);
        endSlowRetry();
        m_retries = 0;
        m_view->clearPinCode();
        m_view->setState(Pincode);
        // A refusal's entry may show already: it now asks for the PIN the camera has.
        m_view->askForPin(false, 0);
        return;
    }
    qInfo("camera %s: PIN switched off while a replay waited", DID);
    playWithReason("auto play as for pincode off");
}

void VuCameraWidget::startPowerCheck()
{
    if (m_powerTimer.isActive())
        return;
    qInfo("camera %s: start check power timer", DID);
    m_client->checkPowerOnce();
    m_powerTimer.start(kPowerCheckMs);
}

void VuCameraWidget::stopPowerCheck()
{
    if (!m_powerTimer.isActive())
        return;
    qInfo("camera %s: stop power checking", DID);
    m_powerTimer.stop();
}

// ------------------------------------------------------------- frame pull ----

void VuCameraWidget::enablePlayTimer(bool on)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::enablePlayTimer"));
    if (on) {
        if (m_playTimer) {
            qWarning("camera %s start timer for av speed & frame is already", DID);
            return;
        }
        qInfo("camera %s start timer for av speed & frame", DID);
        m_playTimer = new QTimer(this);
        m_playTimer->setTimerType(Qt::PreciseTimer);
        connect(m_playTimer, &QTimer::timeout, this, &VuCameraWidget::onPlayTimerTimeout);
        m_playTimer->start(kFrameMs);
        return;
    }
    if (!m_playTimer) {
        qWarning("camera %s stop timer for av speed & frame is already null", DID);
        return;
    }
    qInfo("camera %s stop timer for av speed & frame", DID);
    m_playTimer->stop();
    delete m_playTimer;
    m_playTimer = nullptr;
}

void VuCameraWidget::onPlayTimerTimeout()
{
    const bool wantSpeed = m_tickCount % 10 == 0;
    ++m_tickCount;
    FrameInfo info;
    int speed = 0;
    const QPixmap pixmap = m_client->readFrame(&info, wantSpeed, &speed);
    if (wantSpeed)
        m_view->setNetSpeed(speed);

    const bool frame = m_glWidget ? info.time != 0 : !pixmap.isNull();
    if (frame) {
        m_lastFrame.restart();
        // The OpenGL surface keeps no frame the view could show once the play ends (after
        // the stop it holds no picture at all): a copy is taken now and then while it
        // draws, for a waiting replay to lie under.
        if (m_glWidget && m_tickCount - m_glGrabTick >= kGlPictureTicks && m_glWidget->isValid()
            && m_glWidget->isVisible()) {
            m_glGrabTick = m_tickCount;
            const QImage picture = m_glWidget->grabFramebuffer();
            if (!picture.isNull())
                m_view->setGlPicture(QPixmap::fromImage(picture), QDateTime::currentMSecsSinceEpoch());
        }
        m_view->showFrame(pixmap, info);
        stopPowerCheck();
        return;
    }
    const int stallMs = m_glWidget ? kStallGlMs : kStallMs;
    if (m_lastFrame.isValid() && m_lastFrame.elapsed() > stallMs) {
        startPowerCheck();
        m_view->showBuffering();
    }
}

// --------------------------------------------------------------- stopping ----

void VuCameraWidget::onStopPlayTriggered()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onStopPlayTriggered"));
    qInfo("camera %s: to stop video", DID);
    newCourse();
    cancelReplay();
    endSlowRetry();
    m_retries = 0;
    m_stopRequested = true;
    enablePlayTimer(false);
    stopPowerCheck();
    m_view->setState(Disconnecting);
    m_client->stopPlay();
}

void VuCameraWidget::onPlayStoppedFor(int err)
{
    m_stopCause = err;
}

void VuCameraWidget::onStopPlayFinished()
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onStopPlayFinished"));
    const int cause = m_stopCause;
    m_stopCause = 0;
    // Not this tile's stop: the play ended before its video, as a session-library connect
    // that fails or a refused device pass without PIN protection does. A failed play like
    // any other: the code decides whether a replay can mend it (a camera that is down
    // for a while comes back by itself) and how the replays end.
    if (cause != 0 && !m_stopRequested) {
        qWarning("camera %s: play ended without video (%d)", DID, cause);
        failPlay(cause);
        return;
    }
    enablePlayTimer(false);
    m_stopRequested = false;
    qInfo("camera %s: video stopped", DID);
    m_view->clearPinCode();
    if (m_client->isOnline())
        m_view->setState(m_client->isPincodeSet() ? Pincode : Stopped);
}

// ------------------------------------------------------------- forwarding ----

void VuCameraWidget::onQualityChanged(int q)
{
    AppInfo::instance().setInt(m_client->getDid(), QStringLiteral("quality"), q);
    m_client->setVideoQuality(q);
}

void VuCameraWidget::onPlaybackSpeedChanged(int s)
{
    m_client->setVideoPlayBackSpeed(s);
    m_view->setPlaybackSpeed(s);
}

void VuCameraWidget::onSoundOnTriggered()
{
    qInfo("camera %s: to play audio", DID);
    m_client->playAudio();
}

void VuCameraWidget::onSoundOffTriggered()
{
    qInfo("camera %s: to stop audio", DID);
    m_client->stopAudio(true);
}

void VuCameraWidget::onRecordOnTriggered(const QString &path)
{
    qInfo("camera %s: to record on", DID);
    if (!m_view->isSoundOn())
        m_client->handleCmdAudioStart();
    m_client->PlayVideoRecordOn(path);
}

void VuCameraWidget::onRecordOffTriggered()
{
    qInfo("camera %s: to record off", DID);
    if (!m_view->isSoundOn())
        m_client->handleCmdAudioStop();
    m_client->PlayVideoRecordOff();
}

void VuCameraWidget::onPowerOnTriggered()
{
    if (m_wakingUp)
        return;
    qInfo("camera %s: to wakeup", DID);
    m_wakingUp = true;
    QPointer<VuCameraWidget> alive(this);
    m_client->wakeUp();
    if (!alive)
        return;
    m_wakingUp = false;
}

void VuCameraWidget::onMotorDirectionTiggered(int direction)
{
    FunctionTrace trace(QStringLiteral("VuCameraWidget::onMotorDirectionTiggered"));
    m_client->controlMotor(direction);
}

void VuCameraWidget::onUpdateOpenGL()
{
    if (m_glWidget)
        m_glWidget->NewFrame();
}

void VuCameraWidget::GetCurrentVideoFrame2Finish(bool isDecode, const QString &path, const QPixmap &bmp)
{
    m_view->onGetCurrentVideoFrame2Finish(isDecode, path, bmp);
}
