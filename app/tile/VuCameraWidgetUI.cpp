#include "tile/VuCameraWidgetUI.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>

#include "MLabel.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/storage_paths.h"
#include "core/Utility.h"
#include "media/sound/SoundOutput.h"
#include "tile/MotorControlWidget.h"
#include "tile/PinCodeWidget.h"
#include "tile/ReplayBackdrop.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/StatusInfoFrame.h"
#include "tile/TileViewParts.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoPlayBackSpeedCombobox.h"
#include "tile/VideoSolutionCombobox.h"
#include "tile/VideoSurface.h"

using namespace tileview;

namespace {
// The camera's name in the top bar: the whole name is its text (file names are made
// from it), and where the bar is too narrow the end gives way to "…" rather than being
// clipped mid-letter.
class NameLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override
    {
        return QSize(fontMetrics().horizontalAdvance(QChar(0x2026)) + 1, QLabel::minimumSizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(&painter, r, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

const int kToastMs = 3000;
const int kAuthErrMs = 5000;
const int kBufferingHideMs = 1000;

const char *const kNoEventHistoryModels[] = {
    "vantrel.camera.kt2",    "vantrel.camera.kt3",  "vantrel.camera.kt4",  "vantrel.camera.kt5",
    "vantrel.camera.dome2a", "vantrel.camera.cube6", "vantrel.camera.orb2", "vantrel.camera.orb2d",
    "vantrel.camera.orb7",   "vantrel.camera.cube4",
};
} // namespace

VuCameraWidgetUI *soundTileView = nullptr;
int recordingCount = 0;

QPushButton *tileview::makeButton(QWidget *parent, const char *name, int w, int h)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(w, h);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

bool tileview::fileWritten(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.size() > 0;
}

VuCameraWidgetUI::VuCameraWidgetUI(QWidget *tile, const CameraTileInfo &info)
    : QObject(tile)
    , m_tile(tile)
    , m_info(info)
    , m_glPath(openGlPath())
{
    FunctionTrace trace("VuCameraWidgetUI::VuCameraWidgetUI");
    m_tile->setObjectName(QStringLiteral("QWidgetRoot"));
    m_tile->setStyleSheet(readFileText(QStringLiteral(":/res/css/CameraWidget.css")));

    m_toastTimer = new QTimer(this);
    m_toastTimer->setSingleShot(true);
    m_toastTimer->setInterval(kToastMs);
    connect(m_toastTimer, &QTimer::timeout, this, &VuCameraWidgetUI::hideToast);
    m_authErrTimer = new QTimer(this);
    m_authErrTimer->setSingleShot(true);
    m_authErrTimer->setInterval(kAuthErrMs);
    // The lock's message stays while the boxes are locked: disabled boxes alone would
    // not say why nothing can be typed, nor for how long.
    connect(m_authErrTimer, &QTimer::timeout, this, [this] {
        if (!m_pinCode->isLocked())
            showAuthError(QString());
    });

    m_topBar = new QFrame(m_tile);
    m_topBar->setObjectName(QStringLiteral("play_top_bar_"));
    m_topBar->setFixedHeight(topBarHeight);
    createTopBar();

    createOfflineWidget();
    createStoppedWidget();
    createAuthWidget();
    createSleepWidget();
    createErrorWidget();
    createPlayWidget();
    createLoadingWidget();
    createUnsupportedWidget();

    auto *grid = new QGridLayout(m_tile);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (QWidget *w : {static_cast<QWidget *>(m_playWidget), static_cast<QWidget *>(m_authWidget),
                       static_cast<QWidget *>(m_offlineWidget), static_cast<QWidget *>(m_stoppedWidget),
                       static_cast<QWidget *>(m_sleepWidget), static_cast<QWidget *>(m_errorWidget),
                       static_cast<QWidget *>(m_loadingWidget), static_cast<QWidget *>(m_unsupportedWidget)})
        grid->addWidget(w, 1, 0, 3, 3);
    grid->addWidget(m_topBar, 0, 0, 1, 3);
    grid->setRowStretch(0, 0);

    m_bufferingHideTimer = new QTimer(this);
    m_bufferingHideTimer->setSingleShot(true);
    m_bufferingHideTimer->setInterval(kBufferingHideMs);
    connect(m_bufferingHideTimer, &QTimer::timeout, m_statusInfo, &StatusInfoFrame::hideInfo);

    m_tile->setAttribute(Qt::WA_Hover);
    m_tile->installEventFilter(this);
    retranslateUi();
}

VuCameraWidgetUI::~VuCameraWidgetUI()
{
    if (soundTileView == this)
        soundTileView = nullptr;
    // A view that goes while recording (camera removed, page deleted) must not leave
    // the close and sign-out confirmations warning of a recording for good.
    if (m_recording && recordingCount > 0)
        --recordingCount;
}

bool VuCameraWidgetUI::openGlPath()
{
    return hardwareAcceleration() == QLatin1String("2") || softVideoRender() == QLatin1String("2");
}

bool VuCameraWidgetUI::isWithoutEventHistory(const QString &model)
{
    for (const char *m : kNoEventHistoryModels)
        if (model == QLatin1String(m))
            return true;
    return false;
}

// ------------------------------------------------------------ construction ----

void VuCameraWidgetUI::createTopBar()
{
    m_nameLabel = new NameLabel(m_topBar);
    m_nameLabel->setObjectName(QStringLiteral("name_label_"));
    // Cloud names are the user's own text, never markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_speedLabel = new QLabel(m_topBar);
    m_speedLabel->setObjectName(QStringLiteral("speed_label_"));
    m_onlineFlag = new QLabel(m_topBar);
    m_onlineFlag->setObjectName(QStringLiteral("online_flag_"));
    m_onlineFlag->setMargin(3);
    m_onlineFlag->setFixedHeight(topBarHeight * 2 / 3);
    m_offlineFlag = new QLabel(m_topBar);
    m_offlineFlag->setObjectName(QStringLiteral("offline_flag_"));
    m_offlineFlag->setMargin(3);
    m_offlineFlag->setFixedHeight(topBarHeight * 2 / 3);

    auto *row = new QHBoxLayout(m_topBar);
    row->setContentsMargins(8, 0, 8, 0);
    row->addSpacing(5);
    row->addWidget(m_nameLabel);
    row->addSpacing(5);
    row->addStretch();
    row->addWidget(m_speedLabel);
    row->addSpacing(5);
    row->addWidget(m_onlineFlag);
    row->addWidget(m_offlineFlag);
    row->addSpacing(5);
}

void VuCameraWidgetUI::createPlayWidget()
{
    m_playWidget = new QWidget(m_tile);

    m_video = new VideoSurface(m_playWidget);
    m_video->setFrameShadow(QFrame::Plain);
    m_video->setAlignment(Qt::AlignCenter);

    m_recordTimeLabel = new QLabel(m_playWidget);
    m_recordTimeLabel->setWordWrap(true);
    m_recordTimeLabel->setAlignment(Qt::AlignCenter);
    m_recordTimeLabel->setStyleSheet(QStringLiteral("color: rgb(231,77,77);"));
    QFont bold = m_recordTimeLabel->font();
    bold.setBold(true);
    m_recordTimeLabel->setFont(bold);
    m_recordTimeLabel->setText(QStringLiteral("00:01:30"));
    m_recordTimeLabel->resize(100, 30);
    m_recordTimeLabel->hide();

    m_toastLabel = new QLabel(m_playWidget);
    m_toastLabel->setStyleSheet(QStringLiteral(
        "color:rgb(255,255,255); background-color: rgba(20, 20, 20,180); border-radius: 5px;"));
    m_toastLabel->setWordWrap(true);
    m_toastLabel->setAlignment(Qt::AlignCenter);
    m_toastLabel->resize(200, 60);
    m_toastLabel->hide();

    m_bottomBarPos = new QFrame(m_playWidget);
    m_bottomBarPos->setObjectName(QStringLiteral("play_bottom_bar_pos_"));
    m_bottomBarPos->setFixedHeight(80);

    m_statusInfo = new StatusInfoFrame(m_playWidget);

    m_bottomBar = new QFrame(m_playWidget);
    m_bottomBar->setObjectName(QStringLiteral("play_bottom_bar_"));
    m_bottomBar->setGeometry(0, 0, 0, 0);
    m_bottomBar->installEventFilter(this);
    createBottomBar();

    m_houseKeepingBtn = makeButton(m_playWidget, "house_keeping_btn_", 70, 70);
    m_houseKeepingBtn->hide();
    connect(m_houseKeepingBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onHouseKeepingClicked);

    if (m_info.supportMotor) {
        m_motor = new MotorControlWidget(m_info, m_playWidget);
        m_motor->hide();
        connect(m_motor, &MotorControlWidget::motorDirectionTiggered, this, &VuCameraWidgetUI::motorDirectionTiggered);
    }

    auto *grid = new QGridLayout(m_playWidget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    if (m_motor) {
        // The pad and the history button each in a cell of their own, side by side:
        // in one cell the pad would lie over the button and take its clicks.
        grid->addWidget(m_bottomBarPos, 2, 0, 1, 3);
        grid->addWidget(m_motor, 1, 1, 1, 1);
        // Above the bar's place and beside the pad and the history button, under none
        // of them; with them hidden (no pointer over the tile) the column is the width.
        grid->addWidget(m_statusInfo, 0, 0, 2, 1);
        grid->addWidget(m_houseKeepingBtn, 1, 2, 1, 1, Qt::AlignRight);
    } else {
        grid->addWidget(m_bottomBarPos, 2, 0, 1, 1);
        grid->addWidget(m_statusInfo, 0, 0, 2, 1);
        grid->addWidget(m_houseKeepingBtn, 1, 0, 1, 1, Qt::AlignRight);
    }
    grid->setRowStretch(1, 0);
    grid->setRowStretch(2, 0);
    grid->setColumnStretch(0, 1);
    // Outside the layout: placed by placeOverlays, the panel above the bar's place and
    // over what stands for the video while a replay waits.
    m_replayBackdrop = new ReplayBackdrop(m_playWidget);
    m_replayBackdrop->hide();
    m_replayPanel = new ReplayWaitPanel(m_playWidget);
    m_replayPanel->hide();
    connect(m_replayPanel, &ReplayWaitPanel::retryNowClicked, this, &VuCameraWidgetUI::replayNowTriggered);

    // The status overlay and the bar lie over the video; the bar over everything.
    m_video->lower();
    m_bottomBar->raise();
}

// ------------------------------------------------------------------ texts ----

void VuCameraWidgetUI::retranslateUi()
{
    m_onlineFlag->setText(tr("online"));
    m_offlineFlag->setText(tr("offline"));
    m_playBtn->setToolTip(tr("Play"));
    m_sleepMsg->setText(tr("Camera is sleep"));
    m_wakeUpBtn->setText(tr("wakeup"));
    m_retryLabel->setText(tr("Click to retry"));
    m_stopBtn->setToolTip(tr("Stop Play"));
    m_soundBtn->setToolTip(m_noSoundOutput ? tr("No sound: this computer has no audio output") : tr("AudioOn"));
    m_muteBtn->setToolTip(tr("AudioOff"));
    m_screenshotBtn->setToolTip(tr("QPushButtonScreenshot"));
    m_recordOnBtn->setToolTip(tr("RecordOn"));
    m_recordOffBtn->setToolTip(tr("RecordOff"));
    m_fullScreenBtn->setToolTip(tr("FullScreen"));
    m_normalScreenBtn->setToolTip(tr("ExitFullScreen"));
    m_houseKeepingBtn->setToolTip(tr("house_keeping_btn_"));
    m_offlineHouseKeepingBtn->setToolTip(tr("house_keeping_btn_"));
    if (auto *offline = m_offlineWidget->findChild<QLabel *>(QStringLiteral("offline_lable")))
        offline->setText(tr("Offline"));
    m_unsupportedLabel->setText(tr("This device is not supported"));
    m_authTitle->setText(tr("Enter the camera's PIN"));
    m_authPlayBtn->setText(tr("Try again"));
    m_authStopBtn->setText(tr("Stop"));
    updateAuthReason();
    m_replayPanel->retranslateUi();
    if (m_state == ReplayWaiting)
        m_replayPanel->setTexts(errorText(m_waitCode), m_waitReplay, m_waitOf);
    m_replayBackdrop->retranslateUi();
    m_loadingStopBtn->setText(tr("Stop"));
    if (m_replayAttempt->isVisible())
        showReplayAttempt(m_replayAttemptNo, m_replayAttemptOf, m_replayAttemptCode);
    if (m_statusInfo->isVisible())
        m_statusInfo->showBuffering();
}

void VuCameraWidgetUI::setName(const QString &name)
{
    m_nameLabel->setText(name);
    // A tool tip guesses whether its text is markup: escaped text alone would be taken
    // as plain and show its entities. Handing it as markup of the plain name shows the
    // name as typed, whatever characters it holds; pre-formatted, so runs of spaces
    // stay and a long name is not wrapped.
    m_nameLabel->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpacePre));
}

void VuCameraWidgetUI::setLoadingText(const QString &text)
{
    m_loadingText->setText(text);
}

QString VuCameraWidgetUI::netSpeedText(int b)
{
    if (b / 1073741824 != 0)
        return QString::asprintf("%.1fGB/S", b / 1073741824.0);
    if (b / 1048576 != 0)
        return QString::asprintf("%.1fMB/S", b / 1048576.0);
    return QString::asprintf("%dKB/S", b / 1024);
}

void VuCameraWidgetUI::setNetSpeed(int bytesPerSecond)
{
    m_speedLabel->setText(netSpeedText(bytesPerSecond));
}

// ------------------------------------------------------------------ state ----

void VuCameraWidgetUI::setState(int s)
{
    if (s == m_state)
        return;
    m_speedLabel->setVisible(s == Playing);
    m_offlineFlag->setVisible(s == Offline);
    m_onlineFlag->setVisible(s != Offline);
    m_pinCode->reset();

    QWidget *overlay = nullptr;
    QString loading;
    switch (s) {
    case ReadingProperties: overlay = m_loadingWidget; loading = tr("Reading properties..."); break;
    case Stopped: overlay = m_stoppedWidget; break;
    case StoppedForSleep: overlay = m_sleepWidget; break;
    case StoppedForError: overlay = m_errorWidget; break;
    case Pincode: overlay = m_authWidget; break;
    case Authing: overlay = m_loadingWidget; loading = tr("Authing pincode..."); break;
    case Connecting: overlay = m_loadingWidget; loading = tr("Establishing a safe connection..."); break;
    case Disconnecting: overlay = m_loadingWidget; loading = tr("Disconnecting..."); break;
    case WaitingForPlaying: overlay = m_loadingWidget; loading = tr("Preparing to play..."); break;
    case Playing: overlay = m_playWidget; break;
    case Offline: overlay = m_offlineWidget; break;
    case UnsupportedDevice: overlay = m_unsupportedWidget; break;
    case ReplayWaiting: overlay = m_playWidget; break;
    default: break;
    }
    for (QWidget *w : {static_cast<QWidget *>(m_playWidget), static_cast<QWidget *>(m_authWidget),
                       static_cast<QWidget *>(m_offlineWidget), static_cast<QWidget *>(m_stoppedWidget),
                       static_cast<QWidget *>(m_sleepWidget), static_cast<QWidget *>(m_errorWidget),
                       static_cast<QWidget *>(m_loadingWidget), static_cast<QWidget *>(m_unsupportedWidget)})
        if (w != overlay)
            w->hide();
    if (overlay)
        overlay->show();
    if (overlay != m_loadingWidget || s == Disconnecting) {
        // A replay's attempt is marked while it runs; its stop, once under way, is not.
        m_replayAttempt->hide();
        m_loadingStopBtn->hide();
    }
    if (s == Playing || s == ReplayWaiting)
        m_statusInfo->hideInfo();

    askForPin(false, 0);

    const int old = m_state;
    m_state = s;
    m_replayPanel->setVisible(s == ReplayWaiting);
    m_replayBackdrop->setVisible(s == ReplayWaiting);
    if (s == ReplayWaiting || old == ReplayWaiting) {
        // While a replay waits only the bar's stop has something to act on (no
        // recording runs then: a failed play ends it).
        m_controlBox->setEnabled(s != ReplayWaiting);
        m_timeline->setEnabled(s != ReplayWaiting);
    }
    if (m_hovered) {
        if (showsBar(old) && !showsBar(s))
            animateBottomBar(false);
        else if (showsBar(s) && !showsBar(old))
            animateBottomBar(true);
        else if (showsBar(s) && m_motor)
            // The bar stays (a waiting replay that plays again): the pan/tilt pad follows
            // the state under the pointer.
            m_motor->setVisible(!m_playbackMode && s == Playing);
    }
    if (!loading.isEmpty())
        setLoadingText(loading);
}

void VuCameraWidgetUI::setBackground(const QString &path)
{
    m_authWidget->setStyleSheet(QStringLiteral("QFrame#auth_widget_{ border-image:url(%1)}").arg(path));
    m_offlineWidget->setStyleSheet(QStringLiteral("QFrame#offline_widget_{ border-image:url(%1)}").arg(path));
}

// ----------------------------------------------------------------- layout ----

void VuCameraWidgetUI::layoutWidgets()
{
    const int W = m_tile->width();
    const int H = m_tile->height() - topBarHeight;
    m_video->resize(W, H);
    m_video->resetZoom();
    m_video->move(0, 0);
    const QPixmap shown = m_video->pixmap(Qt::ReturnByValue);
    if (!shown.isNull())
        m_video->setPixmap(shown.scaled(W, H, Qt::IgnoreAspectRatio, Qt::FastTransformation));

    const QSize rt = m_recordTimeLabel->size();
    m_recordTimeLabel->move((m_tile->width() - rt.width()) / 2, (m_tile->height() - rt.height()) / 4 - 30);
    const QSize ts = m_toastLabel->size();
    m_toastLabel->move((m_tile->width() - ts.width()) / 2, (m_tile->height() - 30 - ts.height()) / 2);
    const QSize hk = m_offlineHouseKeepingBtn->size();
    m_offlineHouseKeepingBtn->move(m_tile->width() - hk.width(), m_tile->height() - hk.height() - 110);

    // On a short tile (nine on a 1280 x 720 screen) the PIN boxes take less height, so
    // the entry's title, reason and buttons fit with them.
    m_pinCode->setCompact(H < kCompactPinHeight);
    // The buffering picture and caption fit in what the bar leaves of the video.
    m_statusInfo->fitHeight(H - m_bottomBarPos->height());
    placeOverlays();
    if (m_hovered) {
        m_animation->stop();
        m_playWidget->layout()->activate();
        m_bottomBar->setGeometry(m_bottomBarPos->geometry());
        m_bottomBar->setFocus();
    }
}

QSize VuCameraWidgetUI::videoSize() const
{
    return m_video->size();
}

// ----------------------------------------------------------------- frames ----

void VuCameraWidgetUI::showBuffering()
{
    if (m_state == Playing && !m_statusInfo->isVisible())
        m_statusInfo->showBuffering();
}

void VuCameraWidgetUI::showFrame(const QPixmap &pixmap, const FrameInfo &info)
{
    // Frames every few ms must not keep pushing the hiding back.
    if (m_statusInfo->isVisible() && m_statusInfo->isBuffering() && !m_bufferingHideTimer->isActive())
        m_bufferingHideTimer->start();
    if (!pixmap.isNull()) {
        m_lastFrame = pixmap;
        m_lastFrameMs = QDateTime::currentMSecsSinceEpoch();
        if (!m_glPath) {
            if (pixmap.size() != m_video->size())
                m_video->setPixmap(pixmap.scaled(m_video->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            else
                m_video->setPixmap(pixmap);
        }
    }
    m_timeline->updateFrameInfo(info);
    applyFrameMode(info.playback);
}

void VuCameraWidgetUI::applyFrameMode(bool playback)
{
    if (!playback) {
        m_playbackMode = false;
        setPlaybackSpeed(1);
        m_speedCbx->setEnabled(false);
        m_qualityCbx->setEnabled(!m_recording);
        setMotorControlVisible(true);
    } else {
        m_playbackMode = true;
        m_qualityCbx->setEnabled(false);
        m_speedCbx->setEnabled(!m_recording);
        setMotorControlVisible(false);
    }
}
