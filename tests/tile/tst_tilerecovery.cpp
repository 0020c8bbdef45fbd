// A tile that comes back by itself: a play that keeps failing is replayed after growing
// waits rather than all at once, a stop or an offline report ends a waiting replay, and a
// camera of either kind that was killed comes back once it runs again.
// The stand-in cloud in this process (its fault injection fails the device pass),
// simulated cameras in processes of their own, one tile in a shown window. The waits
// are shortened here; their real lengths are checked as a table.
#include "../link/ClientTestUtil.h"
#include "../link/MediaClip.h"
#include "StandinHarness.h"
#include "tile_test_support.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/MetaTypes.h"
#include "link/TUTKClientDriver.h"
#include "link/VuCameraClient.h"
#include "tile/StatusInfoFrame.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>
#include <sodium.h>

#include <memory>

using namespace clienttest;

class TestTileRecovery : public QObject {
    Q_OBJECT
    StandinHarness cloud_;
    std::unique_ptr<QWidget> window_;
    QPointer<VuCameraWidget> tile_;
    QPointer<VuCameraClient> client_;

    VuCameraWidget *showTile(VuCameraClient *c)
    {
        window_.reset(new QWidget);
        window_->resize(640, 420);
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        client_ = c;
        tile_ = new VuCameraWidget(c, window_.get());
        layout->addWidget(tile_);
        window_->show();
        (void)QTest::qWaitForWindowExposed(window_.get(), 10000);
        return tile_;
    }

    // A camera of either kind started, and ready; `registered`: started again.
    bool startCamera(SimCamera &cam, bool tutk, bool registered = false)
    {
        const QStringList media{"--media", mediaPath("h265_360p.h265")};
        if (!registered && tutk)
            cam.addTutk(cloud_, QStringLiteral("cam-v2-04"));
        else if (!registered)
            cam.add(cloud_);
        return (tutk ? cam.startTutk(cloud_, media) : cam.start(cloud_, media + QStringList{"--fps", "25"}))
               && cam.waitReady();
    }

    void clickPlay()
    {
        auto *play = tile_->findChild<QPushButton *>(QStringLiteral("play_btn_"));
        QVERIFY(play);
        QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
        QTest::mouseClick(play, Qt::LeftButton);
    }

