#include "core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString appName()
{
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
