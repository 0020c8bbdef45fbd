// The camera client's threads: requests of the GUI thread run on the client's worker,
// values written there are read here under a lock, and nothing is handled after destroy.
// Run under the thread checker too.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/VuCameraClient.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <sodium.h>

using namespace clienttest;

class TestClientThreads : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

    int cloudCallsWith(const QString &text)
    {
        int n = 0;
        for (const QJsonValue &v : cloud_.server().requestLog().entries())
            n += v.toObject().value("data").toString().contains(text);
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startClientTest(cloud_));
        QVERIFY(LibTutk::initialize() > 0);
    }

    // After destroy no request runs: not inside the caller's call, not on any thread.
    void requestsAfterDestroy_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("stop") << "stop";
        QTest::newRow("sleep") << "sleep";
    }
    void requestsAfterDestroy()
    {
        QFETCH(QString, request);
        SimCamera cam;
        cam.did = uniqueDid("gone");
        cam.add(cloud_);
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy gone(c, &VuCameraClient::destroyed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy power(c, &VuCameraClient::powerStateChanged);
        c->destroy();
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        const int powerCalls = cloudCallsWith(QStringLiteral("set_power"));
        const int refused = LogCapture::count(QStringLiteral(" after destroy is not handled"));
        if (request == QLatin1String("stop"))
            c->stopPlay();
        else
            c->sleep();
        // Nothing happened inside the call, and nothing was left to happen later: a
        // queued request would run on this thread now, in the loop below.
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(power.count(), 0);
        QCOMPARE(cloudCallsWith(QStringLiteral("set_power")), powerCalls);
        QCOMPARE(LogCapture::count(QStringLiteral(" after destroy is not handled")), refused + 1);
        QPointer<VuCameraClient> p(c);
        c->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(p.isNull(), 30000);
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(cloudCallsWith(QStringLiteral("set_power")), powerCalls);
    }

    // The list's poll renames the camera on the worker while the tile reads the name.
    void renameWhileTheNameIsRead()
    {
        const QString did = uniqueDid("name");
        DravoCameraStat stat = statOf(did);
        auto *c = new VuCameraClient(stat);
        // Counted on the worker as each rename is announced (a signal spy would be
        // appended to from the worker while this thread reads it).
        std::atomic<int> renamed{0};
        QObject::connect(c, &VuCameraClient::nameChanged, c, [&renamed] { ++renamed; }, Qt::DirectConnection);
        const int rounds = 300;
        for (int i = 0; i < rounds; ++i) {
            stat.name = QStringLiteral("Porch %1").arg(i);
            c->setInfo(stat);
        }
        // Read while the worker renames, as the tile's first show and the settings do.
        QSet<QString> seen;
        QElapsedTimer t;
        t.start();
        while (renamed.load() < rounds && t.elapsed() < 30000)
            seen.insert(c->name());
        QCOMPARE(renamed.load(), rounds);
        QCOMPARE(c->name(), QStringLiteral("Porch %1").arg(rounds - 1));
        for (const QString &name : seen)
            QVERIFY2(name == QLatin1String("Sim") || name.startsWith(QLatin1String("Porch ")), qPrintable(name));
        QVERIFY(release(c));
    }

    // The sound commands a recording sends, while the worker starts and stops the sound
    // of the same older-camera session.
    void soundCommandsBesideTheWorker()
    {
        SimCamera cam;
        cam.did = uniqueDid("snd");
        // The camera is not under test: the thread checker keeps to this process.
        cam.env << QStringLiteral("TSAN_OPTIONS=report_bugs=0");
        QVERIFY(startTutkCamera(cam, cloud_, QStringLiteral("cam-v2-04"),
                                {"--media", mediaPath("h265_360p.h265"), "--audio", mediaPath("alaw_8k.alaw")}));
        auto *c = new VuCameraClient(statOf(cam.did, true));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy audio(c, &VuCameraClient::audioStopped);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        const int rounds = 30;
        for (int i = 0; i < rounds; ++i) {
            c->handleCmdAudioStart();
            c->stopAudio(true);
            c->handleCmdAudioStop();
            readPictures(c, 1, 100);
        }
        // Every sound stop was answered, the camera heard the commands, and the session
        // ends with no sound thread left behind.
        QTRY_COMPARE_WITH_TIMEOUT(audio.count(), rounds, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(cam.commands(IOTYPE_USER_IPCAM_AUDIOSTART) > 0
                                     && cam.commands(IOTYPE_USER_IPCAM_AUDIOSTOP) > 0,
                                 30000);
        QCOMPARE(failed.count(), 0);
        QVERIFY(release(c));
    }
};

KVO_TEST_MAIN(TestClientThreads)
#include "tst_clientthreads.moc"
