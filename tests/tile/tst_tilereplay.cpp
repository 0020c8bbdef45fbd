// Automatic replays a user can see and stop. Each kind of failure is driven end to end
// (the stand-in cloud in this process with its faults, simulated cameras of both kinds
// in processes of their own, one tile in a shown window, input through the window
// system): what the tile shows while a replay waits, whether it replays, and where it
// ends. Only failures a replay can mend are replayed; every run-out ends at the same
// failure overlay; the control bar's stop, reached by hover, ends a waiting replay.
#include "../link/ClientTestUtil.h"
#include "../link/MediaClip.h"
#include "../support/WindowInput.h"
#include "StandinHarness.h"
#include "tile_test_support.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/MetaTypes.h"
#include "link/TUTKClientDriver.h"
#include "link/VASKClientDriver.h"
#include "link/VuCameraClient.h"
#include "tile/PinCodeLineEdit.h"
#include "tile/PinCodeWidget.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>
#include <sodium.h>

#include <memory>

using namespace clienttest;

namespace {
enum Kind { Cloud500, PassRefused, PinSwitchedOn, WrongPin, Killed, Busy, Asleep };
const int kLongWaitMs = 120000; // a replay that waits is brought forward by its button
} // namespace

class TestTileReplay : public QObject {
    Q_OBJECT
    StandinHarness cloud_;
    std::unique_ptr<QWidget> window_;
    QPointer<VuCameraWidget> tile_;
    QPointer<VuCameraClient> client_;

    VuCameraWidget *showTile(VuCameraClient *c)
    {
        window_.reset(new QWidget);
        window_->resize(680, 460);
        auto *layout = new QVBoxLayout(window_.get());
        // A margin of the window around the tile: the pointer comes from there.
        layout->setContentsMargins(20, 20, 20, 20);
        client_ = c;
        tile_ = new VuCameraWidget(c, window_.get());
        layout->addWidget(tile_);
        window_->show();
        (void)QTest::qWaitForWindowExposed(window_.get(), 10000);
        return tile_;
    }

    bool startCamera(SimCamera &cam, bool tutk, const QString &pin = QString())
    {
        const QStringList media{"--media", mediaPath("h265_360p.h265")};
        if (tutk)
            cam.addTutk(cloud_, QStringLiteral("cam-v2-04"));
        else
            cam.add(cloud_, kVaskModel, kVaskFw, pin);
        return (tutk ? cam.startTutk(cloud_, media) : cam.start(cloud_, media + QStringList{"--fps", "25"}))
               && cam.waitReady();
    }

    // A click where the widget shows on the screen; the widget (or a child) must be
    // what lies on top there.
    bool clickOn(QWidget *w)
    {
        if (!w || !w->isVisible())
            return false;
        const QPoint at = windowinput::centreOf(w);
        QWidget *hit = windowinput::widgetAt(at);
        if (hit != w && !w->isAncestorOf(hit)) {
            qWarning("click on %s lands on %s", qPrintable(w->objectName()),
                     hit ? qPrintable(hit->objectName()) : "nothing");
            return false;
        }
        return windowinput::clickAt(at);
    }

    // The pointer comes from the window's margin onto the tile.
    void hoverTile()
    {
        QVERIFY(windowinput::moveTo(window_->mapToGlobal(QPoint(5, 5))));
        QVERIFY(windowinput::moveTo(tile_->mapToGlobal(QPoint(tile_->width() / 2, tile_->height() / 3))));
        QTRY_VERIFY_WITH_TIMEOUT(tile_->view()->isHovered(), 10000);
    }

    void clickPlay()
    {
        auto *play = tile_->findChild<QPushButton *>(QStringLiteral("play_btn_"));
        QVERIFY(play);
        QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
        QVERIFY(clickOn(play));
    }

