// "setting.ini": the program folder's file is the default, the user's file in the
// working folder is read first. A user who cannot write the program folder (an installed
// package) keeps the switch in their own file, and the next start reads it back; the
// program folder's file stays as it was. That user is real: the test binary runs itself
// as "nobody" (its folder, build/tests/bin, is root's), in a probe mode that sets a value
// and then reads it as a new start would.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/SettingIni.h"

namespace {

const char kProbe[] = "KVO_SETTINGINI_PROBE"; // "set" or "get"

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSettingIni : public QObject
{
    Q_OBJECT

    // The probe, as another user, in `work`: prints what it did.
    QString probe(uid_t uid, gid_t gid, const QString &work, const char *mode)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kProbe), QLatin1String(mode));
        env.insert(QStringLiteral("HOME"), work);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work);
        p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                            QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                            QCoreApplication::applicationFilePath()});
        if (!p.waitForFinished(60000))
            return QStringLiteral("probe did not finish");
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        if (out.isEmpty())
            return QString::fromUtf8(p.readAllStandardError());
        return out;
    }

private slots:
    void userFileIsReadFirst()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QCOMPARE(settingIniValue(QStringLiteral("HardwareAcceleration"), QStringLiteral("2")),
                 QSettings(programSettingIniPath(), QSettings::IniFormat).value("HardwareAcceleration", "2").toString());
        QFile user(work.filePath(QStringLiteral("setting.ini")));
        QVERIFY(user.open(QIODevice::WriteOnly));
        user.write("[General]\nHardwareAcceleration=0\n");
        user.close();
        QCOMPARE(userSettingIniPath(), work.filePath(QStringLiteral("setting.ini")));
        QCOMPARE(settingIniValue(QStringLiteral("HardwareAcceleration"), QStringLiteral("2")), QStringLiteral("0"));
        // A key the user's file lacks still comes from the program folder (or the default).
        QCOMPARE(settingIniValue(QStringLiteral("SoftVideoRender"), QStringLiteral("2")),
                 QSettings(programSettingIniPath(), QSettings::IniFormat).value("SoftVideoRender", "2").toString());
        // Kept where it is read: the user's file, which now holds the key.
        QVERIFY(setSettingIniValue(QStringLiteral("HardwareAcceleration"), QStringLiteral("2")));
        QVERIFY(readAll(user.fileName()).contains("HardwareAcceleration=2"));
        QVERIFY(QDir::setCurrent(before));
    }

    void keptPerUserWhereTheProgramFolderCannotBeWritten()
    {
        if (::geteuid() != 0)
            QSKIP("running the probe as another user needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        const struct passwd *pw = ::getpwnam("nobody");
        if (!pw)
            QSKIP("there is no user \"nobody\"");
        QByteArray name("/tmp/kvo-settingini-XXXXXX");
        QVERIFY(::mkdtemp(name.data()));
        const QString work = QString::fromLocal8Bit(name);
        QVERIFY(::chown(name.constData(), pw->pw_uid, pw->pw_gid) == 0);
        const QByteArray programFile = readAll(programSettingIniPath());
        const bool programFileExisted = QFile::exists(programSettingIniPath());

        const QString set = probe(pw->pw_uid, pw->pw_gid, work, "set");
        const QString get = probe(pw->pw_uid, pw->pw_gid, work, "get");
        const QByteArray userFile = readAll(work + QStringLiteral("/setting.ini"));
        struct stat st;
        const bool privateFile = ::stat(QFile::encodeName(work + QStringLiteral("/setting.ini")).constData(), &st) == 0
            && (st.st_mode & 0777) == 0600 && st.st_uid == pw->pw_uid;
        QDir(work).removeRecursively();

        QVERIFY2(set == QLatin1String("set: 1"), qPrintable(set));
        QVERIFY2(get == QLatin1String("HardwareAcceleration=0"), qPrintable(get));
        QVERIFY2(userFile.contains("HardwareAcceleration=0"), userFile.constData());
        QVERIFY(privateFile);
        QCOMPARE(QFile::exists(programSettingIniPath()), programFileExisted);
        QCOMPARE(readAll(programSettingIniPath()), programFile);
    }
};

int main(int argc, char *argv[])
{
    const QByteArray mode = qgetenv(kProbe);
    if (!mode.isEmpty()) {
        QCoreApplication app(argc, argv);
        if (mode == "set") {
            const bool ok = setSettingIniValue(QStringLiteral("HardwareAcceleration"), QStringLiteral("0"));
            std::printf("set: %d\n", ok ? 1 : 0);
        } else {
            std::printf("HardwareAcceleration=%s\n",
                        qPrintable(settingIniValue(QStringLiteral("HardwareAcceleration"), QStringLiteral("2"))));
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSettingIni test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingini.moc"
