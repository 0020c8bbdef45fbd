#include "tile/VuCameraWidgetUI.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QResizeEvent>
#include <QStyle>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QVariant>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "MLabel.h"
#include "PhotoSnapshot.h"
#include "VuAntimationWidget.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "core/Utility.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingDeviceInfo.h"
#include "history/HouseKeepingWidget.h"
#include "media/SoundOutput.h"
#include "media/kvomedia.h"
#include "tile/FailureText.h"
#include "tile/MotorControlWidget.h"
#include "tile/PinCodeWidget.h"
#include "tile/ReplayBackdrop.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/StatusInfoFrame.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoPlayBackSpeedCombobox.h"
#include "tile/VideoSolutionCombobox.h"
#include "tile/VideoSurface.h"
#include "tile/ZoomMode.h"

VuCameraWidgetUI *soundTileView = nullptr;
int recordingCount = 0;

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

// Whole seconds a recording file plays, as the media reader finds it; 0 when it does not open.
int recordingSeconds(const QString &path)
{
    kvomp4_reader *reader = nullptr;
    int container = 0, video = 0, audio = 0, fps = 0, width = 0, height = 0, channels = 0, rate = 0, bitRate = 0;
    int64_t duration = 0;
    if (kvomp4_open_file(QFile::encodeName(path).constData(), &container, &video, &audio, &fps, &width, &height,
                         &channels, &rate, &bitRate, &duration, &reader) != KVOMP4_OK)
        return 0;
    kvomp4_close_file_for_open(reader);
    return duration > 0 ? int(duration / 1000000) : 0;
}

} // namespace

