#pragma once

#include <QObject>
#include <QString>

// Owns the process's crash handler. Once a dump folder is set, a crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, std::terminate) writes one "<GUID>.dmp" minidump
// into that folder, logs the outcome and lets the process die of the original signal.
//
// Start-up order: QBreakpadHandler::instance(), then setDumpPath("CrashDump"); give it
// the log file (setLogFilePath or setLogDescriptor) so the crash-time line reaches the
// log without going through Qt, which is not usable from a signal handler. Threads other
// than the one that sets the dump path need their own alternate stack (CrashStack) for a
// stack overflow on them to leave a dump.
class QBreakpadHandler : public QObject
{
    Q_OBJECT
public:
    static QBreakpadHandler *instance();
    ~QBreakpadHandler() override;

    // A relative path is taken below the program folder. The folder is created with its
    // parents; when it still does not exist, no handler is installed and a debug line
    // "Failed to set dump path which not exists: <path>" is logged.
    void setDumpPath(const QString &path);

    // The absolute dump folder, empty until a usable one has been set.
    QString dumpPath() const;

    // Path the next crash dump will be written to ("<folder>/<GUID>.dmp"), empty when
    // no handler is armed. Chosen ahead of any crash.
    QString nextDumpFile() const;

    // Where the crash-time log line goes. The path is opened for appending now (a
    // relative one in the working directory, like the log itself); a descriptor is
    // duplicated. An empty path or -1 sends the line to standard error.
    void setLogFilePath(const QString &path);
    void setLogDescriptor(int fd);

    // Called after each dump attempt, from the crash context: writes
    // "Succeed to write minidump, dump path: <folder>/<GUID>" (or "Failed to ...") as a
    // DEBUG log line with write(2) and returns `succeeded`. Async-signal-safe.
    static bool dumpCallback(const char *dumpFolder, const char *dumpId, void *context,
                             bool succeeded);

private:
    QBreakpadHandler();
    Q_DISABLE_COPY(QBreakpadHandler)

    struct Private;
    Private *d;
};
