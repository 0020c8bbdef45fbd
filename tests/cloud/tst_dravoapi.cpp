// The cloud API against the running stand-in cloud: rooms and cameras, device passes,
// the session library's vendor call, cloud-storage status and the event list.
#include "core/DeviceProfile.h"
#include "cloud/DravoApi.h"
#include "StandinHarness.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <QtTest>

namespace {
// 2025-12-12, the fixture's day of events, in UTC milliseconds.
constexpr qint64 kDayStart = Q_INT64_C(1765497600000);
// The last millisecond that still belongs to the day, 1765583999999, because the event query
// treats its end as part of the range.
constexpr qint64 kDayEnd = kDayStart + 86400000 - 1;

// Walks through the whole list and lets later entries replace earlier ones, so the newest
// agreement for the camera is returned. Without a match the object is empty and its fields compare
// as empty strings.
QJsonObject lastAgreement(const QJsonObject &doc, const QString &did)
{
    QJsonObject found;
    for (const QJsonValue &v : doc.value("keyAgreements").toArray())
        if (v.toObject().value("did").toString() == did)
            found = v.toObject();
    return found;
}
} // namespace

class TestDravoApi : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

private slots:
    void initTestCase()
    {
        // As the program does at start-up: the records travel in queued signals by name.
        registerCloudMetaTypes();
        // A queued signal finds its argument types by these exact names. With an unknown name Qt
        // cannot copy the argument and the signal is not delivered, so each name is checked on its
        // own.
        for (const char *name : {"DravoCameraStat", "CamPropSet", "RoomList", "QList<DravoCameraStat>"})
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
        QVERIFY(cloud_.start());
        // The hub's model is known only through the profile file the stand-in serves.
        loadDeviceProfiles(deviceProfileList());
        QVERIFY(hasDeviceProfile("vantrel.gateway.hub9"));
    }

    void roomsArriveBySignal()
    {
        auto *api = new DravoApi(this);
        // The spy is attached before the request goes out, so the answer cannot slip past it.
        QSignalSpy spy(api, &DravoApi::getRoomListFinished);
        api->getRoomList();
        QCOMPARE(spy.count(), 0); // asynchronous
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        const RoomList rooms = spy.at(0).at(1).value<RoomList>();
        QCOMPARE(rooms.size(), 2);
        QCOMPARE(rooms[0].name, QString("Living room"));
        QCOMPARE(rooms[0].parentid, QString("home-1"));
        QCOMPARE(rooms[1].dids, (QStringList{"cam-shared-03", "cam-v2-04"}));
        DravoCameraStat inTwo;
        inTwo.did = "cam-v2-04";
        // Only the did is filled in, which is all the look-up needs. The camera is also in the
        // second room's list checked above, yet the answer is the living room: the first room that
        // holds it wins.
        QCOMPARE(findRoomOfCamera(rooms, inTwo)->id, QString("room-living"));
        api->deleteLater();
    }

    void camerasArriveBySignal()
    {
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::getDeviceListFinished);
        // The reply also names a camera whose model has no profile. It is skipped with this
        // warning, and the remaining five keep the order of the reply.
        QTest::ignoreMessage(QtWarningMsg, "ignore model: ostrel.cam.k9");
        api.getDeviceList(QString(), QString(), true, 0);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        const auto cams = spy.at(0).at(1).value<QList<DravoCameraStat>>();
        QStringList dids;
        for (const auto &c : cams)
            dids << c.did;
        QCOMPARE(dids, (QStringList{"cam-quenta-01", "cam-vantrel-02", "cam-shared-03", "cam-v2-04", "cam-hub-05"}));
        QVERIFY(cams[1].isSetPincode);
        QVERIFY(!cams[0].isSetPincode);
        QCOMPARE(cams[0].fw_version, QString("3.2.1_0450"));
        QCOMPARE(cams[2].shareFlag, 1);
        QVERIFY(!cams[2].isOnline);
        QCOMPARE(cams[2].nickname, QString("Neighbour"));
        QCOMPARE(cams[2].permitLevel, 1);
        // QJsonObject writes its keys in alphabetical order, so the text is the same on every run
        // and can be compared whole. The call's true and 0 arrive as getVirtualModel and
        // getTervoDevices.
        QCOMPARE(cloud_.requests("/v2/home/device_list_page").last().value("data").toString(),
                 QString(R"({"bssid":"","getTervoDevices":0,"getVirtualModel":true,"ssid":""})"));
    }

    void replyShapes()
    {
        // A room list without "result" is an invalid reply; a camera list "null" is empty.
        cloud_.fault(QJsonObject{{"path", "/homeroom/getroom"}, {"body", "encrypted"}, {"text", R"({"code":0})"}, {"count", 1}});
        // A separate object per case keeps the three answers apart, as each spy then holds just
        // one signal.
        DravoApi rooms;
        QSignalSpy roomSpy(&rooms, &DravoApi::getRoomListFinished);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^cannot parse room list:"));
        rooms.getRoomList();
        QVERIFY(roomSpy.wait(10000));
        QCOMPARE(roomSpy.at(0).at(0).toInt(), 2);
        QVERIFY(roomSpy.at(0).at(1).value<RoomList>().isEmpty());

        cloud_.fault(QJsonObject{{"path", "/v2/home/device_list_page"}, {"body", "encrypted"},
                                 {"text", R"({"result":{"list":null}})"}, {"count", 1}});
        DravoApi cams;
        QSignalSpy camSpy(&cams, &DravoApi::getDeviceListFinished);
        cams.getDeviceList(QString(), QString(), true, 0);
        QVERIFY(camSpy.wait(10000));
        QCOMPARE(camSpy.at(0).at(0).toInt(), 0);
        QVERIFY(camSpy.at(0).at(1).value<QList<DravoCameraStat>>().isEmpty());

        // With an HTTP error there is nothing to parse, so the result is 1, as opposed to 2 for
        // the room list that arrived in the wrong form.
        cloud_.fault(QJsonObject{{"path", "/v2/home/device_list_page"}, {"status", 500}, {"count", 1}});
        DravoApi broken;
        QSignalSpy brokenSpy(&broken, &DravoApi::getDeviceListFinished);
        broken.getDeviceList(QString(), QString(), true, 0);
        QVERIFY(brokenSpy.wait(10000));
        QCOMPARE(brokenSpy.at(0).at(0).toInt(), 1);
    }

    void devicePassSharesKeyWithCamera()
    {
        DravoApi api;
        CameraPassport first, second;
        QCOMPARE(api.getDevicePassSync("cam-quenta-01", QString(), first), 0);
        QCOMPARE(first.p2p_id, QString("KVOQ01AAAAAAAAAAAAAA"));
        QCOMPARE(first.password, QString("pw-q01"));
        QCOMPARE(first.account, QString("admin"));
        QCOMPARE(first.sharedKey.size(), 32);
        QJsonObject agreed = lastAgreement(cloud_.server().account().snapshot(), "cam-quenta-01");
        QCOMPARE(agreed.value("appPublicKey").toString(), QString::fromLatin1(first.publicKey.toHex()));
        QCOMPARE(agreed.value("sharedKey").toString(), QString::fromLatin1(first.sharedKey.toHex()));

        QCOMPARE(api.getDevicePassSyncVask("cam-quenta-01", QString(), second), 0);
        agreed = lastAgreement(cloud_.server().account().snapshot(), "cam-quenta-01");
        QCOMPARE(agreed.value("sharedKey").toString(), QString::fromLatin1(second.sharedKey.toHex()));
        // Every pass uses a new key pair, so a repeated request for the same camera shares no key
        // with the one before.
        QVERIFY(second.publicKey != first.publicKey);
        QVERIFY(second.sharedKey != first.sharedKey);
        const auto reqs = cloud_.requests("/device/devicepass");
        // The two latest requests belong to the two calls above: the one before last to the first
        // call, the last to the second.
        const QString key1 = QJsonDocument::fromJson(reqs[reqs.size() - 2].value("data").toString().toUtf8())
                                 .object().value("toSignAppData").toString();
        const QString key2 = QJsonDocument::fromJson(reqs.last().value("data").toString().toUtf8())
                                 .object().value("toSignAppData").toString();
        QVERIFY(key1 != key2);
        // With an empty PIN the field is left out of the request altogether, rather than sent as
        // an empty string.
        QVERIFY(!reqs.last().value("data").toString().contains("pincode"));
    }

    void devicePassRefusals_data()
    {
        QTest::addColumn<QString>("did");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("reply"); // injected sealed reply, empty: the stand-in's own
        // There are two expected results because the two calls judge the same reply by different
        // fields, as the rows below show.
        QTest::addColumn<int>("tutk");
        QTest::addColumn<int>("vask");
        QTest::newRow("right PIN") << "cam-vantrel-02" << "4821" << "" << 0 << 0;
        QTest::newRow("wrong PIN") << "cam-vantrel-02" << "1111" << "" << -20009 << -20009;
        QTest::newRow("no PIN") << "cam-vantrel-02" << "" << "" << -20009 << -20009;
        QTest::newRow("unknown camera") << "cam-none" << "" << "" << -20009 << 0;
        // The first call looks for a p2p_id and refuses a reply without one. The second goes by
        // "ret" and takes a reply without it as success.
        QTest::newRow("empty id, no ret") << "cam-quenta-01" << "" << R"({"result":{"password":"x"}})" << -20009 << 0;
        // The reverse case: an id is present, which satisfies the first call, but ret 5 makes the
        // second refuse.
        QTest::newRow("ret 5") << "cam-quenta-01" << "" << R"({"result":{"ret":5,"p2p_id":"P"}})" << 0 << -20009;
        // A reply that is no JSON at all gives 1 from both calls, so it can be told from a
        // refusal, which is -20009.
        QTest::newRow("not json") << "cam-quenta-01" << "" << "garbage" << 1 << 1;
    }
    void devicePassRefusals()
    {
        QFETCH(QString, did);
        QFETCH(QString, pin);
        QFETCH(QString, reply);
        QFETCH(int, tutk);
        QFETCH(int, vask);
        DravoApi api;
        CameraPassport pass;
        // The rule must cover two requests, because both calls below have to see the same reply.
        if (!reply.isEmpty())
            cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"body", "encrypted"}, {"text", reply}, {"count", 2}});
        QCOMPARE(api.getDevicePassSync(did, pin, pass), tutk);
        QCOMPARE(api.getDevicePassSyncVask(did, pin, pass), vask);
        cloud_.server().faults().clear();
        // Only a PIN that was given is looked for. The newest logged request is the one from the
        // second call.
        if (!pin.isEmpty())
            QCOMPARE(QJsonDocument::fromJson(cloud_.requests("/device/devicepass").last().value("data").toString().toUtf8())
                         .object().value("pincode").toString(), pin);
    }

    void devicePassRefusalKeepsPasswordOutOfLog()
    {
        // The refusal is logged with the reply, but never with the camera's password.
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"body", "encrypted"},
                                 {"text", R"({"result":{"password":"pw-leak-7731"}})"}, {"count", 1}});
        // The part in brackets lets the pattern match only if the password appears nowhere after
        // it, even on a later line. A log line containing the password would not match, and the
        // test would fail for want of the expected message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^get pass failed: 0, (?![\\s\\S]*pw-leak-7731)"));
        DravoApi api;
        CameraPassport pass;
        QCOMPARE(api.getDevicePassSync("cam-quenta-01", QString(), pass), -20009);
        // The passport is filled in although the call reports a refusal, so callers must go by the
        // return value and not by the fields.
        QCOMPARE(pass.password, QString("pw-leak-7731"));
        cloud_.server().faults().clear();
    }

    void vendorCall()
    {
        DravoApi api;
        QJsonObject result;
        const QString appKey(64, 'a');
        const QString body = QStringLiteral(R"({"app_pubkey":"%1", "did":"cam-quenta-01","support_vendors":"TUTK_CS2"})").arg(appKey);
        QCOMPARE(api.sendV2Request(7, "/v2/device/vask_get_vendor", body, result), 0);
        // The return value covers only the transport and the decoding. The cloud's own verdict is
        // the "code" inside the reply and has to be read separately.
        QCOMPARE(result.value("code").toInt(), 0);
        const QJsonObject vendor = result.value("result").toObject();
        QCOMPARE(vendor.value("public_key").toString().size(), 64);
        QCOMPARE(vendor.value("sign").toString().size(), 64);
        QCOMPARE(vendor.value("params").toObject().value("vendor").toInt(), 1);
        QCOMPARE(vendor.value("params").toObject().value("vendor_params").toObject().value("p2p_id").toString(),
                 QString("KVOQ01VASKAAAAAAAAAA"));

        // The device signature a camera checks: HMAC-SHA256 keyed with
        // did-token-(p2p_key XOR req_key)-devicekey over the application key text.
        const QJsonObject vask = cloud_.camera("cam-quenta-01").value("vask").toObject();
        const QByteArray p2pKey = QByteArray::fromHex(vask.value("p2p_key").toString().toLatin1());
        const QByteArray reqKey = QByteArray::fromHex(vask.value("req_key").toString().toLatin1());
        // The two 16-byte keys are combined byte by byte and enter the key text as hex: 0x0f and
        // 0xf0, for example, become "ff".
        QByteArray mixed(16, '\0');
        for (int i = 0; i < 16; ++i)
            mixed[i] = char(p2pKey[i] ^ reqKey[i]);
        const QByteArray keyText = "cam-quenta-01-" + vask.value("token").toString().toLatin1() + "-" + mixed.toHex()
            + "-" + vendor.value("public_key").toString().toLatin1();
        // The function takes the message first and the key second. The message is the 64
        // characters of the application key as text, not the 32 bytes they stand for, and the
        // result is compared as lower-case hex.
        QCOMPARE(vendor.value("sign").toString().toLatin1(),
                 QMessageAuthenticationCode::hash(appKey.toLatin1(), keyText, QCryptographicHash::Sha256).toHex());

        // The CS2 camera names its transport and its init string.
        const QString cs2Body = QString(body).replace("cam-quenta-01", "cam-vantrel-02");
        QCOMPARE(api.sendV2Request(8, "/v2/device/vask_get_vendor", cs2Body, result), 0);
        const QJsonObject cs2 = result.value("result").toObject().value("params").toObject();
        QCOMPARE(cs2.value("vendor").toInt(), 4);
        QVERIFY(!cs2.value("vendor_params").toObject().value("init_string").toString().isEmpty());

        // A body that is not JSON goes out as the empty object.
        QCOMPARE(api.sendV2Request(8, "/v2/device/vask_get_vendor", "not json", result), 0);
        QCOMPARE(cloud_.requests("/v2/device/vask_get_vendor").last().value("data").toString(), QString("{}"));
        cloud_.fault(QJsonObject{{"path", "/v2/device/vask_get_vendor"}, {"status", 500}, {"count", 1}});
        QCOMPARE(api.sendV2Request(9, "/v2/device/vask_get_vendor", body, result), 1);
    }

    void vipStatusBeforeReturn()
    {
        DravoApi api;
        QList<int> got;
        AppVipStatus status;
        // The object and the receiver live in the same thread, so the lambda runs inside
        // getEventVip itself. That makes it possible to check the result directly after the call,
        // with no waiting.
        connect(&api, &DravoApi::eventVipReady, this, [&](int ret, AppVipStatus st) {
            got << ret;
            status = st;
        });
        api.getEventVip(QJsonObject{{"did", "cam-quenta-01"}, {"region", "CN"}, {"language", "CN"}});
        QCOMPARE(got, QList<int>{0}); // delivered before the call returned
        QVERIFY(status.vip);
        QCOMPARE(status.status, 2);
        // The interval is in milliseconds, and a day has 86400000 of them. Thirty days are
        // 2592000000, more than a 32-bit signed integer can hold, hence the 64-bit comparison.
        QCOMPARE(status.rollingSaveInterval / 86400000, Q_INT64_C(30));

        DravoApi none;
        QSignalSpy spy(&none, &DravoApi::eventVipReady);
        // For a camera without a usable status the signal still comes, once, with code 2, so a
        // receiver is not left waiting.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^parse appVipStatus err:"));
        none.getEventVip(QJsonObject{{"did", "cam-none"}});
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 2);
    }

    void eventListPagesThroughADay()
    {
        // The end of the range is what moves from page to page. Events arrive newest first, so
        // each page hands back the time at which the next, older one should end.
        qint64 end = kDayEnd;
        QList<qint64> times;
        QList<int> pageSizes;
        // The fixed limit of ten pages ends the loop even if the reply kept asking to continue.
        for (int page = 0; page < 10; ++page) {
            DravoApi api;
            QSignalSpy spy(&api, &DravoApi::eventListReady);
            // Times travel as JSON numbers, that is as doubles. These hold whole numbers exactly
            // up to 2^53, far beyond any millisecond time used here.
            api.getEventList(QJsonObject{{"did", "cam-quenta-01"}, {"eventType", "Default"}, {"beginTime", double(kDayStart)},
                                         {"endTime", double(end)}, {"limit", 8}, {"needMerge", true},
                                         {"doorBell", false}, {"model", "quenta.camera.c1"}});
            QVERIFY(spy.wait(10000));
            QCOMPARE(spy.at(0).at(0).toInt(), 0);
            bool ok = false;
            const EventListPage p = parseEventList(spy.at(0).at(1).toJsonObject(), ok);
            QVERIFY(ok);
            pageSizes << p.events.size();
            for (const CloudEvent &e : p.events) {
                QVERIFY(e.createTime >= kDayStart && e.createTime <= end);
                QVERIFY(!e.fileId.isEmpty() && !e.imgStoreId.isEmpty());
                times << e.createTime;
            }
            if (!p.isContinue)
                break;
            // A next time at or before the start of the day would leave no range to ask for, so it
            // may not come together with the wish to continue.
            QVERIFY(p.nextTime > kDayStart);
            end = p.nextTime;
        }
        // Twenty events with a limit of 8 make two full pages and a rest of 4. That last page must
        // also clear isContinue, or there would be a fourth entry in the list.
        QCOMPARE(pageSizes, (QList<int>{8, 8, 4}));
        QList<qint64> sorted = times;
        std::sort(sorted.begin(), sorted.end(), std::greater<qint64>());
        QCOMPARE(times, sorted); // newest first, no repeats across pages
        // Equal times side by side would still pass as sorted. The set drops duplicates, so its
        // size of 20 shows that no event was delivered twice where two pages meet.
        QCOMPARE(QSet<qint64>(times.begin(), times.end()).size(), 20);
    }
};

QTEST_GUILESS_MAIN(TestDravoApi)
#include "tst_dravoapi.moc"
