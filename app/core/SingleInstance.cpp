#include "core/SingleInstance.h"
#include "core/LogFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString singleInstanceLockPath()
{
    // Works before the application object exists: the generic data folder
    // comes from the environment alone.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dataHome + QStringLiteral("/tessaro/kvocamera.lock");
}

SingleInstanceLock::SingleInstanceLock(const QString &path)
    : m_path(path)
{
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SingleInstanceLock::Result SingleInstanceLock::tryLock()
{
    if (m_locked)
        return Acquired;
    if (m_fd < 0) {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        // Close-on-exec: a restarted instance must not inherit the lock.
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return Unavailable;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_locked = true;
        return Acquired;
    }
    return errno == EWOULDBLOCK ? HeldElsewhere : Unavailable;
}

void waitForSingleInstanceLock(SingleInstanceLock &lock, int pollMs, int reportEveryMs,
                               const QString &logPath)
{
    QElapsedTimer waited;
    waited.start();
    qint64 nextReport = reportEveryMs;
    for (;;) {
        QThread::msleep(static_cast<unsigned long>(pollMs));
        if (lock.tryLock() != SingleInstanceLock::HeldElsewhere)
            return;
        if (waited.elapsed() >= nextReport) {
            appendLogLine(logPath, QtInfoMsg,
                          QStringLiteral("waiting for the running instance to end, %1 s so far")
                              .arg(waited.elapsed() / 1000));
            nextReport += reportEveryMs;
        }
    }
}

bool hasArgument(int argc, char **argv, const char *text)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], text) == 0)
            return true;
    }
    return false;
}

bool checkSingleInstance(int argc, char **argv)
{
    // Held for the whole life of the process; never closed by us.
    static SingleInstanceLock *lock = new SingleInstanceLock(singleInstanceLockPath());
    switch (lock->tryLock()) {
    case SingleInstanceLock::Acquired:
        return false;
    case SingleInstanceLock::Unavailable: {
        // No guard is possible (unwritable data folder): run unguarded.
        const int error = errno;
        qWarning("single-instance lock %s unavailable: %s", qPrintable(lock->path()), std::strerror(error));
        return false;
    }
    case SingleInstanceLock::HeldElsewhere:
        break;
    }
    if (!hasArgument(argc, argv, "ignore_runonce"))
        return true;
    // The log that this start will open, in the same working folder.
    waitForSingleInstanceLock(*lock, 500, 60 * 1000, QStringLiteral("log.txt"));
    return false;
}
