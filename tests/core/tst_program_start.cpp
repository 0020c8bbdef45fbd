// Starts the real program as a new user would (own data folder, own working
// folder, under the display) and reads back what it leaves behind. Test hooks
// of the program (KVO_TEST_* variables, see Startup.h) make it quit.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

#include "../signin/SecureStandin.h"

namespace {

const QString kStartLine = QStringLiteral("start") + QString(79, QLatin1Char('.'));
const QString kQuitLine = QStringLiteral("quit") + QString(82, QLatin1Char('-'));

const QRegularExpression lineFormat(
    QStringLiteral("^\\[(DEBUG|INFO|WARN|ERROR)\\]<(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) T:(\\d{5,})> :(.*)$"));

struct LogLine
{
    QString level;
    QDateTime time;
    qint64 thread = 0;
    QString text;
};

QString programPath()
{
    return qEnvironmentVariable("KVO_TEST_BIN_DIR") + QStringLiteral("/KVO Camera");
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<LogLine> logLines(const QString &workDir)
{
    QList<LogLine> lines;
    for (const QByteArray &raw : readAll(workDir + "/log.txt").split('\n')) {
        const auto m = lineFormat.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        lines.append({m.captured(1), QDateTime::fromString(m.captured(2), "yyyy-MM-dd hh:mm:ss.zzz"),
                      m.captured(3).toLongLong(), m.captured(4)});
    }
    return lines;
}

QList<LogLine> linesWithText(const QString &workDir, const QString &text)
{
    QList<LogLine> found;
    for (const LogLine &line : logLines(workDir)) {
        if (line.text == text)
            found.append(line);
    }
    return found;
}

// The stand-in cloud that the program signs in to (its deployment file is in the
// environment that the program inherits).
SecureStandin &cloud()
{
    static SecureStandin harness;
    return harness;
}

void startProgram(QProcess &process, const QString &workDir, const QStringList &arguments,
                  const QStringList &extraEnvironment, const QString &program = programPath())
{
    QDir().mkpath(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVO_LOGIN_TEST_MODE", "succeed");
    env.insert("KVO_LOGIN_ACCOUNT", cloud().user().value("account").toString());
    env.insert("KVO_LOGIN_PASSWORD", cloud().user().value("password").toString());
    for (const QString &pair : extraEnvironment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    // What the program says on stderr (a sanitizer's report, a fatal message) shows in the
    // test's own output; stdout stays readable by the test.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
}

bool processAlive(qint64 pid)
{
    const QByteArray stat = readAll(QString("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// Kills a detached instance that a failed test would otherwise leave behind.
struct StrayGuard
{
    qint64 pid = 0;
    ~StrayGuard()
    {
        if (pid > 0 && processAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
};

} // namespace

class TestProgramStart : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
        // The lock and the settings must be this test's own.
        QVERIFY(qEnvironmentVariableIsSet("XDG_DATA_HOME"));
        QVERIFY2(cloud().start(), qPrintable(cloud().error()));
    }

    void startLogsAndQuitsWithEventLoopCode_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("quit") << QStringList{"KVO_TEST_QUIT_AFTER_MS=800"} << 0;
        QTest::newRow("exit code 7") << QStringList{"KVO_TEST_QUIT_AFTER_MS=800", "KVO_TEST_EXIT_CODE=7"} << 7;
    }
    void startLogsAndQuitsWithEventLoopCode()
    {
        QFETCH(QStringList, environment);
        QFETCH(int, exitCode);
        const QString work = dir.filePath(QString("run_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QProcess program;
        startProgram(program, work, {}, environment);
        QVERIFY(program.waitForStarted());
        const qint64 pid = program.processId();
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        QVERIFY(program.readAllStandardOutput().contains("main window shown: 1\n"));

        const QByteArray log = readAll(work + "/log.txt");
        const QByteArray banner = "\n>>>>>>>>>" + QDate::currentDate().toString("yyyy-MM-dd").toLatin1() + ">>>>>>>\n";
        QVERIFY2(log.startsWith(banner + "[INFO]<"), log.left(200).constData());
        const QList<LogLine> lines = logLines(work);
        QVERIFY(lines.size() >= 4);
        QCOMPARE(lines.first().level, QString("INFO"));
        QCOMPARE(lines.first().text, kStartLine);
        QCOMPARE(lines.first().thread, pid); // the main thread's id is the process id
        QCOMPARE(lines.last().level, QString("INFO"));
        QCOMPARE(lines.last().text, kQuitLine);
        QCOMPARE(linesWithText(work, "Wait").size(), 1);
        QCOMPARE(linesWithText(work, "Wait...").size(), 1);
        QVERIFY(log.endsWith(kQuitLine.toLatin1() + "\n"));
    }

    void blockedCrashDumpFolderDoesNotStopStartUp()
    {
        // A private copy of the program folder, with a file where "CrashDump" goes.
        const QString folder = dir.filePath("program");
        QVERIFY(QDir().mkpath(folder));
        const QDir bin(qEnvironmentVariable("KVO_TEST_BIN_DIR"));
        // The sign-in program too: this start must not depend on an account that an
        // earlier test left in the keychain.
        for (const QString &name :
             bin.entryList(QStringList() << "KVO Camera" << "KVOClientLogin" << "*.so*", QDir::Files))
            QVERIFY(QFile::copy(bin.filePath(name), folder + "/" + name));
        QFile blocker(folder + "/CrashDump");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QString work = dir.filePath("blocked_dump");
        QProcess program;
        startProgram(program, work, {}, {"KVO_TEST_QUIT_AFTER_MS=300"}, folder + "/KVO Camera");
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);

        const QList<LogLine> lines = logLines(work);
        QVERIFY(lines.size() >= 4);
        QCOMPARE(lines.at(1).level, QString("WARN"));
        QCOMPARE(lines.at(1).text, QString("create CrashDump failed"));
        QCOMPARE(lines.at(2).level, QString("DEBUG"));
        QVERIFY2(lines.at(2).text.startsWith("Failed to set dump path which not exists: " + folder + "/CrashDump"),
                 qPrintable(lines.at(2).text));
        QCOMPARE(lines.last().text, kQuitLine);
        QVERIFY(QFileInfo(folder + "/CrashDump").isFile());
    }

    void secondStartEndsAtOnceAndIgnoreRunonceWaits()
    {
        const QString workA = dir.filePath("first");
        const QString workB = dir.filePath("second");
        const QString workC = dir.filePath("waiting");
        const QString quitA = dir.filePath("quit_first");

        QProcess first;
        startProgram(first, workA, {}, {"KVO_TEST_QUIT_FILE=" + quitA});
        QTRY_VERIFY_WITH_TIMEOUT(!linesWithText(workA, kStartLine).isEmpty(), 60000);

        QProcess second;
        startProgram(second, workB, {}, {});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFile::exists(workB + "/log.txt"));
        QCOMPARE(first.state(), QProcess::Running);

        QProcess waiting;
        startProgram(waiting, workC, {"ignore_runonce"}, {"KVO_TEST_QUIT_AFTER_MS=200"});
        QVERIFY(waiting.waitForStarted());
        // While the first instance lives, the waiting one writes nothing.
        QTest::qWait(1500);
        QCOMPARE(waiting.state(), QProcess::Running);
        QVERIFY(!QFile::exists(workC + "/log.txt"));

        QFile(quitA).open(QIODevice::WriteOnly);
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(waiting.waitForFinished(60000));
        QVERIFY2(waiting.exitStatus() == QProcess::NormalExit,
                 readAll(workC + "/log.txt").right(3000).constData());
        QCOMPARE(waiting.exitCode(), 0);

        const QList<LogLine> firstQuit = linesWithText(workA, kQuitLine);
        const QList<LogLine> waitingStart = linesWithText(workC, kStartLine);
        QCOMPARE(firstQuit.size(), 1);
        QCOMPARE(waitingStart.size(), 1);
        QCOMPARE(linesWithText(workC, kQuitLine).size(), 1);
        QVERIFY(waitingStart.first().time >= firstQuit.first().time);
    }

    void restartStartsNewInstanceWithIgnoreRunonce()
    {
        const QString work = dir.filePath("restart");
        const QString quitFile = dir.filePath("quit_restarted");
        QProcess program;
        startProgram(program, work, {}, {"KVO_TEST_RESTART_AFTER_MS=300", "KVO_TEST_QUIT_FILE=" + quitFile});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);

        // The new instance logs into the same working folder once the old one is gone.
        StrayGuard stray;
        QTRY_COMPARE_WITH_TIMEOUT(linesWithText(work, kStartLine).size(), 2, 60000);
        const QList<LogLine> starts = linesWithText(work, kStartLine);
        stray.pid = starts.at(1).thread;
        QVERIFY(stray.pid != program.processId());
        QVERIFY(processAlive(stray.pid));
        const QList<QByteArray> argv = readAll(QString("/proc/%1/cmdline").arg(stray.pid)).split('\0');
        QVERIFY(argv.size() >= 2);
        QCOMPARE(QFileInfo(QString::fromLocal8Bit(argv.at(0))).fileName(), QString("KVO Camera"));
        QCOMPARE(argv.at(1), QByteArray("ignore_runonce"));
        QVERIFY(starts.at(1).time >= linesWithText(work, kQuitLine).first().time);

        // The test hook does not restart again; the quit file ends the new instance.
        QFile(quitFile).open(QIODevice::WriteOnly);
        QTRY_COMPARE_WITH_TIMEOUT(linesWithText(work, kQuitLine).size(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(stray.pid), 30000);
        QCOMPARE(linesWithText(work, kStartLine).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_program_start.moc"
