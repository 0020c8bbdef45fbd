// Blocking GET, User-Agent and the reply time-out guard, against real local servers.
#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

// Exercises HttpUtility::get() and the reply guard over loopback connections. One HTTP server,
// started in initTestCase(), serves the slots that expect an answer, while the time-out slots open
// a SilentServer of their own. get() is judged by its result, by the caller's byte array, which
// may change on success only, and by the captured log. The guard is a child of its reply, so
// deleting the reply at the end of a slot removes both. The CA slot stands last because it changes
// the TLS defaults of the whole process.
class HttpUtilityTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_http;

private slots:
    void initTestCase()
    {
        LogCapture::install();
        auto &s = m_http.server();
        // The target is sent back as it arrived, still percent-encoded, so queryItems() compares
        // the exact text that get() put on the wire.
        s.Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.target, "text/plain");
        });
        s.Get("/agent", [](const httplib::Request &req, httplib::Response &res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        // Each block of 4096 bytes starts with a letter that steps from a to z, the rest is x.
        // wholeBodies() looks at index 4096, where (4096 / 4096) % 26 = 1 gives b.
        s.Get("/big", [](const httplib::Request &, httplib::Response &res) {
            std::string body(3 * 1024 * 1024, 'x');
            for (size_t i = 0; i < body.size(); i += 4096)
                body[i] = char('a' + (i / 4096) % 26);
            res.set_content(body, "application/octet-stream");
        });
        s.Get("/huge", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(size_t(HttpUtility::kMaxBodyBytes) + 4096, 'x'), "application/octet-stream");
        });
        s.Get("/empty", [](const httplib::Request &, httplib::Response &res) {
            res.status = 200;
        });
        s.Get("/error500", [](const httplib::Request &, httplib::Response &res) {
            res.status = 500;
            res.set_content("oops", "text/plain");
        });
        QVERIFY(m_http.start() > 0);
    }

    void init() { LogCapture::clear(); }

    // QMap iterates in key order, hence alpha, mid, zeta although zeta is inserted first. A given
    // map replaces the whole old query, and a null pointer keeps it. The value "a b&c=d" must be
    // encoded, or its & and = would read as a further pair.
    void queryItems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withItems");
        QTest::addColumn<QString>("target");
        QTest::newRow("key order") << "/echo" << true
                                   << "/echo?alpha=2&mid=a%20b%26c%3Dd&zeta=1";
        QTest::newRow("replaces a query") << "/echo?old=1&zz=2" << true
                                          << "/echo?alpha=2&mid=a%20b%26c%3Dd&zeta=1";
        QTest::newRow("no items keep it") << "/echo?old=1&zz=2" << false << "/echo?old=1&zz=2";
    }

    void queryItems()
    {
        QFETCH(QString, path);
        QFETCH(bool, withItems);
        QFETCH(QString, target);
        QMap<QString, QString> items;
        items.insert(QStringLiteral("zeta"), QStringLiteral("1"));
        items.insert(QStringLiteral("mid"), QStringLiteral("a b&c=d"));
        items.insert(QStringLiteral("alpha"), QStringLiteral("2"));
        QByteArray body;
        QVERIFY(HttpUtility::get(m_http.url(path), body, withItems ? &items : nullptr));
        QCOMPARE(QString::fromUtf8(body), target);
    }

    void wholeBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::newRow("3 MiB") << "/big" << 3 * 1024 * 1024;
        QTest::newRow("empty") << "/empty" << 0;
    }

    void wholeBodies()
    {
        QFETCH(QString, path);
        QFETCH(int, size);
        // Old bytes must go even when the body is empty, which is a success of size 0. failures()
        // checks the opposite rule, where they stay.
        QByteArray body("stale");
        QVERIFY(HttpUtility::get(m_http.url(path), body));
        QCOMPARE(body.size(), size);
        if (size > 4096)
            QCOMPARE(body.at(4096), 'b');
    }

    // Qt Test calls this after initTestCase(), so the server is already running when the rows
    // build their addresses. A refused connection never gets an HTTP answer, hence status 0.
    void failures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("status");
        QTest::newRow("404") << m_http.url("/missing") << "statusCode = 404";
        QTest::newRow("500") << m_http.url("/error500") << "statusCode = 500";
        QTest::newRow("refused")
            << QStringLiteral("http://127.0.0.1:%1/x").arg(refusedPort()) << "statusCode = 0";
    }

    void failures()
    {
        QFETCH(QString, url);
        QFETCH(QString, status);
        QByteArray body("untouched");
        QVERIFY(!HttpUtility::get(url, body));
        QCOMPARE(body, QByteArray("untouched"));
        QCOMPARE(LogCapture::count(QStringLiteral("send get request failed, uri = ") + url), 1);
        QCOMPARE(LogCapture::count(status), 1);
    }

    // A body beyond the limit is a failure with its line, and the caller's bytes stay.
    void oversizeBodyRefused()
    {
        QByteArray body("untouched");
        QVERIFY(!HttpUtility::get(m_http.url("/huge"), body));
        QCOMPARE(body, QByteArray("untouched"));
        QCOMPARE(LogCapture::count(QStringLiteral("send get request failed, uri = ") + m_http.url("/huge")), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("the body is larger than")), 1);
    }

    // A server that accepts and never answers must not hold the caller for ever.
    void silentServerIsCutOff()
    {
        // No time limit is passed, so get() must end the wait by its own. The failure line then
        // carries Qt's cancel code, 5; the comma in the searched text keeps it from matching a
        // longer code such as 52.
        SilentServer silent;
        QByteArray body("untouched");
        QVERIFY(!HttpUtility::get(silent.url("/desktop-client-config/p2p_type_pc.conf"), body));
        QCOMPARE(body, QByteArray("untouched"));
        QCOMPARE(LogCapture::count(QStringLiteral("reply timeout, and abort it")), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("send get request failed")), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("code = %1,").arg(QNetworkReply::OperationCanceledError)), 1);
    }

    // A thread told to quit leaves every nested loop at once: the unfinished reply is
    // a failure, never a "success" with no body.
    void quittingThreadGetsNoHalfBody()
    {
        // After exit(), a QEventLoop started in that thread returns at once, so get() leaves its
        // wait with the reply unfinished. ok starts as true, so a false must come from get(). Both
        // captured variables are read after wait(), when the thread no longer writes them.
        const QString url = m_http.url("/big");
        bool ok = true;
        QByteArray body("untouched");
        QThread *thread = QThread::create([&] {
            QThread::currentThread()->exit(0);
            ok = HttpUtility::get(url, body);
        });
        thread->start();
        QVERIFY(thread->wait(60000));
        delete thread;
        QVERIFY(!ok);
        QCOMPARE(body, QByteArray("untouched"));
        QCOMPARE(LogCapture::count(QStringLiteral("send get request failed, uri = ") + url), 1);
    }

    void userAgent()
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(m_http.url("/agent")));
        setUserAgent(request);
        QNetworkReply *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->readAll(), QByteArray("xysbq_iw_g1"));
        delete reply;
    }

    // With 0 ms the guard fires as soon as the event loop runs. A coarse Qt timer may be 5 % off,
    // which is 125 ms at 2500 ms, and the abort must still come exactly once.
    void guard_data()
    {
        QTest::addColumn<int>("ms");
        QTest::newRow("100 ms") << 100;
        QTest::newRow("0 ms") << 0;
        QTest::newRow("2500 ms (coarse timer)") << 2500;
    }

    // A guarded reply that runs too long is aborted: finished() with the cancel error
    // first, then timeout() exactly once.
    void guard()
    {
        QFETCH(int, ms);
        SilentServer silent;
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(silent.url("/"))));
        MNetworkReply *guard = attachReplyTimeout(reply, ms);
        QCOMPARE(guard->parent(), reply);
        // Both lambdas run directly in this thread and append in the order of the signals. abort()
        // emits finished() before timeout() follows, so a slot on timeout() finds the reply
        // already ended with its error set.
        QStringList order;
        connect(reply, &QNetworkReply::finished, this, [&] { order << "finished"; });
        connect(guard, &MNetworkReply::timeout, this, [&] { order << "timeout"; });
        QSignalSpy timeout(guard, &MNetworkReply::timeout);
        QVERIFY(timeout.wait(ms + 10000));
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QTest::qWait(ms + 200); // would show a second firing
        QCOMPARE(order, (QStringList{"finished", "timeout"}));
        QCOMPARE(LogCapture::count(QStringLiteral("reply timeout, and abort it")), 1);
        delete reply;
    }

    void guardedReplyInTimeStaysQuiet()
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(m_http.url("/echo"))));
        MNetworkReply *guard = attachReplyTimeout(reply, 300);
        QSignalSpy timeout(guard, &MNetworkReply::timeout);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        // Twice the guard's 300 ms, counted from the end of the reply, so a timer left running
        // would have fired by now.
        QTest::qWait(600);
        QCOMPARE(timeout.count(), 0);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(LogCapture::count(QStringLiteral("reply timeout")), 0);
        delete reply;
    }

    void guardDiesWithItsReply()
    {
        SilentServer silent;
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(silent.url("/"))));
        // QPointer turns null when its object is destroyed, which shows that the guard goes with
        // the reply while its 50 ms are still running. The later 200 ms wait would expose a
        // leftover timer.
        QPointer<MNetworkReply> guard = attachReplyTimeout(reply, 50);
        delete reply;
        QVERIFY(guard.isNull());
        QTest::qWait(200);
        QCOMPARE(LogCapture::count(QStringLiteral("reply timeout")), 0);
    }

    void guardOnFinishedReplyNeverFires()
    {
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(m_http.url("/echo"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        // finished() has already been emitted and will not come again, so the guard cannot rely on
        // that signal to stand down; it has to take the reply's finished state into account.
        MNetworkReply *guard = attachReplyTimeout(reply, 0);
        QSignalSpy timeout(guard, &MNetworkReply::timeout);
        QTest::qWait(100);
        QCOMPARE(timeout.count(), 0);
        delete reply;
    }

    // The deployment's extra CA is trusted by every HTTPS request once installed.
    void deploymentCaIsTrusted()
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty())
            QSKIP("openssl command not installed");
        const QString dir = QDir::currentPath();
        QProcess gen;
        gen.setWorkingDirectory(dir);
        // The certificate is self-signed, so ca.pem serves both as the server's certificate and as
        // the CA. The client connects to an IP address, and the host check needs that address as
        // an IP entry in subjectAltName.
        gen.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                            "-keyout", "key.pem", "-out", "ca.pem", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"});
        QVERIFY(gen.waitForFinished(60000));
        QCOMPARE(gen.exitCode(), 0);

        LocalHttpServer tls("ca.pem", "key.pem");
        QVERIFY(tls.isValid());
        tls.server().Get("/hello", [](const httplib::Request &, httplib::Response &res) {
            res.set_content("over tls", "text/plain");
        });
        QVERIFY(tls.start() > 0);

        QByteArray body;
        // This failure has to come before the installation: it shows that the later success is due
        // to the added CA and not to a root the system already had.
        QVERIFY(!HttpUtility::get(tls.url("/hello", "https"), body)); // unknown issuer

        QFile ini(QStringLiteral("deployment.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[cloud]\nca_file=ca.pem\n");
        ini.close();
        qputenv("KVO_DEPLOYMENT_FILE", QFileInfo(ini).absoluteFilePath().toUtf8());
        QVERIFY(installDeploymentCaCertificates());
        // The system's roots stay trusted beside the extra one.
        const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
        QCOMPARE(trusted.size(), QSslConfiguration::systemCaCertificates().size() + 1);
        QCOMPARE(trusted.last(), QSslCertificate::fromPath("ca.pem").value(0));

        QVERIFY(HttpUtility::get(tls.url("/hello", "https"), body));
        QCOMPARE(body, QByteArray("over tls"));
    }
};

QTEST_GUILESS_MAIN(HttpUtilityTest)
#include "tst_httputility.moc"
