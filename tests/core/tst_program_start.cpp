// Starts the real program as a new user would (own data folder, own working
// folder, under the display) and reads back what it leaves behind. Test hooks
// of the program (KVO_TEST_* variables, see Startup.h) make it quit.

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

#include "../signin/SecureStandin.h"
#include "core/AccountStore.h"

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

// A private copy of the program folder (program, sign-in program, libraries), so a test
// may put files beside the program or take them away.
bool copyProgramFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QDir bin(qEnvironmentVariable("KVO_TEST_BIN_DIR"));
    for (const QString &name :
         bin.entryList(QStringList() << "KVO Camera" << "KVOClientLogin" << "*.so*", QDir::Files)) {
        if (!QFile::copy(bin.filePath(name), folder + "/" + name))
            return false;
    }
    return true;
}

QString xdotool(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

// The shown window of the process with that size, found through the window system
// (empty while there is none).
QString windowOf(qint64 pid, const QSize &size)
{
    const QStringList ids = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
                                .split('\n', Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const QString geometry = xdotool({"getwindowgeometry", "--shell", id});
        if (geometry.contains(QString("WIDTH=%1\n").arg(size.width()))
            && geometry.contains(QString("HEIGHT=%1").arg(size.height())))
            return id;
    }
    return QString();
}

// Waits for the process's visible window of that size. The look that found it is the
// answer: a further look (a QTRY macro looks again after its loop) can miss a window
// that the window system is mapping anew.
QString waitForWindow(qint64 pid, const QSize &size, int ms)
{
    QString window;
    (void)QTest::qWaitFor([&] { return !(window = windowOf(pid, size)).isEmpty(); }, ms);
    return window;
}

// A real click at a point of a window, through the window system.
void clickAt(const QString &window, const QPoint &point)
{
    xdotool({"mousemove", "--window", window, QString::number(point.x()), QString::number(point.y()),
             "click", "1"});
}

// Clicks at a point of the process's visible window of that size until done() holds: on a
// busy machine a window can be shown before it takes input, and that click is lost.
bool clickUntil(qint64 pid, const QSize &size, const QPoint &point, const std::function<bool()> &done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        const QString window = windowOf(pid, size);
        if (!window.isEmpty())
            clickAt(window, point);
        (void)QTest::qWaitFor(done, 2000); // the loop tests done() again
    }
    return true;
}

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
        // A portable program folder keeps its dumps; the log is the user's alone.
        const QString dumps = qEnvironmentVariable("KVO_TEST_BIN_DIR") + "/CrashDump";
        QCOMPARE(linesWithText(work, "crash dumps go to " + dumps).size(), 1);
        QCOMPARE(int(QFileInfo(work + "/log.txt").permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
    }

    // Crash dumps go beside the program while it can be written; a "CrashDump" that cannot
    // be made there goes to the user's data folder; when neither can be made, the start
    // goes on without dumps.
    void blockedCrashDumpFolderDoesNotStopStartUp_data()
    {
        QTest::addColumn<bool>("userFolderBlocked");
        QTest::newRow("program folder's blocked") << false;
        QTest::newRow("both blocked") << true;
    }
    void blockedCrashDumpFolderDoesNotStopStartUp()
    {
        QFETCH(bool, userFolderBlocked);
        // A private copy of the program folder, with a file where "CrashDump" goes.
        const QString folder = dir.filePath(QString("program_%1").arg(userFolderBlocked));
        QVERIFY(copyProgramFolder(folder));
        QFile blocker(folder + "/CrashDump");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/tessaro/KVO Camera";
        QVERIFY(QDir().mkpath(data));
        QDir(data + "/CrashDump").removeRecursively();
        QFile userBlocker(data + "/CrashDump");
        if (userFolderBlocked) {
            QVERIFY(userBlocker.open(QIODevice::WriteOnly));
            userBlocker.close();
        }

        const QString work = dir.filePath(QString("blocked_dump_%1").arg(userFolderBlocked));
        QProcess program;
        startProgram(program, work, {}, {"KVO_TEST_QUIT_AFTER_MS=300"}, folder + "/KVO Camera");
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        if (userFolderBlocked)
            QVERIFY(userBlocker.remove());

        const QList<LogLine> lines = logLines(work);
        QVERIFY(lines.size() >= 4);
        if (userFolderBlocked) {
            QCOMPARE(lines.at(1).level, QString("WARN"));
            QCOMPARE(lines.at(1).text, QString("create CrashDump failed"));
            QCOMPARE(lines.at(2).level, QString("DEBUG"));
            QVERIFY2(lines.at(2).text.startsWith("Failed to set dump path which not exists: " + folder + "/CrashDump"),
                     qPrintable(lines.at(2).text));
        } else {
            QCOMPARE(lines.at(1).level, QString("INFO"));
            QCOMPARE(lines.at(1).text, "crash dumps go to " + data + "/CrashDump");
            QVERIFY(QFileInfo(data + "/CrashDump").isDir());
            QCOMPARE(int(QFileInfo(data + "/CrashDump").permissions() & 0x7777),
                     int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                         | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser));
        }
        QCOMPARE(lines.last().text, kQuitLine);
        QVERIFY(QFileInfo(folder + "/CrashDump").isFile());
    }

    // After the sign-in, main starts ffmpeg's routines (a line on standard output) and the
    // TUTK SDK, whose failures are logged and do not stop the start.
    void ffmpegAndTutkStartAfterSignIn_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("line");
        QTest::newRow("both start") << QString() << QString();
        QTest::newRow("IOTC fails") << "IOTC_Initialize2:1:-3" << "IOTCAPIs_Device exit[-3]...";
        QTest::newRow("AV fails") << "avInitialize:1:-5" << "avInitialize err[-5]...";
        QTest::newRow("RDT fails") << "RDT_Initialize:1:-2" << "RDT_Initialize err[-2]...";
    }
    void ffmpegAndTutkStartAfterSignIn()
    {
        QFETCH(QString, failure);
        QFETCH(QString, line);
        const QString work = dir.filePath(QString("tutk_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        QStringList environment{"KVO_TEST_QUIT_AFTER_MS=300"};
        if (!failure.isEmpty())
            environment << "KVO_P2P_FAIL=" + failure;
        QProcess program;
        startProgram(program, work, {}, environment);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        const QByteArray out = program.readAllStandardOutput();
        QCOMPARE(out.count("kvomp4_init_ffmpeg\n"), 1);
        QVERIFY(out.contains("main window shown: 1\n"));

        const QList<LogLine> lines = logLines(work);
        int waited = -1, tutk = -1, count = 0;
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).text == "Wait...")
                waited = i;
            if (lines.at(i).text.contains("IOTCAPIs_Device exit") || lines.at(i).text.contains("avInitialize err")
                || lines.at(i).text.contains("RDT_Initialize err")) {
                tutk = i;
                ++count;
            }
        }
        if (line.isEmpty()) {
            QCOMPARE(count, 0);
        } else {
            QCOMPARE(count, 1);
            QCOMPARE(lines.at(tutk).level, QString("WARN"));
            QCOMPARE(lines.at(tutk).text, line);
            QVERIFY(tutk > waited && waited > 0);
        }
        QCOMPARE(lines.last().text, kQuitLine);
    }

    // The guide opens once the first camera list is shown, from the manifest beside the
    // program; both manifests are then gone and the next start shows none.
    void guideShownOnceFromTheFirstCameraList()
    {
        const QString folder = dir.filePath("guided");
        QVERIFY(copyProgramFolder(folder));
        for (const char *name : {"guides_cn.json", "guides_en.json"})
            QVERIFY(QFile::copy(qEnvironmentVariable("KVO_SOURCE_DIR") + "/dist/" + name, folder + "/" + name));

        for (int start = 1; start <= 2; ++start) {
            const QString work = dir.filePath(QString("guided_%1").arg(start));
            const QString quitFile = work + "/quit";
            QProcess program;
            startProgram(program, work, {}, {"KVO_TEST_QUIT_FILE=" + quitFile}, folder + "/KVO Camera");
            QVERIFY(program.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(readAll(work + "/log.txt").contains("first-run guide ")
                                         || program.state() != QProcess::Running, 90000);
            QFile(quitFile).open(QIODevice::WriteOnly);
            QVERIFY(program.waitForFinished(60000));
            QCOMPARE(program.exitCode(), 0);
            const QList<LogLine> lines = logLines(work);
            int listed = -1, guide = -1;
            for (int i = 0; i < lines.size(); ++i) {
                if (listed < 0 && lines.at(i).text.contains(" new, "))
                    listed = i;
                if (lines.at(i).text.startsWith("first-run guide "))
                    guide = i;
            }
            QVERIFY(listed > 0 && guide > listed);
            if (start == 1)
                QCOMPARE(lines.at(guide).text, "first-run guide shown from " + folder
                                                   + "/guides_cn.json, 2 of 2 bubbles at their controls");
            else
                QCOMPARE(lines.at(guide).text, "first-run guide not shown: no " + folder + "/guides_cn.json");
            QVERIFY(!QFile::exists(folder + "/guides_cn.json"));
            QVERIFY(!QFile::exists(folder + "/guides_en.json"));
        }
    }

    // A failed sign-in shows its message; OK there starts the program again with
    // "ignore_runonce", Cancel ends it.
    void failedSignInOffersTheRestart()
    {
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("xdotool is not installed");
        const QString work = dir.filePath("failed_sign_in");
        // The account an earlier start saved would sign in without the sign-in program.
        QVERIFY(keychainDelete("account"));
        QProcess program;
        startProgram(program, work, {}, {"KVO_LOGIN_TEST_MODE=fail"});
        QVERIFY(program.waitForStarted());
        const QSize box(304, 180);
        QVERIFY(!waitForWindow(program.processId(), box, 90000).isEmpty());
        QVERIFY(readAll(work + "/log.txt").contains("{45427AC7-E537-4B39-B1D1-D129DC2FD541}"));
        QVERIFY(clickUntil(program.processId(), box, QPoint(box.width() / 4, box.height() - 22), // OK
                           [&] { return program.state() == QProcess::NotRunning; }, 60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        StrayGuard stray;
        QTRY_COMPARE_WITH_TIMEOUT(linesWithText(work, kStartLine).size(), 2, 60000);
        stray.pid = linesWithText(work, kStartLine).at(1).thread;
        const QList<QByteArray> argv = readAll(QString("/proc/%1/cmdline").arg(stray.pid)).split('\0');
        QVERIFY(argv.size() >= 2);
        QCOMPARE(argv.at(1), QByteArray("ignore_runonce"));
        // The new instance fails the same way; Cancel ends it without another start.
        QVERIFY(!waitForWindow(stray.pid, box, 90000).isEmpty());
        QVERIFY(clickUntil(stray.pid, box, QPoint(box.width() * 3 / 4, box.height() - 22), // Cancel
                           [&] { return !processAlive(stray.pid); }, 60000));
        QCOMPARE(linesWithText(work, kStartLine).size(), 2);
        QCOMPARE(linesWithText(work, kQuitLine).size(), 0);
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
