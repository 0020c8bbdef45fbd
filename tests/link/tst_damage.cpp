// Damaged messages from a camera, end to end: simulated cameras in processes of their own
// whose peer-to-peer stand-in damages the messages they send (KVO_P2P_MANGLE), the camera
// client in this process on both roads. One damaged message costs that message; the
// pictures go on and the client never says Playing while nothing comes.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/TutkRecvThreads.h"
#include "link/DeviceClientDriver.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

using namespace clienttest;

namespace {
// `n` times the same damage, for the next n messages of that kind.
QString repeated(const QString &one, int n)
{
    QStringList all;
    for (int i = 0; i < n; ++i)
        all << one;
    return all.join(QLatin1Char(','));
}
} // namespace

class TestDamage : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

private slots:
    void initTestCase()
    {
        QVERIFY(startClientTest(cloud_));
        // As the program does: the SDK first, then the session library over it.
        QVERIFY(LibTutk::initialize() > 0);
        QCOMPARE(vask_client_init(), 0);
    }
    void cleanupTestCase()
    {
        vask_client_finish();
    }
    void cleanup() { AvframeRecvThread::setIdleLimitMs(30000); }

    // The session library drops a message that does not decrypt and says so through its
    // error callback; the session goes on, and so must the play.
    void sessionLibraryMessageThatDoesNotDecrypt_data()
    {
        QTest::addColumn<int>("damaged"); // first video messages cut to 4 bytes
        QTest::newRow("the first video message") << 1;
        QTest::newRow("the first ten video messages") << 10;
    }
    void sessionLibraryMessageThatDoesNotDecrypt()
    {
        QFETCH(int, damaged);
        SimCamera cam;
        cam.did = uniqueDid("vask");
        cam.env << QStringLiteral("KVO_P2P_MANGLE=") + repeated(QStringLiteral("trunc:video:0:4"), damaged);
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}));

        auto *c = new VuCameraClient(statOf(cam.did));
        QVERIFY(c->supportsVask());
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count() || stopped.count(), 60000);
        QCOMPARE(c->status(), int(VuCameraClient::Playing));

        // Pictures come; the damaged message arrived and was dropped: one line, not one
        // per frame.
        QCOMPARE(readPictures(c, 50).size(), 50);
        const QString dropped = cam.did + QStringLiteral(" dropped a message that did not decrypt");
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(dropped), 1, 30000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(c->status(), int(VuCameraClient::Playing));
        QCOMPARE(LogCapture::count(cam.did + QStringLiteral(" is not connected status")), 0);
        QCOMPARE(LogCapture::count(dropped), 1);
        QVERIFY(release(c));
        // The count goes to the log when the session closes.
        QCOMPARE(LogCapture::count(cam.did + QStringLiteral(": %1 messages did not decrypt and were dropped").arg(damaged)), 1);
    }

    // An older camera's frame that does not decrypt (in the partial layout, a NAL table
    // pointing past the payload) is dropped; the video starts again at the next key frame.
    void olderCameraFrameThatDoesNotDecrypt_data()
    {
        QTest::addColumn<QString>("seeded");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("mangle");
        QTest::newRow("hub, partial layout, table past the payload")
            << "cam-hub-05" << kHub << kHubFw << "h264_360p.h264" << "trunc:video:0:200";
        QTest::newRow("t3, whole layout, shorter than a nonce and a header")
            << "cam-v2-04" << kT3 << kT3Fw << "h265_360p.h265" << "trunc:video:0:10";
    }
    void olderCameraFrameThatDoesNotDecrypt()
    {
        QFETCH(QString, seeded);
        QFETCH(QString, model);
        QFETCH(QString, fw);
        QFETCH(QString, clip);
        QFETCH(QString, mangle);
        SimCamera cam;
        cam.did = uniqueDid("tutk");
        cam.env << QStringLiteral("KVO_P2P_MANGLE=") + mangle;
        QVERIFY(startTutkCamera(cam, cloud_, seeded, {"--media", mediaPath(clip), "--timeline", "20"}));
        auto *c = new VuCameraClient(statOf(cam.did, model, fw));
        QVERIFY(c->driver()->usesTutk());
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QCOMPARE(readPictures(c, 50).size(), 50);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(c->status(), int(VuCameraClient::Playing));
        QVERIFY(release(c));
    }

    // A camera that sends nothing but damaged frames still ends, at the idle limit.
    void olderCameraSendingOnlyDamagedFrames()
    {
        AvframeRecvThread::setIdleLimitMs(1500);
        SimCamera cam;
        cam.did = uniqueDid("junk");
        cam.env << QStringLiteral("KVO_P2P_MANGLE=") + repeated(QStringLiteral("trunc:video:0:12"), 2000);
        QVERIFY(startTutkCamera(cam, cloud_, "cam-hub-05", {"--media", mediaPath("h264_360p.h264"), "--timeline", "20"}));
        auto *c = new VuCameraClient(statOf(cam.did, kHub, kHubFw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 60000);
        QCOMPARE(failed.at(0).at(0).toInt(), -20011);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QVERIFY(release(c));
    }
};

KVO_TEST_MAIN(TestDamage)
#include "tst_damage.moc"
