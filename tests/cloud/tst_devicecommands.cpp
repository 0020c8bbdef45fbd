// Device command sets against the running stand-in cloud: the exact request bodies
// it received, the power state it keeps, the reply mapping and the time-out.
#include "cloud/DeviceAPI.h"
#include "cloud/KVOHttpRequester.h"
#include "StandinHarness.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>
#include <set>

namespace {
const QString kV1 = QStringLiteral("cam-quenta-01");
const QString kV2 = QStringLiteral("cam-v2-04");
const QString kHub = QStringLiteral("cam-hub-05");
const QString kOffline = QStringLiteral("cam-shared-03");

// Request look-ups and fault rules both use this path. It has no "/app" in front, although the
// address that DeviceAPIV1::url() returns does.
QString rpcPath(const QString &did)
{
    return QStringLiteral("/home/rpc/") + did;
}
} // namespace

class TestDeviceCommands : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

    // Gives the logged text of the newest command to one camera. With nothing logged it returns a
    // null string, so a comparison with an expected body fails instead of reading past the end of
    // the list.
    QString lastBody(const QString &did)
    {
        const auto reqs = cloud_.requests(rpcPath(did));
        return reqs.isEmpty() ? QString() : reqs.last().value("data").toString();
    }
    int power(const QString &did) { return cloud_.camera(did).value("power").toInt(); }

    // A camera change through the stand-in's admin port, as a test script would make it.
    bool adminUpdate(const QJsonObject &fields)
    {
        // The reply is created as a child of this manager, so it goes away with it when the
        // function returns.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/admin/camera/update")
                                         .arg(cloud_.server().adminPort())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = manager.post(request, QJsonDocument(fields).toJson(QJsonDocument::Compact));
        QSignalSpy done(reply, &QNetworkReply::finished);
        // A reply that has already finished will not signal again, hence the test of isFinished()
        // before the wait. The error is read last because a reply still in progress also reports
        // NoError, and a time-out would then pass for success.
        return (reply->isFinished() || done.wait(10000)) && reply->error() == QNetworkReply::NoError;
    }

