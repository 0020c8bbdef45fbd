// The real program asked to quit by a signal, as a desktop's log-out, systemctl, kill
// or Ctrl+C ask it: it stops its cameras as the close button does and ends normally,
// its log closed by the quit line.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include "../signin/SecureStandin.h"

namespace {

// The log's closing line is 4 letters and 82 hyphens, 86 characters in all. The test wants it
// once, followed by a newline, as the very last bytes.
const QByteArray kQuitLine = "quit" + QByteArray(82, '-');

QString programPath()
{
    return qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/KVO Camera");
}

// Gives an empty array while the log does not exist yet, so the test can poll it from the moment
// the program starts.
QByteArray logOf(const QString &workDir)
{
    QFile f(workDir + QStringLiteral("/log.txt"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

SecureStandin &cloud()
{
    // Built on the first call, in initTestCase(), and shared by both rows; it lives until the
    // process exits.
    static SecureStandin harness;
    return harness;
}

} // namespace

class TestQuitSignals : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        QVERIFY(qEnvironmentVariableIsSet("XDG_DATA_HOME"));
        QVERIFY2(cloud().start(), qPrintable(cloud().error()));
    }

    void signalQuitsThroughTheCameraStop_data()
    {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalQuitsThroughTheCameraStop()
    {
        QFETCH(int, signo);
        // Each row works in a folder named by its tag, so the second run cannot mistake the first
        // run's log text for its own.
        const QString work = dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(work));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVO_LOGIN_TEST_MODE", "succeed");
        env.insert("KVO_LOGIN_ACCOUNT", cloud().user().value("account").toString());
        env.insert("KVO_LOGIN_PASSWORD", cloud().user().value("password").toString());
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(programPath(), QStringList());
        QVERIFY(program.waitForStarted());
        // A failed check returns from the slot at once; this guard then ends a program that is
        // still running. Declared after the process, it runs before that object is destroyed.
        auto killer = qScopeGuard([&program] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(20000);
            }
        });

        // The window has made its camera list manager.
        QTRY_VERIFY_WITH_TIMEOUT(logOf(work).contains("file storage is")
                                     || logOf(work).contains("to create folder file storage"),
                                 60000);
        // A return of 0 says only that the signal was sent; how the program took it is for the
        // checks that follow.
        QCOMPARE(::kill(pid_t(program.processId()), signo), 0);
        QVERIFY(program.waitForFinished(60000));
        // Death by the signal's default action would be reported as CrashExit; NormalExit means
        // the program returned or called exit itself.
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, "ended by the signal itself");
        QCOMPARE(program.exitCode(), 0);

        const QByteArray log = logOf(work);
        QVERIFY2(log.contains(QStringLiteral("quit on signal %1: stopping the cameras").arg(signo).toLatin1()),
                 log.right(3000).constData());
        QVERIFY2(log.endsWith(kQuitLine + "\n"), log.right(3000).constData());
        QCOMPARE(log.count(kQuitLine), 1);
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