namespace {
// Keeps a label just above another widget of the same parent, outside any layout.
class SitAbove : public QObject
{
public:
    SitAbove(QLabel *label, QWidget *anchor) : QObject(label), m_label(label), m_anchor(anchor)
    {
        anchor->installEventFilter(this);
    }
    // Places the label again, after its text changed.
    static void place(QLabel *label)
    {
        for (QObject *child : label->children())
            if (auto *self = dynamic_cast<SitAbove *>(child))
                self->place();
    }
    void place()
    {
        const int w = qMax(0, m_label->parentWidget()->width() - 2 * kSideMargin);
        const int h = m_label->text().isEmpty() ? 0 : qMax(m_label->heightForWidth(w), m_label->sizeHint().height());
        m_label->setGeometry(kSideMargin, qMax(0, m_anchor->y() - h), w, h);
        m_label->raise();
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    static constexpr int kSideMargin = 10;
    QLabel *m_label;
    QWidget *m_anchor;
};

const int kToastMs = 3000;
const int kAuthErrMs = 5000;
const int kBufferingHideMs = 1000;
const int kSlideMs = 300;

const char *const kNoEventHistoryModels[] = {
    "vantrel.camera.kt2",    "vantrel.camera.kt3",  "vantrel.camera.kt4",  "vantrel.camera.kt5",
    "vantrel.camera.dome2a", "vantrel.camera.cube6", "vantrel.camera.orb2", "vantrel.camera.orb2d",
    "vantrel.camera.orb7",   "vantrel.camera.cube4",
};

QPushButton *makeButton(QWidget *parent, const char *name, int w, int h)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(w, h);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

bool fileWritten(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.size() > 0;
}
} // namespace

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

void VuCameraWidgetUI::createOfflineWidget()
{
    m_offlineWidget = new QFrame(m_tile);
    m_offlineWidget->setObjectName(QStringLiteral("offline_widget_"));
    auto *column = new QVBoxLayout(m_offlineWidget);
    m_offlineLabel = new QLabel(m_offlineWidget);
    m_offlineLabel->setObjectName(QStringLiteral("offline_lable"));
    m_offlineLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(m_offlineLabel, 0, Qt::AlignCenter);

    m_offlineHouseKeepingBtn = makeButton(m_offlineWidget, "offline_house_keeping_btn_", 70, 70);
    m_offlineHouseKeepingBtn->setVisible(!isWithoutEventHistory(m_info.profile.model));
    connect(m_offlineHouseKeepingBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onHouseKeepingClicked);
}

void VuCameraWidgetUI::createStoppedWidget()
{
    m_stoppedWidget = new QFrame(m_tile);
    m_stoppedWidget->setObjectName(QStringLiteral("stopped_widget_"));
    auto *row = new QHBoxLayout(m_stoppedWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_playBtn = makeButton(m_stoppedWidget, "play_btn_", 60, 60);
    row->addWidget(m_playBtn, 0, Qt::AlignCenter);
    connect(m_playBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::playTriggered);
}

void VuCameraWidgetUI::createAuthWidget()
{
    m_authWidget = new QFrame(m_tile);
    m_authWidget->setObjectName(QStringLiteral("auth_widget_"));
    auto *column = new QVBoxLayout(m_authWidget);
    column->setContentsMargins(8, 2, 8, 2);
    column->setSpacing(3);
    column->addStretch();
    // What the boxes ask for. An error text takes its place while it shows; the title
    // keeps its room then, so the boxes stay where the user was typing.
    m_authTitle = new QLabel(m_authWidget);
    m_authTitle->setObjectName(QStringLiteral("auth_title_"));
    m_authTitle->setAlignment(Qt::AlignCenter);
    QSizePolicy keepRoom = m_authTitle->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_authTitle->setSizePolicy(keepRoom);
    column->addWidget(m_authTitle);
    // The error text sits just above the PIN boxes outside the layout: its coming and
    // going moves nothing.
    m_authErr = new QLabel(m_authWidget);
    m_authErr->setObjectName(QStringLiteral("auth_err_"));
    m_authErr->setWordWrap(true);
    m_authErr->setAlignment(Qt::AlignCenter);
    m_pinCode = new PinCodeWidget(m_authWidget);
    m_pinCode->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_pinCode, 0, Qt::AlignHCenter);
    // Why a PIN is asked for when the camera list says the camera has none, and the
    // ways on without one: the play again, and while the tile tries by itself, a stop.
    m_authReason = new QLabel(m_authWidget);
    m_authReason->setObjectName(QStringLiteral("auth_reason_"));
    m_authReason->setWordWrap(true);
    m_authReason->setAlignment(Qt::AlignCenter);
    m_authReason->hide();
    column->addWidget(m_authReason);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    const QString buttonSheet = QStringLiteral(
        "QPushButton { color: rgb(255, 255, 255); font-size: 13px; padding: 3px 12px;"
        " border: 1px solid rgb(255, 255, 255); border-radius: 4px; background: transparent; }"
        "QPushButton:hover { background-color: rgba(255, 255, 255, 40); }");
    m_authPlayBtn = new QPushButton(m_authWidget);
    m_authPlayBtn->setObjectName(QStringLiteral("auth_play_btn_"));
    m_authPlayBtn->setCursor(Qt::PointingHandCursor);
    m_authPlayBtn->setStyleSheet(buttonSheet);
    m_authPlayBtn->hide();
    buttons->addWidget(m_authPlayBtn);
    m_authStopBtn = new QPushButton(m_authWidget);
    m_authStopBtn->setObjectName(QStringLiteral("auth_stop_btn_"));
    m_authStopBtn->setCursor(Qt::PointingHandCursor);
    m_authStopBtn->setStyleSheet(buttonSheet);
    m_authStopBtn->hide();
    buttons->addWidget(m_authStopBtn);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();
    new SitAbove(m_authErr, m_pinCode);
    connect(m_pinCode, &PinCodeWidget::onPinCodeChanged, this, &VuCameraWidgetUI::onPinCodeInput);
    connect(m_pinCode, &PinCodeWidget::unlocked, this, [this] { showAuthError(QString()); });
    // The play without a PIN goes as the play button's does.
    connect(m_authPlayBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::playTriggered);
    connect(m_authStopBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::stopPlayTriggered);
    m_authTick = new QTimer(this);
    m_authTick->setInterval(1000);
    connect(m_authTick, &QTimer::timeout, this, &VuCameraWidgetUI::updateAuthReason);
}

void VuCameraWidgetUI::askForPin(bool listSaysNone, int retryInMs)
{
    m_authTick->stop();
    m_authAsked = listSaysNone;
    if (listSaysNone && retryInMs > 0) {
        m_authDue.setRemainingTime(retryInMs);
        m_authTick->start();
    }
    m_authReason->setVisible(listSaysNone);
    m_authPlayBtn->setVisible(listSaysNone);
    m_authStopBtn->setVisible(m_authTick->isActive());
    updateAuthReason();
}

void VuCameraWidgetUI::updateAuthReason()
{
    if (!m_authAsked)
        return;
    const QString why = tr("The cloud asked for a PIN, though the camera list shows none.");
    if (!m_authTick->isActive()) {
        m_authReason->setText(why);
        return;
    }
    // Whole seconds, rounded up, as the waiting replay counts.
    const int seconds = int((m_authDue.remainingTime() + 999) / 1000);
    m_authReason->setText(why + QLatin1Char(' ')
                          + (seconds > 0 ? tr("Trying again without one in %n s.", nullptr, seconds)
                                         : tr("Trying again now.")));
}

void VuCameraWidgetUI::createSleepWidget()
{
    m_sleepWidget = new QFrame(m_tile);
    m_sleepWidget->setObjectName(QStringLiteral("stopped_sleep_widget_"));
    auto *column = new QVBoxLayout(m_sleepWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    auto *icon = new QLabel(m_sleepWidget);
    icon->setObjectName(m_info.supportMotor ? QStringLiteral("state_sequencen_sleep_v4")
                                            : QStringLiteral("state_sequencen_sleep"));
    icon->setFixedSize(40, 40);
    column->addWidget(icon, 0, Qt::AlignCenter);
    m_sleepMsg = new QLabel(m_sleepWidget);
    m_sleepMsg->setObjectName(QStringLiteral("state_sequencen_sleep_msg"));
    column->addWidget(m_sleepMsg, 0, Qt::AlignCenter);
    column->addSpacing(10);
    m_wakeUpBtn = new QPushButton(m_sleepWidget);
    m_wakeUpBtn->setObjectName(QStringLiteral("wake_up_btn"));
    m_wakeUpBtn->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_wakeUpBtn, 0, Qt::AlignCenter);
    column->addStretch();
    connect(m_wakeUpBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::powerOnTriggered);
}

void VuCameraWidgetUI::createErrorWidget()
{
    m_errorWidget = new MLabel(m_tile);
    m_errorWidget->setObjectName(QStringLiteral("stopped_error_widget_"));
    auto *column = new QVBoxLayout(m_errorWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    auto *icon = new QLabel(m_errorWidget);
    icon->setObjectName(m_info.supportMotor ? QStringLiteral("state_sequencen_fail_v4")
                                            : QStringLiteral("state_sequencen_fail"));
    icon->setFixedSize(40, 40);
    column->addWidget(icon, 0, Qt::AlignCenter);
    m_errorText = new QLabel(m_errorWidget);
    m_errorText->setObjectName(QStringLiteral("error_text_"));
    // What happened is a sentence: on a small tile it takes two lines, never the edge.
    m_errorText->setWordWrap(true);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setContentsMargins(10, 0, 10, 0);
    column->addWidget(m_errorText);
    m_retryLabel = new QLabel(m_errorWidget);
    m_retryLabel->setObjectName(QStringLiteral("retry_label_"));
    column->addWidget(m_retryLabel, 0, Qt::AlignCenter);
    column->addStretch();
    connect(m_errorWidget, &MLabel::Clicked, this, &VuCameraWidgetUI::retryTriggered);
}

void VuCameraWidgetUI::createLoadingWidget()
{
    m_loadingWidget = new QFrame(m_tile);
    m_loadingWidget->setObjectName(QStringLiteral("loading_widget_"));
    auto *column = new QVBoxLayout(m_loadingWidget);
    column->addStretch();
    m_loadingText = new QLabel(m_loadingWidget);
    m_loadingText->setObjectName(QStringLiteral("loading_text_"));
    m_loadingText->setAlignment(Qt::AlignCenter);
    column->addWidget(m_loadingText, 0, Qt::AlignCenter);
    m_loadingAnimation = new VuAntimationWidget(m_loadingWidget);
    m_loadingAnimation->setFixedSize(64, 64);
    m_loadingAnimation->setScaledContents(true);
    m_loadingAnimation->setImages(QStringLiteral(":/res/gif/state_sequencen_"), QStringLiteral(".png"), 26, 200);
    column->addWidget(m_loadingAnimation, 0, Qt::AlignCenter);
    // Shown only while a replay's attempt runs (showReplayAttempt): which one, the
    // failure it follows, and a stop for it and the replays left.
    m_replayAttempt = new QLabel(m_loadingWidget);
    m_replayAttempt->setObjectName(QStringLiteral("loading_replay_"));
    m_replayAttempt->setAlignment(Qt::AlignCenter);
    m_replayAttempt->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); font-size: 13px;"));
    m_replayAttempt->setWordWrap(true);
    m_replayAttempt->hide();
    column->addWidget(m_replayAttempt);
    m_loadingStopBtn = new QPushButton(m_loadingWidget);
    m_loadingStopBtn->setObjectName(QStringLiteral("loading_stop_btn_"));
    m_loadingStopBtn->setCursor(Qt::PointingHandCursor);
    m_loadingStopBtn->setStyleSheet(QStringLiteral(
        "QPushButton { color: rgb(255, 255, 255); font-size: 13px; padding: 3px 12px;"
        " border: 1px solid rgb(255, 255, 255); border-radius: 4px; background: transparent; }"
        "QPushButton:hover { background-color: rgba(255, 255, 255, 40); }"));
    m_loadingStopBtn->hide();
    column->addWidget(m_loadingStopBtn, 0, Qt::AlignCenter);
    connect(m_loadingStopBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::stopPlayTriggered);
    column->addStretch();
}

void VuCameraWidgetUI::createUnsupportedWidget()
{
    m_unsupportedWidget = new QFrame(m_tile);
    m_unsupportedWidget->setObjectName(QStringLiteral("stopped_unsupported_widget_"));
    auto *column = new QVBoxLayout(m_unsupportedWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch();
    m_unsupportedLabel = new QLabel(m_unsupportedWidget);
    m_unsupportedLabel->setObjectName(QStringLiteral("This device is not supported"));
    m_unsupportedLabel->setAlignment(Qt::AlignCenter);
    m_unsupportedLabel->setWordWrap(true);
    column->addWidget(m_unsupportedLabel);
    column->addStretch();
}

void VuCameraWidgetUI::createBottomBar()
{
    auto *row = new QHBoxLayout(m_bottomBar);
    row->setSpacing(8);
    row->setContentsMargins(6, 0, 6, 0);
    m_barRow = row;

    m_stopBtn = makeButton(m_bottomBar, "stop_play_btn_", 35, 30);
    connect(m_stopBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::onStopPlayBtnClicked);
    connect(m_stopBtn, &QPushButton::clicked, this, &VuCameraWidgetUI::stopPlayTriggered);
    row->addWidget(m_stopBtn);

    m_timeline = new TimeLineToolsWidget(m_bottomBar);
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

QString VuCameraWidgetUI::errorText(int code)
{
    return FailureText::text(code);
}

void VuCameraWidgetUI::showError(int code)
{
    m_errorText->setText(errorText(code));
}

void VuCameraWidgetUI::showReplayWait(int code, int waitMs, int replay, int of)
{
    m_waitCode = code;
    m_waitReplay = replay;
    m_waitOf = of;
    // Nothing looks live while the tile waits: the last picture dimmed with its time, or
    // the failure card when the tile has none.
    const qint64 takenMs = m_glPath ? m_glPictureMs : m_lastFrameMs;
    m_replayBackdrop->setPicture(m_glPath ? m_glPicture : m_lastFrame,
                                 takenMs ? QDateTime::fromMSecsSinceEpoch(takenMs) : QDateTime());
    m_replayPanel->start(errorText(code), replay, of, waitMs);
    setState(ReplayWaiting);
    placeOverlays();
}

void VuCameraWidgetUI::showReplayAttempt(int attempt, int of, int code)
{
    m_replayAttemptNo = attempt;
    m_replayAttemptOf = of;
    m_replayAttemptCode = code;
    const QString retry = of > 0 ? tr("Retry %1 of %2").arg(attempt).arg(of) : tr("Retry %1").arg(attempt);
    m_replayAttempt->setText(retry + QLatin1Char('\n') + errorText(code));
    m_replayAttempt->show();
    m_loadingStopBtn->show();
}

void VuCameraWidgetUI::placeOverlays()
{
    // Hidden with its tile, the panel is still placed: it shows where it belongs.
    if (m_replayPanel->isHidden())
        return;
    const int W = m_tile->width();
    const int H = m_tile->height() - topBarHeight;
    m_replayBackdrop->setGeometry(0, 0, qMax(0, W), qMax(0, H));
    // Centred in what the bar leaves of the video, never wider than the tile.
    const int above = H - m_bottomBarPos->height();
    m_replayPanel->setMaximumWidth(qMax(0, W - 16));
    m_replayPanel->setCompact(false);
    m_replayPanel->adjustSize();
    if (m_replayPanel->height() > above - 4) {
        m_replayPanel->setCompact(true);
        m_replayPanel->adjustSize();
    }
    // A failure in two lines on a small tile: the compact panel draws its gaps in further
    // to stay above the bar.
    if (m_replayPanel->height() > above - 4) {
        if (QLayout *column = m_replayPanel->layout()) {
            column->setContentsMargins(10, 3, 10, 3);
            column->setSpacing(1);
            column->activate();
            m_replayPanel->adjustSize();
        }
    }
    const QSize p = m_replayPanel->size();
    m_replayPanel->move(qMax(0, (W - p.width()) / 2), qMax(0, (above - p.height()) / 2));
    m_replayBackdrop->raise();
    m_replayPanel->raise();
    m_bottomBar->raise();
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

void VuCameraWidgetUI::showToast(const QString &text)
{
    m_toastLabel->setText(text);
    m_toastLabel->show();
    m_toastLabel->raise();
    m_toastTimer->start();
}

void VuCameraWidgetUI::showPtzTip()
{
    showToast(tr("ptzTip"));
}

void VuCameraWidgetUI::hideToast()
{
    m_toastTimer->stop();
    m_toastLabel->clear();
    m_toastLabel->hide();
}

// -------------------------------------------------------------------- PIN ----

void VuCameraWidgetUI::showPlayError()
{
    m_pinCode->reset();
    showAuthError(tr("Pin Code incorrect!"));
    m_authErrTimer->start();
}

void VuCameraWidgetUI::showAuthError(const QString &text)
{
    m_authErr->setText(text);
    m_authTitle->setVisible(text.isEmpty());
    SitAbove::place(m_authErr);
}

void VuCameraWidgetUI::lockPinCode(int minutes)
{
    m_pinCode->lock(minutes);
    showAuthError(tr("mydevice.tqcamera.device.waring.locked"));
    m_authErrTimer->start();
}

void VuCameraWidgetUI::resetPinCode()
{
    m_pinCode->reset();
}

void VuCameraWidgetUI::onPinCodeInput(const QString &pin)
{
    FunctionTrace trace("VuCameraWidgetUI::onPinCodeInput");
    m_pin = pin;
    emit playTriggered();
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
    auto *cells = static_cast<QGridLayout *>(m_controlBox->layout());
    if (compact) {
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setSpacing(3);
        m_controlBox->setFixedSize(32 + 50 + 50 + 2 * 3, 80);
    } else {
        const int margin = m_controlBox->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
        cells->setContentsMargins(margin, margin, margin, margin);
        cells->setSpacing(-1);
        m_controlBox->setFixedSize(160, 80);
    }
}

QSize VuCameraWidgetUI::videoSize() const
{
    return m_video->size();
}

// ---------------------------------------------------------------- the bar ----

void VuCameraWidgetUI::animateBottomBar(bool show)
{
    const QAbstractAnimation::Direction wanted = show ? QAbstractAnimation::Forward : QAbstractAnimation::Backward;
    qWarning("bottom bar is showing or hiding %d %d %d", int(m_animation->state()), int(m_animation->direction()),
             int(show));
    if (m_animation->state() == QAbstractAnimation::Running) {
        if (m_animation->direction() == wanted)
            return;
        qWarning("bottom bar is showing or hiding %d %d", int(m_animation->direction()), int(show));
        m_animation->stop();
    }
    if (m_playWidget->layout())
        m_playWidget->layout()->activate();
    const QRect p = m_bottomBarPos->geometry();
    m_animation->setEndValue(p);
    m_animation->setStartValue(QRect(p.left(), p.bottom(), p.width(), p.height()));
    m_animation->setDuration(kSlideMs);
    if (show) {
        m_animation->setEasingCurve(QEasingCurve::OutSine);
        m_animation->setDirection(QAbstractAnimation::Forward);
    } else {
        m_animation->setDirection(QAbstractAnimation::Backward);
        m_animation->setEasingCurve(QEasingCurve::InSine);
    }
    m_animation->start();

    if (!show) {
        if (m_motor)
            m_motor->hide();
        m_houseKeepingBtn->hide();
    } else {
        if (m_motor)
            m_motor->setVisible(m_hovered && !m_playbackMode && m_state == Playing);
        m_houseKeepingBtn->setVisible(m_hovered && !isWithoutEventHistory(m_info.profile.model));
    }
}

void VuCameraWidgetUI::onBottomBarAnimationFinished()
{
    if (m_hovered)
        m_bottomBar->setFocus();
    else
        m_bottomBar->resize(0, 0);
}

void VuCameraWidgetUI::setFullScreen(bool on)
{
    if (!m_fullScreen && !m_hovered)
        return;
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    m_fullScreenBtn->setVisible(!on);
    m_normalScreenBtn->setVisible(on);
    if (on)
        emit enterFullscreen();
    else
        emit leaveFullscreen();
}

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
            const bool vertical = qAbs(delta.x()) <= qAbs(delta.y());
            if (vertical && (zoomModeEnabled || (wheel->modifiers() & Qt::ControlModifier))) {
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
                m_hovered = true;
                if (showsBar(m_state))
                    animateBottomBar(true);
            }
            break;
        case QEvent::HoverLeave:
            if (m_hovered) {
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
    if (m_motor && m_hovered)
        m_motor->setVisible(on);
}

void VuCameraWidgetUI::setPlaybackSpeed(int speed)
{
    if (!m_speedCbx)
        return;
    if (speed == 0 || speed == 1) {
        m_speedCbx->setCurrentValue(speed);
        for (QPushButton *b : {m_soundBtn, m_muteBtn, m_recordOnBtn, m_recordOffBtn})
            b->setEnabled(true);
        return;
    }
    if (m_soundOn)
        m_muteBtn->click();
    m_soundBtn->setEnabled(false);
    m_muteBtn->setEnabled(false);
    if (m_recording) {
        QPointer<VuCameraWidgetUI> alive(this);
        clickRecordOff();
        if (!alive)
            return;
    }
    m_recordOnBtn->setEnabled(false);
    m_recordOffBtn->setEnabled(false);
}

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
    if (soundTileView == this)
        soundTileView = nullptr;
    m_muteBtn->hide();
    m_soundBtn->show();
    m_soundOn = false;
    emit soundOffTriggered();
}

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

void VuCameraWidgetUI::onRecordBtnOnClicked()
{
    if (refusedWhileBuffering())
        return;
    beginRecording(makeMediaFilePath(m_nameLabel->text(), QStringLiteral("mp4")));
}

void VuCameraWidgetUI::beginRecording(const QString &path)
{
    if (m_recording)
        return;
    ++recordingCount;
    m_recording = true;
    m_recordOnBtn->hide();
    m_recordOffBtn->show();
    m_recordTimeLabel->setText(QStringLiteral("00:00:00"));
    m_recordTimeLabel->show();
    m_recordTimeLabel->raise();
    m_stopBtn->setEnabled(false);
    m_qualityCbx->setEnabled(false);
    m_speedCbx->setEnabled(false);
    m_timeline->setEnabled(false);
    m_recordPath = path;
    emit recordOnTriggered(m_recordPath);
}

void VuCameraWidgetUI::clickRecordOff()
{
    emit m_recordOffBtn->clicked(false);
}

void VuCameraWidgetUI::setRecordTime(int seconds)
{
    if (seconds >= 0 && m_recording) {
        m_recordTimeLabel->setText(formatDuration(seconds));
        m_recordTimeLabel->show();
        return;
    }
    m_recordTimeLabel->setText(QStringLiteral("00:00:00"));
    m_recordTimeLabel->hide();
}

QString VuCameraWidgetUI::formatDuration(int seconds)
{
    return ::formatDuration(seconds);
}

void VuCameraWidgetUI::onRecordBtnOffClicked()
{
    finishRecording(true);
}

void VuCameraWidgetUI::finishRecording(bool withToast)
{
    if (!m_recording && !withToast)
        return;
    // The count is shared by every tile: only a tile that was recording gives one back.
    if (m_recording && recordingCount > 0)
        --recordingCount;
    m_recording = false;
    m_recordOnBtn->show();
    m_recordOffBtn->hide();
    m_recordTimeLabel->setText(QStringLiteral("00:00:00"));
    m_recordTimeLabel->hide();
    m_stopBtn->setEnabled(true);
    m_qualityCbx->setEnabled(true);
    m_timeline->setEnabled(true);
    m_speedCbx->setEnabled(m_playbackStart != 0);
    m_savePath = m_recordPath;
    m_recordPath.clear();
    // The notice waits for the recorder's close result, which the client reports once
    // it has closed the file; its picture is the one shown now.
    m_awaitingSave = withToast;
    if (withToast) {
        m_savePicture = m_lastFrame;
        if (m_savePicture.isNull()) {
            qCritical("pixmap is null");
        } else {
            QPainter painter(&m_savePicture);
            painter.setPen(Qt::black);
            painter.drawImage(QRect(m_savePicture.width() / 2 - 400, m_savePicture.height() / 2 - 400, 800, 800),
                              QImage(QStringLiteral(":/res/btns/video.png")));
        }
    }
    emit recordOffTriggered();
}

void VuCameraWidgetUI::onRecordingClosed(int result)
{
    if (!m_awaitingSave)
        return;
    m_awaitingSave = false;
    const QPixmap picture = m_savePicture;
    m_savePicture = QPixmap();
    // Saved only when the recorder closed a file it had written: the client may have
    // refused the recording (not playing) or never got a picture into it. A file the
    // disk stopped taking keeps what was whole before: how long it plays is told.
    QString caption = tr("QLabelSavedToFail");
    if (result == KVOMP4_OK) {
        caption = tr("QLabelSavedTo");
    } else if (result == KVOMP4_OPEN_FAILED) {
        caption = tr("QLabelSavedToFailFolder");
    } else if (!m_savePath.isEmpty() && QFileInfo(m_savePath).size() > 0) {
        const int seconds = recordingSeconds(m_savePath);
        if (seconds > 0)
            caption = tr("QLabelSavedToFailKept").arg(formatDuration(seconds));
    }
    const bool kept = !m_savePath.isEmpty() && (result == KVOMP4_OK || QFileInfo(m_savePath).size() > 0);
    showSnapshot(picture, caption, kept ? m_savePath : QString());
    qInfo("onRecordBtnOffClicked");
}

void VuCameraWidgetUI::showSnapshot(const QPixmap &picture, bool saved, const QString &path)
{
    showSnapshot(picture, saved ? tr("QLabelSavedTo") : tr("QLabelSavedToFail"), saved ? path : QString());
}

void VuCameraWidgetUI::showSnapshot(const QPixmap &picture, const QString &caption, const QString &path)
{
    // The toast waits in a loop of its own; this view may be gone when it returns.
    auto *toast = new PhotoSnapshot(picture, QStringLiteral("%1").arg(caption), mainWindow, m_tile);
    if (!path.isEmpty())
        toast->setFolder(QFileInfo(path).absolutePath());
    toast->show();
}

void VuCameraWidgetUI::slotQPushButtonScreenshotClicked()
{
    if (refusedWhileBuffering())
        return;
    const QString path = makeSnapshotFilePath(m_nameLabel->text());
    if (m_glPath) {
        emit signalGetCurrentVideoFrame2(path);
        return;
    }
    const QPixmap picture = m_lastFrame;
    if (picture.isNull()) {
        qCritical("pixmap is null");
        showSnapshot(picture, false);
        return;
    }
    bool saved = false;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        saved = picture.save(&file, "PNG");
        file.close();
    } else {
        qWarning("screenshot %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
    }
    if (!saved)
        QFile::remove(path);
    showSnapshot(picture, saved && fileWritten(path), path);
}

void VuCameraWidgetUI::onGetCurrentVideoFrame2Finish(bool isDecode, const QString &path, const QPixmap &bmp)
{
    qInfo("Get Current Video Frame Finish %d %s", int(isDecode), qUtf8Printable(path));
    QPixmap picture;
    const QImage image(path, "png");
    if (image.isNull()) {
        qCritical("img is null load from bmp %s", qUtf8Printable(path));
        picture = bmp;
    } else {
        qInfo("img is not null load from img %s", qUtf8Printable(path));
        picture = QPixmap::fromImage(image);
    }
    if (picture.isNull())
        qCritical("pixmap is null %s", qUtf8Printable(path));
    else
        picture = picture.scaled(m_tile->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    showSnapshot(picture, isDecode && fileWritten(path), path);
}

// --------------------------------------------------------------- timeline ----

void VuCameraWidgetUI::onTimeLineLocationChanged(int t)
{
    m_statusInfo->showText(QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral(" hh:mm:ss ")));
}

void VuCameraWidgetUI::onTimeLineLocationSelected(int startTime, int offsetTime, int endTime)
{
    Q_UNUSED(offsetTime)
    Q_UNUSED(endTime)
    m_playbackStart = startTime;
    if (startTime != 0) {
        m_speedCbx->setEnabled(true);
    } else {
        setPlaybackSpeed(1);
        m_speedCbx->setEnabled(false);
    }
    m_statusInfo->showBuffering();
}

// ---------------------------------------------------------- event history ----

void VuCameraWidgetUI::onHouseKeepingClicked()
{
    if (m_dialogOpen)
        return;
    const bool fromOffline = sender() == m_offlineHouseKeepingBtn;
    if (soundTileView && soundTileView != this)
        soundTileView->onMuteBtnClicked();
    if (m_soundOn)
        onMuteBtnClicked();
    else if (soundTileView == this)
        soundTileView = nullptr;
    m_dialogOpen = true;

    HouseKeepingDeviceInfo device;
    device.name = m_nameLabel->text();
    device.model = m_info.profile.model;
    device.did = m_info.did;
    device.offline = fromOffline ? 1 : 0;

    QPointer<VuCameraWidgetUI> alive(this);
    {
        QPointer<HouseKeepingWidget> dialog = new HouseKeepingWidget(nullptr, device);
        dialog->setModal(true);
        dialog->show();
        dialog->exec();
        delete dialog.data();
    }
    // The camera list may have deleted the tile meanwhile; the cache goes regardless.
    const QString cache = makeAppSubDir({QStringLiteral("event")});
    if (!cache.isEmpty())
        removeDirRecursively(cache);
    if (alive)
        m_dialogOpen = false;
}
