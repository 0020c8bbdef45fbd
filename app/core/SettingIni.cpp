/*
 * Reads and writes single keys of two INI files of the same name, one in the working folder and
 * one in the program folder. A lookup uses the working folder's file only if it holds the key. A
 * write applies the same test first, so the new value does not end up hidden behind the other
 * file. No state is kept between calls.
 */
#include "core/SettingIni.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "core/AppPaths.h"

namespace {

const char kFileName[] = "setting.ini";

bool holdsKey(const QString &path, const QString &key)
{
    return QFileInfo(path).isFile() && QSettings(path, QSettings::IniFormat).contains(key);
}

} // namespace

QString programSettingIniPath()
{
    return appDirPath() + QLatin1Char('/') + QLatin1String(kFileName);
}

QString userSettingIniPath()
{
    return QDir::current().absoluteFilePath(QLatin1String(kFileName));
}

QString settingIniValue(const QString &key, const QString &defaultValue)
{
    const QString user = userSettingIniPath();
    // Presence decides, not content: a key stored with an empty value still overrides the program
    // folder's.
    if (holdsKey(user, key))
        return QSettings(user, QSettings::IniFormat).value(key, defaultValue).toString();
    return QSettings(programSettingIniPath(), QSettings::IniFormat).value(key, defaultValue).toString();
}

bool setSettingIniValue(const QString &key, const QString &value)
{
    const QString user = userSettingIniPath();
    const bool toProgramFolder = !holdsKey(user, key) && isWritableFolder(appDirPath());
    const QString path = toProgramFolder ? programSettingIniPath() : user;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, value);
    // QSettings delays its writes; sync() forces them out so that status() can report a failure
    // here.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning("setting %s could not be written to %s", qUtf8Printable(key), qUtf8Printable(path));
        return false;
    }
    if (settingIniValue(key, QString()) != value) {
        qWarning("setting %s written to %s does not read back", qUtf8Printable(key), qUtf8Printable(path));
        return false;
    }
    if (!toProgramFolder)
        makePrivate(path);
    qInfo("setting %s=%s kept in %s", qUtf8Printable(key), qUtf8Printable(value), qUtf8Printable(path));
    return true;
}
