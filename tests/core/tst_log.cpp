/*
 * Checks how LogFile turns Qt's messages into lines of a file: the size limit, the banner at each
 * opening, the line format, whole lines from many threads, and silence after closing. Most tests
 * open a log in a shared temporary folder under a file name of their own, log through Qt's message
 * functions and read the file back. The message handler belongs to the whole process, so it is
 * reset after every test, and a log must be closed or destroyed before its file is taken as final.
 */
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include "core/FunctionTrace.h"
#include "core/LogFile.h"

namespace {
// Has no lock: the tests that install earlierHandler log from the main thread alone, and they
// clear the list first.
QStringList earlier;
void earlierHandler(QtMsgType, const QMessageLogContext &, const QString &text)
{
    earlier << text;
}

// Captures level, time, thread id and text, in that order. The id has at least five digits: 812 is
// written 00812, while 123456 keeps its six.
const QRegularExpression lineFormat(
    QStringLiteral("^\\[(DEBUG|INFO|WARN|ERROR)\\]<(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) T:(\\d{5,})> :(.*)$"));

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened and an empty one both give an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray banner()
{
    // Starts with a newline, so a banner stands on its own line even after old content that lacks
    // a final one.
    return "\n>>>>>>>>>" + QDate::currentDate().toString("yyyy-MM-dd").toLatin1() + ">>>>>>>\n";
}

// Message lines of the file (banners and empty lines left out).
QStringList messageLines(const QString &path)
{
    QStringList lines;
    for (const QByteArray &line : readAll(path).split('\n')) {
        // Real messages begin with "[", so the prefix test cannot drop one.
        if (!line.isEmpty() && !line.startsWith(">>>>>>>>>"))
            lines << QString::fromLocal8Bit(line);
    }
    return lines;
}

int threadId()
{
    // The kernel's id is the number the log prints; std::thread::get_id gives an opaque value that
    // could not be compared with it.
    return static_cast<int>(::syscall(SYS_gettid));
}
} // namespace

