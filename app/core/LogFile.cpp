/*
 * Routes Qt's messages into one log stream. A LogFile owns its FILE, while the message handler, a
 * plain function, reaches it through logStream: opening publishes the stream there and closing
 * withdraws it, both under logMutex. appendLogLine bypasses this state and opens a stream of its
 * own for a single line.
 */
#include "core/LogFile.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The stream the handler writes to. The lock keeps a thread that is still
// logging from writing into a stream that main is closing.
std::mutex logMutex;
FILE *logStream = nullptr;

int currentThreadId()
{
    // The crash handler takes its thread id from the same system call, so the T: fields of both
    // match.
    return static_cast<int>(::syscall(SYS_gettid));
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "WARN";
    case QtCriticalMsg:
        return "ERROR";
    case QtInfoMsg:
        return "INFO";
    case QtDebugMsg:
    case QtFatalMsg:
    default:
        return "DEBUG";
    }
}

// Takes no lock itself: a caller writing to the shared stream must hold logMutex. Thread 42 is
// printed as T:00042.
void printLine(FILE *stream, QtMsgType type, int threadId, const QByteArray &time, const QByteArray &message)
{
    std::fprintf(stream, "[%s]<%s T:%05d> :%s\n", levelName(type), time.constData(), threadId,
                 message.constData());
}

QByteArray currentTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLocal8Bit();
}

} // namespace

LogFile::~LogFile()
{
    closeLogFile();
}

void LogFile::openLogFile(const QString &path)
{
    // Reopening would otherwise lose the old FILE. This must run before logMutex is taken here,
    // since closeLogFile locks it too and the mutex is not recursive.
    closeLogFile();
    const QByteArray name = QFile::encodeName(path);
    // "e": the descriptor must not leak into a restarted instance.
    if (isLogFileTooLarge(path)) {
        qWarning("log file is too large and removed it.");
        m_file = std::fopen(name.constData(), "we");
    } else {
        m_file = std::fopen(name.constData(), "a+e");
    }
    if (!m_file)
        return;
    // The log carries account values: the user's alone.
    ::fchmod(fileno(m_file), 0600);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logStream = m_file;
    }
    qInstallMessageHandler(logMessageHandler);
    const QByteArray date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    // Locked again because, with the handler installed, other threads may already be writing to
    // this stream.
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(m_file, "\n>>>>>>>>>%s>>>>>>>\n", date.constData());
}

void LogFile::closeLogFile()
{
    std::lock_guard<std::mutex> lock(logMutex);
    // Withdraws only this object's own stream, so closing one LogFile does not silence another
    // that was opened later.
    if (logStream == m_file)
        logStream = nullptr;
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool isLogFileTooLarge(const QString &path)
{
    // Mode "a+" creates an absent file, which then measures 0 bytes and is not too large.
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "a+be");
    if (!file)
        return false;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    return size >= kLogFileSizeLimit;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The text is prepared before locking to keep the locked part short. Nothing under logMutex
    // may log through Qt: the message would re-enter this handler and wait for its own thread.
    const int threadId = currentThreadId();
    const QByteArray time = currentTime();
    const QByteArray message = text.toLocal8Bit();
    std::lock_guard<std::mutex> lock(logMutex);
    if (!logStream)
        return;
    printLine(logStream, type, threadId, time, message);
    // Flushing each line hands it to the system at once, so a crash does not lose it in the
    // stream's buffer.
    std::fflush(logStream);
}

void appendLogLine(const QString &path, QtMsgType type, const QString &text)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "ae");
    if (!file)
        return;
    printLine(file, type, currentThreadId(), currentTime(), text.toLocal8Bit());
    std::fclose(file);
}

QString jsonToString(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}
