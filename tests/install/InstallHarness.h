#pragma once
// The program as it is installed: `cmake --install` of this build into a staging
// folder, started through its launcher as a new user (own HOME, own data folder) against
// the stand-in cloud of the test process, and what it leaves in the user's data folder.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace install {

inline const QString kQuitLine = QStringLiteral("quit") + QString(82, QLatin1Char('-'));

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `cmake --install` of the build under test into `prefix`; the error text when it fails.
inline QString installInto(const QString &prefix)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(KVO_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(KVO_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    if (!cmake.waitForFinished(120000) || cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return QString::fromLocal8Bit(cmake.readAll());
    return QString();
}

// The installed program folder and launcher below a prefix.
inline QString programDir(const QString &prefix) { return prefix + QStringLiteral("/lib/kvo-camera"); }
inline QString launcher(const QString &prefix) { return prefix + QStringLiteral("/bin/kvo-camera"); }

// The working and data folder the launcher gives a user whose HOME is `home`.
inline QString userDataDir(const QString &home)
{
    return home + QStringLiteral("/.local/share/tessaro/KVO Camera");
}

// The environment of a new user: a HOME of its own (the data folder below it), the
// given locale, the sign-in program signing the stand-in's demo account in by itself.
inline QProcessEnvironment userEnvironment(const QString &home, const QString &locale, const QJsonObject &user)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("LANG"), locale);
    env.insert(QStringLiteral("KVO_LOGIN_TEST_MODE"), QStringLiteral("succeed"));
    env.insert(QStringLiteral("KVO_LOGIN_ACCOUNT"), user.value(QStringLiteral("account")).toString());
    env.insert(QStringLiteral("KVO_LOGIN_PASSWORD"), user.value(QStringLiteral("password")).toString());
    return env;
}

inline int countLines(const QByteArray &log, const QString &text)
{
    int n = 0;
    for (const QByteArray &line : log.split('\n'))
        n += QString::fromUtf8(line).contains(text) ? 1 : 0;
    return n;
}

} // namespace install
