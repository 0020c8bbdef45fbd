// The installed program in a program folder its user cannot write, as a Debian package
// leaves it: started as another user (not root), it writes nothing beside the program,
// keeps its log and crash dumps private in the user's own data folder and shows the
// first-run guide once for that user although the manifests cannot be deleted.

#include "InstallHarness.h"
#include "SecureStandin.h"

#include <QDirIterator>
#include <QStandardPaths>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace install;

namespace {

// Every file below a folder with its size and time: what the program may not change.
QStringList snapshot(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo f = it.fileInfo();
        out << QStringLiteral("%1 %2 %3").arg(f.filePath()).arg(f.size()).arg(f.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

// Mode bits (permissions) and owner of a path, or -1 when it does not exist.
int modeOf(const QString &path, uid_t *owner = nullptr)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    if (owner)
        *owner = st.st_uid;
    return int(st.st_mode & 07777);
}

// Read-only for everybody, the way a package installs it (or writable again for the
// clean-up).
bool setTreeWritable(const QString &folder, bool writable)
{
    bool ok = true;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths{folder};
    while (it.hasNext())
        paths << it.next();
    for (const QString &p : paths) {
        const QFileInfo f(p);
        if (f.isSymLink())
            continue;
        const bool exec = f.isDir() || (f.permissions() & QFile::ExeOwner);
        mode_t mode = exec ? 0555 : 0444;
        if (writable)
            mode |= 0200;
        ok = ::chmod(QFile::encodeName(p).constData(), mode) == 0 && ok;
    }
    return ok;
}

} // namespace

class TestReadOnlyInstall : public QObject
{
    Q_OBJECT

    SecureStandin cloud;
    QString root, prefix, home, deployment;
    uid_t uid = 0;
    gid_t gid = 0;

