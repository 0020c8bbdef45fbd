#pragma once
// The program's log: one process-wide Qt message handler that writes every
// message as one line of "log.txt", and the scope object that opens it.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <cstdio>

// A log that has reached this size is started afresh at the next opening.
constexpr qint64 kLogFileSizeLimit = 10 * 1024 * 1024;

class LogFile
{
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Opens (appends to, or truncates when too large) the file, installs the
    // message handler and writes the day's banner. When the file cannot be
    // opened nothing is installed and messages go where they went before.
    void openLogFile(const QString &path);
    // Stops writing: later messages are dropped. The handler stays installed.
    void closeLogFile();
    bool isOpen() const { return m_file != nullptr; }

private:
    FILE *m_file = nullptr;
};

// True when the file holds kLogFileSizeLimit bytes or more.
bool isLogFileTooLarge(const QString &path);

// "[LEVEL]<yyyy-MM-dd hh:mm:ss.zzz T:nnnnn> :text" into the open log file.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

// One line in the same format appended to the file at `path` (created when
// absent), for a process that has no log of its own open yet.
void appendLogLine(const QString &path, QtMsgType type, const QString &text);

// The object as indented JSON text, for log lines.
QString jsonToString(const QJsonObject &object);
