/*
 * Shows a wait for the next replay and passes the button's click on as retryNowClicked. start sets
 * the deadline m_due, and each tick derives the seconds from it instead of counting down a number,
 * so time spent hidden is not lost. The tick timer runs while the panel is visible: start and
 * showEvent begin it, hideEvent ends it. setTexts and retranslateUi change the words and leave the
 * deadline alone.
 */
#include "tile/ReplayWaitPanel.h"

#include "tile/FailureLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

ReplayWaitPanel::ReplayWaitPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("replay_wait_panel_"));
    // The rules pick the panel, the failure line and the button by object name, so the names set
    // in this constructor must stay the same as here.
    setStyleSheet(QStringLiteral(
        "QFrame#replay_wait_panel_ { background-color: rgba(20, 20, 20, 190); border-radius: 6px; }"
        "QLabel { color: rgb(255, 255, 255); font-size: 13px; background: transparent; }"
        "QLabel#replay_failure_ { font-weight: bold; }"
        "QPushButton#replay_now_btn_ { color: rgb(255, 255, 255); font-size: 13px; padding: 3px 12px;"
        " border: 1px solid rgb(255, 255, 255); border-radius: 4px; background: transparent; }"
        "QPushButton#replay_now_btn_:hover { background-color: rgba(255, 255, 255, 40); }"));
    auto *column = new QVBoxLayout(this);
    m_column = column;
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(4);
    m_failure = new FailureLabel(this);
    m_failure->setObjectName(QStringLiteral("replay_failure_"));
    m_failure->setAlignment(Qt::AlignCenter);
    // The failure's words take a second line on a small tile rather than being cut.
    column->addWidget(m_failure, 0, Qt::AlignCenter);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("replay_count_"));
    m_count->setAlignment(Qt::AlignCenter);
    column->addWidget(m_count, 0, Qt::AlignCenter);
    m_countdown = new QLabel(this);
    m_countdown->setObjectName(QStringLiteral("replay_countdown_"));
    m_countdown->setAlignment(Qt::AlignCenter);
    // The countdown and the button get a layout of their own, so that setCompact can turn these
    // two side by side without moving the lines above.
    m_last = new QBoxLayout(QBoxLayout::TopToBottom);
    m_last->setSpacing(4);
    column->addLayout(m_last);
    m_last->addWidget(m_countdown, 0, Qt::AlignCenter);
    m_retryNow = new QPushButton(this);
    m_retryNow->setObjectName(QStringLiteral("replay_now_btn_"));
    m_retryNow->setCursor(Qt::PointingHandCursor);
    m_last->addWidget(m_retryNow, 0, Qt::AlignCenter);
    connect(m_retryNow, &QPushButton::clicked, this, &ReplayWaitPanel::retryNowClicked);

    // Only the seconds shown count down here; the tile's own timer runs the replay.
    m_tick = new QTimer(this);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &ReplayWaitPanel::updateCountdown);
    // No wait has been started yet, so this sets only the button's text.
    retranslateUi();
}

void ReplayWaitPanel::start(const QString &failure, int replay, int of, int waitMs)
{
    m_waiting = true;
    // Set before setTexts, which ends by reading the deadline for the first countdown text.
    m_due.setRemainingTime(waitMs);
    setTexts(failure, replay, of);
    // A panel whose tile is hidden starts counting when it shows (showEvent).
    if (isVisible())
        m_tick->start();
}

void ReplayWaitPanel::setTexts(const QString &failure, int replay, int of)
{
    m_replay = replay;
    m_of = of;
    // Without a total there is nothing to count against: 2 of 5 reads "Retry 2 of 5", while a
    // total of 0 gives the once-a-minute text. The numbers are kept for retranslateUi.
    m_slow = of <= 0;
    m_failure->setText(failure);
    m_count->setText(m_slow ? tr("Trying again every minute") : tr("Retry %1 of %2").arg(replay).arg(of));
    updateCountdown();
    // The texts differ in length, so the panel is sized to them again.
    adjustSize();
}

void ReplayWaitPanel::retranslateUi()
{
    m_retryNow->setText(tr("Retry now"));
    // Before the first start there is no count to translate. The failure's words came from the
    // caller, who brings them in the new language through setTexts.
    if (m_waiting) {
        m_count->setText(m_slow ? tr("Trying again every minute") : tr("Retry %1 of %2").arg(m_replay).arg(m_of));
        updateCountdown();
    }
}

QString ReplayWaitPanel::failureText() const
{
    return m_failure->text();
}

QString ReplayWaitPanel::countText() const
{
    return m_count->text();
}

QString ReplayWaitPanel::countdownText() const
{
    return m_countdown->text();
}

void ReplayWaitPanel::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    // Only the direction changes; the widgets stay in the same layout and keep their order.
    m_last->setDirection(compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_last->setSpacing(compact ? 8 : 4);
    m_column->setContentsMargins(compact ? 10 : 14, compact ? 5 : 8, compact ? 10 : 14, compact ? 5 : 8);
    m_column->setSpacing(compact ? 2 : 4);
    adjustSize();
}

bool ReplayWaitPanel::isCounting() const
{
    return m_tick->isActive();
}

void ReplayWaitPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Hidden with its tile (a page or room change, a full screen in or out): the wait
    // went on meanwhile, so the seconds are read again and counted from here.
    if (m_waiting) {
        updateCountdown();
        m_tick->start();
    }
}

void ReplayWaitPanel::hideEvent(QHideEvent *event)
{
    // m_waiting stays set, which is what lets showEvent take the countdown up again.
    m_tick->stop();
    QFrame::hideEvent(event);
}

void ReplayWaitPanel::updateCountdown()
{
    // Whole seconds, rounded up: "in 0 s" never shows while the replay still waits.
    const int seconds = int((m_due.remainingTime() + 999) / 1000);
    // With 4200 ms left the sum is 5199 and 5 is shown; with 1 ms left it is still 1. An expired
    // deadline reports 0 ms, which gives 0 and the "now" text. %n is filled with the seconds and
    // lets a translation choose its plural form.
    if (seconds <= 0)
        m_countdown->setText(tr("Trying again now"));
    else if (m_slow)
        m_countdown->setText(tr("Next try in %n s", nullptr, seconds));
    else
        m_countdown->setText(tr("Trying again in %n s", nullptr, seconds));
}
