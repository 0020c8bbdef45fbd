// The cloud transport through real HTTPS against the stand-in cloud, which checks
// every signature, both cookies and the nonce with its own code.
#include "core/AccountStore.h"
#include "cloud/CloudCrypto.h"
#include "cloud/CoreApi.h"
#include "core/Deployment.h"
#include "cloud/RC4DropCoder.h"
#include "standin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using standin::Host;

namespace {

// One plain request outside CoreApi (admin port, hand-made forms).
int rawRequest(const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray(),
               const QByteArray &cookie = QByteArray(), QByteArray *reply = nullptr)
{
    // Sends the request with a manager of its own and blocks in a local event loop until the reply
    // has finished. No signing, session cookie or result code is added, so a test sees exactly
    // what the server answers to the bytes it was given.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    if (!cookie.isEmpty())
        request.setRawHeader("Cookie", cookie);
    QNetworkReply *r = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    // The reply finishes only when an event loop runs, so connecting after the request was sent
    // does not miss the signal.
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply)
        *reply = r->readAll();
    // Without any HTTP answer the attribute is unset and reads as 0, which matches none of the
    // expected statuses.
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete r;
    return status;
}

// A signed form built step by step, so that one step at a time can be done wrong
// the way a broken client would.
QByteArray handForm(const QString &damage, const QString &path, const QByteArray &body)
{
    // The nonce is damaged as raw bytes and encoded again before anything is derived from it. Hash
    // and signature therefore fit the damaged nonce, and the server can object to the nonce alone.
    QByteArray raw = QByteArray::fromBase64(makeNonce().toLatin1());
    if (damage == "nonce byte above 127")
        raw[3] = char(0x80);
    if (damage == "stale nonce") {
        // Sets the time half an hour back. The minute fills bytes 8 to 11, highest byte first: n =
        // 0 shifts by 24 and n = 3 by 0.
        const quint32 minute = quint32(localNowMs() / 60000 - 30);
        for (int n = 0; n < 4; ++n)
            raw[8 + n] = char(minute >> (24 - 8 * n));
    }
    const QString nonce = QString::fromLatin1(raw.toBase64());
    const QString signedNonce = CloudCrypto::makeSignedNonce(ssecurity(), nonce);
    // One coder serves both the data and the hash, in that order, because the hash is encrypted
    // with the keystream that follows the data.
    RC4DropCoder coder(signedNonce);
    const QString data = coder.encrypt(QString::fromUtf8(body));
    // The inner hash covers the plain body. The damaged variant hashes the encrypted text instead,
    // with everything else left correct.
    const QString hashPlain = CloudCrypto::makeSignature(
        "POST", path, {{"data", damage == "hash over encrypted data" ? data : QString::fromUtf8(body)}},
        signedNonce);
    // Starts the keystream again from the beginning, used only for the row that encrypts the hash
    // in the wrong position.
    RC4DropCoder fresh(signedNonce);
    const QString hash = damage == "hash under a fresh keystream" ? fresh.encrypt(hashPlain)
                                                                  : coder.encrypt(hashPlain);
    // The outer signature covers the values as they are sent, both already encrypted. It can be
    // computed only after the hash.
    const QMap<QString, QString> signedParams =
        damage == "signature over plaintext"
            ? QMap<QString, QString>{{"data", QString::fromUtf8(body)}, {"rc4_hash__", hashPlain}}
            : QMap<QString, QString>{{"data", data}, {"rc4_hash__", hash}};
    const QString signature = CloudCrypto::makeSignature("POST", path, signedParams, signedNonce);
    // Base64 may contain "+", "/" and "=", which have to be percent-encoded in a form. The damaged
    // variant sends them bare.
    auto encode = [&](const QString &v) {
        return damage == "plus unescaped" ? v.toLatin1() : QUrl::toPercentEncoding(v);
    };
    // Another order than the client's: the server takes the parameters by name.
    QByteArray form = "_nonce=" + encode(nonce) + "&signature=" + encode(signature)
        + "&rc4_hash__=" + encode(hash) + "&data=" + encode(data);
    if (damage == "extra parameter")
        form += "&extra=1";
    return form;
}

} // namespace

