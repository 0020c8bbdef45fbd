// The whole program started as a new user would: it runs the real KVOClientLogin,
// signs in to the stand-in cloud over HTTPS, keeps the account in the real
// credential store and signs in from it at the next start.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "core/AccountStore.h"
#include "SecureStandin.h"

namespace {

QString programPath()
{
    return qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/KVO Camera");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSignInProgram : public QObject
{
    Q_OBJECT

    SecureStandin standin;
    QTemporaryDir dir;
    QString traceFile;

    void startProgram(QProcess &program, const QString &work, const QByteArray &mode)
    {
        QDir().mkpath(work);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVO_LOGIN_TEST_MODE", mode);
        env.insert("KVO_LOGIN_ACCOUNT", standin.user().value("account").toString());
        env.insert("KVO_LOGIN_PASSWORD", standin.user().value("password").toString());
        env.insert("KVO_LOGIN_TRACE_FILE", traceFile);
        env.insert("KVO_TEST_QUIT_AFTER_MS", "500");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.start(programPath(), QStringList());
        QVERIFY(program.waitForStarted());
    }

    int signInProgramRuns() const { return readAll(traceFile).count('\n'); }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        traceFile = dir.filePath("sign-in-program.trace");
        keychainDelete("account");
    }

    void firstStartThenRemembered()
    {
        const QString work = dir.filePath("first");
        QProcess program;
        startProgram(program, work, "succeed");
        QVERIFY(program.waitForFinished(90000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(program.readAllStandardOutput().contains("main window shown: 1"));
        QCOMPARE(signInProgramRuns(), 1);

        for (const char *path : {"/standin/login", "/pass/serviceLogin", "/pass/sts", "/pass/usersCard"}) {
            QCOMPARE(standin.requests(path).size(), 1);
            QCOMPARE(standin.requests(path).first().value("status").toInt(), 200); // /pass/sts: clientSign checked
        }
        for (const char *path : {"/pass/serviceLogin", "/pass/sts"})
            QCOMPARE(standin.requests(path).first().value("user_agent").toString(), QString("xysbq_iw_g1"));
        const QJsonObject saved = keychainReadJson("account");
        QCOMPARE(saved.value("uid").toString(), standin.user().value("userId").toString());
        QCOMPARE(saved.value("pass_token").toString(), standin.user().value("passToken").toString());
        QCOMPARE(saved.value("name").toString(), QString("Demo Owner"));
        const QByteArray log = readAll(work + "/log.txt");
        QVERIFY(!log.contains(standin.user().value("passToken").toString().toUtf8()));
        QVERIFY(!log.contains(standin.user().value("serviceToken").toString().toUtf8()));

        // The next start signs in from the saved pass token; a sign-in program that
        // crashes would fail it if it ran.
        standin.cloud().requestLog().clear();
        QProcess again;
        startProgram(again, dir.filePath("second"), "crash");
        QVERIFY(again.waitForFinished(90000));
        QCOMPARE(again.exitCode(), 0);
        QVERIFY(again.readAllStandardOutput().contains("main window shown: 1"));
        QCOMPARE(signInProgramRuns(), 1);
        QCOMPARE(standin.requests("/pass/serviceLogin").size(), 1);
        QCOMPARE(standin.requests("/pass/sts").size(), 1);
        QVERIFY(standin.requests("/standin/login").isEmpty());
    }

    // Cancelling ends the program with 0 and no message box (nothing waits for one).
    void cancelEndsQuietly()
    {
        QVERIFY(keychainDelete("account"));
        const QString work = dir.filePath("cancel");
        QProcess program;
        startProgram(program, work, "cancel");
        QVERIFY(program.waitForFinished(90000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!program.readAllStandardOutput().contains("main window shown"));
        const QByteArray log = readAll(work + "/log.txt");
        QVERIFY(log.contains("{6BE78398-D372-4AA9-8333-85CCCF36D867}"));
        QVERIFY(!log.contains("quit---"));
    }

    // A failed sign-in does not end the program on its own: it waits in the message box.
    void failureWaitsForTheMessageBox()
    {
        QVERIFY(keychainDelete("account"));
        const QString work = dir.filePath("fail");
        QProcess program;
        startProgram(program, work, "fail");
        QTRY_VERIFY_WITH_TIMEOUT(readAll(work + "/log.txt").contains("{45427AC7-E537-4B39-B1D1-D129DC2FD541}"), 90000);
        QVERIFY(!program.waitForFinished(1500));
        QCOMPARE(program.state(), QProcess::Running);
        program.kill();
        QVERIFY(program.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(TestSignInProgram)
#include "tst_program.moc"
