// The overlays a tile's state shows over the video (offline, stopped, the PIN entry,
// asleep, failure, loading, unsupported, the waiting replay) and their placement.

#include "tile/VuCameraWidgetUI.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "MLabel.h"
#include "VuAntimationWidget.h"
#include "core/FunctionTrace.h"
#include "tile/FailureLabel.h"
#include "tile/FailureText.h"
#include "tile/PinCodeWidget.h"
#include "tile/ReplayBackdrop.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/TileViewParts.h"

using namespace tileview;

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
} // namespace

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
    m_errorText = new FailureLabel(m_errorWidget);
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
    m_replayAttempt = new FailureLabel(m_loadingWidget);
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
    // Sized for its width: the failure's lines at the width the panel gets, which its
    // one-line wish may exceed.
    auto fitPanel = [this] {
        m_replayPanel->adjustSize();
        QLayout *column = m_replayPanel->layout();
        if (column && column->hasHeightForWidth())
            m_replayPanel->resize(m_replayPanel->width(),
                                  qMax(m_replayPanel->height(), column->totalHeightForWidth(m_replayPanel->width())));
    };
    m_replayPanel->setMaximumWidth(qMax(0, W - 16));
    m_replayPanel->setCompact(false);
    fitPanel();
    if (m_replayPanel->height() > above - 4) {
        m_replayPanel->setCompact(true);
        fitPanel();
    }
    // A failure in two lines on a small tile: the compact panel draws its gaps in further
    // to stay above the bar.
    if (m_replayPanel->height() > above - 4) {
        if (QLayout *column = m_replayPanel->layout()) {
            column->setContentsMargins(10, 3, 10, 3);
            column->setSpacing(1);
            column->activate();
            fitPanel();
        }
    }
    const QSize p = m_replayPanel->size();
    m_replayPanel->move(qMax(0, (W - p.width()) / 2), qMax(0, (above - p.height()) / 2));
    // The last picture's time and the failure mark keep clear of the panel.
    m_replayBackdrop->setPanelArea(m_replayPanel->geometry());
    m_replayBackdrop->raise();
    m_replayPanel->raise();
    m_bottomBar->raise();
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