class TestLog : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Qt Test runs slots in the order of declaration, so this one must stay on top: an earlier
    // test that made a trace would shift the numbers.
    void firstTraceIsNumberOne()
    {
        // Runs first: no trace has been made in this process yet.
        FunctionTrace first("TestLog::firstTraceIsNumberOne");
        FunctionTrace second("TestLog::inner");
        QCOMPARE(first.sequence(), 1);
        QCOMPARE(second.sequence(), 2);
    }

    // Also runs when a check has ended a test early, so a handler never carries over into the next
    // test.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("truncated");
        // A negative size means that no file is made beforehand.
        QTest::newRow("absent") << qint64(-1) << false;
        QTest::newRow("just below") << kLogFileSizeLimit - 1 << false;
        // The limit itself counts as too large: 10485759 bytes are kept, 10485760 are dropped.
        QTest::newRow("at the limit") << kLogFileSizeLimit << true;
        QTest::newRow("above") << kLogFileSizeLimit + 4096 << true;
    }
    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, truncated);
        QCOMPARE(kLogFileSizeLimit, qint64(10485760));
        const QString path = dir.filePath(QString("size_%1.txt").arg(QTest::currentDataTag()));
        if (size >= 0) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write("previous run\n") > 0);
            // Growing the file fills the rest with zero bytes, which reaches the size without
            // writing ten megabytes of text.
            QVERIFY(f.resize(size));
        }
        earlier.clear();
        // Installed before the log opens, so that it receives what openLogFile reports before the
        // log takes over.
        qInstallMessageHandler(earlierHandler);
        {
            LogFile log;
            log.openLogFile(path);
            QVERIFY(log.isOpen());
            qInfo("first line");
        }
        const QByteArray content = readAll(path);
        // The log carries account values: the user's alone, also when it was there before.
        QCOMPARE(int(QFileInfo(path).permissions() & 0x7777),
                 int(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));
        // The notice about the removed file goes to the earlier handler and not into the new log,
        // as the next check confirms.
        QCOMPARE(earlier.contains("log file is too large and removed it."), truncated);
        QVERIFY(!content.contains("too large"));
        if (truncated || size < 0) {
            QVERIFY(content.startsWith(banner() + "[INFO]<"));
        } else {
            // Old bytes, banner, one line and its newline must add up exactly, so nothing old was
            // cut. The zero bytes count as a message line too, hence last() for the real one.
            QCOMPARE(content.size(), size + banner().size() + messageLines(path).last().toLocal8Bit().size() + 1);
            QVERIFY(content.startsWith("previous run\n"));
            QVERIFY(content.mid(size).startsWith(banner() + "[INFO]<"));
        }
        QVERIFY(content.endsWith(" :first line\n"));
    }

    void eachOpeningAddsBanner()
    {
        const QString path = dir.filePath("banner.txt");
        // Each round destroys its log before the next opens the same file, so the second opening
        // appends.
        for (int i = 0; i < 2; ++i) {
            LogFile log;
            log.openLogFile(path);
            qInfo("run %d", i);
        }
        const QByteArray content = readAll(path);
        QCOMPARE(content.count(banner()), 2);
        QVERIFY(content.indexOf(banner()) < content.indexOf("run 0"));
        QVERIFY(content.lastIndexOf(banner()) < content.indexOf("run 1"));
        QVERIFY(content.lastIndexOf(banner()) > content.indexOf("run 0"));
    }

    void levelsAndLineFormat()
    {
        const QString path = dir.filePath("levels.txt");
        LogFile log;
        log.openLogFile(path);
        qDebug("a debug line");
        qInfo("an info line");
        qWarning("a warning line");
        qCritical("a critical line with ümlaut");
        {
            // The inner scope ends the trace while the log is still open, so both its start and
            // its end are covered by the count of five lines below.
            FunctionTrace trace("TestLog::levelsAndLineFormat");
        }
        int workerId = 0;
        std::thread worker([&] {
            workerId = threadId();
            qWarning("from a worker");
        });
        // The join makes workerId readable here and fixes the worker's line as the last one.
        worker.join();
        log.closeLogFile();

        const QStringList lines = messageLines(path);
        const QStringList levels{"DEBUG", "INFO", "WARN", "ERROR", "WARN"};
        const QStringList texts{"a debug line", "an info line", "a warning line",
                                QString::fromUtf8("a critical line with ümlaut"), "from a worker"};
        QCOMPARE(lines.size(), 5); // the trace wrote nothing
        for (int i = 0; i < lines.size(); ++i) {
            const auto m = lineFormat.match(lines.at(i));
            QVERIFY2(m.hasMatch(), qPrintable(lines.at(i)));
            QCOMPARE(m.captured(1), levels.at(i));
            QCOMPARE(m.captured(4), texts.at(i));
            // Index 4 is the worker's line; the other four come from the main thread.
            const int expectedId = i == 4 ? workerId : threadId();
            QCOMPARE(m.captured(3).toInt(), expectedId);
            QCOMPARE(m.captured(3), QString::asprintf("%05d", expectedId));
            // The pattern checks digits alone and would accept month 13; parsing the time rejects
            // it.
            QVERIFY(QDateTime::fromString(m.captured(2), "yyyy-MM-dd hh:mm:ss.zzz").isValid());
        }
    }

    void oneWholeLinePerMessageFromManyThreads()
    {
        const QString path = dir.filePath("threads.txt");
        LogFile log;
        log.openLogFile(path);
        // Must not exceed ten, because the pattern below reads the thread number as one digit.
        const int threads = 8;
        const int perThread = 1500;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([t] {
                // Each thread repeats its own letter, from a for thread 0 to h for thread 7, so
                // text mixed from two threads shows.
                const QString padding(200, QChar('a' + t));
                for (int i = 0; i < perThread; ++i)
                    qWarning("thread %d message %d %s", t, i, qPrintable(padding));
            });
        }
        for (auto &th : pool)
            th.join();
        log.closeLogFile();

        const QStringList lines = messageLines(path);
        QCOMPARE(lines.size(), threads * perThread);
        QSet<QString> seen;
        // One letter and 199 repeats of the same letter make up the 200 of padding.
        const QRegularExpression text(QStringLiteral("^thread (\\d) message (\\d+) ([a-z])\\3{199}$"));
        for (const QString &line : lines) {
            const auto m = lineFormat.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line.left(120)));
            const auto t = text.match(m.captured(4));
            QVERIFY2(t.hasMatch(), qPrintable(line.left(120)));
            QCOMPARE(t.captured(3).at(0).unicode() - 'a', t.captured(1).toInt());
            seen.insert(m.captured(4));
        }
        // The line count alone could hide a lost message behind a doubled one; 12000 different
        // texts prove that each arrived once.
        QCOMPARE(seen.size(), threads * perThread);
    }

    void nothingWrittenAfterClose()
    {
        const QString path = dir.filePath("closed.txt");
        LogFile log;
        log.openLogFile(path);
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < 4; ++t) {
            pool.emplace_back([&] {
                while (!stop) {
                    qWarning("still logging while the log closes");
                    ++written;
                }
            });
        }
        // Lets the writers get going, so that the close falls in the middle of their logging.
        while (written < 200)
            std::this_thread::yield();
        log.closeLogFile();
        const QByteArray atClose = readAll(path);
        // The counter counts calls, not lines in the file, so it goes on rising after the close
        // while the writers keep logging.
        while (written < 2000)
            std::this_thread::yield();
        stop = true;
        // Must come before pool is destroyed, since destroying a thread that was not joined ends
        // the process.
        for (auto &th : pool)
            th.join();
        qCritical("after close");
        QCOMPARE(readAll(path), atClose);
        // The close leaves no half-written line at the end.
        QVERIFY(atClose.endsWith("still logging while the log closes\n"));
        for (const QString &line : messageLines(path))
            QVERIFY(lineFormat.match(line).hasMatch());
    }

    void unopenableFileLeavesHandlerAlone()
    {
        earlier.clear();
        qInstallMessageHandler(earlierHandler);
        LogFile log;
        // The parent folders do not exist, so the open fails.
        log.openLogFile(dir.filePath("no/such/folder/log.txt"));
        QVERIFY(!log.isOpen());
        qWarning("goes to the earlier handler");
        // The exact comparison also shows that the failed opening itself sent nothing to this
        // handler.
        QCOMPARE(earlier, QStringList() << "goes to the earlier handler");
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
