#pragma once
// SIGTERM and SIGINT (a desktop's log-out, systemctl, kill, Ctrl+C) as a request to
// quit, handed to the GUI thread instead of ending the process at once, so the program
// can close its recordings and end its camera sessions first.
//
// The handler only writes the signal's number into a socket pair (the one thing a
// signal handler may safely do here); a notifier on the GUI thread reads it and emits
// quitRequested. One object per process; its destructor puts the default actions back.

#include <QObject>

class QSocketNotifier;

// Whether a quit signal has arrived in this process (set by the handler itself, so it is
// true at once, also while the GUI thread is busy). Start-up asks it before each step
// that would keep the program going: after a quit signal no step starts.
bool quitSignalArrived();

class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // False when the handlers could not be installed (the signals then end the
    // process as before); the reason has been logged.
    bool isInstalled() const { return m_notifier != nullptr; }
    // A quit signal has arrived since this object was made (one whose notice still
    // waits is read, and logged, now).
    bool quitRequested();
    // The first such signal's number, 0 before one.
    int firstSignal() const { return m_signal; }

signals:
    // Once for every signal that arrives; the receiver decides what a repeat means.
    void quitRequestedBy(int signo);

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
    int m_signal = 0;
};
