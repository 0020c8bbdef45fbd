#pragma once
// What a tile shows while an automatic replay waits for its turn: the failure the last
// play met, which replay comes (or that the tile now tries once a minute), in how many
// seconds, and a button that tries at once. It lies over the tile's video, above the
// control bar's place, so the bar's stop stays reachable. GUI thread only.

#include <QDeadlineTimer>
#include <QFrame>

class QBoxLayout;
class QLabel;
class QPushButton;
class QTimer;

class ReplayWaitPanel : public QFrame
{
    Q_OBJECT
public:
    explicit ReplayWaitPanel(QWidget *parent = nullptr);

    // The failure's text, which replay comes (`of` 0: the slow pace after the budget)
    // and the wait before it. The countdown runs whenever the panel shows.
    void start(const QString &failure, int replay, int of, int waitMs);
    // The texts again (a language change) without touching the wait.
    void setTexts(const QString &failure, int replay, int of);
    void retranslateUi();

    QString failureText() const;
    QString countText() const;
    QString countdownText() const;
    QPushButton *retryNowButton() const { return m_retryNow; }
    // The countdown's own timer runs (only while the panel shows).
    bool isCounting() const;
    // On a small tile the countdown and its button share a line, so the panel fits
    // above the control bar.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

signals:
    void retryNowClicked();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateCountdown();

    QLabel *m_failure = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_countdown = nullptr;
    QPushButton *m_retryNow = nullptr;
    QBoxLayout *m_column = nullptr;
    QBoxLayout *m_last = nullptr; // the countdown and the button
    bool m_compact = false;
    QTimer *m_tick = nullptr;
    QDeadlineTimer m_due;
    bool m_waiting = false; // a wait was started: its countdown resumes on every show
    bool m_slow = false;
    int m_replay = 0;
    int m_of = 0;
};
