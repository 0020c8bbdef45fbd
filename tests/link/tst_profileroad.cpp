// Device profiles downloaded from the stand-in's file host decide the road a camera
// takes: the session library or the TUTK SDK, and whether its frames are decrypted
// whole. Profile values written as unsigned texts must keep their meaning on that road.
#include "../support/TestMain.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "link/DeviceClientDriver.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

namespace {

// The version fields are taken as QJsonValue so that a row can give a number or a text; both
// spellings have to come out of the profile loader with the same meaning.
QJsonObject profile(const char *model, const QJsonValue &vask, const QJsonValue &full)
{
    return QJsonObject{{"model", QLatin1String(model)}, {"vask_version", vask}, {"full_encrypt", full},
                       {"video_encoding", QJsonObject{{"codec", 1}}}};
}

} // namespace

class TestProfileRoad : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

private slots:
    // The order matters: the harness has to be running before its account document is changed, and
    // the profiles have to be in that document before the list is loaded.
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(vask_client_init(), 0);
        QVERIFY(cloud_.start());
        qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
        VuCameraClient::setRenderModeForTests(0);
        const QJsonArray devices{
            profile("vantrel.camera.u1never", "18446744073709551615", 0),
            profile("vantrel.camera.u2never", "-1", "300"),
            profile("vantrel.camera.u3high", 0, "9223372036854775808"),
            profile("vantrel.camera.u4late", 3000000000.0, "18446744073709551615"),
            profile("vantrel.camera.u5text", "500", "700"),
        };
        cloud_.server().account().update([&](QJsonObject &doc) {
            doc.insert("deviceProfiles", QJsonObject{{"devices", devices}});
        });
        loadDeviceProfiles(deviceProfileList());
        // A profile dropped on loading stops the suite here, before road() could take a model's
        // fallback for its profile.
        QCOMPARE(deviceProfileList().size(), devices.size());
    }

    void road_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<bool>("vask");
        QTest::addColumn<bool>("fullEncrypt");
        QTest::newRow("unsigned -1: never the session library") << "vantrel.camera.u1never" << "3.2.1_9999" << false << true;
        QTest::newRow("signed -1 text: never") << "vantrel.camera.u2never" << "3.2.1_9999" << false << true;
        QTest::newRow("2^63 text: never whole frames") << "vantrel.camera.u3high" << "3.2.1_9999" << true << false;
        QTest::newRow("unsigned -1 full: never whole frames") << "vantrel.camera.u4late" << "3.2.1_9999" << false << false;
        // The digits after the underscore are held against the profile's numbers: 0700 reaches
        // both 500 and 700, while 0499 falls short of both.
        QTest::newRow("texts reached") << "vantrel.camera.u5text" << "3.2.1_0700" << true << true;
        QTest::newRow("texts not reached") << "vantrel.camera.u5text" << "3.2.1_0499" << false << false;
    }
    void road()
    {
        QFETCH(QString, model);
        QFETCH(QString, fw);
        QFETCH(bool, vask);
        QFETCH(bool, fullEncrypt);
        DravoCameraStat stat;
        // The row's tag goes into the id, with dashes for its spaces, so no two rows share a
        // camera.
        stat.did = QStringLiteral("cam-road-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        stat.name = QStringLiteral("Road");
        stat.model = model;
        stat.isOnline = true;
        stat.fw_version = fw;
        auto *c = new VuCameraClient(stat);
        QCOMPARE(c->supportsVask(), vask);
        QCOMPARE(c->fullEncryptFlag(), fullEncrypt);
        QVERIFY(c->driver());
        // The driver is checked as well as the flag, because supportsVask() could be right while
        // the client still built the other road.
        QCOMPARE(c->driver()->usesTutk(), !vask);

        // The spy has to exist before destroy(), or a signal sent at once would be missed. The
        // client is released only after that signal, and the QPointer turning null shows the
        // object is gone before the next row starts.
        QSignalSpy gone(c, &VuCameraClient::destroyed);
        QPointer<VuCameraClient> watch(c);
        c->destroy();
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        c->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 30000);
    }
};

KVO_TEST_MAIN(TestProfileRoad)
#include "tst_profileroad.moc"
