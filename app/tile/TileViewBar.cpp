// The tile view's control bar: made, fitted to a narrow tile, slid over a hovered
// playing tile, and its buttons (stop, sound, quality, speed, screen, timeline, event
// history) turned into the view's signals.

#include "tile/VuCameraWidgetUI.h"

#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QWheelEvent>

#include "core/GlobalConfig.h"
#include "core/storage_paths.h"
#include "core/Utility.h"
#include "history/HouseKeepingDeviceInfo.h"
#include "history/HouseKeepingWidget.h"
#include "media/sound/SoundOutput.h"
#include "tile/MotorControlWidget.h"
#include "tile/StatusInfoFrame.h"
#include "tile/TileViewParts.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoPlayBackSpeedCombobox.h"
#include "tile/VideoSolutionCombobox.h"
#include "tile/VideoSurface.h"
#include "tile/ZoomMode.h"

using namespace tileview;

namespace {
const int kSlideMs = 300;
} // namespace

// Fills the bar with one row: stop button, timeline and a box of controls in two lines of three.
// m_bottomBar and m_statusInfo must exist before this runs, and m_info must hold the quality to
// start with.
void VuCameraWidgetUI::createBottomBar()
{
    auto *row = new QHBoxLayout(m_bottomBar);
    row->setSpacing(8);
    row->setContentsMargins(6, 0, 6, 0);
    m_barRow = row;

    m_stopBtn = makeButton(m_bottomBar, "stop_play_btn_", 35, 30);
    // Qt calls these two in the order they were connected, so the sound is already off when
    // stopPlayTriggered reaches its listeners.
    connect(m_stopBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onStopPlayBtnClicked);
    connect(m_stopBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::stopPlayTriggered);
    row->addWidget(m_stopBtn);

    m_timeline = new TimeLineToolsWidget(m_bottomBar);
    // The stretch gives the timeline all the width that the fixed parts leave.
    row->addWidget(m_timeline, 1);

    auto *box = new QWidget(m_bottomBar);
    m_controlBox = box;
    box->setObjectName(QStringLiteral("play_control_box_"));
    box->setFixedSize(160, 80);
    auto *cells = new QGridLayout(box);
    row->addWidget(box);

    m_soundBtn = makeButton(box, "sound_btn_", 32, 32);
    m_muteBtn = makeButton(box, "mute_btn_", 32, 32);
    m_muteBtn->hide();
    m_qualityCbx = new VideoSolutionCombobox(box, true);
    m_qualityCbx->setObjectName(QStringLiteral("quality_cbx_"));
    m_qualityCbx->setFixedSize(50, 30);
    m_qualityCbx->setCurrentValue(m_info.quality);
    m_speedCbx = new VideoPlayBackSpeedCombobox(box, true);
    m_speedCbx->setObjectName(QStringLiteral("playback_speed_cbx_"));
    m_speedCbx->setFixedSize(50, 30);
    m_speedCbx->setCurrentValue(1);
    m_screenshotBtn = makeButton(box, "QPushButtonScreenshot", 32, 32);
    m_recordOnBtn = makeButton(box, "record_btn_on_", 32, 32);
    m_recordOffBtn = makeButton(box, "record_btn_off_", 32, 32);
    m_recordOffBtn->hide();
    m_fullScreenBtn = makeButton(box, "full_screen_btn_", 32, 32);
    m_normalScreenBtn = makeButton(box, "normal_screen_btn_", 32, 32);
    m_normalScreenBtn->hide();

    // The two buttons of a pair (sound and mute, record on and off, full and normal screen) share
    // a cell. One of them is hidden at a time, so swapping them moves nothing else.
    cells->addWidget(m_soundBtn, 0, 0, Qt::AlignCenter);
    cells->addWidget(m_muteBtn, 0, 0, Qt::AlignCenter);
    cells->addWidget(m_qualityCbx, 0, 1, Qt::AlignCenter);
    cells->addWidget(m_speedCbx, 0, 2, Qt::AlignCenter);
    cells->addWidget(m_screenshotBtn, 1, 0, Qt::AlignCenter);
    cells->addWidget(m_recordOnBtn, 1, 1, Qt::AlignCenter);
    cells->addWidget(m_recordOffBtn, 1, 1, Qt::AlignCenter);
    cells->addWidget(m_fullScreenBtn, 1, 2, Qt::AlignCenter);
    cells->addWidget(m_normalScreenBtn, 1, 2, Qt::AlignCenter);

    connect(m_soundBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onSoundBtnClicked);
    connect(m_muteBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onMuteBtnClicked);
    connect(m_screenshotBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::slotQPushButtonScreenshotClicked);
    connect(m_recordOnBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onRecordBtnOnClicked);
    connect(m_recordOffBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onRecordBtnOffClicked);
    connect(m_fullScreenBtn, &QPushButton::clicked, this, [this] { setFullScreen(true); });
    connect(m_normalScreenBtn, &QPushButton::clicked, this, [this] { setFullScreen(false); });
    // Starting values are set above, so construction reports no change.
    connect(m_qualityCbx, &VideoSolutionCombobox::currentQualityChanged, this, &VuCameraWidgetUI::qualityChanged);
    connect(m_speedCbx, &VideoPlayBackSpeedCombobox::currentPlayBackChanged, this,
            &VuCameraWidgetUI::playbackspeedChanged);

    connect(m_timeline, &TimeLineToolsWidget::locationChanged, this, &VuCameraWidgetUI::onTimeLineLocationChanged);
    connect(m_timeline, &TimeLineToolsWidget::locationSelected, this, &VuCameraWidgetUI::onTimeLineLocationSelected);
    connect(m_timeline, &TimeLineToolsWidget::locationSwitched, m_statusInfo, &StatusInfoFrame::hideInfo);

    m_animation = new QPropertyAnimation(m_bottomBar, "geometry", this);
    m_animation->setDuration(kSlideMs);
    m_animation->setDirection(QAbstractAnimation::Backward);
    connect(m_animation, &QPropertyAnimation::finished, this, &VuCameraWidgetUI::onBottomBarAnimationFinished);
}

