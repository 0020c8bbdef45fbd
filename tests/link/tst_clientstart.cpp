// The start of a play on the session-library road against simulated cameras in processes
// of their own and the stand-in cloud in this one: reports that overtake a start, and a
// camera put to sleep from the cloud that does not answer the connect.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

using namespace clienttest;

class TestClientStart : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

    void setPower(const QString &did, bool on)
    {
        cloud_.server().account().updateCamera(did, QJsonObject{{"power", on ? 1 : 2}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startClientTest(cloud_));
        QCOMPARE(vask_client_init(), 0);
    }
    void cleanupTestCase() { vask_client_finish(); }

    // An offline or power-off report handled while the start waits for the cloud: the
    // start ends quietly (the tile shows what the report said, not its play button), and
    // the next play, once the camera is back, plays.
    void reportOvertakesTheStart_data()
    {
        QTest::addColumn<bool>("offline"); // else: power off
        QTest::newRow("offline report") << true;
        QTest::newRow("power-off report") << false;
    }
    void reportOvertakesTheStart()
    {
        QFETCH(bool, offline);
        SimCamera cam;
        cam.did = uniqueDid("over");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}));
        DravoCameraStat stat = statOf(cam.did);
        auto *c = new VuCameraClient(stat);
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy online(c, &VuCameraClient::onlineStateChanged);
        QSignalSpy power(c, &VuCameraClient::powerStateChanged);

        // Queued behind the play, so the worker handles the report inside the start's
        // wait for the device pass.
        c->play(0, false, QString());
        if (offline) {
            stat.isOnline = false;
            c->setInfo(stat);
            QTRY_COMPARE_WITH_TIMEOUT(online.count(), 1, 30000);
            stat.isOnline = true;
            c->setInfo(stat);
            QTRY_COMPARE_WITH_TIMEOUT(online.count(), 2, 30000);
        } else {
            setPower(cam.did, false);
            c->checkPowerOnce();
            QTRY_COMPARE_WITH_TIMEOUT(power.count(), 1, 30000);
            QCOMPARE(power.at(0).at(0).toBool(), false);
            setPower(cam.did, true);
            c->checkPowerOnce();
            QTRY_COMPARE_WITH_TIMEOUT(power.count(), 2, 30000);
        }
        // The camera is back: the next play (waiting behind the first, if that still
        // runs) plays, and nothing of the first start reached the tile.
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Disconnected), 30000);
        played.clear();
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count() || stopped.count(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 5).size(), 5);
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(failed.count(), 0);
        // One session only: the overtaken start left none open.
        QCOMPARE(cam.count("connect "), 1);
        QVERIFY(release(c));
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("disconnect "), 1, 30000);
    }

    // A camera the cloud has put to sleep and that does not answer: the tile hears power
    // off (its sleep overlay with the wake-up button), on either transport.
    void sleepingCameraThatDoesNotAnswer_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::newRow("TUTK transport") << 1;
        QTest::newRow("CS2 transport") << 4;
    }
    void sleepingCameraThatDoesNotAnswer()
    {
        QFETCH(int, vendor);
        const QString did = uniqueDid("sleep");
        QJsonObject record = SimCamera::record(cloud_, did, kVaskModel, kVaskFw, QString(), QStringLiteral("a1b2c3d4e5f60718"));
        if (vendor == 4) {
            QJsonObject vask = cloud_.camera(QStringLiteral("cam-vantrel-02")).value("vask").toObject();
            vask.insert("p2p_id", QStringLiteral("C2SLEEP") + QString::number(qHash(did), 16).toUpper());
            record.insert("vask", vask);
        }
        record.insert("power", 2);
        cloud_.server().account().addCamera(record, QStringLiteral("room-living"));

        auto *c = new VuCameraClient(statOf(did));
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy power(c, &VuCameraClient::powerStateChanged);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() + stopped.count() + power.count() >= 1, 90000);
        QCOMPARE(power.count(), 1);
        QCOMPARE(power.at(0).at(0).toBool(), false);
        QVERIFY(!c->isPowerOn());
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QVERIFY(release(c));
    }
};

KVO_TEST_MAIN(TestClientStart)
#include "tst_clientstart.moc"