    void failDevicePass(int times)
    {
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 503}, {"count", times}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        LogCapture::install();
        VuCameraClient::setRenderModeForTests(0);
        initTileControls();
        QVERIFY(cloud_.start());
        loadDeviceProfiles(deviceProfileList());
        registerMetaTypes();
        QVERIFY(LibTutk::initialize() > 0);
        QCOMPARE(vask_client_init(), 0);
    }

    void cleanup()
    {
        window_.reset();
        if (client_)
            QVERIFY(release(client_));
        cloud_.server().faults().clear();
        VuCameraWidget::setReplayWaits(1000, 30000);
        TUTKClientDriver::setConnectTimeoutSeconds(30);
    }

    void cleanupTestCase()
    {
        window_.reset();
        vask_client_finish();
        LibTutk::deInitialize();
    }

    // The real waits: the first replay at once, then 1 s doubling up to 30 s, so the
    // ten replays span minutes.
    void replayWaitsGrowToHalfAMinute()
    {
        const int expected[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000};
        int total = 0;
        for (int replay = 1; replay <= VuCameraWidget::kRetries; ++replay) {
            QCOMPARE(VuCameraWidget::replayWaitMs(replay), expected[replay - 1]);
            total += VuCameraWidget::replayWaitMs(replay);
        }
        QVERIFY(total >= 120000);
    }

    // The cloud refuses the device pass five times: the manual play and four replays
    // fail, each replay after its wait, and the fifth plays.
    void failingPlaysAreReplayedAfterGrowingWaits()
    {
        VuCameraWidget::setReplayWaits(300, 1200);
        SimCamera cam;
        cam.did = uniqueDid("spaced");
        QVERIFY(startCamera(cam, false));
        failDevicePass(5);
        auto *c = new VuCameraClient(statOf(cam.did, false));
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QCOMPARE(cloud_.requests(QStringLiteral("/device/devicepass")).size(), 6);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at").arg(cam.did)), 6);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at 6 times from last stable status.[auto retry]").arg(cam.did)), 1);
        // Play n + 1 starts at least the wait of replay n after play n.
        for (int n = 1; n <= 5; ++n) {
            const QList<qint64> at = LogCapture::loggedAt(QStringLiteral("camera %1: play video at %2 times").arg(cam.did).arg(n));
            const QList<qint64> next = LogCapture::loggedAt(QStringLiteral("camera %1: play video at %2 times").arg(cam.did).arg(n + 1));
            QCOMPARE(at.size(), 1);
            QCOMPARE(next.size(), 1);
            const int wait = VuCameraWidget::replayWaitMs(n);
            QVERIFY2(next.first() - at.first() >= wait,
                     qPrintable(QStringLiteral("replay %1 came %2 ms after the play before it, its wait is %3 ms")
                                    .arg(n).arg(next.first() - at.first()).arg(wait)));
        }
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay 2 of 10 in 300 ms").arg(cam.did)), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay 4 of 10 in 1200 ms").arg(cam.did)), 1);
        QCOMPARE(tile->retries(), VuCameraWidget::kRetries);
        QVERIFY(!tile->isReplayPending());
    }

    // A replay waiting for its turn is given up by a stop or an offline report.
    void waitingReplayEndsWithStopOrOffline_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("stop") << false;
        QTest::newRow("offline") << true;
    }
    void waitingReplayEndsWithStopOrOffline()
    {
        QFETCH(bool, offline);
        VuCameraWidget::setReplayWaits(120000, 120000);
        SimCamera cam;
        cam.did = uniqueDid(offline ? "offline" : "stop");
        QVERIFY(startCamera(cam, false));
        failDevicePass(-1);
        DravoCameraStat stat = statOf(cam.did, false);
        auto *c = new VuCameraClient(stat);
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        // The manual play and the first replay (at once) fail; the second waits.
        QTRY_VERIFY_WITH_TIMEOUT(tile->isReplayPending(), 60000);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at").arg(cam.did)), 2);
        if (offline) {
            stat.isOnline = false;
            c->setInfo(stat);
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Offline), 20000);
        } else {
            emit tile->view()->stopPlayTriggered();
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), 20000);
        }
        QVERIFY(!tile->isReplayPending());
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay cancelled").arg(cam.did)), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at").arg(cam.did)), 2);
    }

    // A playing camera is killed and started again. A session-library camera's replays
    // fail at the connect, which ends a play without a failure: the tile goes on
    // replaying after its waits and plays it once it runs. An older camera's replay
    // finds it offline: the tile waits for the list's next report that it is online.
    void killedCameraComesBack_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::newRow("session library") << false;
        QTest::newRow("TUTK") << true;
    }
    void killedCameraComesBack()
    {
        QFETCH(bool, tutk);
        VuCameraWidget::setReplayWaits(300, 1200);
        TUTKClientDriver::setConnectTimeoutSeconds(2);
        SimCamera cam;
        cam.did = uniqueDid(tutk ? "killtutk" : "kill");
        QVERIFY(startCamera(cam, tutk));
        const DravoCameraStat stat = statOf(cam.did, tutk);
        auto *c = new VuCameraClient(stat);
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 30000);

        cam.kill();
        QElapsedTimer down;
        down.start();
        const QString autoPlay = QStringLiteral("camera %1: play video at").arg(cam.did);
        auto replays = [&] {
            int n = 0;
            for (const QString &line : LogCapture::all())
                n += line.startsWith(autoPlay) && line.endsWith(QLatin1String("[auto retry]"));
            return n;
        };
        if (tutk) {
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Offline), 120000);
        } else {
            // Down for three failed replays, each after its wait.
            QTRY_VERIFY_WITH_TIMEOUT(replays() >= 3, 120000);
            QVERIFY(tile->view()->state() != int(Playing));
        }
        QVERIFY(tile->retries() > 0);

        qInfo("camera %s down for %lld ms", qPrintable(cam.did), down.elapsed());
        QVERIFY(startCamera(cam, tutk, true));
        if (tutk)
            c->setInfo(stat); // the list's next poll finds it online
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 30000);
        QCOMPARE(tile->retries(), VuCameraWidget::kRetries);
    }
};

KVO_GUI_TEST_MAIN(TestTileRecovery)
#include "tst_tilerecovery.moc"
