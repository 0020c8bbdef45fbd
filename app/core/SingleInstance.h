#pragma once
// The single-instance guard: an exclusive advisory lock (flock) on a per-user
// lock file named after "kvocamera". The kernel drops the lock when the
// holding process ends, however it ends.

#include <QString>

// The lock file of the current user: "kvocamera.lock" in the user's data
// folder (XDG_DATA_HOME, else ~/.local/share), so every user - and every test
// that gives the program its own HOME or XDG_DATA_HOME - has its own guard.
QString singleInstanceLockPath();

class SingleInstanceLock
{
public:
    enum Result { Acquired, HeldElsewhere, Unavailable };

    explicit SingleInstanceLock(const QString &path);
    ~SingleInstanceLock(); // releases the lock
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // Tries once, without blocking. Unavailable: the lock file cannot be
    // made or locked at all (no guard is possible).
    Result tryLock();
    bool isLocked() const { return m_locked; }
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_locked = false;
};

// Polls every pollMs until the lock is taken, appending an info line to the
// log file at logPath every reportEveryMs while it waits (the waiting start
// has no log of its own open yet). There is no time limit: the other
// instance may still be saving.
void waitForSingleInstanceLock(SingleInstanceLock &lock, int pollMs, int reportEveryMs,
                               const QString &logPath);

// True when one of the arguments (the program path included) equals the text
// exactly.
bool hasArgument(int argc, char **argv, const char *text);

// True when another instance runs and this one must end now. With the
// argument "ignore_runonce" it waits (500 ms polling, a line in "log.txt"
// once a minute) until the other instance has ended and then returns false.
// The lock is kept for the life of the process.
bool checkSingleInstance(int argc, char **argv);
