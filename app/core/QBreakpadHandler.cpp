#include "QBreakpadHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// First cut: folder handling only; the signal handler follows.
struct QBreakpadHandler::Private
{
    QString dumpFolder;
};

QBreakpadHandler *QBreakpadHandler::instance()
{
    static QBreakpadHandler *handler = new QBreakpadHandler;
    return handler;
}

QBreakpadHandler::QBreakpadHandler() : d(new Private) {}
QBreakpadHandler::~QBreakpadHandler() { delete d; }

void QBreakpadHandler::setDumpPath(const QString &path)
{
    QString folder = path;
    if (QDir::isRelativePath(folder))
        folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" + folder);
    QDir().mkpath(folder);
    if (QFileInfo(folder).isDir())
        d->dumpFolder = folder;
    else
        QMessageLogger().debug("Failed to set dump path which not exists: %s", qPrintable(folder));
}

QString QBreakpadHandler::dumpPath() const { return d->dumpFolder; }
QString QBreakpadHandler::nextDumpFile() const { return QString(); }
void QBreakpadHandler::setLogFilePath(const QString &) {}
void QBreakpadHandler::setLogDescriptor(int) {}
bool QBreakpadHandler::dumpCallback(const char *, const char *, void *, bool succeeded)
{
    return succeeded;
}
