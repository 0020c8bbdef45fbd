#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <thread>

#include "SingleInstance.h"
#include "Startup.h"

namespace {
QStringList infos;
void captureHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtInfoMsg)
        infos << text;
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
        QTest::newRow("program path") << QByteArrayList{"ignore_runonce"} << true;
    }
    void hasArgument()
    {
        QFETCH(QByteArrayList, arguments);
        std::vector<char *> argv;
        for (QByteArray &a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        QTEST(::hasArgument(int(arguments.size()), argv.data(), "ignore_runonce"), "found");
    }

    void lockIsExclusiveAndReleasedWithItsHolder()
    {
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

    void waitLoopWaitsForHolderAndReportsWhileWaiting()
    {
        const QString path = dir.filePath("wait.lock");
        auto holder = std::make_unique<SingleInstanceLock>(path);
        QCOMPARE(holder->tryLock(), SingleInstanceLock::Acquired);
        SingleInstanceLock waiter(path);
        QCOMPARE(waiter.tryLock(), SingleInstanceLock::HeldElsewhere);

        std::atomic<bool> released{false};
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            released = true;
            holder.reset();
        });
        infos.clear();
        qInstallMessageHandler(captureHandler);
        waitForSingleInstanceLock(waiter, 20, 200);
        qInstallMessageHandler(nullptr);
        releaser.join();

        QVERIFY(released);
        QVERIFY(waiter.isLocked());
        // One line per reporting period, not one per poll.
        QVERIFY2(infos.size() >= 2 && infos.size() <= 4, qPrintable(infos.join(" | ")));
        for (const QString &line : qAsConst(infos))
            QVERIFY(line.startsWith("waiting for the running instance to end"));
    }

    void restartStartsProgramWithIgnoreRunonceAndQuits()
    {
        QString program;
        QStringList arguments;
        int launches = 0;
        setRestartLauncher([&](const QString &p, const QStringList &a) {
            program = p;
            arguments = a;
            ++launches;
        });
        QWidget window;
        window.show();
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