    // The installed launcher started as the test's user (not root) with a HOME of its own
    // and no access to the test's display or session bus.
    void start(QProcess &program, const QString &quitFile)
    {
        QProcessEnvironment env = userEnvironment(home, QStringLiteral("en_US.UTF-8"), cloud.user());
        for (const char *name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "KVO_P2P_DIR", "TMPDIR",
                                 "PULSE_SERVER"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("KVO_DEPLOYMENT_FILE"), deployment);
        env.insert(QStringLiteral("KVO_TEST_QUIT_FILE"), quitFile);
        // A sanitizer build reads its suppression files as that user: copies it can read.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            QString options = env.value(QLatin1String(name));
            static const QRegularExpression file(QStringLiteral("suppressions=([^:]+)"));
            const QRegularExpressionMatch m = file.match(options);
            if (!m.hasMatch())
                continue;
            const QString copy = root + QStringLiteral("/%1.supp").arg(QLatin1String(name));
            QFile::remove(copy);
            QFile::copy(m.captured(1), copy);
            ::chmod(QFile::encodeName(copy).constData(), 0644);
            options.replace(m.capturedStart(1), m.capturedLength(1), copy);
            env.insert(QLatin1String(name), options);
        }
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(root);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), launcher(prefix)});
        QVERIFY(program.waitForStarted());
    }

    QString data() const { return userDataDir(home); }
    QByteArray log() const { return readAll(data() + QStringLiteral("/log.txt")); }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("starting the program as a user who cannot write the program folder needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        const struct passwd *pw = ::getpwnam("nobody");
        if (!pw)
            QSKIP("there is no user \"nobody\" to run the program as");
        uid = pw->pw_uid;
        gid = pw->pw_gid;

        QVERIFY2(cloud.start(), qPrintable(cloud.error()));
        // Below /tmp: the build tree's folders need not be open to other users.
        QByteArray name("/tmp/kvo-readonly-XXXXXX");
        QVERIFY(::mkdtemp(name.data()));
        root = QString::fromLocal8Bit(name);
        QVERIFY(::chmod(name.constData(), 0755) == 0);

        prefix = root + QStringLiteral("/stage");
        const QString error = installInto(prefix);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(setTreeWritable(prefix, false));

        // The stand-in's deployment file and certificate where that user can read them.
        const QString cloudDir = root + QStringLiteral("/cloud");
        QVERIFY(QDir().mkpath(cloudDir));
        QVERIFY(QFile::copy(cloud.certificateFile(), cloudDir + QStringLiteral("/cert.pem")));
        QByteArray ini = readAll(cloud.deploymentFile());
        ini.replace("ca_file=certs/cert.pem", "ca_file=cert.pem");
        deployment = cloudDir + QStringLiteral("/deployment.ini");
        QFile f(deployment);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(ini) == ini.size());
        f.close();
        for (const QString &p : {cloudDir + QStringLiteral("/cert.pem"), deployment})
            QVERIFY(::chmod(QFile::encodeName(p).constData(), 0644) == 0);

        home = root + QStringLiteral("/home");
        for (const QString &d : {home, home + QStringLiteral("/run")}) {
            QVERIFY(QDir().mkpath(d));
            QVERIFY(::chown(QFile::encodeName(d).constData(), uid, gid) == 0);
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 0700) == 0);
        }
        // The user really cannot write there.
        QProcess probe;
        probe.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                                QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                QStringLiteral("touch"), programDir(prefix) + QStringLiteral("/probe")});
        QVERIFY(probe.waitForFinished(30000));
        QVERIFY(probe.exitCode() != 0);
    }

    void cleanupTestCase()
    {
        if (!root.isEmpty()) {
            setTreeWritable(prefix, true);
            QDir(root).removeRecursively();
        }
    }

    void guideOncePrivateFilesAndACrashDump()
    {
        const QStringList programFolder = snapshot(programDir(prefix));
        const QString dumps = data() + QStringLiteral("/CrashDump");

        // First start: the guide shows; its manifests stay where they are.
        QProcess first;
        start(first, root + QStringLiteral("/quit-1"));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("first-run guide ") || first.state() != QProcess::Running, 120000);
        QFile(root + QStringLiteral("/quit-1")).open(QIODevice::WriteOnly);
        QVERIFY(first.waitForFinished(60000));
        QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0, log().right(3000).constData());
        QCOMPARE(countLines(log(), QStringLiteral("first-run guide shown from %1/guides_en.json").arg(programDir(prefix))), 1);

        // Second start: the guide is remembered for this user; then the program crashes.
        QProcess second;
        start(second, root + QStringLiteral("/quit-2"));
        QTRY_VERIFY_WITH_TIMEOUT(countLines(log(), QStringLiteral("first-run guide ")) == 2
                                     || second.state() != QProcess::Running, 120000);
        QCOMPARE(countLines(log(), QStringLiteral("first-run guide shown from")), 1);
        QCOMPARE(countLines(log(), QStringLiteral("first-run guide already shown for this user")), 1);
        QVERIFY(::kill(pid_t(second.processId()), SIGSEGV) == 0);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::CrashExit);

        // The dump: in the user's data folder, the user's alone.
        const QStringList found = QDir(dumps).entryList({QStringLiteral("*.dmp")}, QDir::Files);
        QCOMPARE(found.size(), 1);
        uid_t owner = 0;
        QCOMPARE(modeOf(dumps + QLatin1Char('/') + found.first(), &owner), 0600);
        QCOMPARE(owner, uid);
        QCOMPARE(readAll(dumps + QLatin1Char('/') + found.first()).left(4), QByteArray("MDMP"));
        QCOMPARE(modeOf(dumps), 0700);
        QString id = found.first();
        id.chop(4);
        QCOMPARE(countLines(log(), QStringLiteral("Succeed to write minidump, dump path: %1/%2").arg(dumps, id)), 1);
        QCOMPARE(countLines(log(), QStringLiteral("crash dumps go to %1").arg(dumps)), 2);

        // Private files, and nothing new or changed beside the program.
        QCOMPARE(modeOf(data()), 0700);
        QCOMPARE(modeOf(data() + QStringLiteral("/log.txt")), 0600);
        if (QFileInfo::exists(data() + QStringLiteral("/config.dll")))
            QCOMPARE(modeOf(data() + QStringLiteral("/config.dll")), 0600);
        QCOMPARE(snapshot(programDir(prefix)), programFolder);
    }
};

QTEST_GUILESS_MAIN(TestReadOnlyInstall)
#include "tst_readonly.moc"