private slots:
    // When this check fails QtTest runs none of the test functions, so the others can take a
    // running cloud for granted.
    void initTestCase() { QVERIFY(cloud_.start()); }

    void hubIdsStartAtOne()
    {
        // The command ids come from one counter shared by all hub objects in the process. This
        // test expects id 1 and so must stay ahead of every test that sends a hub command.
        Hub9DeviceAPI hub(kHub);
        CamPropSet props;
        QCOMPARE(hub.getStatus(&props), 0);
        QCOMPARE(lastBody(kHub), QString(R"({"id":1, "method":"get_camera_list","params":[0]})"));
        QCOMPARE(props.mac, QString("AA:BB:CC:00:10:05"));
        QCOMPARE(props.power, 1);

        // Switching power costs two commands: the camera list gives the mac, then set_power is
        // addressed to that mac. One status call and one setPower therefore make three requests,
        // with ids 1, 2 and 3.
        QCOMPARE(hub.setPower(0), 0);
        const auto reqs = cloud_.requests(rpcPath(kHub));
        QCOMPARE(reqs.size(), 3);
        QCOMPARE(reqs[1].value("data").toString(), QString(R"({"id":2, "method":"get_camera_list","params":[0]})"));
        QCOMPARE(reqs[2].value("data").toString(),
                 QString(R"({"id":3, "method":"set_power","params":["AA:BB:CC:00:10:05", 0]})"));
        QCOMPARE(power(kHub), 2);
        QCOMPARE(hub.getStatus(&props), 0);
        QCOMPARE(props.power, 2);
        QCOMPARE(hub.powerOn(), 0);
        QCOMPARE(power(kHub), 1);
    }

    void firstFamilyBodies()
    {
        DeviceAPIV1 api(kV1);
        QCOMPARE(api.url(), QStringLiteral("http://127.0.0.1:%1/app/home/rpc/cam-quenta-01")
                                .arg(cloud_.server().port(standin::Host::Api)));
        QCOMPARE(api.powerOff(), 0);
        // Here the id is the camera's own id as text, not a running number. Bodies are compared as
        // text, so the order of the keys and the spacing count as well.
        QCOMPARE(lastBody(kV1), QString(R"({"id":"cam-quenta-01","method":"set_power","params":["off"]})"));
        QCOMPARE(power(kV1), 2);
        CamPropSet props;
        QCOMPARE(api.getStatus(&props), 0);
        // The reply to get_prop is a bare list, and the order of these names decides which entry
        // is which. "power" is sixth, so in the reply ["on","m","off","on","3","off",...] the
        // sixth entry "off" gives power 2.
        QCOMPARE(lastBody(kV1),
                 QString(R"({"id":"cam-quenta-01","method":"get_prop","params":["light","motion_record",)"
                         R"("flip","watermark","sdcard_status","power","wdr","night_mode","max_client"]})"));
        QCOMPARE(props.power, 2);
        QCOMPARE(props.light, 1);
        QCOMPARE(props.motion_record, QString("on"));
        QCOMPARE(props.night_mode, 2);
        QCOMPARE(api.powerOn(), 0);
        QCOMPARE(power(kV1), 1);

        // The admin interface and the device RPC share one power state.
        QVERIFY(adminUpdate(QJsonObject{{"did", kV1}, {"power", 2}}));
        // The last command from this object was powerOn, so a 2 can only come from asking the
        // camera again and not from a remembered state.
        QCOMPARE(api.getStatus(&props), 0);
        QCOMPARE(props.power, 2);
        QVERIFY(adminUpdate(QJsonObject{{"did", kV1}, {"power", 1}}));
    }

    void secondFamilyBodies()
    {
        DeviceAPIV2 api(kV2);
        QCOMPARE(api.powerOff(), 0);
        QCOMPARE(lastBody(kV2), QString(R"({"id":"cam-v2-04","method":"set_sysstatus","params":["sleep"]})"));
        CamPropSet props;
        // Set to true beforehand so that the later check proves getStatus writes the field, rather
        // than finding it false from the start.
        props.max_client = true;
        QCOMPARE(api.getStatus(&props), 0);
        QCOMPARE(lastBody(kV2), QString(R"({"id":"cam-v2-04","method":"get_devicestatus","params":[]})"));
        QCOMPARE(props.power, 2);
        QVERIFY(!props.max_client);
        QCOMPARE(api.powerOn(), 0);
        QCOMPARE(lastBody(kV2), QString(R"({"id":"cam-v2-04","method":"set_sysstatus","params":["normal"]})"));
        QCOMPARE(power(kV2), 1);
    }

    void offlineCamera()
    {
        DeviceAPIV1 api(kOffline);
        CamPropSet props;
        // The same refusal reads differently by call: getStatus turns the device's code -3 into 3,
        // while a power command hands -3 back unchanged.
        QCOMPARE(api.getStatus(&props), 3);
        QCOMPARE(api.powerOn(), -3);
    }

    void modelPicksFamily()
    {
        // The factory hands over ownership of a new object, and statusMethod() tells the families
        // apart without any request. For the hub the name differs from the get_camera_list that
        // its getStatus sends, so it serves here only to identify the family.
        std::unique_ptr<AbstractDeviceAPI> a(makeDeviceAPI("vantrel.camera.dome2a", "d"));
        QCOMPARE(a->statusMethod(), QString("get_devicestatus"));
        a.reset(makeDeviceAPI("vantrel.gateway.hub9", "d"));
        QCOMPARE(a->statusMethod(), QString("get_camera_prop"));
        a.reset(makeDeviceAPI("vantrel.camera.t3x", "d"));
        QCOMPARE(a->statusMethod(), QString("get_prop"));
    }

    void hubIdsAcrossThreads()
    {
        // The log already holds earlier hub commands, so their number is kept and skipped when the
        // new ones are picked out.
        const int before = cloud_.requests(rpcPath(kHub)).size();
        QList<QThread *> threads;
        QAtomicInt failures = 0;
        for (int t = 0; t < 4; ++t) {
            // Each thread has its own hub object, which leaves the id counter as what they share.
            // Failures are counted in an atomic and checked on the main thread after the threads
            // have ended.
            threads << QThread::create([&failures] {
                Hub9DeviceAPI hub(kHub);
                CamPropSet props;
                for (int n = 0; n < 5; ++n)
                    if (hub.getStatus(&props) != 0)
                        failures.fetchAndAddRelaxed(1);
            });
            threads.last()->start();
        }
        for (QThread *t : threads) {
            // The wait must succeed before the delete, because destroying a QThread that is still
            // running aborts the program.
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(int(failures), 0);
        const auto reqs = cloud_.requests(rpcPath(kHub)).mid(before);
        QCOMPARE(reqs.size(), 20);
        std::set<int> ids;
        for (const QJsonObject &r : reqs)
            ids.insert(QJsonDocument::fromJson(r.value("data").toString().toUtf8()).object().value("id").toInt());
        // Twenty different ids that span 19 are consecutive, with no repeats and no gaps. In a
        // full run the first test uses ids 1 to 6, so these are 7 to 26. The order of arrival is
        // not checked, since threads may overtake each other.
        QCOMPARE(int(ids.size()), 20);
        QCOMPARE(*ids.rbegin() - *ids.begin(), 19);
    }

    void hubMacIsEscaped()
    {
        // The mac holds one quote and one backslash. Both are special inside a JSON string, so
        // each must go out with a backslash in front; unescaped, the quote would end the string
        // early and spoil the body.
        const QString odd = QStringLiteral("AA\"BB\\CC");
        QVERIFY(cloud_.server().account().updateCamera(kHub, QJsonObject{{"mac", odd}}));
        Hub9DeviceAPI hub(kHub);
        QCOMPARE(hub.powerOff(), 0); // the stand-in parsed the body and matched the mac
        QVERIFY(lastBody(kHub).endsWith(QString("\"params\":[\"AA\\\"BB\\\\CC\", 0]}")));
        QCOMPARE(power(kHub), 2);
        // Gives the hub camera its usual mac and power again for the tests that follow.
        QVERIFY(cloud_.server().account().updateCamera(kHub, QJsonObject{{"mac", "AA:BB:CC:00:10:05"}, {"power", 1}}));
    }

    void replyMapping_data()
    {
        // Replies are used up one per request, in order. A power of -1 means the row does not
        // check it, and failing status rows expect 1, which is what a fresh CamPropSet shows after
        // a refused reply.
        QTest::addColumn<QString>("did");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("power");
        const QString v1 = kV1, v2 = kV2, hub = kHub;
        // first family, "set_power"
        QTest::newRow("v1 on ok") << v1 << "on" << QStringList{R"({"code":0,"id":1,"result":["ok"]})"} << 0 << -1;
        QTest::newRow("v1 on code -3") << v1 << "on" << QStringList{R"({"code":-3,"id":1,"message":"offline"})"} << -3 << -1;
        // First-family power commands pass a non-zero device code through as it is, so 5 comes
        // back as 5. Only this family insists on an "id" in the reply, as the row below shows.
        QTest::newRow("v1 off code 5") << v1 << "off" << QStringList{R"({"code":5,"id":1})"} << 5 << -1;
        QTest::newRow("v1 on no id") << v1 << "on" << QStringList{R"({"code":0,"result":["ok"]})"} << 2 << -1;
        QTest::newRow("v1 on code text") << v1 << "on" << QStringList{R"({"code":"x","id":1})"} << -1 << -1;
        // first family, "get_prop"
        QTest::newRow("v1 status asleep")
            << v1 << "status" << QStringList{R"({"code":0,"id":1,"result":["on","m","off","on","3","off","on","2","1"]})"} << 0 << 2;
        // Since entries are matched by position, the list must have exactly the nine that were
        // asked for. Eight or ten are refused as a whole, and the "off" in sixth place is not
        // applied.
        QTest::newRow("v1 status 8 entries")
            << v1 << "status" << QStringList{R"({"code":0,"id":1,"result":["on","m","off","on","3","off","on","2"]})"} << 2 << 1;
        QTest::newRow("v1 status 10 entries")
            << v1 << "status" << QStringList{R"({"code":0,"id":1,"result":["on","m","off","on","3","off","on","2","1","x"]})"} << 2 << 1;
        QTest::newRow("v1 status code -3") << v1 << "status" << QStringList{R"({"code":-3,"id":1})"} << 3 << 1;
        // For a status call only -3 has a result of its own, 3; the other code tried here becomes
        // 1.
        QTest::newRow("v1 status code 7") << v1 << "status" << QStringList{R"({"code":7,"id":1})"} << 1 << 1;
        QTest::newRow("v1 status no result") << v1 << "status" << QStringList{R"({"code":0,"id":1})"} << 2 << 1;
        // second family
        QTest::newRow("v2 on ok") << v2 << "on" << QStringList{R"({"code":0,"result":["ok"]})"} << 0 << -1;
        // The word is compared with its case: this family wants "ok", while the hub further down
        // wants "OK".
        QTest::newRow("v2 on OK") << v2 << "on" << QStringList{R"({"code":0,"result":["OK"]})"} << 2 << -1;
        QTest::newRow("v2 off code 1") << v2 << "off" << QStringList{R"({"code":1,"result":["ok"]})"} << 2 << -1;
        QTest::newRow("v2 on empty") << v2 << "on" << QStringList{R"({})"} << 2 << -1;
        QTest::newRow("v2 status sleep") << v2 << "status" << QStringList{R"({"code":0,"result":[{"sysstatus":"sleep"}]})"} << 0 << 2;
        // A reply without "code" is accepted. Only the exact word "sleep" means asleep, so "Sleep"
        // leaves the camera awake at 1.
        QTest::newRow("v2 status Sleep") << v2 << "status" << QStringList{R"({"result":[{"sysstatus":"Sleep"}]})"} << 0 << 1;
        QTest::newRow("v2 status none") << v2 << "status" << QStringList{R"({"code":0,"result":[{"x":1},5]})"} << 0 << 1;
        QTest::newRow("v2 status last wins")
            << v2 << "status" << QStringList{R"({"code":0,"result":[{"sysstatus":"normal"},{"sysstatus":"sleep"}]})"} << 0 << 2;
        QTest::newRow("v2 status refused") << v2 << "status" << QStringList{R"({"code":-3,"result":[{"sysstatus":"sleep"}]})"} << 2 << 1;
        // the hub
        QTest::newRow("hub status asleep") << hub << "status" << QStringList{R"({"code":0,"result":[{"power":0,"mac":"M"}]})"} << 0 << 2;
        QTest::newRow("hub status empty") << hub << "status" << QStringList{R"({"code":0,"result":[]})"} << 2 << 1;
        QTest::newRow("hub status code 5") << hub << "status" << QStringList{R"({"code":5,"result":[{"power":0}]})"} << 2 << 1;
        // Two replies, because the hub first asks for the list and then sends set_power.
        QTest::newRow("hub on OK") << hub << "on"
                                   << QStringList{R"({"code":0,"result":[{"power":0,"mac":"M"}]})", R"({"result":["OK"]})"} << 0 << -1;
        QTest::newRow("hub on ok") << hub << "on"
                                   << QStringList{R"({"code":0,"result":[{"power":0,"mac":"M"}]})", R"({"result":["ok"]})"} << 2 << -1;
        // For set_power the hub looks at the word in the result alone, so code 9 does not matter.
        // In the list the code does count, as the next row shows.
        QTest::newRow("hub on code ignored") << hub << "on"
                                   << QStringList{R"({"code":0,"result":[{"mac":"M"}]})", R"({"code":9,"result":["OK"]})"} << 0 << -1;
        QTest::newRow("hub off list fails") << hub << "off" << QStringList{R"({"code":4})"} << 2 << -1;
        // transport
        QTest::newRow("not json") << v1 << "on" << QStringList{"no json here"} << 2 << -1;
        QTest::newRow("json array") << v2 << "status" << QStringList{"[]"} << 2 << 1;
    }
    void replyMapping()
    {
        QFETCH(QString, did);
        QFETCH(QString, op);
        QFETCH(QStringList, replies);
        QFETCH(int, ret);
        // This local variable hides the power() method for the rest of the function.
        QFETCH(int, power);
        // Each rule answers a single request, so the first text meets the hub's list command and
        // the second its set_power.
        for (const QString &r : replies)
            cloud_.fault(QJsonObject{{"path", rpcPath(did)}, {"body", "encrypted"}, {"text", r}, {"count", 1}});
        std::unique_ptr<AbstractDeviceAPI> api(makeDeviceAPI(cloud_.camera(did).value("model").toString(), did));
        CamPropSet props;
        int got;
        if (op == "on")
            got = api->powerOn();
        else if (op == "off")
            got = api->powerOff();
        else
            got = api->getStatus(&props);
        // Cleared before the comparisons, because a failed QCOMPARE leaves the function at once
        // and an unused reply would then answer the next row's command.
        cloud_.server().faults().clear();
        QCOMPARE(got, ret);
        if (power >= 0)
            QCOMPARE(props.power, power);
    }

    void httpFailure()
    {
        // An HTTP error is a transport failure and gives 1; 2 is kept for replies that arrive but
        // cannot be understood.
        cloud_.fault(QJsonObject{{"path", rpcPath(kV1)}, {"status", 500}, {"count", 1}});
        DeviceAPIV1 api(kV1);
        QCOMPARE(api.powerOn(), 1);
    }

    void oversizeReplyRefused()
    {
        // A reply far larger than any command answer is refused by its size (1), before
        // any decoding would call it undecodable (2). Sent unsealed: sealing 16 MiB is
        // slow enough under sanitizers to hit the command time-out instead.
        cloud_.fault(QJsonObject{{"path", rpcPath(kV1)}, {"body", "plain"},
                                 {"size", double(KVOHttpRequester::kMaxReplyBytes + 1)}, {"count", 1}});
        DeviceAPIV1 api(kV1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("reply too large, dropped$"));
        QCOMPARE(api.powerOn(), 1);
        cloud_.server().faults().clear();
    }

    void stallGivesTimeout()
    {
        // The delay of 6 seconds is longer than a command waits, so the call returns by its own
        // time-out with 3.
        cloud_.fault(QJsonObject{{"path", rpcPath(kV1)}, {"delay_ms", 6000}, {"count", 1}});
        DeviceAPIV1 api(kV1);
        QCOMPARE(api.powerOn(), 3);
    }

    void quittingThreadGetsNoSuccess()
    {
        // A camera worker told to stop while its command waits: the local loop returns
        // at once, and the unfinished reply must not read as an answer.
        int code = -1;
        QThread *thread = QThread::create([&] {
            // Called before any event loop runs in this thread, so the loop that powerOn starts to
            // wait for its reply ends immediately.
            QThread::currentThread()->exit(0);
            DeviceAPIV1 api(kV1);
            code = api.powerOn();
        });
        // Registered before the thread starts, so the warning is already expected when it comes.
        // QtTest fails the test if it never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the waiting thread is quitting$"));
        thread->start();
        QVERIFY(thread->wait(60000));
        delete thread;
        QCOMPARE(code, 1);
    }
};

QTEST_GUILESS_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