// Called from eventFilter with the bar's new width at each resize; the layouts are touched only
// when the width crosses kCompactBarWidth.
void VuCameraWidgetUI::fitBottomBar(int width)
{
    // Hidden, the bar is 0 x 0: nothing to fit.
    if (width <= 0)
        return;
    // On a small tile (9 tiles on a 1280 x 720 screen) the bar's fixed parts draw in:
    // narrower gaps and a control box just as wide as its three columns, so that the
    // timeline keeps room and every control stays whole on the tile.
    const bool compact = width < kCompactBarWidth;
    if (compact == m_compactBar)
        return;
    m_compactBar = compact;
    m_barRow->setSpacing(compact ? 4 : 8);
    m_barRow->setContentsMargins(compact ? 2 : 6, 0, compact ? 2 : 6, 0);
    // The cast relies on createBottomBar having given the box a QGridLayout.
    auto *cells = static_cast<QGridLayout *>(m_controlBox->layout());
    if (compact) {
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(3);
        // The first column is as wide as a button, the other two as wide as a chooser, with two
        // gaps of 3 between them: 138 pixels, 22 fewer than the normal box.
        m_controlBox->setFixedSize(32 + 50 + 50 + 2 * 3, 80);
    } else {
        // Goes back to the style's own measures: its left margin for all four sides, and -1, which
        // makes the layout ask the style for its spacing.
        const int margin = m_controlBox->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
        cells->setContentsMargins(margin, margin, margin, margin);
        cells->setSpacing(-1);
        m_controlBox->setFixedSize(160, 80);
    }
}

// ---------------------------------------------------------------- the bar ----

