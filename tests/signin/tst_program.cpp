// The whole program started as a new user would: it runs the real KVOClientLogin,
// signs in to the stand-in cloud over HTTPS, keeps the account in the real
// credential store and signs in from it at the next start.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

    void startProgram(QProcess &program, const QString &work, const QByteArray &mode,
                      const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QDir().mkpath(work);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        env.insert("KVO_LOGIN_TEST_MODE", mode);
        env.insert("KVO_LOGIN_ACCOUNT", standin.user().value("account").toString());
        env.insert("KVO_LOGIN_PASSWORD", standin.user().value("password").toString());
        env.insert("KVO_LOGIN_TRACE_FILE", traceFile);
        if (!env.contains("KVO_TEST_QUIT_FILE"))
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

    // A computer without a credential store (no Secret Service on the session bus): the
    // start tells the user that the account cannot be remembered, and a start that ended
    // before the user closed that notice tells again (shell_keyringnotice shows a closed
    // notice staying told); the sign-in program keeps the account name (not the password)
    // for its dialog.
    void noCredentialStore()
    {
        QProcessEnvironment noStore;
        noStore.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
        const QString told = "the user is told that this computer cannot remember the account";
        const int runsBefore = signInProgramRuns();
        for (int start = 0; start < 2; ++start) {
            const QString work = dir.filePath(QStringLiteral("nostore%1").arg(start));
            const QString quitFile = work + "/quit";
            noStore.insert("KVO_TEST_QUIT_FILE", quitFile);
            QProcess program;
            startProgram(program, work, "succeed", noStore);
            if (start == 0) {
                QTRY_VERIFY_WITH_TIMEOUT(readAll(work + "/log.txt").contains(told.toUtf8()), 90000);
                QTest::qWait(500);
                const QString screens = qEnvironmentVariable("KVO_SCREENS_DIR");
                if (!screens.isEmpty()) {
                    QDir().mkpath(screens);
                    QProcess::execute("import", {"-window", "root", screens + "/program_no_keyring_notice.png"});
                }
            } else {
                // The notice would come with the window's first events, before the quit
                // file is looked for.
                QTRY_COMPARE_WITH_TIMEOUT(signInProgramRuns(), runsBefore + 2, 90000);
            }
            QFile(quitFile).open(QIODevice::WriteOnly);
            QVERIFY(program.waitForFinished(90000));
            QCOMPARE(program.exitCode(), 0);
            QVERIFY(program.readAllStandardOutput().contains("main window shown: 1"));
            const QByteArray log = readAll(work + "/log.txt");
            QVERIFY(log.contains("Storing failed"));
            QCOMPARE(log.count(told.toUtf8()), 1);
        }
        // Each start ran the sign-in program; it kept the name and never the password.
        QCOMPARE(signInProgramRuns(), runsBefore + 2);
        const QByteArray kept = readAll(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
                                        + "/tessaro/KVOClientLogin.ini");
        QVERIFY2(kept.contains(standin.user().value("account").toString().toUtf8()), kept.constData());
        QVERIFY(!kept.contains(standin.user().value("password").toString().toUtf8()));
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