    void typePin(const QString &digits)
    {
        const QList<PinCodeLineEdit *> boxes = tile_->view()->pinCodeWidget()->findChildren<PinCodeLineEdit *>();
        QVERIFY(!boxes.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(boxes.first()->isVisible() && boxes.first()->isEnabled(), 10000);
        QVERIFY(clickOn(boxes.first()));
        for (QChar d : digits)
            QTest::keyClick(window_->windowHandle(), d.toLatin1());
    }

    // Device-pass requests the stand-in received for this camera.
    int passesOf(const QString &did)
    {
        int n = 0;
        for (const QJsonObject &r : cloud_.requests(QStringLiteral("/device/devicepass")))
            n += QJsonDocument(r).toJson().contains(did.toUtf8());
        return n;
    }

    int plays(const QString &did) const
    {
        return LogCapture::count(QStringLiteral("camera %1: play video at").arg(did));
    }

    // The waiting replay as the user sees it: the panel on top over the tile, the
    // failure and the wait in words.
    void checkWaitingShown(const QString &failure)
    {
        ReplayWaitPanel *panel = tile_->view()->replayPanel();
        QTRY_COMPARE_WITH_TIMEOUT(tile_->view()->state(), int(ReplayWaiting), 120000);
        QVERIFY(tile_->isReplayPending());
        QVERIFY(panel->isVisible());
        QWidget *top = windowinput::widgetAt(windowinput::centreOf(panel));
        QVERIFY2(top == panel || panel->isAncestorOf(top), "the waiting replay's panel is covered");
        QCOMPARE(panel->failureText(), failure);
        QVERIFY2(panel->countdownText().startsWith(QLatin1String("Trying again in ")), qPrintable(panel->countdownText()));
        QVERIFY(panel->retryNowButton()->isVisible());
        const QRect inTile(panel->mapTo(tile_, QPoint(0, 0)), panel->size());
        QVERIFY2(tile_->rect().contains(inTile), "the panel does not fit the tile");
    }

    // Every waiting replay brought forward by its button until the replays run out.
    void runOut(const QString &did)
    {
        QElapsedTimer t;
        t.start();
        while (tile_->view()->state() != int(StoppedForError) && t.elapsed() < 240000) {
            if (tile_->view()->state() == int(ReplayWaiting) && tile_->isReplayPending()) {
                const int before = plays(did);
                QVERIFY(clickOn(tile_->view()->replayPanel()->retryNowButton()));
                QTRY_VERIFY_WITH_TIMEOUT(plays(did) > before, 20000);
            }
            QTest::qWait(20);
        }
        QCOMPARE(tile_->view()->state(), int(StoppedForError));
    }

    void checkFailureOverlay(const QString &text)
    {
        QTRY_COMPARE_WITH_TIMEOUT(tile_->view()->state(), int(StoppedForError), 60000);
        QCOMPARE(tile_->view()->errorTextLabel()->text(), text);
        auto *retry = tile_->findChild<QLabel *>(QStringLiteral("retry_label_"));
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Click to retry"));
        QWidget *top = windowinput::widgetAt(windowinput::centreOf(retry));
        auto *overlay = tile_->findChild<QWidget *>(QStringLiteral("stopped_error_widget_"));
        QVERIFY(top == overlay || overlay->isAncestorOf(top));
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
        VASKClientDriver::setConnectTimeoutMs(60000);
    }

    void cleanupTestCase()
    {
        window_.reset();
        vask_client_finish();
        LibTutk::deInitialize();
    }

    // The table of failure kinds: what the tile shows while a replay waits (empty: no
    // replay waits), whether the failure is replayed, and where it ends.
    void failureKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<QString>("waitShows");
        QTest::addColumn<int>("endState");
        QTest::addColumn<QString>("endText");
        QTest::newRow("cloud 500 at the device pass") << int(Cloud500) << false << "net error" << int(StoppedForError) << "net error";
        QTest::newRow("pass refused") << int(PassRefused) << false << "" << int(Pincode) << "";
        QTest::newRow("PIN switched on") << int(PinSwitchedOn) << false << "" << int(Pincode) << "";
        QTest::newRow("wrong PIN") << int(WrongPin) << false << "" << int(Pincode) << "Incorrect PIN code";
        QTest::newRow("killed, session library") << int(Killed) << false << "Error (3)" << int(StoppedForError) << "Error (3)";
        QTest::newRow("killed, TUTK") << int(Killed) << true << "" << int(Offline) << "";
        QTest::newRow("busy") << int(Busy) << false << "" << int(StoppedForError) << "up to max client to play";
        QTest::newRow("asleep") << int(Asleep) << false << "" << int(StoppedForSleep) << "";
    }
    void failureKinds()
    {
        QFETCH(int, kind);
        QFETCH(bool, tutk);
        QFETCH(QString, waitShows);
        QFETCH(int, endState);
        QFETCH(QString, endText);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-zA-Z0-9]+"), "_");
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        TUTKClientDriver::setConnectTimeoutSeconds(2);
        VASKClientDriver::setConnectTimeoutMs(3000);

