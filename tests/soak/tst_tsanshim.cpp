// The shim that tells the thread checker Qt's hand-overs must not order what Qt does not:
// each case runs in a child of this program, and a planted race must be reported while a
// hand-over through a Qt lock or a queued call must not.
#include <QCoreApplication>
#include <QMutex>
#include <QProcess>
#include <QtTest>

#include <thread>

namespace {

int shared = 0;

void write(int v) { shared = v; }

// A receiver of the program's own kind: its event() is reached through the shim. (One of
// Qt's own classes gets its events inside QtCore, where the shim does not see them: such
// a hand-over is reported, a false report that hides nothing.)
class Receiver : public QObject
{
};

// The cases, by name; each returns normally when the checker let it through.
void runCase(const QString &name)
{
    if (name == QLatin1String("unguarded")) {
        std::thread a([] { write(1); });
        std::thread b([] { write(2); });
        a.join();
        b.join();
    } else if (name == QLatin1String("two locks")) {
        QMutex first, second;
        std::thread a([&] { QMutexLocker l(&first); write(1); });
        std::thread b([&] { QMutexLocker l(&second); write(2); });
        a.join();
        b.join();
    } else if (name == QLatin1String("write after the post")) {
        Receiver receiver;
        std::thread a([&] {
            QMetaObject::invokeMethod(&receiver, [] { write(shared + 1); QCoreApplication::quit(); },
                                      Qt::QueuedConnection);
            write(1);
        });
        QCoreApplication::exec();
        a.join();
    } else if (name == QLatin1String("one lock")) {
        QMutex lock;
        // Mostly contended, the second taker then waiting in Qt's slow path; either way the
        // order is Qt's, which only the shim shows.
        std::thread a([&] {
            QMutexLocker l(&lock);
            write(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        std::thread b([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QMutexLocker l(&lock);
            write(2);
        });
        a.join();
        b.join();
    } else if (name == QLatin1String("queued hand-over")) {
        Receiver receiver;
        std::thread a([&] {
            write(1);
            QMetaObject::invokeMethod(&receiver, [] { write(shared + 1); QCoreApplication::quit(); },
                                      Qt::QueuedConnection);
        });
        QCoreApplication::exec();
        a.join();
    }
}

} // namespace

class TestTsanShim : public QObject
{
    Q_OBJECT

private slots:
    void plantedRaceReportedHandOverNot_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("race");
        QTest::newRow("two threads, no lock") << "unguarded" << true;
        QTest::newRow("two threads, each its own QMutex") << "two locks" << true;
        QTest::newRow("a write after its queued call") << "write after the post" << true;
        QTest::newRow("one QMutex, contended") << "one lock" << false;
        QTest::newRow("a write before its queued call") << "queued hand-over" << false;
    }
    void plantedRaceReportedHandOverNot()
    {
        QFETCH(QString, name);
        QFETCH(bool, race);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), name});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAll());
        const bool reported = out.contains(QLatin1String("WARNING: ThreadSanitizer: data race"));
        QVERIFY2(reported == race, qPrintable(out.right(4000)));
        QCOMPARE(child.exitCode(), race ? 66 : 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--case")) {
        runCase(args.at(2));
        return 0;
    }
    TestTsanShim test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tsanshim.moc"
