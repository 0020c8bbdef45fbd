// Room list, device list, cloud-storage status and sub-brand event parsers.
#include "cloud/CloudRecords.h"
#include "core/DeviceProfile.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Parses a literal written in a test. A syntax error ends the whole program through qFatal, so a
// mistyped row cannot pass for an empty reply. Valid JSON that is not an object still comes back
// as an empty object.
QJsonObject obj(const char *json)
{
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json), &err);
    if (err.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", json);
    return d.object();
}
} // namespace

class TestCloudRecords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The profile list knows one model outside the accepted families.
        auto *profile = new DeviceProfile;
        // Row "f" of deviceList_data carries this model and is expected in the result, so the
        // entry has to be in the list before that test runs.
        profile->model = QStringLiteral("partner.cam.x1");
        deviceProfileList().append(profile);
    }

    // Separates a reply that fails from one that merely holds nothing: without "result" the parser
    // returns false, while a "result" of another type succeeds with zero rooms.
    void roomList_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rooms");
        QTest::addColumn<QStringList>("firstDids");
        QTest::newRow("no result") << R"({"code":0})" << false << 0 << QStringList();
        QTest::newRow("result not array") << R"({"result":{"a":1}})" << true << 0 << QStringList();
        QTest::newRow("empty dids dropped")
            << R"({"result":[{"id":"r1","name":"Hall","dids":["a","","b"],"shareflag":1}]})" << true << 1
            << QStringList{"a", "b"};
        // The number 5 still takes a place in the list as a room without dids, so two rooms are
        // expected and the first one is empty.
        QTest::newRow("non-object room kept empty") << R"({"result":[5,{"id":"r2"}]})" << true << 2
                                                   << QStringList();
    }
    void roomList()
    {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        QFETCH(int, rooms);
        QFETCH(QStringList, firstDids);
        RoomList list;
        QCOMPARE(parseRoomList(list, obj(reply.toUtf8())), ok);
        QCOMPARE(list.size(), rooms);
        // first() may not be called on an empty list, so the rows that expect no rooms stop at the
        // size check.
        if (rooms > 0)
            QCOMPARE(list.first().dids, firstDids);
    }

    // Each text field gets a different value, so a parser that swapped two keys would fail on the
    // exact field.
    void roomFields()
    {
        RoomList list;
        QVERIFY(parseRoomList(list, obj(R"({"result":[{"bssid":"b","desc":"d","id":"7","name":"n",
            "icon":"i","parentid":"p","shareflag":3,"dids":["x"]}]})")));
        const Room &r = list.first();
        QCOMPARE(r.bssid, QString("b"));
        QCOMPARE(r.desc, QString("d"));
        QCOMPARE(r.id, QString("7"));
        QCOMPARE(r.name, QString("n"));
        QCOMPARE(r.icon, QString("i"));
        QCOMPARE(r.parentid, QString("p"));
        QCOMPARE(r.shareflag, 3);
    }

    // Pins the lookup order and the comparison. "cam1" is listed in both rooms and the earlier
    // room, r1, wins. "cam2" finds nothing because only "Cam2" is listed, so dids are compared
    // with regard to case, and a miss is a null pointer.
    void findRoom()
    {
        RoomList list;
        parseRoomList(list, obj(R"({"result":[{"id":"r1","dids":["cam1"]},{"id":"r2","dids":["cam1","Cam2"]}]})"));
        DravoCameraStat c;
        c.did = "cam1";
        QCOMPARE(findRoomOfCamera(list, c)->id, QString("r1"));
        c.did = "cam2";
        QVERIFY(findRoomOfCamera(list, c) == nullptr);
        c.did = "Cam2";
        QCOMPARE(findRoomOfCamera(list, c)->id, QString("r2"));
    }

    // A null "list" counts as an account without devices and succeeds; a missing list or a number
    // fails. In the last row "d" differs from an accepted model only by its capitals, "e" has
    // another model number than "c", "g" has no model and 7 is no object, so these four are
    // dropped while the others keep their order.
    void deviceList_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("dids");
        QTest::newRow("list null") << R"({"result":{"list":null}})" << true << QStringList();
        QTest::newRow("no list") << R"({"result":{}})" << false << QStringList();
        QTest::newRow("list a number") << R"({"result":{"list":5}})" << false << QStringList();
        QTest::newRow("no result") << R"({"list":[]})" << false << QStringList();
        QTest::newRow("families and filter")
            << R"({"result":{"list":[
                {"did":"a","model":"vantrel.camera.t3"},
                {"did":"b","model":"quenta.camera.c1"},
                {"did":"c","model":"ostra.camera.pano8.v2"},
                {"did":"d","model":"Vantrel.Camera.t3"},
                {"did":"e","model":"ostra.camera.pano7"},
                {"did":"f","model":"partner.cam.x1"},
                {"did":"g"},
                7
              ]}})" << true << QStringList{"a", "b", "c", "f"};
    }
    void deviceList()
    {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        QFETCH(QStringList, dids);
        // Starts as the opposite of the expected value, so the comparison below fails if the
        // parser leaves the flag unwritten.
        bool parsed = !ok;
        // The expected warning must be announced before the call. An announced message that never
        // comes fails the test, so this also checks that a refused list is logged.
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^invalid json:"));
        const auto cams = parseDeviceList(obj(reply.toUtf8()), parsed);
        QCOMPARE(parsed, ok);
        QStringList got;
        for (const auto &c : cams)
            got << c.did;
        QCOMPARE(got, dids);
    }

    // The first device shows the nested "extra" and "owner" objects flattened into the record, and
    // isSetPincode sent as 2 read as true. The second sends wrong types and leaves out both nested
    // objects.
    void deviceFields()
    {
        bool ok = false;
        const auto cams = parseDeviceList(obj(R"({"result":{"list":[
            {"did":"p","name":"Porch","model":"vantrel.camera.t3","isOnline":true,"ssid":"home",
             "extra":{"isSetPincode":2,"fw_version":"1.2.3_456"},"shareFlag":1,"adminFlag":1,
             "permitLevel":4,"owner":{"nickname":"Ann","userid":"42","icon":"https:\/\/i"}},
            {"did":"q","model":"vantrel.camera.t3","name":17,"isOnline":"yes","shareFlag":"1"}
          ]}})"), ok);
        QVERIFY(ok);
        QCOMPARE(cams.size(), 2);
        const DravoCameraStat &p = cams[0];
        QCOMPARE(p.name, QString("Porch"));
        QVERIFY(p.isOnline);
        QCOMPARE(p.ssid, QString("home"));
        QVERIFY(p.isSetPincode);
        QCOMPARE(p.fw_version, QString("1.2.3_456"));
        QCOMPARE(p.shareFlag, 1);
        QCOMPARE(p.adminFlag, 1);
        QCOMPARE(p.permitLevel, 4);
        QCOMPARE(p.nickname, QString("Ann"));
        QCOMPARE(p.userid, QString("42"));
        QCOMPARE(p.icon, QString("https://i"));
        // Values of the wrong type are not converted: the text "yes" is not true and the text "1"
        // is not 1. Missing nested objects leave their fields at the defaults.
        const DravoCameraStat &q = cams[1];
        QCOMPARE(q.name, QString()); // a number is no text
        QVERIFY(!q.isOnline);
        QVERIFY(!q.isSetPincode);
        QCOMPARE(q.fw_version, QString());
        QCOMPARE(q.shareFlag, 0);
    }

    // The rows share one data object and vary only what surrounds it, so a refusal can come only
    // from "result", "code" or the absent data. Its fractions are cut, not rounded: 604800000.7
    // reads as 604800000.
    void vipStatus_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("interval");
        const char *data = R"("data":{"startTime":1.7e12,"endTime":1700000000999.9,"vip":true,
            "rollingSaveInterval":604800000.7,"closeWindow":true,"status":1})";
        QTest::newRow("good") << QString(R"({"result":"ok","code":0,%1})").arg(data) << true
                              << qint64(604800000);
        // A code of the wrong type reads as 0 and so passes, whereas a null or missing code fails
        // in the rows below.
        QTest::newRow("code as text reads 0") << QString(R"({"result":"ok","code":"x",%1})").arg(data)
                                              << true << qint64(604800000);
        QTest::newRow("OK upper case") << QString(R"({"result":"OK","code":0,%1})").arg(data) << false
                                       << qint64(0);
        QTest::newRow("code 1") << QString(R"({"result":"ok","code":1,%1})").arg(data) << false << qint64(0);
        QTest::newRow("code null") << QString(R"({"result":"ok","code":null,%1})").arg(data) << false
                                   << qint64(0);
        QTest::newRow("no data") << R"({"result":"ok","code":0})" << false << qint64(0);
        QTest::newRow("no code") << QString(R"({"result":"ok",%1})").arg(data) << false << qint64(0);
    }
    void vipStatus()
    {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        QFETCH(qint64, interval);
        bool parsed = !ok;
        // The parser also has to return a cleared record on failure: the checks below expect zero
        // or false in the refused rows even where the reply held complete data.
        const AppVipStatus st = parseAppVipStatus(obj(reply.toUtf8()), parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(st.rollingSaveInterval, interval);
        QCOMPARE(st.vip, ok);
        QCOMPARE(st.endTime, ok ? Q_INT64_C(1700000000999) : 0);
        QCOMPARE(st.status, ok ? 1 : 0);
    }

    // "value" is a text that itself looks like a JSON array. It always fills four parts: missing
    // ones stay empty, as in "a","b" followed by two empty texts, and a fifth is dropped.
    void pellumEvents_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("four quoted") << R"(["a","b","c","d"])" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("two parts") << R"(["a","b"])" << QStringList{"a", "b", "", ""};
        QTest::newRow("empty text") << "" << QStringList{"", "", "", ""};
        QTest::newRow("one char") << "[" << QStringList{"", "", "", ""};
        QTest::newRow("five parts") << R"(["a","b","c","d","e"])" << QStringList{"a", "b", "c", "d"};
    }
    void pellumEvents()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, parts);
        QJsonObject ev{{"time", 1700000000}, {"did", "d1"}, {"key", "k"}, {"type", "motion"},
                       {"uid", "u"}, {"value", value}};
        // Only the first of the three elements survives. The number is no object, and the last
        // object has a time but none of the other keys.
        QJsonObject reply{{"code", 0}, {"result", QJsonArray{ev, 3, QJsonObject{{"time", 1}}}}};
        bool ok = false;
        const auto list = parseEventListPellum(reply, ok);
        QVERIFY(ok);
        QCOMPARE(list.size(), 1);
        const eventPellum &e = list.first();
        QCOMPARE(e.time, 1700000000);
        // The event carries one time, and both fields of the record receive it.
        QCOMPARE(e.time2, 1700000000);
        QCOMPARE(e.key, QString("k"));
        QCOMPARE(QStringList({e.value1, e.value2, e.value3, e.value4}), parts);
    }

    // The flag reports whether both "code" and "result" are present, not whether events were
    // found. A "result" of the wrong type therefore gives an empty list with the flag true. The
    // flag enters the first call as true, so the parser has to clear it.
    void pellumShapes()
    {
        bool ok = true;
        QVERIFY(parseEventListPellum(obj(R"({"result":[]})"), ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(parseEventListPellum(obj(R"({"code":0})"), ok).isEmpty());
        QVERIFY(!ok);
        QVERIFY(parseEventListPellum(obj(R"({"code":0,"result":"x"})"), ok).isEmpty());
        QVERIFY(ok);
    }
};

// Supplies main() with a core application only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestCloudRecords)
#include "tst_records.moc"
