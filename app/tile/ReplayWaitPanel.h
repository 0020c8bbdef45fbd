#pragma once
// What a tile shows while an automatic replay waits for its turn: the failure the last
// play met, that the tile will try again and in how many seconds, and a button that
// tries at once. It lies over the tile's video, above the control bar's place, so the
// bar's stop stays reachable. GUI thread only.

#include <QDeadlineTimer>
#include <QFrame>

class QLabel;
class QPushButton;
class QTimer;

class ReplayWaitPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ReplayWaitPanel(QWidget *parent = nullptr);

    // The failure's text and the wait before the replay.
    void start(const QString &failure, int waitMs);
    void retranslateUi();

    QString failureText() const;
    QString countdownText() const;
    QPushButton *retryNowButton() const { return m_retryNow; }

signals:
    void retryNowClicked();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void updateCountdown();

    QLabel *m_failure = nullptr;
    QLabel *m_countdown = nullptr;
    QPushButton *m_retryNow = nullptr;
    QTimer *m_tick = nullptr;
    QDeadlineTimer m_due;
};
