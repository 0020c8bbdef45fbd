/*
 * Checks the start-up helpers: finding an argument by exact match, the lock that admits one
 * instance, waiting for that lock, and restarting. The lock tests put two lock objects on one path
 * in one process; the first plays the running instance and frees the path when it is destroyed. In
 * the wait test the log file joins two threads: the waiter reports into it while the other thread
 * reads it and frees the lock after two reports. The restart tests swap in a launcher, run a real
 * event loop and must take the launcher out again.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "core/SingleInstance.h"
#include "core/Startup.h"

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whole lines of the file that report the wait.
QStringList waitingLines(const QString &path)
{
    QStringList lines;
    for (const QByteArray &line : readAll(path).split('\n')) {
        // The waiter may be in the middle of a write when this reads, so a line counts only once
        // its ending is there.
        if (line.contains("waiting for the running instance to end") && line.endsWith("so far"))
            lines << QString::fromLocal8Bit(line);
    }
    return lines;
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void hasArgument_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("found");
        QTest::newRow("exact") << QByteArrayList{"/opt/KVO Camera", "ignore_runonce"} << true;
        QTest::newRow("among others") << QByteArrayList{"prog", "-x", "ignore_runonce", "y"} << true;
        QTest::newRow("none") << QByteArrayList{"prog"} << false;
        QTest::newRow("capitals") << QByteArrayList{"prog", "IGNORE_RUNONCE"} << false;
        QTest::newRow("leading hyphen") << QByteArrayList{"prog", "-ignore_runonce"} << false;
        QTest::newRow("double hyphen") << QByteArrayList{"prog", "--ignore_runonce"} << false;
        QTest::newRow("prefix") << QByteArrayList{"prog", "ignore_runonce2"} << false;
        // The search includes argv[0], so the program's own name can match as well.
        QTest::newRow("program path") << QByteArrayList{"ignore_runonce"} << true;
    }
    void hasArgument()
    {
        QFETCH(QByteArrayList, arguments);
        // The pointers lead into the byte arrays of `arguments`, which must stay alive and
        // unchanged during the call. As in main(), a null ends the list and is not counted.
        std::vector<char *> argv;
        for (QByteArray &a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        QTEST(::hasArgument(int(arguments.size()), argv.data(), "ignore_runonce"), "found");
    }

    void lockIsExclusiveAndReleasedWithItsHolder()
    {
        // The folder "sub" does not exist yet, so taking the lock has to create it.
        const QString path = dir.filePath("sub/kvocamera.lock");
        auto first = std::make_unique<SingleInstanceLock>(path);
        QCOMPARE(first->tryLock(), SingleInstanceLock::Acquired);
        SingleInstanceLock second(path);
        QCOMPARE(second.tryLock(), SingleInstanceLock::HeldElsewhere);
        QVERIFY(!second.isLocked());
        first.reset();
        QCOMPARE(second.tryLock(), SingleInstanceLock::Acquired);
        QCOMPARE(second.tryLock(), SingleInstanceLock::Acquired);
    }

    void lockFileThatCannotBeMadeIsUnavailable()
    {
        // A plain file where the lock's folder should be stops even root, whom folder permissions
        // would not.
        QFile blocker(dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SingleInstanceLock lock(dir.filePath("blocker/kvocamera.lock"));
        QCOMPARE(lock.tryLock(), SingleInstanceLock::Unavailable);
    }

    void lockPathIsPerUser()
    {
        if (!qEnvironmentVariableIsSet("XDG_DATA_HOME"))
            QSKIP("needs the private XDG_DATA_HOME that ctest gives");
        QCOMPARE(singleInstanceLockPath(), qEnvironmentVariable("XDG_DATA_HOME") + "/tessaro/kvocamera.lock");
    }

    void waitLoopWaitsForHolderAndLogsWhileWaiting()
    {
        const QString path = dir.filePath("wait.lock");
        const QString log = dir.filePath("wait_log.txt");
        {
            // The running instance's log, in the same working folder: kept, appended to.
            QFile earlier(log);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier line\n");
        }
        auto holder = std::make_unique<SingleInstanceLock>(path);
        QCOMPARE(holder->tryLock(), SingleInstanceLock::Acquired);
        SingleInstanceLock waiter(path);
        QCOMPARE(waiter.tryLock(), SingleInstanceLock::HeldElsewhere);

        // The holder ends once the waiter has logged twice, however slow the machine.
        std::atomic<bool> released{false};
        std::atomic<bool> gaveUp{false};
        std::thread releaser([&] {
            QElapsedTimer guard;
            guard.start();
            while (waitingLines(log).size() < 2 && !guard.hasExpired(60000))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // On a timeout the lock is released all the same, or the wait below could go on for
            // ever; this flag makes the test fail afterwards.
            gaveUp = waitingLines(log).size() < 2;
            released = true;
            holder.reset();
        });
        QElapsedTimer waited;
        waited.start();
        waitForSingleInstanceLock(waiter, 20, 200, log);
        const qint64 elapsed = waited.elapsed();
        // Joined before the first check: a failing check leaves the slot, and destroying a thread
        // that is still joinable ends the whole process.
        releaser.join();

        QVERIFY(released);
        QVERIFY(!gaveUp);
        QVERIFY(waiter.isLocked());
        QVERIFY(readAll(log).startsWith("earlier line\n["));
        // One line per reporting period, not one per poll, each a whole log line of
        // this thread.
        const QStringList lines = waitingLines(log);
        // Integer division gives the upper limit: a wait of 450 ms allows 450 / 200 = 2 lines,
        // where one line per 20 ms poll would have given about 22.
        QVERIFY2(lines.size() >= 2 && lines.size() <= elapsed / 200, qPrintable(lines.join(" | ")));
        const QRegularExpression format(QStringLiteral(
            "^\\[INFO\\]<\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} T:(\\d{5,})> :"
            "waiting for the running instance to end, \\d+ s so far$"));
        for (const QString &line : lines) {
            const auto m = format.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            QCOMPARE(m.captured(1).toLongLong(), qint64(::syscall(SYS_gettid)));
        }
    }

    void restartStartsProgramWithIgnoreRunonceAndQuits()
    {
        QString program;
        QStringList arguments;
        int launches = 0;
        // Records the call instead of starting a second program. It holds references to locals of
        // this slot, hence the reset once exec() has returned.
        setRestartLauncher([&](const QString &p, const QStringList &a) {
            program = p;
            arguments = a;
            ++launches;
        });
        QWidget window;
        window.show();
        // Queued for the running event loop, because a quit asked for before exec() would have no
        // effect.
        QTimer::singleShot(0, [] { restartApplication(); });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); }); // guard only
        const int code = QCoreApplication::exec();
        setRestartLauncher(nullptr);

        QCOMPARE(code, 0);
        QCOMPARE(launches, 1);
        QCOMPARE(program, QCoreApplication::applicationFilePath());
        QCOMPARE(arguments, QStringList() << "ignore_runonce");
        QVERIFY(!window.isVisible());
    }

    void restartThatCannotStartStillQuits()
    {
        setRestartLauncher([](const QString &, const QStringList &) {
            // startDetached() fails on this path, and the restart must still end the loop with 0
            // rather than the guard's 99.
            QProcess::startDetached(QStringLiteral("/nonexistent/program"), {});
        });
        QTimer::singleShot(0, [] { restartApplication(); });
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        setRestartLauncher(nullptr);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
