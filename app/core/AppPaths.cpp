/*
 * Builds the program's paths and decides where it may write. Most functions only join names onto
 * the program folder or the per-user data folder; appWritableDir chooses between the two by
 * testing the disk on each call.
 */
#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

QString appName()
{
    // The name is fixed by the first call, so the application name must be set before that.
    static const QString name = QCoreApplication::applicationName();
    return name;
}

QString appDirPath()
{
    return QCoreApplication::applicationDirPath();
}

QString appDataDir()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
    return QDir(locations.value(0)).absolutePath();
}

QString appDataSubDir(const QString &name)
{
    return QDir(appDataDir() + QLatin1Char('/') + name).absolutePath();
}

QString configDir()
{
    return appDataSubDir(QStringLiteral("Config"));
}

QString appInfoFilePath()
{
    return appDataSubDir(QStringLiteral("Config")) + QStringLiteral("/app_info");
}

QString legacyConfigDir()
{
    return appDirPath() + QLatin1Char('/') + appName() + QStringLiteral(".config");
}

QString legacyAppInfoFilePath()
{
    return legacyConfigDir() + QStringLiteral("/app_info");
}

bool isWritableFolder(const QString &path)
{
    // Adding or removing entries takes both the write and the search permission on a folder.
    return !path.isEmpty() && QFileInfo(path).isDir()
        && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

bool makePrivate(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
    // The mask includes the set-id and sticky bits: a folder with 0755 or 01700 is changed to
    // 0700, while one already at 0700 needs no chmod.
    return (st.st_mode & 07777) == mode || ::chmod(name.constData(), mode) == 0;
}

QString appWritableDir()
{
    const QString program = appDirPath();
    if (isWritableFolder(program))
        return program;
    const QString data = appDataDir();
    // Only a folder made here is made private; an existing one keeps its mode. The path is
    // returned even when making it failed.
    if (!QFileInfo(data).isDir() && QDir().mkpath(data))
        makePrivate(data);
    return data;
}
