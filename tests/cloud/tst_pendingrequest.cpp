// One signed request at a time on one transport object: the reply decrypts under the
// nonce of its own request, so a second request while one is pending is refused with
// a log line instead of making the first reply unreadable.
#include "cloud/CoreApi.h"
#include "StandinHarness.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QRegularExpression kRefused(QStringLiteral("^/probe/echo refused: /probe/echo is still pending"));

QString echoed(const QJsonObject &reply)
{
    return reply.value("result").toObject().value("data").toString();
}

} // namespace

class TestPendingRequest : public QObject
{
    Q_OBJECT

    StandinHarness cloud_;

private slots:
    void initTestCase() { QVERIFY(cloud_.start()); }

    void init() { cloud_.server().requestLog().clear(); }
    void cleanup() { cloud_.server().faults().clear(); }

    // The second asynchronous request fails by its signal after the call returned; the
    // first still reads its own reply.
    void secondAsyncRequestRefused()
    {
        CoreApi api;
        QSignalSpy spy(&api, &CoreApi::sendRequestFinished);
        api.sendRequest("/probe/echo", {{"first", 1}});
        QTest::ignoreMessage(QtWarningMsg, kRefused);
        api.sendRequest("/probe/echo", {{"second", 2}});
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 15000);
        QCOMPARE(spy[0][0].toInt(), int(CoreApi::NetworkError));
        QCOMPARE(spy[0][1].value<QJsonObject>(), QJsonObject());
        QCOMPARE(spy[1][0].toInt(), int(CoreApi::Success));
        QCOMPARE(echoed(spy[1][1].value<QJsonObject>()), QStringLiteral("{\"first\":1}"));
        QCOMPARE(cloud_.requests("/probe/echo").size(), 1); // the refused one never left
    }

    // A synchronous call while an asynchronous one is pending returns 1 at once.
    void syncCallWhileAsyncPendingRefused()
    {
        cloud_.fault({{"host", "api"}, {"path", "/probe/echo"}, {"delay_ms", 300}, {"count", 1}});
        CoreApi api;
        QSignalSpy spy(&api, &CoreApi::sendRequestFinished);
        api.sendRequest("/probe/echo", {{"first", 1}});
        QJsonObject out{{"untouched", true}};
        QTest::ignoreMessage(QtWarningMsg, kRefused);
        QCOMPARE(api.getResult("/probe/echo", {{"second", 2}}, out, 10000), int(CoreApi::NetworkError));
        QCOMPARE(out, QJsonObject({{"untouched", true}}));
        QVERIFY(spy.wait(15000));
        QCOMPARE(spy[0][0].toInt(), int(CoreApi::Success));
        QCOMPARE(echoed(spy[0][1].value<QJsonObject>()), QStringLiteral("{\"first\":1}"));
    }

    void sequentialRequests_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<int>("firstCode");
        QTest::newRow("after a success") << 0 << int(CoreApi::Success);
        QTest::newRow("after a failure") << 503 << int(CoreApi::NetworkError);
    }

    // Once a reply is in, whatever it said, the object takes the next request.
    void sequentialRequests()
    {
        QFETCH(int, firstStatus);
        QFETCH(int, firstCode);
        if (firstStatus)
            cloud_.fault({{"host", "api"}, {"path", "/probe/echo"}, {"status", firstStatus}, {"count", 1}});
        CoreApi api;
        QJsonObject out;
        QCOMPARE(api.getResult("/probe/echo", {{"n", 1}}, out, 10000), firstCode);
        QCOMPARE(api.getResult("/probe/echo", {{"n", 2}}, out, 10000), int(CoreApi::Success));
        QCOMPARE(echoed(out), QStringLiteral("{\"n\":2}"));

        QSignalSpy spy(&api, &CoreApi::sendRequestFinished);
        api.sendRequest("/probe/echo", {{"n", 3}});
        QVERIFY(spy.wait(15000));
        QCOMPARE(spy[0][0].toInt(), int(CoreApi::Success));
        QCOMPARE(api.getResult("/probe/echo", {{"n", 4}}, out, 10000), int(CoreApi::Success));
        QCOMPARE(echoed(out), QStringLiteral("{\"n\":4}"));
    }
};

QTEST_GUILESS_MAIN(TestPendingRequest)
#include "tst_pendingrequest.moc"
