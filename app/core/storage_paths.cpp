#include "core/storage_paths.h"

#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace {

// Characters replaced by "_" in file names: the ones Windows-formatted media and
// network shares refuse, the control characters and the separators.
const QString &forbiddenCharacters()
{
    static const QString list = [] {
        QString s = QStringLiteral("\"<>|");
        for (ushort c = 0; c < 0x20; ++c)
            s += QChar(c);
        s += QStringLiteral(":*/?\\");
        return s;
    }();
    return list;
}

QString replaceForbidden(QString text)
{
    for (const QChar c : forbiddenCharacters())
        text.replace(c, QLatin1Char('_'));
    return text;
}

// A name starting with a full stop would make a hidden file the user never finds.
QString unhidden(QString name)
{
    for (int i = 0; i < name.size() && name.at(i) == QLatin1Char('.'); ++i)
        name[i] = QLatin1Char('_');
    return name;
}

int encodedLength(const QString &text) { return QFile::encodeName(text).size(); }

// "<name> yyyy.MM.dd HH.mm.ss.zzz.<ext>", with the name shortened (whole characters
// only) until the file name fits the file system's limit.
QString mediaFileName(const QString &name, const QString &extension)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString head = unhidden(replaceForbidden(name));
    const QString tail = replaceForbidden(QStringLiteral(" %1 %2.%3")
                                              .arg(now.toString(QStringLiteral("yyyy.MM.dd")),
                                                   now.toString(QStringLiteral("HH.mm.ss.zzz")),
                                                   extension));
    int excess = encodedLength(head + tail) - NAME_MAX;
    while (excess > 0 && !head.isEmpty()) {
        int cut = head.size() >= 2 && head.at(head.size() - 1).isLowSurrogate()
                          && head.at(head.size() - 2).isHighSurrogate() ? 2 : 1;
        excess -= encodedLength(head.right(cut));
        head.chop(cut);
    }
    QString file = head + tail;
    while (encodedLength(file) > NAME_MAX)   // only an absurd extension gets here
        file.chop(1);
    return file;
}

bool isUsableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/'));
}

QByteArray local(const QString &path) { return QFile::encodeName(path); }

} // namespace

QString mediaFolder(const QString &storageDir)
{
    if (!storageDir.isEmpty() && QDir::isAbsolutePath(storageDir) && QFileInfo(storageDir).isDir())
        return QDir::cleanPath(storageDir);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return QDir::cleanPath(desktop);
    // Many Linux accounts have no desktop folder; the media must still land somewhere.
    return QDir::homePath();
}

QString makeSnapshotFilePath(const QString &name, const QString &storageDir)
{
    return makeMediaFilePath(name, QStringLiteral("png"), storageDir);
}

QString makeMediaFilePath(const QString &name, const QString &extension, const QString &storageDir)
{
    return QDir(mediaFolder(storageDir)).filePath(mediaFileName(name, extension));
}

QString makeAppSubDir(const QStringList &names)
{
    // Beside the program only while the user may write there; an installed, read-only
    // program folder sends its folders to the user's own data folder.
    QString path = appWritableDir();
    for (const QString &name : names) {
        if (!isUsableName(name)) {
            qWarning("refused folder name \"%s\" below the program folder", qUtf8Printable(name));
            return QString();
        }
        path += QLatin1Char('/') + name;
        if (!QFileInfo(path).isDir() && !QDir().mkdir(path))
            return QString();
    }
    return path;
}

QString makeCrashDumpDir()
{
    const QString name = QStringLiteral("CrashDump");
    QString dir = makeAppSubDir({name});
    const QString data = appDataDir();
    if (dir.isEmpty() && appWritableDir() != data) {
        // The program folder's own cannot be made (a file in its way): the user's.
        if (!QFileInfo(data).isDir() && QDir().mkpath(data))
            makePrivate(data);
        if (QFileInfo(data + QLatin1Char('/') + name).isDir() || QDir().mkpath(data + QLatin1Char('/') + name))
            dir = data + QLatin1Char('/') + name;
    }
    // A dump holds the crashed thread's stack and memory: the user's alone.
    if (!dir.isEmpty())
        makePrivate(dir);
    return dir;
}

QString makePath(const QString &path)
{
    if (path.isEmpty() || QDir::isRelativePath(path)) {
        qWarning("refused to create folder \"%s\": not an absolute path", qUtf8Printable(path));
        return QString();
    }
    if (QFileInfo::exists(path))
        return path;
    if (!QDir().mkpath(path))
        qWarning("cannot create folder %s", qUtf8Printable(path));
    return path;
}

bool removeDirRecursively(const QString &path)
{
    if (path.isEmpty() || QDir::isRelativePath(path) || QDir::cleanPath(path) == QLatin1String("/")) {
        qWarning("refused to remove folder \"%s\"", qUtf8Printable(path));
        return false;
    }
    const QString root = QDir::cleanPath(path);
    const QFileInfo rootInfo(root);
    if (rootInfo.isSymLink()) {
        if (QFile::remove(root))
            return true;
        qWarning("cannot remove link %s", qUtf8Printable(root));
        return false;
    }
    if (!rootInfo.exists())
        return true;
    if (!rootInfo.isDir()) {
        qWarning("refused to remove %s: not a folder", qUtf8Printable(root));
        return false;
    }

    // Depth first without recursion: a folder is listed once on the way down and
    // removed on the way up, so every entry is tried exactly once.
    struct Folder
    {
        QString path;
        bool listed;
        bool keepsEntries;   // something below could not be removed
    };
    std::vector<Folder> work{{root, false, false}};
    bool complete = true;
    while (!work.empty()) {
        if (!work.back().listed) {
            work.back().listed = true;
            const QString dir = work.back().path;
            // Listed only while still a real folder: a link put in its place since the
            // parent was read is removed, never entered.
            if (QFileInfo(dir).isSymLink()) {
                work.pop_back();
                if (!QFile::remove(dir)) {
                    qWarning("cannot remove link %s", qUtf8Printable(dir));
                    complete = false;
                    if (!work.empty())
                        work.back().keepsEntries = true;
                }
                continue;
            }
            const QFileInfoList entries = QDir(dir).entryInfoList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QFileInfo &entry : entries) {
                const QString entryPath = entry.absoluteFilePath();
                if (entry.isDir() && !entry.isSymLink()) {
                    work.push_back({entryPath, false, false});
                } else if (!QFile::remove(entryPath)) {
                    qWarning("cannot remove %s", qUtf8Printable(entryPath));
                    complete = false;
                    work.back().keepsEntries = true;
                }
            }
            continue;
        }
        const Folder done = work.back();
        work.pop_back();
        if (::rmdir(local(done.path).constData()) == 0)
            continue;
        const int error = errno;
        complete = false;
        if (!done.keepsEntries || error != ENOTEMPTY)
            qWarning("cannot remove folder %s", qUtf8Printable(done.path));
        if (!work.empty())
            work.back().keepsEntries = true;
    }
    return complete;
}

QString twoDigits(int n)
{
    if (n >= 0 && n <= 9)
        return QLatin1Char('0') + QString::number(n);
    return QString::number(n);
}

QString formatDuration(int seconds)
{
    if (seconds <= 0)
        return QStringLiteral("00:00:00");
    const int minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("00:") + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds % 60);
    const int hours = minutes / 60;
    if (hours > 99)
        return QStringLiteral("99:59:59");
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes % 60) + QLatin1Char(':')
           + twoDigits(seconds - 3600 * hours - 60 * (minutes % 60));
}