void VuCameraWidgetUI::animateBottomBar(bool show)
{
    // Slides the bar in or out. A slide already going the wanted way is left to finish; one going
    // the other way is stopped, and the new slide starts from its own full end. A slide stopped
    // halfway does not emit finished, so onBottomBarAnimationFinished runs for the last one.
    const QAbstractAnimation::Direction wanted = show ? QAbstractAnimation::Forward : QAbstractAnimation::Backward;
    qWarning("bottom bar is showing or hiding %d %d %d", int(m_animation->state()), int(m_animation->direction()),
             int(show));
    if (m_animation->state() == QAbstractAnimation::Running) {
        if (m_animation->direction() == wanted)
            return;
        qWarning("bottom bar is showing or hiding %d %d", int(m_animation->direction()), int(show));
        m_animation->stop();
    }
    // Brings a pending layout up to date first, because the target is read from m_bottomBarPos
    // right after.
    if (m_playWidget->layout())
        m_playWidget->layout()->activate();
    const QRect p = m_bottomBarPos->geometry();
    m_animation->setEndValue(p);
    // The hidden end has the same size but begins at the place's last pixel row: for a place at y
    // 200 with height 80 the bar starts at y 279 and moves up to 200.
    m_animation->setStartValue(QRect(p.left(), p.bottom(), p.width(), p.height()));
    m_animation->setDuration(kSlideMs);
    if (show) {
        m_animation->setEasingCurve(QEasingCurve::OutSine);
        m_animation->setDirection(QAbstractAnimation::Forward);
    } else {
        // Backward runs the same path from its end, so the curve is read in reverse as well.
        // InSine then gives the hiding bar a quick start and a soft stop, as OutSine does for
        // showing: after half the time either slide has covered about 71 % of its way.
        m_animation->setDirection(QAbstractAnimation::Backward);
        m_animation->setEasingCurve(QEasingCurve::InSine);
    }
    m_animation->start();

    // The motor control and the event history button do not slide. They go when the bar starts to
    // leave and come back when it starts to show.
    if (!show) {
        if (m_motor)
            m_motor->hide();
        m_houseKeepingBtn->hide();
    } else {
        // The pointer is tested again here, so a bar shown without it over the tile leaves both
        // hidden. The motor control, which may not exist, also needs live playing rather than
        // playback.
        if (m_motor)
            m_motor->setVisible(m_hovered && !m_playbackMode && m_state == Playing);
        m_houseKeepingBtn->setVisible(m_hovered && !isWithoutEventHistory(m_info.profile.model));
    }
}

void VuCameraWidgetUI::onBottomBarAnimationFinished()
{
    // Decided by where the pointer is now and not by the slide's direction. Shrinking the bar to
    // nothing sends a resize through eventFilter, where fitBottomBar ignores the width of 0.
    if (m_hovered)
        m_bottomBar->setFocus();
    else
        m_bottomBar->resize(0, 0);
}

void VuCameraWidgetUI::setFullScreen(bool on)
{
    // Entering full screen needs the pointer over the tile; leaving works without it. Asking for
    // the mode already in force changes nothing and emits nothing.
    if (!m_fullScreen && !m_hovered)
        return;
    if (on == m_fullScreen)
        return;
    // The flag and the buttons are set before the signal, so its receivers find the new state.
    m_fullScreen = on;
    m_fullScreenBtn->setVisible(!on);
    m_normalScreenBtn->setVisible(on);
    if (on)
        emit enterFullscreen();
    else
        emit leaveFullscreen();
}