        SimCamera cam;
        cam.did = uniqueDid("kind");
        if (kind == Busy)
            cam.env << QStringLiteral("KVO_P2P_BUSY=") + cam.p2pId();
        if (kind == Asleep)
            cam.env << QStringLiteral("KVO_P2P_ASLEEP=") + cam.p2pId();
        QVERIFY(startCamera(cam, tutk, kind == WrongPin ? QStringLiteral("1234") : QString()));
        if (kind == Asleep)
            QVERIFY(cloud_.server().account().updateCamera(cam.did, QJsonObject{{"power", 2}}));
        auto *c = new VuCameraClient(statOf(cam.did, tutk, kind == WrongPin));
        VuCameraWidget *tile = showTile(c);

        if (kind == Cloud500)
            cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"count", -1}});
        if (kind == PassRefused) {
            const QJsonObject refused{{"code", 0}, {"message", "ok"},
                                      {"result", QJsonObject{{"ret", 3}, {"p2p_id", ""}, {"password", ""}}}};
            cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"body", "encrypted"}, {"count", -1},
                                     {"text", QString::fromUtf8(QJsonDocument(refused).toJson(QJsonDocument::Compact))}});
        }
        if (kind == PinSwitchedOn) // the camera list has not seen it yet
            QVERIFY(cloud_.server().account().updateCamera(cam.did, QJsonObject{{"pin", "1234"}}));

        if (kind == WrongPin) {
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Pincode), 10000);
            typePin(QStringLiteral("9999"));
        } else {
            clickPlay();
        }
        if (kind == Killed) {
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
            cam.kill();
        }

        if (!waitShows.isEmpty()) {
            checkWaitingShown(waitShows);
            saveScreen(window_.get(), QStringLiteral("replay_%1_wait").arg(tag));
            runOut(cam.did);
        }
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), endState, 120000);
        saveScreen(window_.get(), QStringLiteral("replay_%1_end").arg(tag));
        const int passes = passesOf(cam.did);
        if (endState == int(StoppedForError)) {
            checkFailureOverlay(endText);
        }
        if (!waitShows.isEmpty()) {
            // The manual play and all ten replays, the last one logged as the 11th.
            // The first play and all ten replays (a killed camera's first play played).
            QCOMPARE(plays(cam.did), VuCameraWidget::kRetries + 1);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play error[%2] after 10 retry left 0")
                                           .arg(cam.did).arg(kind == Cloud500 ? 1 : 3)), 1);
        } else if (kind != Killed) {
            // Ended at once: one play, one device pass, no replay.
            QCOMPARE(plays(cam.did), 1);
            QCOMPARE(passes, 1);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay").arg(cam.did)), 0);
            QVERIFY(!tile->isReplayPending());
        }
        if (kind == WrongPin) {
            auto *err = tile->findChild<QLabel *>(QStringLiteral("auth_err_"));
            QVERIFY(err && err->isVisible());
            QCOMPARE(err->text(), endText);
        }
        if (kind == PinSwitchedOn) {
            // Where it ends is where the user can go on: the PIN plays.
            typePin(QStringLiteral("1234"));
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        }
        if (kind == Asleep) {
            auto *wake = tile->findChild<QPushButton *>(QStringLiteral("wake_up_btn"));
            QVERIFY(wake && wake->isVisible());
        }
    }

    // While a replay waits, hovering the tile brings the control bar; its stop ends the
    // replays at the play button, and no further attempt follows.
    void stopDuringWaitingReplay()
    {
        const int waitMs = 1500;
        VuCameraWidget::setReplayWaits(waitMs, waitMs);
        SimCamera cam;
        cam.did = uniqueDid("stopwait");
        QVERIFY(startCamera(cam, false));
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"count", -1}});
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, false)));
        clickPlay();
        checkWaitingShown(QStringLiteral("net error"));
        hoverTile();
        QPushButton *stop = tile->view()->stopButton();
        // The bar slides in; the stop is on top where it shows.
        QTRY_VERIFY_WITH_TIMEOUT(stop->isVisible() && tile->view()->bottomBar()->height() > 0
                                     && tile->view()->bottomBar()->geometry() == tile->findChild<QFrame *>(QStringLiteral("play_bottom_bar_pos_"))->geometry(),
                                 10000);
        saveScreen(window_.get(), QStringLiteral("replay_wait_hovered"));
        // A tile of a nine-camera grid on a 1280 x 720 screen: the panel still fits above
        // the bar, and both its button and the stop are on top where they show.
        window_->resize(330 + 40, 200 + 40);
        QTRY_COMPARE_WITH_TIMEOUT(tile->size(), QSize(330, 200), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->bottomBar()->geometry()
                                     == tile->findChild<QFrame *>(QStringLiteral("play_bottom_bar_pos_"))->geometry(),
                                 10000);
        {
            ReplayWaitPanel *panel = tile->view()->replayPanel();
            const QRect onTile(panel->mapTo(tile, QPoint(0, 0)), panel->size());
            const QRect bar(tile->view()->bottomBar()->mapTo(tile, QPoint(0, 0)), tile->view()->bottomBar()->size());
            QVERIFY2(!onTile.intersects(bar), "the waiting replay's panel lies under the bar");
            QVERIFY(tile->rect().contains(onTile));
            for (QWidget *w : {static_cast<QWidget *>(panel->retryNowButton()), static_cast<QWidget *>(stop)}) {
                QWidget *top = windowinput::widgetAt(windowinput::centreOf(w));
                QVERIFY2(top == w || w->isAncestorOf(top), qPrintable(w->objectName()));
            }
        }
        saveScreen(window_.get(), QStringLiteral("replay_wait_hovered_small"));
        const int before = plays(cam.did);
        QVERIFY(clickOn(stop));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), 20000);
        QVERIFY(!tile->isReplayPending());
        auto *play = tile->findChild<QPushButton *>(QStringLiteral("play_btn_"));
        QVERIFY(play->isVisible());
        // Past the time the replay was due, nothing more was tried.
        QTest::qWait(2 * waitMs);
        QCOMPARE(plays(cam.did), before);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay cancelled").arg(cam.did)), 1);
        saveScreen(window_.get(), QStringLiteral("replay_wait_stopped"));
    }

    // A replay's attempt (here a session-library connect to a camera that no longer
    // answers, which would wait the connect's full time) says it is a replay, which one
    // and after what; its stop ends the attempt at once and the replays left, at the
    // play button, with no further attempt.
    void stopDuringReplayAttempt()
    {
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        SimCamera cam;
        cam.did = uniqueDid("stopattempt");
        QVERIFY(startCamera(cam, false));
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, false)));
        cam.kill();
        // The play meets a cloud failure; its replay, which runs at once, the gone camera.
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"count", 1}});
        clickPlay();
        QLabel *marker = tile->view()->replayAttemptLabel();
        QPushButton *stop = tile->view()->loadingStopButton();
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->state() == int(Connecting) && marker->isVisible(), 30000);
        QCOMPARE(tile->view()->loadingTextLabel()->text(), QStringLiteral("Establishing a safe connection..."));
        QCOMPARE(marker->text(), QStringLiteral("Retry 1 of 10 after net error"));
        QVERIFY(stop->isVisible());
        QCOMPARE(stop->text(), QStringLiteral("Stop"));
        saveScreen(window_.get(), QStringLiteral("replay_attempt"));
        // On a nine-camera grid's tile (1280 x 720) too, the stop fits and is on top.
        window_->resize(330 + 40, 200 + 40);
        QTRY_COMPARE_WITH_TIMEOUT(tile->size(), QSize(330, 200), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tile->rect().contains(QRect(stop->mapTo(tile, QPoint(0, 0)), stop->size())), 10000);
        QVERIFY(tile->rect().contains(QRect(marker->mapTo(tile, QPoint(0, 0)), marker->size())));
        saveScreen(window_.get(), QStringLiteral("replay_attempt_small"));
        QCOMPARE(plays(cam.did), 2);
        const int passes = passesOf(cam.did);
        QVERIFY(clickOn(stop));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), 60000);
        // The stop ended the connect, which would otherwise have waited its own time.
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1 connect given up for a stop").arg(cam.did)), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1 start overtaken after connect").arg(cam.did)), 1);
        QVERIFY(!tile->isReplayPending());
        QVERIFY(!marker->isVisible());
        auto *play = tile->findChild<QPushButton *>(QStringLiteral("play_btn_"));
        QVERIFY(play->isVisible());
        QWidget *top = windowinput::widgetAt(windowinput::centreOf(play));
        QVERIFY(top == play || play->isAncestorOf(top));
        saveScreen(window_.get(), QStringLiteral("replay_attempt_stopped"));
        // Nothing more tried, no failure reported for the stopped attempt.
        QCOMPARE(plays(cam.did), 2);
        QCOMPARE(passesOf(cam.did), passes);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay").arg(cam.did)), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play error").arg(cam.did)), 0);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play ended without video").arg(cam.did)), 0);
    }

    // The window closes while a replay waits: the tile goes with its waiting replay and
    // panel, and the client is released as the camera list does.
    void tileGoesWhileReplayWaits()
    {
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        SimCamera cam;
        cam.did = uniqueDid("gowait");
        QVERIFY(startCamera(cam, false));
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"count", -1}});
        showTile(new VuCameraClient(statOf(cam.did, false)));
        clickPlay();
        checkWaitingShown(QStringLiteral("net error"));
        hoverTile();
        window_.reset();
        QVERIFY(tile_.isNull());
        QVERIFY(release(client_));
    }

    // A change from the camera list while a replay waits decides again: a PIN switched
    // on ends at the PIN entry, an offline report at the offline overlay; neither replays.
    void listChangeDecidesWaitingReplay_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("PIN switched on") << false;
        QTest::newRow("offline") << true;
    }
    void listChangeDecidesWaitingReplay()
    {
        QFETCH(bool, offline);
        const int waitMs = 1500;
        VuCameraWidget::setReplayWaits(waitMs, waitMs);
        SimCamera cam;
        cam.did = uniqueDid("listwait");
        QVERIFY(startCamera(cam, false));
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"count", -1}});
        DravoCameraStat stat = statOf(cam.did, false);
        auto *c = new VuCameraClient(stat);
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        checkWaitingShown(QStringLiteral("net error"));
        const int before = plays(cam.did);
        if (offline)
            stat.isOnline = false;
        else
            stat.isSetPincode = true;
        c->setInfo(stat);
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(offline ? Offline : Pincode), 20000);
        QVERIFY(!tile->isReplayPending());
        QTest::qWait(2 * waitMs);
        QCOMPARE(plays(cam.did), before);
        QCOMPARE(tile->view()->state(), int(offline ? Offline : Pincode));
    }
};

KVO_GUI_TEST_MAIN(TestTileReplay)
#include "tst_tilereplay.moc"
