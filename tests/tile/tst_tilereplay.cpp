// Automatic replays a user can see and stop. Each kind of failure is driven end to end
// (the stand-in cloud in this process with its faults, simulated cameras of both kinds
// in processes of their own, one tile in a shown window, input through the window
// system): what the tile shows while a replay waits, whether it replays, and where it
// ends. Only failures a replay can mend are replayed; every run-out ends at the same
// waiting panel, where the tile goes on trying at a slow pace; the control bar's stop,
// reached by hover, ends a waiting replay; the panel keeps counting when its tile is
// hidden and shown; a stop during a replay's attempt ends it at once.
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
        client_ = c;
        return tile_ = showInWindow(window_, QSize(680, 460), 20, [c](QWidget *w) { return new VuCameraWidget(c, w); });
    }

    bool startCamera(SimCamera &cam, bool tutk, const QString &pin = QString())
    {
        return startEitherCamera(cam, cloud_, tutk, {"--media", mediaPath("h265_360p.h265")}, pin);
    }

    static bool clickOn(QWidget *w) { return windowinput::clickOnTop(w); }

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

    void typePin(const QString &digits) { typePinInto(tile_->view()->pinCodeWidget(), digits); }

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
        while (!tile_->isSlowRetrying() && t.elapsed() < 240000) {
            if (tile_->view()->state() == int(ReplayWaiting) && tile_->isReplayPending()) {
                const int before = plays(did);
                QVERIFY(clickOn(tile_->view()->replayPanel()->retryNowButton()));
                QTRY_VERIFY_WITH_TIMEOUT(plays(did) > before, 20000);
            }
            QTest::qWait(20);
        }
        QVERIFY(tile_->isSlowRetrying());
    }

    // The run-out: no dead end but the same waiting panel, which now says the tile goes
    // on trying once a minute, with its "Retry now".
    void checkSlowRetryShown(const QString &failure)
    {
        QTRY_COMPARE_WITH_TIMEOUT(tile_->view()->state(), int(ReplayWaiting), 60000);
        ReplayWaitPanel *panel = tile_->view()->replayPanel();
        QVERIFY(tile_->isReplayPending());
        QVERIFY(panel->isVisible());
        QWidget *top = windowinput::widgetAt(windowinput::centreOf(panel->retryNowButton()));
        QVERIFY2(top == panel->retryNowButton(), "the slow retry's Retry now is covered");
        QCOMPARE(panel->failureText(), failure);
        QCOMPARE(panel->countText(), QStringLiteral("Trying again every minute"));
        QVERIFY2(panel->countdownText().startsWith(QLatin1String("Next try in ")), qPrintable(panel->countdownText()));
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
        QVERIFY(startClientTest(cloud_));
        initTileControls();
        QVERIFY(startSessionLibraries());
    }

    void cleanup()
    {
        QVERIFY(closeWithClient(window_, client_));
        cloud_.server().faults().clear();
        VuCameraWidget::setReplayWaits(1000, 30000);
        VuCameraWidget::setSlowRetryMs(60000);
        TUTKClientDriver::setConnectTimeoutSeconds(30);
        VASKClientDriver::setConnectTimeoutMs(60000);
    }

    void cleanupTestCase()
    {
        window_.reset();
        finishSessionLibraries();
    }

    // The table of failure kinds: what the tile shows while a replay waits (empty: no
    // replay waits), whether the failure is replayed, and where it ends.
    void failureKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<int>("waitCode"); // the failure a waiting replay shows; 0: none waits
        QTest::addColumn<int>("endState");
        QTest::addColumn<QString>("endText");
        // Every failure a replay can mend ends the same way on both roads: the waiting
        // panel at the slow pace.
        QTest::newRow("cloud 500 at the device pass") << int(Cloud500) << false << 1 << int(ReplayWaiting) << "";
        QTest::newRow("pass refused") << int(PassRefused) << false << 0 << int(Pincode) << "";
        QTest::newRow("PIN switched on") << int(PinSwitchedOn) << false << 0 << int(Pincode) << "";
        QTest::newRow("wrong PIN") << int(WrongPin) << false << 0 << int(Pincode) << "Incorrect PIN code";
        QTest::newRow("killed, session library") << int(Killed) << false << 3 << int(ReplayWaiting) << "";
        QTest::newRow("killed, TUTK") << int(Killed) << true << -90 << int(ReplayWaiting) << "";
        QTest::newRow("busy") << int(Busy) << false << 0 << int(StoppedForError) << "The camera is busy: too many viewers (code 5)";
        QTest::newRow("asleep") << int(Asleep) << false << 0 << int(StoppedForSleep) << "";
    }
    void failureKinds()
    {
        QFETCH(int, kind);
        QFETCH(bool, tutk);
        QFETCH(int, waitCode);
        QFETCH(int, endState);
        const QString waitShows = waitCode ? VuCameraWidgetUI::errorText(waitCode) : QString();
        QFETCH(QString, endText);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-zA-Z0-9]+"), "_");
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        VuCameraWidget::setSlowRetryMs(kLongWaitMs);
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
        if (endState == int(StoppedForError))
            checkFailureOverlay(endText);
        if (endState == int(ReplayWaiting))
            checkSlowRetryShown(waitShows);
        if (!waitShows.isEmpty()) {
            // The manual play and all ten replays, the last one logged as the 11th.
            // The first play and all ten replays (a killed camera's first play played).
            QCOMPARE(plays(cam.did), VuCameraWidget::kRetries + 1);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play error[%2] after 10 retry left 0")
                                           .arg(cam.did).arg(waitCode)), 1);
        } else if (kind != Killed) {
            // Ended at once: one play, one device pass, no replay.
            QCOMPARE(plays(cam.did), 1);
            QCOMPARE(passes, 1);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay").arg(cam.did)), 0);
            // A pass refused to a camera the list says has no PIN (the list may not have
            // seen a PIN switched on yet) is tried again, later.
            QCOMPARE(tile->isReplayPending(), kind == PassRefused || kind == PinSwitchedOn);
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
        checkWaitingShown(QStringLiteral("The cloud did not answer (code 1)"));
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

    // A replay's attempt says it is a replay, which one and after what; its stop ends
    // the attempt at once and the replays left, at the play button, with no further
    // attempt: while it connects to a camera that no longer answers (which would wait
    // the connect's full time), and while it waits for a device pass the cloud is slow
    // to give (on both roads).
    void stopDuringReplayAttempt_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<bool>("atPass"); // else: at the connect
        QTest::newRow("session library, connect") << false << false;
        QTest::newRow("session library, device pass") << false << true;
        QTest::newRow("TUTK, device pass") << true << true;
    }
    void stopDuringReplayAttempt()
    {
        QFETCH(bool, tutk);
        QFETCH(bool, atPass);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-zA-Z0-9]+"), "_");
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        SimCamera cam;
        cam.did = uniqueDid("stopattempt");
        QVERIFY(startCamera(cam, tutk));
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, tutk)));
        // The play meets a cloud failure; its replay, which runs at once, the gone camera
        // or a device pass that takes far longer than the stop may.
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"count", 1}});
        if (atPass)
            cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 503}, {"delay_ms", 30000}, {"count", 1}});
        else
            cam.kill();
        clickPlay();
        QLabel *marker = tile->view()->replayAttemptLabel();
        QPushButton *stop = tile->view()->loadingStopButton();
        const int stage = atPass ? int(ReadingProperties) : int(Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->state() == stage && marker->isVisible(), 30000);
        QCOMPARE(tile->view()->loadingTextLabel()->text(),
                 atPass ? QStringLiteral("Reading the camera's details...") : QStringLiteral("Establishing a secure connection..."));
        QCOMPARE(marker->text(), QStringLiteral("Retry 1 of 10\n") + VuCameraWidgetUI::errorText(1));
        QVERIFY(stop->isVisible());
        QCOMPARE(stop->text(), QStringLiteral("Stop"));
        saveScreen(window_.get(), QStringLiteral("replay_attempt_%1").arg(tag));
        // On a nine-camera grid's tile (1280 x 720) too, the stop fits and is on top.
        window_->resize(330 + 40, 200 + 40);
        QTRY_COMPARE_WITH_TIMEOUT(tile->size(), QSize(330, 200), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tile->rect().contains(QRect(stop->mapTo(tile, QPoint(0, 0)), stop->size())), 10000);
        QVERIFY(tile->rect().contains(QRect(marker->mapTo(tile, QPoint(0, 0)), marker->size())));
        saveScreen(window_.get(), QStringLiteral("replay_attempt_small_%1").arg(tag));
        QCOMPARE(plays(cam.did), 2);
        // The tile says so at once; the client's thread, on a busy machine later, is then
        // waiting for the cloud: the stop is to meet that wait.
        if (atPass)
            QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(QStringLiteral(" play %1").arg(cam.did)), 2, 30000);
        const int passes = passesOf(cam.did);
        QVERIFY(clickOn(stop));
        // Well within the device pass's delay: the stop did not wait for the cloud.
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), atPass ? 15000 : 60000);
        if (atPass) {
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1 device pass request given up for a stop").arg(cam.did)), 1);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1 start overtaken after device pass").arg(cam.did)), 1);
        } else {
            // The stop ended the connect, which would otherwise have waited its own time.
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1 connect given up for a stop").arg(cam.did)), 1);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1 start overtaken after connect").arg(cam.did)), 1);
        }
        QVERIFY(!tile->isReplayPending());
        QVERIFY(!tile->isSlowRetrying());
        QVERIFY(!marker->isVisible());
        auto *play = tile->findChild<QPushButton *>(QStringLiteral("play_btn_"));
        QVERIFY(play->isVisible());
        QWidget *top = windowinput::widgetAt(windowinput::centreOf(play));
        QVERIFY(top == play || play->isAncestorOf(top));
        saveScreen(window_.get(), QStringLiteral("replay_attempt_stopped_%1").arg(tag));
        // Nothing more tried, no failure reported for the stopped attempt.
        QCOMPARE(plays(cam.did), 2);
        QCOMPARE(passesOf(cam.did), passes);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: automatic replay").arg(cam.did)), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play error").arg(cam.did)), 0);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play ended without video").arg(cam.did)), 0);
        // A play after the stop plays (the cloud answers again).
        cloud_.server().faults().clear();
        if (!atPass)
            return;
        QVERIFY(clickOn(play));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
    }

    // The shell hides and shows every tile on a page or room change, a full screen in or
    // out and each camera-list load: a waiting replay's panel keeps counting through it,
    // and a wait that began while its tile was hidden shows centred above the bar.
    void waitingPanelHiddenAndShown()
    {
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        SimCamera cam;
        cam.did = uniqueDid("hiddenwait");
        QVERIFY(startCamera(cam, false));
        // Each refusal comes late, so the first wait begins after the tile was hidden.
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"status", 500}, {"delay_ms", 1500}, {"count", -1}});
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, false)));
        ReplayWaitPanel *panel = tile->view()->replayPanel();
        auto seconds = [panel] {
            const QRegularExpressionMatch m = QRegularExpression("(\\d+) s$").match(panel->countdownText());
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        auto checkCentred = [&] {
            const QRect p(panel->mapTo(tile, QPoint(0, 0)), panel->size());
            const int videoHeight = tile->height() - VuCameraWidgetUI::topBarHeight;
            QVERIFY2(qAbs(p.left() - (tile->width() - p.right() - 1)) <= 2,
                     qPrintable(QStringLiteral("panel at %1,%2 in a tile %3 wide").arg(p.x()).arg(p.y()).arg(tile->width())));
            QVERIFY2(p.top() > VuCameraWidgetUI::topBarHeight + 10 && p.bottom() < videoHeight + VuCameraWidgetUI::topBarHeight - 80,
                     qPrintable(QStringLiteral("panel from %1 to %2 in a tile %3 high").arg(p.top()).arg(p.bottom()).arg(tile->height())));
            QWidget *top = windowinput::widgetAt(windowinput::centreOf(panel->retryNowButton()));
            QVERIFY(top == panel->retryNowButton());
        };
        clickPlay();
        tile->hide();
        QTRY_VERIFY_WITH_TIMEOUT(tile->isReplayPending(), 60000);
        QVERIFY(!panel->isVisible());
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 10000);
        checkCentred();
        QVERIFY(panel->isCounting());
        saveScreen(window_.get(), QStringLiteral("replay_wait_begun_hidden"));

        // Hidden for a while (another page), then shown: the seconds went on meanwhile
        // and go on counting.
        const int before = seconds();
        QVERIFY2(before > 100, qPrintable(panel->countdownText()));
        tile->hide();
        QTest::qWait(3000);
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible(), 10000);
        QVERIFY(panel->isCounting());
        const int shown = seconds();
        QVERIFY2(shown > 0 && shown <= before - 3, qPrintable(QStringLiteral("%1 s before, %2 s after").arg(before).arg(shown)));
        QTRY_VERIFY_WITH_TIMEOUT(seconds() < shown && seconds() > 0, 10000);
        // Full screen in and out: hidden, laid out larger and shown, then back.
        tile->hide();
        window_->resize(1000, 700);
        tile->show();
        QTRY_VERIFY_WITH_TIMEOUT(panel->isVisible() && tile->width() > 900, 10000);
        checkCentred();
        QVERIFY(panel->isCounting());
        saveScreen(window_.get(), QStringLiteral("replay_wait_shown_larger"));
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
        checkWaitingShown(QStringLiteral("The cloud did not answer (code 1)"));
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
        checkWaitingShown(QStringLiteral("The cloud did not answer (code 1)"));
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