// Watches the bar for its size and for zooming with the wheel, and the tile for full screen and
// hovering. Returning true ends an event here; the rest goes on to its widget.
bool VuCameraWidgetUI::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) && m_glPath)
        return true;

    if (watched == m_bottomBar) {
        // Before the bar's layout takes the new size.
        if (type == QEvent::Resize)
            fitBottomBar(static_cast<QResizeEvent *>(event)->size().width());
        if (type == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            const QPoint delta = wheel->angleDelta();
            // The larger part of the movement decides, and a tie counts as vertical. A sideways
            // turn, or one without zoom mode or Ctrl, passes on unchanged.
            const bool vertical = qAbs(delta.x()) <= qAbs(delta.y());
            if (vertical && (zoomModeEnabled || (wheel->modifiers() & Qt::ControlModifier))) {
                // The point goes from the bar to the bar's parent and from there down to the
                // video, so m_video has to lie inside that parent. Zooming in then centres on what
                // is under the pointer even though the bar covers it.
                const QPoint at = m_video->mapFrom(m_bottomBar->parentWidget(),
                                                   m_bottomBar->mapToParent(wheel->position().toPoint()));
                if (delta.y() > 0)
                    m_video->zoomIn(at);
                else
                    m_video->zoomOut();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

    if (watched == m_tile) {
        switch (type) {
        case QEvent::MouseButtonDblClick:
            setFullScreen(!m_fullScreen);
            break;
        case QEvent::KeyRelease: {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape) {
                // Escape is consumed even when the tile is not in full screen, where setFullScreen
                // returns without effect.
                setFullScreen(false);
                key->accept();
                return true;
            }
            if (key->key() == Qt::Key_F11) {
                setFullScreen(!m_fullScreen);
                key->accept();
                return true;
            }
            break;
        }
        case QEvent::HoverEnter:
            if (!m_hovered) {
                // Set before the slide starts, since animateBottomBar reads it for the motor
                // control and the history button. It is kept up to date in states without a bar
                // too.
                m_hovered = true;
                if (showsBar(m_state))
                    animateBottomBar(true);
            }
            break;
        case QEvent::HoverLeave:
            if (m_hovered) {
                // Cleared first, so that the end of the slide finds the pointer gone and shrinks
                // the bar.
                m_hovered = false;
                if (showsBar(m_state))
                    animateBottomBar(false);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ------------------------------------------------------------ bar actions ----

int VuCameraWidgetUI::quality() const
{
    return m_qualityCbx->currentValue();
}

void VuCameraWidgetUI::setPlaybackSpeedEnabled(bool on)
{
    m_speedCbx->setEnabled(on);
}

void VuCameraWidgetUI::setQualityEnabled(bool on)
{
    m_qualityCbx->setEnabled(on);
}

void VuCameraWidgetUI::setMotorControlVisible(bool on)
{
    // Without the pointer over the tile the request is dropped and not remembered; the next time
    // the bar shows, animateBottomBar decides afresh.
    if (m_motor && m_hovered)
        m_motor->setVisible(on);
}

// Speeds 0 and 1 are shown in the chooser and open the sound and record buttons again. For another
// speed, such as 4, the sound is switched off, a running recording is ended and the four buttons
// are closed; the chooser is left as it is.
void VuCameraWidgetUI::setPlaybackSpeed(int speed)
{
    if (!m_speedCbx)
        return;
    if (speed == 0 || speed == 1) {
        m_speedCbx->setCurrentValue(speed);
        // Both buttons of each pair are enabled, so the hidden one works when it is swapped in.
        for (QPushButton *b : {m_soundBtn, m_muteBtn, m_recordOnBtn, m_recordOffBtn})
            b->setEnabled(true);
        return;
    }
    // click does nothing on a disabled button, so the sound goes off before the buttons are
    // closed.
    if (m_soundOn)
        m_muteBtn->click();
    m_soundBtn->setEnabled(false);
    m_muteBtn->setEnabled(false);
    if (m_recording) {
        // Ending the recording may delete this view, so no member is touched afterwards without
        // asking the pointer.
        QPointer<VuCameraWidgetUI> alive(this);
        clickRecordOff();
        if (!alive)
            return;
    }
    m_recordOnBtn->setEnabled(false);
    m_recordOffBtn->setEnabled(false);
}

// Like the sound output test below, this answers true once it has told the user why, and the
// caller leaves without changing its state.
bool VuCameraWidgetUI::refusedWhileBuffering()
{
    if (!m_statusInfo->isVisible())
        return false;
    showToast(tr("Buffering...Please retry later"));
    return true;
}

// Sound that cannot play is never shown on: the control stays off and tells why.
bool VuCameraWidgetUI::refusedWithoutSoundOutput()
{
    // Asked again at each press, so an output plugged in later clears the tooltip and lets the
    // sound go on.
    m_noSoundOutput = !soundOutputAvailable();
    m_soundBtn->setToolTip(m_noSoundOutput ? tr("No sound: this computer has no audio output") : tr("AudioOn"));
    if (m_noSoundOutput)
        showToast(tr("No sound: this computer has no audio output"));
    return m_noSoundOutput;
}

void VuCameraWidgetUI::onSoundBtnClicked()
{
    if (refusedWhileBuffering() || refusedWithoutSoundOutput())
        return;
    // One view sounds at a time, and soundTileView points to it. The other view is muted through
    // its own handler, which clears the pointer and emits its soundOffTriggered, before this view
    // takes its place.
    if (soundTileView && soundTileView != this)
        soundTileView->onMuteBtnClicked();
    soundTileView = this;
    m_muteBtn->show();
    m_soundBtn->hide();
    m_soundOn = true;
    emit soundOnTriggered();
}

void VuCameraWidgetUI::onMuteBtnClicked()
{
    // Cleared only when it is this view, so muting a silent tile does not take the sound's record
    // from another.
    if (soundTileView == this)
        soundTileView = nullptr;
    m_muteBtn->hide();
    m_soundBtn->show();
    m_soundOn = false;
    emit soundOffTriggered();
}

// The same change as onMuteBtnClicked without soundOffTriggered, for a stop that ends the sound
// anyway.
void VuCameraWidgetUI::soundOffQuietly()
{
    if (soundTileView == this)
        soundTileView = nullptr;
    m_muteBtn->hide();
    m_soundBtn->show();
    m_soundOn = false;
}

void VuCameraWidgetUI::onStopPlayBtnClicked()
{
    // The stop that follows ends the sound; no signal of its own.
    if (m_soundOn)
        soundOffQuietly();
}

// --------------------------------------------------------------- timeline ----

void VuCameraWidgetUI::onTimeLineLocationChanged(int t)
{
    // The time is in seconds since the epoch and shown as local time. showText also drops the
    // buffering flag, so a drag replaces the animation.
    m_statusInfo->showText(QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral(" hh:mm:ss ")));
}

void VuCameraWidgetUI::onTimeLineLocationSelected(int startTime, int offsetTime, int endTime)
{
    Q_UNUSED(offsetTime)
    Q_UNUSED(endTime)
    m_playbackStart = startTime;
    // A start of 0 closes the speed chooser. Going through setPlaybackSpeed also opens the sound
    // and record buttons that a faster speed had closed.
    if (startTime != 0) {
        m_speedCbx->setEnabled(true);
    } else {
        setPlaybackSpeed(1);
        m_speedCbx->setEnabled(false);
    }
    // Replaces the time shown during the drag. As long as this overlay is visible,
    // refusedWhileBuffering turns presses of the sound button away.
    m_statusInfo->showBuffering();
}

// ---------------------------------------------------------- event history ----

void VuCameraWidgetUI::onHouseKeepingClicked()
{
    if (m_dialogOpen)
        return;
    // Two buttons lead here, and the one pressed decides the offline flag handed to the dialog.
    const bool fromOffline = sender() == m_offlineHouseKeepingBtn;
    // No tile is to sound behind the dialog: another sounding view is muted first, then this one.
    // The last branch drops a pointer to this view left while its sound is off.
    if (soundTileView && soundTileView != this)
        soundTileView->onMuteBtnClicked();
    if (m_soundOn)
        onMuteBtnClicked();
    else if (soundTileView == this)
        soundTileView = nullptr;
    // Set before exec, whose own event loop could otherwise let a second press open another
    // dialog.
    m_dialogOpen = true;

    HouseKeepingDeviceInfo device;
    device.name = m_nameLabel->text();
    device.model = m_info.profile.model;
    device.did = m_info.did;
    device.offline = fromOffline ? 1 : 0;

    QPointer<VuCameraWidgetUI> alive(this);
    {
        // The dialog has no parent, so it does not go with the tile and is deleted here. If it was
        // deleted during exec, the guarded pointer is null and the delete does nothing.
        QPointer<HouseKeepingWidget> dialog = new HouseKeepingWidget(nullptr, device);
        dialog->setModal(true);
        dialog->show();
        dialog->exec();
        delete dialog.data();
    }
    // The camera list may have deleted the tile meanwhile; the cache goes regardless.
    const QString cache = makeAppSubDir({QStringLiteral("event")});
    // Skipped for an empty path, so the recursive removal is not started without a folder of its
    // own.
    if (!cache.isEmpty())
        removeDirRecursively(cache);
    if (alive)
        m_dialogOpen = false;
}
