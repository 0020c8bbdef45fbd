// The one blocking-request helper against real local servers: what a finished reply
// brings, and the four ways a wait ends early (time-out, size cap, quitting thread,
// a signal that never comes).
#include "core/BlockingRequest.h"
#include "LocalHttpServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QtTest>

// One local server answers for most cases, while each case makes its own network manager, so no
// connection or cookie carries over from one to the next.
class BlockingRequestTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_http;

    QNetworkReply *get(QNetworkAccessManager &manager, const QString &path)
    {
        // The request is already under way on return. The reply is a child of the manager, so the
        // manager must outlive the wait.
        return manager.get(QNetworkRequest(QUrl(m_http.url(path))));
    }

private slots:
    void initTestCase()
    {
        auto &s = m_http.server();
        s.Get("/card", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("extension-pragma", "{\"nonce\":7}");
            res.set_header("Set-Cookie", "serviceToken=st-orvel-1; Path=/");
            res.set_content("{\"ok\":true}", "application/json");
        });
        s.Get("/gone", [](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("no such card", "text/plain");
        });
        // Answers with n bytes, so a case picks the body size in the URL. A request without a
        // numeric n makes std::stoul throw.
        s.Get("/sized", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 'k'), "application/octet-stream");
        });
        QVERIFY(m_http.start() > 0);
    }

    void finishedReplyBringsBodyAndHeaders()
    {
        QNetworkAccessManager manager;
        // The limits are the longest wait in milliseconds and the largest accepted body in bytes.
        const RequestResult r = waitForReply(get(manager, "/card"), {10000, 1024});
        QVERIFY(r.ok());
        QCOMPARE(int(r.code), 0);
        QCOMPARE(r.httpStatus, 200);
        QCOMPARE(r.body, QByteArray("{\"ok\":true}"));
        // The server sends the name in lower case; lookup ignores case in both directions.
        QVERIFY(r.hasHeader("Extension-Pragma"));
        QCOMPARE(r.header("extension-pragma"), QByteArray("{\"nonce\":7}"));
        QVERIFY(!r.hasHeader("x-absent"));
        // The cookies come already parsed, so the value is st-orvel-1 alone, without the name or
        // the Path attribute.
        const auto cookies = r.setCookies.value<QList<QNetworkCookie>>();
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.first().value(), QByteArray("st-orvel-1"));
    }

    // An HTTP error is a failure that still carries its status and body.
    void httpErrorKeepsStatusAndBody()
    {
        QNetworkAccessManager manager;
        const RequestResult r = waitForReply(get(manager, "/gone"), {10000, 1024});
        QCOMPARE(int(r.code), int(RequestResult::Failed));
        QCOMPARE(r.httpStatus, 404);
        QCOMPARE(r.body, QByteArray("no such card"));
        // Failed is also the code for a refused connection or a quitting thread, so the flags are
        // needed to tell what ended the request.
        QVERIFY(!r.timedOut && !r.tooLarge && !r.quitting);
    }

    void sizeCap_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("tooLarge");
        // The cap is inclusive: with a limit of 4096, a body of 4096 bytes passes and one of 4097
        // is refused.
        QTest::newRow("at the cap") << 4096 << false;
        QTest::newRow("one byte over") << 4097 << true;
        QTest::newRow("far over") << 8 * 1024 * 1024 << true;
    }

    void sizeCap()
    {
        QFETCH(int, size);
        QFETCH(bool, tooLarge);
        QNetworkAccessManager manager;
        const RequestResult r = waitForReply(get(manager, QStringLiteral("/sized?n=%1").arg(size)), {10000, 4096});
        QCOMPARE(r.tooLarge, tooLarge);
        QCOMPARE(r.ok(), !tooLarge);
        // A body over the cap is dropped completely, not cut to the first 4096 bytes.
        QCOMPARE(r.body.size(), tooLarge ? 0 : size);
    }

    // A server that accepts and never answers: the wait ends at the limit with code 3.
    void silentServerTimesOut()
    {
        // Declared before the manager and so destroyed after it, which keeps the server there for
        // as long as the reply exists.
        SilentServer silent;
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(silent.url("/"))));
        const RequestResult r = waitForReply(reply, {200, 1024});
        QVERIFY(r.timedOut);
        QCOMPARE(int(r.code), int(RequestResult::TimedOut));
        QCOMPARE(r.error, QNetworkReply::OperationCanceledError);
        // The time-out stops the reply instead of leaving it to run on, and the object can still
        // be queried after the wait.
        QVERIFY(!reply->isRunning());
        QVERIFY(r.body.isEmpty());
    }

    void refusedConnectionFails()
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply =
            manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(refusedPort()))));
        const RequestResult r = waitForReply(reply, {10000, 1024});
        QCOMPARE(int(r.code), int(RequestResult::Failed));
        QVERIFY(!r.timedOut);
        // The error of the connection itself comes through, unlike a time-out, which reports a
        // cancelled operation.
        QCOMPARE(r.error, QNetworkReply::ConnectionRefusedError);
    }

    // A thread told to quit leaves the loop at once: no half body passes for a success.
    void quittingThread()
    {
        RequestResult r;
        QThread *thread = QThread::create([&] {
            // A network manager belongs to the thread that creates it, so it is made in here. The
            // result is written in this thread and read by the test only after wait() has seen the
            // thread end, so it needs no lock.
            QNetworkAccessManager manager;
            QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(m_http.url("/sized?n=4000000"))));
            // Called before any loop runs: an event loop started in this thread afterwards returns
            // at once, with the reply unfinished. The body of 4,000,000 bytes stays below the cap
            // of 8,388,608, so size cannot be what ends the wait.
            QThread::currentThread()->exit(0);
            r = waitForReply(reply, {10000, 8 * 1024 * 1024});
        });
        thread->start();
        QVERIFY(thread->wait(60000));
        delete thread;
        QVERIFY(r.quitting);
        QCOMPARE(int(r.code), int(RequestResult::Failed));
        QVERIFY(r.body.isEmpty());
    }

    // The plain wait: a signal that comes, one that came during the start, and one
    // that never comes within the limit.
    void plainWait()
    {
        QTimer later;
        later.setSingleShot(true);
        // The object listens from its construction on, so it has to exist before the action that
        // may emit the signal.
        BlockingWait comes(&later, &QTimer::timeout);
        later.start(10);
        QCOMPARE(comes.wait(10000), BlockingWait::Finished);

        QTimer never;
        BlockingWait silent(&never, &QTimer::timeout);
        bool called = false;
        // The timer is never started, so the 50 ms run out. The callback has been called by the
        // time wait() returns TimedOut.
        QCOMPARE(silent.wait(50, QEventLoop::AllEvents, [&] { called = true; }), BlockingWait::TimedOut);
        QVERIFY(called);
        QVERIFY(!silent.done());

        QObject early;
        BlockingWait during(&early, &QObject::objectNameChanged);
        // The signal is emitted inside this call, before wait() begins. Had it not been
        // remembered, the wait would find nothing more to come and would time out after 10 ms.
        early.setObjectName("started and done at once");
        QVERIFY(during.done());
        QCOMPARE(during.wait(10), BlockingWait::Finished);
    }
};

QTEST_GUILESS_MAIN(BlockingRequestTest)
#include "tst_blockingrequest.moc"