class TestCoreApi : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Created late, because its options need the certificate files that initTestCase generates
    // first.
    std::unique_ptr<standin::CloudStandin> cloud_;
    QJsonObject user_;

    QString base(Host host) const
    {
        return QStringLiteral("https://127.0.0.1:%1").arg(cloud_->port(host));
    }

    // An empty log gives an empty object, whose "verified" reads as false and whose "status" reads
    // as 0.
    QJsonObject lastLogEntry() const
    {
        const QJsonArray log = cloud_->requestLog().entries();
        return log.isEmpty() ? QJsonObject() : log.last().toObject();
    }

    void addFault(const QJsonObject &json)
    {
        standin::FaultRule rule;
        QString error;
        QVERIFY2(standin::FaultRule::fromJson(json, &rule, &error), qPrintable(error));
        cloud_->faults().add(rule);
    }

    // CoreApi gets no credentials from its callers. It works with the account store, so these
    // three values decide who every request comes from.
    void signIn()
    {
        setUserId(user_["userId"].toString());
        setServiceToken(user_["serviceToken"].toString());
        setSsecurity(user_["ssecurity"].toString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        const QString source = qEnvironmentVariable("KVO_SOURCE_DIR");
        QCOMPARE(QProcess::execute("bash", {source + "/platform/cloud/make-cert.sh", dir_.path()}), 0);

        standin::StandinOptions options;
        options.fixture = QStringLiteral(KVO_STANDIN_FIXTURE_DIR "/account.json");
        options.certFile = dir_.filePath("cert.pem");
        options.keyFile = dir_.filePath("key.pem");
        cloud_ = std::make_unique<standin::CloudStandin>(options);
        QString error;
        QVERIFY2(cloud_->start(&error), qPrintable(error));
        user_ = cloud_->account().user();

        // The program finds the cloud through its deployment file and trusts the
        // stand-in's certificate as the file's extra CA.
        QFile ini(dir_.filePath("deployment.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        QTextStream out(&ini);
        out << "[cloud]\ncookie_domain=127.0.0.1\nca_file=cert.pem\n";
        const QList<QPair<const char *, Host>> sections{
            {"api", Host::Api}, {"business", Host::Business}, {"processor", Host::Processor},
            {"account", Host::Account}, {"filestorage", Host::Files}, {"statistics", Host::Stats}};
        for (const auto &s : sections)
            out << "[" << s.first << "]\nhost=127.0.0.1\nscheme=https\nport=" << cloud_->port(s.second) << "\n";
        // The text stream buffers its output, so it must be emptied before the file under it is
        // closed, or the settings would be missing when the file is read.
        out.flush();
        ini.close();
        // Set before deployment() is called below, since the variable tells it which file to read.
        qputenv("KVO_DEPLOYMENT_FILE", dir_.filePath("deployment.ini").toLocal8Bit());
        // Stops the run if the file was not understood; otherwise every later test would fail with
        // a less telling network error.
        QVERIFY(deployment().problems.isEmpty());
        QVERIFY(installDeploymentCaCertificates());
        signIn();
    }

    // Runs after every test, failed ones included, so a fault without a count or a wrong session
    // cannot leak into the next test.
    void cleanup()
    {
        cloud_->faults().clear();
        signIn();
    }

    void cleanupTestCase()
    {
        cloud_->stop();
    }

    void postRoundTrip()
    {
        CoreApi api;
        QJsonObject out;
        const QJsonObject body{{"did", "cam-quenta-01"}, {"room", "Küche ☕"}};
        QCOMPARE(api.getResult("/probe/echo", body, out, 10000), 0);
        const QJsonObject result = out["result"].toObject();
        QCOMPARE(result["host"].toString(), QStringLiteral("api"));
        QCOMPARE(result["method"].toString(), QStringLiteral("POST"));
        QCOMPARE(result["path"].toString(), QStringLiteral("/probe/echo"));
        QCOMPARE(result["data"].toString(), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));

        const QJsonObject seen = lastLogEntry();
        QVERIFY(seen["verified"].toBool());
        QCOMPARE(seen["cookies"].toObject()["serviceToken"].toString(), user_["serviceToken"].toString());
        QCOMPARE(seen["cookies"].toObject()["userId"].toString(), user_["userId"].toString());
        QCOMPARE(seen["user_agent"].toString(), QStringLiteral("xysbq_iw_g1"));
    }

    // The synchronous call also emits its finished signal, with the same code and object. The
    // count is already 1 although no event loop has run since the call returned, so receivers are
    // called before the caller gets its result.
    void getRoundTripEmitsBeforeReturning()
    {
        CoreApi api;
        QSignalSpy spy(&api, &CoreApi::sendRequestVipFinished);
        QJsonObject out;
        QCOMPARE(api.getResultVip(base(Host::Business), "/probe/echo", {{"limit", 20}}, out, 10000), 0);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toInt(), 0);
        QCOMPARE(spy[0][1].value<QJsonObject>(), out);
        QCOMPARE(out["result"].toObject()["method"].toString(), QStringLiteral("GET"));
        QCOMPARE(out["result"].toObject()["host"].toString(), QStringLiteral("business"));
        QCOMPARE(out["result"].toObject()["data"].toString(), QStringLiteral("{\"limit\":20}"));
        // The form header goes with a GET too, although it has no body.
        QCOMPARE(lastLogEntry()["content_type"].toString(), QStringLiteral("application/x-www-form-urlencoded"));
    }

    // Each asynchronous operation reports through a signal of its own. The first reply is awaited
    // before the second request goes out, because an object refuses a request while another is
    // pending.
    void asynchronousOperations()
    {
        CoreApi api;
        QSignalSpy post(&api, &CoreApi::sendRequestFinished);
        QSignalSpy bus(&api, &CoreApi::sendRequestBusFinished);
        api.sendRequest("/probe/echo", {{"a", 1}});
        QVERIFY(post.wait(10000));
        QCOMPARE(post[0][0].toInt(), 0);
        QCOMPARE(post[0][1].value<QJsonObject>()["result"].toObject()["host"].toString(), QStringLiteral("api"));

        api.sendRequestBus(base(Host::Processor), "/probe/echo", {{"b", 2}});
        QVERIFY(bus.wait(10000));
        QCOMPARE(bus[0][0].toInt(), 0);
        QCOMPARE(bus[0][1].value<QJsonObject>()["result"].toObject()["host"].toString(),
                 QStringLiteral("processor"));

        CoreApi other;
        QSignalSpy pellum(&other, &CoreApi::sendRequestPellumFinished);
        // With an empty parameter object the request is still sent as a signed POST.
        other.sendRequestPellum(base(Host::Processor), "/probe/echo", {});
        QVERIFY(pellum.wait(10000));
        QCOMPARE(pellum[0][0].toInt(), 0);
        QCOMPARE(pellum[0][1].value<QJsonObject>()["result"].toObject()["method"].toString(),
                 QStringLiteral("POST"));
    }

    // "*" keeps the value of the signed-in user, so each of the last three rows spoils exactly one
    // part of the session. An empty text replaces the value, which gives the state before sign-in.
    void serverRefusesWrongSessions_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("serviceToken");
        QTest::addColumn<QString>("ssecurity");
        QTest::newRow("before sign-in") << QString() << QString() << QString();
        QTest::newRow("wrong service token") << "*" << "st-stale" << "*";
        QTest::newRow("wrong user") << "1702080002" << "*" << "*";
        QTest::newRow("wrong ssecurity") << "*" << "*" << "AAAAAAAAAAAAAAAAAAAAAA==";
    }

    // A refusal by the server reaches the caller as code 1, and the output object stays as it was.
    // The log entry proves that the request did arrive and was turned down there, rather than
    // failing on the way.
    void serverRefusesWrongSessions()
    {
        QFETCH(QString, userId);
        QFETCH(QString, serviceToken);
        QFETCH(QString, ssecurity);
        if (userId != "*") setUserId(userId);
        if (serviceToken != "*") setServiceToken(serviceToken);
        if (ssecurity != "*") setSsecurity(ssecurity);
        CoreApi api;
        QJsonObject out{{"untouched", true}};
        QCOMPARE(api.getResult("/probe/echo", {}, out, 10000), 1);
        QCOMPARE(out, (QJsonObject{{"untouched", true}}));
        QCOMPARE(lastLogEntry()["status"].toInt(), 403);
        QVERIFY(!lastLogEntry()["verified"].toBool());
    }

    // These rows spoil a form made by CloudCrypto itself; serverChecksEveryStep builds its forms
    // by hand to spoil the steps inside.
    void serverRefusesBrokenForms_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("replayed nonce") << "replay";
        QTest::newRow("data changed") << "data";
        QTest::newRow("signature changed") << "signature";
        QTest::newRow("parameter missing") << "missing";
        QTest::newRow("parameter twice") << "twice";
        QTest::newRow("signed for another path") << "path";
        QTest::newRow("signed as GET") << "method";
    }

    void serverRefusesBrokenForms()
    {
        QFETCH(QString, damage);
        CloudCrypto crypto;
        const QString path = damage == "path" ? "/probe/other" : "/probe/echo";
        // For the "path" and "method" rows the form is left intact but signed for something other
        // than what is sent, so the signature cannot match the request.
        QByteArray form = crypto.encryptRequest("{\"x\":1}", path, damage == "method" ? "GET" : "POST");
        // The address has an "/app" prefix that is not part of the signed path: the form is signed
        // for "/probe/echo" alone.
        const QUrl url(base(Host::Api) + "/app/probe/echo");
        // rawRequest knows no session, so both cookies are written by hand. With them valid, a
        // refusal is due to the form.
        const QByteArray cookie = "userId=" + userId().toLatin1() + "; serviceToken=" + serviceToken().toLatin1();
        // The replay row first sends the form unchanged and expects 200; the identical form is
        // then refused below because its nonce has been used. The other branches insert two
        // characters into a value, cut off the last parameter or append the first one again.
        if (damage == "replay")
            QCOMPARE(rawRequest("POST", url, form, cookie), 200);
        else if (damage == "data")
            form.replace("data=", "data=AA");
        else if (damage == "signature")
            form.replace("signature=", "signature=AA");
        else if (damage == "missing")
            form = form.left(form.lastIndexOf('&'));
        else if (damage == "twice")
            form += "&" + form.left(form.indexOf('&'));
        QCOMPARE(rawRequest("POST", url, form, cookie), 403);
        QVERIFY(!lastLogEntry()["verified"].toBool());
    }

    void serverChecksEveryStep_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        // The undamaged row is the control: it shows that handForm builds a valid form, so the
        // refusals below come from the damage alone.
        QTest::newRow("none, parameters in another order") << "none" << 200 << QString();
        QTest::newRow("nonce byte above 127") << "nonce byte above 127" << 403 << "nonce random byte";
        QTest::newRow("stale nonce") << "stale nonce" << 403 << "nonce minute";
        QTest::newRow("rc4_hash__ under a fresh keystream") << "hash under a fresh keystream" << 403
                                                            << "rc4_hash__ mismatch";
        QTest::newRow("rc4_hash__ over the encrypted data") << "hash over encrypted data" << 403
                                                            << "rc4_hash__ mismatch";
        QTest::newRow("signature over the plaintext") << "signature over plaintext" << 403
                                                      << "signature mismatch";
        // A form decoder reads a bare "+" as a space.
        QTest::newRow("base64 \"+\" left unescaped") << "plus unescaped" << 403 << QString();
        // Every signed value is correct here; the form is refused only for carrying a fifth
        // parameter.
        QTest::newRow("extra parameter") << "extra parameter" << 403 << "extra parameters";
        QTest::newRow("one cookie only") << "one cookie" << 403 << "session cookies";
    }

    void serverChecksEveryStep()
    {
        QFETCH(QString, damage);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const QByteArray body = R"({"x":"Küche ☕"})";
        QByteArray form = handForm(damage, "/probe/echo", body);
        // Whether the base64 text contains a "+" depends on the random nonce, so the form is built
        // again with new nonces until one appears, at most 200 times. Without a "+" there would be
        // nothing to misread and the row would prove nothing.
        for (int n = 0; damage == "plus unescaped" && !form.contains('+') && n < 200; ++n)
            form = handForm(damage, "/probe/echo", body);
        if (damage == "plus unescaped")
            QVERIFY(form.contains('+'));
        QByteArray cookie = "userId=" + userId().toLatin1();
        if (damage != "one cookie")
            cookie += "; serviceToken=" + serviceToken().toLatin1();
        QByteArray reply;
        QCOMPARE(rawRequest("POST", QUrl(base(Host::Api) + "/app/probe/echo"), form, cookie, &reply), status);
        const QJsonObject seen = lastLogEntry();
        QCOMPARE(seen["verified"].toBool(), status == 200);
        // Every text contains the empty text, so rows without a reason pass this check whatever
        // the log says.
        QVERIFY2(seen["error"].toString().contains(reason), qPrintable(seen["error"].toString()));
        if (status == 200)
            QCOMPARE(seen["data"].toString(), QString::fromUtf8(body));
    }

    // Code 0 means the reply decrypted to a JSON object. Code 2 means a reply arrived whole but
    // was not such an object, which covers valid JSON of another kind, unencrypted text and an
    // empty body. Code 1 means an error status or a reply that did not arrive whole.
    void resultCodes_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("encrypted object") << QJsonObject() << 0;
        // An empty object is still an object, so this is a success although the caller receives
        // nothing in it.
        QTest::newRow("encrypted {}") << QJsonObject{{"body", "encrypted"}, {"text", "{}"}} << 0;
        QTest::newRow("encrypted []") << QJsonObject{{"body", "encrypted"}, {"text", "[]"}} << 2;
        QTest::newRow("encrypted null") << QJsonObject{{"body", "encrypted"}, {"text", "null"}} << 2;
        QTest::newRow("encrypted number") << QJsonObject{{"body", "encrypted"}, {"text", "42"}} << 2;
        QTest::newRow("plain JSON") << QJsonObject{{"body", "plain"}, {"text", "{\"code\":0,\"result\":{}}"}} << 2;
        QTest::newRow("garbage") << QJsonObject{{"body", "plain"}, {"text", "\x01\xff<html>oops"}} << 2;
        QTest::newRow("empty body") << QJsonObject{{"body", "plain"}, {"text", ""}} << 2;
        QTest::newRow("404") << QJsonObject{{"status", 404}} << 1;
        QTest::newRow("500") << QJsonObject{{"status", 500}} << 1;
        QTest::newRow("dropped connection") << QJsonObject{{"body", "drop"}} << 1;
        QTest::newRow("truncated body") << QJsonObject{{"body", "truncate"}} << 1;
        // Beyond the reply cap: cut off and reported as a network error.
        QTest::newRow("17 MiB reply")
            << QJsonObject{{"body", "encrypted"},
                           {"text", "{\"pad\":\"" + QString(17 * 1024 * 1024, 'x') + "\"}"}} << 1;
    }

    // Sends the same fault through a synchronous signed query and an asynchronous signed form, and
    // expects the same code from both paths.
    void resultCodes()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, code);
        if (!fault.isEmpty()) {
            // The rule names neither host nor count, so it meets both requests, although they go
            // to different hosts.
            fault.insert("path", "/probe/echo");
            addFault(fault);
        }
        // Synchronously (signed query) ...
        CoreApi sync;
        QJsonObject out;
        // A time-out far beyond any row's need: the 17 MiB row must reach the size cap
        // even on a slow, loaded sanitizer build, never the clock.
        const int generous = 120000;
        QCOMPARE(sync.getResultVip(base(Host::Business), "/probe/echo", {{"q", 1}}, out, generous), code);
        // The output must be filled exactly when the call succeeded; the "{}" row is the one
        // success that leaves it empty.
        QCOMPARE(out.isEmpty(), code != 0 || fault.value("text") == "{}");
        // ... and asynchronously (signed form).
        CoreApi async;
        // The asynchronous path has its own limit, which has to be raised as well, or the slow
        // large reply could end by the clock instead of by its size.
        async.setReplyGuardMs(generous);
        QSignalSpy spy(&async, &CoreApi::sendRequestFinished);
        async.sendRequest("/probe/echo", {{"q", 2}});
        QVERIFY(spy.wait(generous));
        QCOMPARE(spy[0][0].toInt(), code);
        QCOMPARE(spy[0][1].value<QJsonObject>().isEmpty(), code != 0 || fault.value("text") == "{}");
    }

    // The warning must give only the length. The text [{"password":"pw-q01"}] has 23 characters,
    // and since the whole message is compared, any part of the reply in the log would fail the
    // test.
    void invalidReplyIsLoggedWithoutItsText()
    {
        addFault({{"path", "/probe/echo"}, {"body", "encrypted"}, {"text", "[{\"password\":\"pw-q01\"}]"}});
        QTest::ignoreMessage(QtWarningMsg, "invalid format:(23 bytes)");
        CoreApi api;
        QJsonObject out;
        QCOMPARE(api.getResult("/probe/echo", {}, out, 10000), 2);
    }

    // Both synchronous calls give up after 200 ms while the reply is held for 5000 ms. The second
    // call uses the same object, so a timed-out request must not leave it pending.
    void synchronousTimeoutIsCode3()
    {
        addFault({{"path", "/probe/echo"}, {"delay_ms", 5000}});
        CoreApi api;
        QJsonObject out;
        QCOMPARE(api.getResultVip(base(Host::Business), "/probe/echo", {}, out, 200), 3);
        QCOMPARE(api.getResult("/probe/echo", {}, out, 200), 3);
    }

    // An asynchronous request has no caller's time-out, and its guard reports code 1 where a
    // synchronous call reports 3. The test waits 4000 ms, less than the 5000 ms delay, so the
    // signal can come only from the guard.
    void stalledAsynchronousReplyIsCode1AfterTheGuard()
    {
        addFault({{"path", "/probe/echo"}, {"delay_ms", 5000}, {"count", 1}});
        CoreApi api;
        api.setReplyGuardMs(200);
        QSignalSpy spy(&api, &CoreApi::sendRequestFinished);
        api.sendRequest("/probe/echo", {});
        QVERIFY(spy.wait(4000));
        QCOMPARE(spy[0][0].toInt(), 1);
    }

    // The reply takes 700 ms and the guard is set to 100 ms, so a guarded request would fail with
    // code 1. The success shows that the -1 passed with this request switches the guard off.
    void guardFlagMinusOneLeavesTheReplyUnguarded()
    {
        addFault({{"path", "/probe/echo"}, {"delay_ms", 700}, {"count", 1}});
        CoreApi api;
        api.setReplyGuardMs(100);
        QSignalSpy spy(&api, &CoreApi::sendRequestBusFinished);
        api.sendRequestBus(base(Host::Business), "/probe/echo", {}, -1);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy[0][0].toInt(), 0);
    }

    void quittingThreadGetsNoSuccess()
    {
        // The local loop returns at once on a thread told to quit; the unfinished reply
        // is a network failure, never an empty success.
        int sync = -1, plain = -1;
        QByteArray out("unchanged");
        QThread *thread = QThread::create([&] {
            QThread::currentThread()->exit(0);
            // Created inside the new thread, because Qt's network objects must be used in the
            // thread they belong to.
            CoreApi api;
            QJsonObject result;
            sync = api.getResult("/probe/echo", {}, result, 10000);
            plain = api.getUrlData(base(Host::Files) + "/probe/echo", out, 10000);
        });
        // Announced twice, once for each of the two calls, and before the thread starts, so that
        // neither warning can come too early.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the waiting thread is quitting$"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the waiting thread is quitting$"));
        thread->start();
        // The lambda writes to locals of this function, so they are read only after the thread has
        // ended.
        QVERIFY(thread->wait(60000));
        delete thread;
        QCOMPARE(sync, 1);
        QCOMPARE(plain, 1);
        QCOMPARE(out, QByteArray("unchanged"));
    }

    // getUrlData hands back the bytes as they come, without decrypting them. A missing page, a
    // shortened body and a dropped connection all give code 1, a time-out gives 3, and the two
    // broken transfers must leave the output untouched.
    void plainFetch()
    {
        CoreApi api;
        QByteArray out;
        QCOMPARE(api.getUrlData(base(Host::Files) + "/probe/echo", out, 10000), 0);
        QCOMPARE(QJsonDocument::fromJson(out).object()["host"].toString(), QStringLiteral("files"));
        QCOMPARE(api.getUrlData(base(Host::Files) + "/nothing/here", out, 10000), 1);
        // Faults on plain hosts: cut short, dropped.
        out = "unchanged";
        // The count of 1 uses the rule up with the next request, so the dropped connection below
        // is not hidden behind this rule.
        addFault({{"path", "/probe/echo"}, {"host", "files"}, {"body", "truncate"}, {"count", 1}});
        QCOMPARE(api.getUrlData(base(Host::Files) + "/probe/echo", out, 10000), 1);
        addFault({{"path", "/probe/echo"}, {"host", "files"}, {"body", "drop"}, {"count", 1}});
        QCOMPARE(api.getUrlData(base(Host::Files) + "/probe/echo", out, 10000), 1);
        QCOMPARE(out, QByteArray("unchanged"));
        addFault({{"path", "/probe/echo"}, {"delay_ms", 5000}});
        QCOMPARE(api.getUrlData(base(Host::Media) + "/probe/echo", out, 200), 3);
    }

    void standaloneProgramAndItsAdminPort()
    {
        QTemporaryDir dir;
        const QString portsFile = dir.filePath("ports.json");
        QProcess program;
        program.start(qEnvironmentVariable("KVO_TEST_BIN_DIR") + "/kvo-cloud-standin",
                      {"--ports-file", portsFile});
        // The program prints its ports as one line of JSON, so output on this channel also signals
        // that the ports are known.
        QVERIFY(program.waitForReadyRead(10000));
        const QJsonObject ports = QJsonDocument::fromJson(program.readLine()).object();
        // No certificate was passed to the program, and it serves plain HTTP.
        QCOMPARE(ports["scheme"].toString(), QStringLiteral("http"));
        QFile file(portsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object(), ports);

        {
            CoreApi api;
            QJsonObject out;
            const QString business = QStringLiteral("http://127.0.0.1:%1").arg(ports["business"].toInt());
            QCOMPARE(api.getResultVip(business, "/probe/echo", {{"x", 1}}, out, 10000), 0);
        }

        const QString admin = QStringLiteral("http://127.0.0.1:%1").arg(ports["admin"].toInt());
        QByteArray log;
        QCOMPARE(rawRequest("GET", QUrl(admin + "/admin/log"), {}, {}, &log), 200);
        const QJsonArray requests = QJsonDocument::fromJson(log).object()["requests"].toArray();
        // Only the signed request is listed; reading the log through the admin port does not add
        // an entry.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].toObject()["data"].toString(), QStringLiteral("{\"x\":1}"));

        // The admin port changes the account while the program runs.
        auto account = [&] {
            QByteArray json;
            rawRequest("GET", QUrl(admin + "/admin/account"), {}, {}, &json);
            return QJsonDocument::fromJson(json).object();
        };
        // Fetches the account anew on every call, so it shows the state after the latest change.
        // An unknown did gives an empty object.
        auto camera = [&](const QString &did) {
            for (const auto &c : account()["cameras"].toArray())
                if (c.toObject()["did"].toString() == did)
                    return c.toObject();
            return QJsonObject();
        };
        // Gives the id of the first room that lists the did, or an empty text when no room does.
        auto roomOf = [&](const QString &did) {
            for (const auto &r : account()["rooms"].toArray())
                if (r.toObject()["dids"].toArray().contains(did))
                    return r.toObject()["id"].toString();
            return QString();
        };
        const QByteArray added = R"({"room":"room-garden","camera":{"did":"cam-new-09","name":"Shed","model":"quenta.camera.c1","isOnline":true}})";
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/add"), added), 200);
        // Adding the same did again is refused, so a did stays unique in the account.
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/add"), added), 400);
        QCOMPARE(camera("cam-new-09")["name"].toString(), QStringLiteral("Shed"));
        QCOMPARE(roomOf("cam-new-09"), QStringLiteral("room-garden"));
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/move"), R"({"did":"cam-new-09","room":"room-living"})"), 200);
        QCOMPARE(roomOf("cam-new-09"), QStringLiteral("room-living"));
        // An unknown room is refused and the camera stays where it was.
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/move"), R"({"did":"cam-new-09","room":"room-nowhere"})"), 400);
        QCOMPARE(roomOf("cam-new-09"), QStringLiteral("room-living"));
        // An update may bring a key the camera did not have before: "power" was not part of the
        // added record.
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/update"), R"({"did":"cam-new-09","isOnline":false,"power":2})"), 200);
        QCOMPARE(camera("cam-new-09")["isOnline"].toBool(), false);
        QCOMPARE(camera("cam-new-09")["power"].toInt(), 2);
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/remove"), R"({"did":"cam-new-09"})"), 200);
        QVERIFY(camera("cam-new-09").isEmpty());
        // Removal also takes the did out of its room; a did left behind there would point to a
        // camera that no longer exists.
        QVERIFY(roomOf("cam-new-09").isEmpty());
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/camera/remove"), R"({"did":"cam-new-09"})"), 400);

        // Faults through the admin port; a malformed rule is refused.
        for (const QByteArray bad : {R"({"path":"/probe/echo","body":"sideways"})",
                                     R"({"path":"/probe/echo","host":"file","status":500})",
                                     R"({"path":"/probe/echo","status":500,"count":0})",
                                     R"({"status":500})"})
            QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/fault"), bad), 400);
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/fault"), R"({"path":"/probe/echo","status":500,"count":1})"), 200);
        const QString files = QStringLiteral("http://127.0.0.1:%1/probe/echo").arg(ports["files"].toInt());
        // The first request uses up the rule's single count, and the next one is answered
        // normally.
        QCOMPARE(rawRequest("GET", QUrl(files)), 500);
        QCOMPARE(rawRequest("GET", QUrl(files)), 200);
        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/log/clear"), "{}"), 200);
        QCOMPARE(rawRequest("GET", QUrl(admin + "/admin/log"), {}, {}, &log), 200);
        QVERIFY(QJsonDocument::fromJson(log).object()["requests"].toArray().isEmpty());

        QCOMPARE(rawRequest("POST", QUrl(admin + "/admin/shutdown"), "{}"), 200);
        // The shutdown request is answered first, and then the program must end by itself with
        // exit code 0 instead of being killed by the test.
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCoreApi)
#include "tst_transport.moc"
