// A tile that comes back by itself: a play that keeps failing is replayed after growing
// waits rather than all at once, a stop or an offline report ends a waiting replay, and a
// camera of either kind that was killed comes back once it runs again, within the ten
// replays or long after them (the tile then tries at a slow pace); what the tile shows
// at each stage is checked on the screen, the same on both roads.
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
#include "link/VASKClientDriver.h"
#include "link/VuCameraClient.h"
#include "tile/ReplayBackdrop.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/StatusInfoFrame.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>
#include <sodium.h>

#include <algorithm>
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
        client_ = c;
        return tile_ = showInWindow(window_, QSize(640, 420), 0, [c](QWidget *w) { return new VuCameraWidget(c, w); });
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

    // The window as the X server shows it, painted up to this moment.
    QImage screenGrab()
    {
        // Laid out as the next paint would be (a text just set has its size).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window_->repaint();
        return window_->windowHandle()->screen()->grabWindow(window_->winId()).toImage();
    }

    QRect onWindow(QWidget *w) const { return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size()); }

    static double meanLuma(const QImage &image, const QRect &r)
    {
        double sum = 0;
        int n = 0;
        const QRect in = r.intersected(image.rect());
        for (int y = in.top(); y <= in.bottom(); y += 2)
            for (int x = in.left(); x <= in.right(); x += 2, ++n)
                sum += qGray(image.pixel(x, y));
        return n ? sum / n : 0;
    }

    static int whitePixels(const QImage &image, const QRect &r)
    {
        int n = 0;
        const QRect in = r.intersected(image.rect());
        for (int y = in.top(); y <= in.bottom(); ++y)
            for (int x = in.left(); x <= in.right(); ++x)
                n += qGray(image.pixel(x, y)) > 200;
        return n;
    }

    // The part of the video beside the waiting panel (left of it, below the stamp).
    QRect besidePanel() const
    {
        QWidget *panel = tile_->view()->replayPanel();
        const QRect p = onWindow(panel);
        const QRect video = QRect(tile_->mapTo(window_.get(), QPoint(0, VuCameraWidgetUI::topBarHeight)),
                                  QSize(tile_->width(), tile_->height() - VuCameraWidgetUI::topBarHeight - 80));
        return QRect(QPoint(video.left() + 4, p.top()), QPoint(p.left() - 4, p.bottom())).intersected(video);
    }

    // A waiting replay as the screen shows it: the panel on top with the failure, which
    // replay comes and when, its "Retry now"; the last picture under it dimmed and
    // stamped with its time (darker than the live picture was at the same place).
    void checkWaitingOnScreen(const QString &failure, const QString &count, const QString &countdown,
                              double liveLuma, const QString &shot)
    {
        ReplayWaitPanel *panel = tile_->view()->replayPanel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->failureText(), failure);
        QCOMPARE(panel->countText(), count);
        QVERIFY2(panel->countdownText().startsWith(countdown), qPrintable(panel->countdownText()));
        QVERIFY(panel->isCounting());
        QVERIFY(panel->retryNowButton()->isVisible());
        ReplayBackdrop *backdrop = tile_->view()->replayBackdrop();
        QVERIFY(backdrop->isVisible());
        QVERIFY(backdrop->hasPicture());
        QVERIFY2(backdrop->stampText().startsWith(QLatin1String("Last picture ")), qPrintable(backdrop->stampText()));
        // Centred across the tile, above the bar's place.
        const QRect p = onWindow(panel);
        const QRect t = onWindow(tile_);
        QVERIFY2(qAbs((p.left() - t.left()) - (t.right() - p.right())) <= 2, "the panel is not centred");
        QVERIFY(p.bottom() < t.bottom() - 80);
        const QImage screen = screenGrab();
        screen.save(screensDir() + QLatin1Char('/') + shot + QStringLiteral(".png"));
        QVERIFY2(whitePixels(screen, p) > 100, "no text on the panel");
        QVERIFY2(whitePixels(screen, onWindow(panel->retryNowButton())) > 20, "no Retry now on the screen");
        const double luma = meanLuma(screen, besidePanel());
        QVERIFY2(luma < 0.6 * liveLuma,
                 qPrintable(QStringLiteral("the picture is not dimmed: %1 against %2 live").arg(luma).arg(liveLuma)));
        // The time stamp in the top-left corner.
        const QRect stamp(t.topLeft() + QPoint(10, VuCameraWidgetUI::topBarHeight + 10), QSize(120, 22));
        QVERIFY2(whitePixels(screen, stamp) > 20, "no time stamp on the screen");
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

    // A wall of nine tiles whose cameras fail together (the cloud answers no device
    // pass) spends its ten replays together; from there each tile's slow tries wait the
    // pace give or take a random quarter of it, so the nine do not ask the cloud at one
    // instant minute after minute. Two slow tries of each tile are watched.
    void wallSlowTriesAreSpread()
    {
        const int pace = 4000;
        VuCameraWidget::setReplayWaits(1, 1);
        VuCameraWidget::setSlowRetryMs(pace);
        failDevicePass(-1);
        window_.reset(new QWidget);
        window_->resize(960, 600);
        auto *grid = new QGridLayout(window_.get());
        QList<VuCameraClient *> clients;
        QList<VuCameraWidget *> tiles;
        QStringList dids;
        for (int i = 0; i < 9; ++i) {
            SimCamera cam;
            cam.did = uniqueDid("wall");
            cam.add(cloud_);
            dids << cam.did;
            clients << new VuCameraClient(statOf(cam.did, false));
            tiles << new VuCameraWidget(clients.last(), window_.get());
            grid->addWidget(tiles.last(), i / 3, i % 3);
        }
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get(), 10000));
        for (VuCameraWidget *tile : tiles) {
            auto *play = tile->findChild<QPushButton *>(QStringLiteral("play_btn_"));
            QVERIFY(play);
            QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
            QTest::mouseClick(play, Qt::LeftButton);
        }
        // The wait each tile chose before its slow try n, as it logged it.
        auto chosen = [](const QString &did, int n) {
            const QString head = QStringLiteral("camera %1: automatic replay %2 (slow) in ").arg(did).arg(n);
            for (const QString &line : LogCapture::all())
                if (line.contains(head))
                    return line.mid(line.indexOf(head) + head.size()).section(QLatin1Char(' '), 0, 0).toInt();
            return -1;
        };
        QList<int> waits;
        for (const QString &did : dids)
            for (int n : {11, 12}) {
                QTRY_VERIFY_WITH_TIMEOUT(chosen(did, n) > 0, 120000);
                waits << chosen(did, n);
            }
        for (int w : waits)
            QVERIFY2(w >= pace * 3 / 4 && w <= pace * 5 / 4, qPrintable(QStringLiteral("a slow wait of %1 ms").arg(w)));
        // In lockstep all would be one value; nine random waits fall within a fiftieth
        // of the pace once in some 10^13 walls.
        QList<int> first;
        for (int i = 0; i < waits.size(); i += 2)
            first << waits.at(i);
        const auto [low, high] = std::minmax_element(first.cbegin(), first.cend());
        QVERIFY2(*high - *low >= pace / 50,
                 qPrintable(QStringLiteral("the first slow tries lie within %1 ms").arg(*high - *low)));
        // Each slow try asked the cloud only after its own wait.
        for (const QString &did : dids) {
            const QList<qint64> failed = LogCapture::loggedAt(QStringLiteral("camera %1: automatic replay 11 (slow) in").arg(did));
            const QList<qint64> ran = LogCapture::loggedAt(QStringLiteral("camera %1: automatic replay 11 (slow) runs").arg(did));
            QCOMPARE(failed.size(), 1);
            QCOMPARE(ran.size(), 1);
            QVERIFY(ran.first() - failed.first() >= chosen(did, 11) * 95 / 100 - 20); // a coarse timer
        }
        window_.reset();
        for (VuCameraClient *c : clients)
            QVERIFY(release(c));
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

    // A playing camera is killed and started again, on either road: while it is down
    // (within the ten replays, or long past them) the tile shows the same stages: a
    // waiting replay over its dimmed last picture, each replay's attempt with its stop,
    // the run-out that goes on at the slow pace, the slow pace's attempts; once the camera
    // runs again it plays by itself. The waits and the slow pace are shortened here.
    void killedCameraComesBack_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<bool>("pastRunOut");
        QTest::newRow("session library, within the replays") << false << false;
        QTest::newRow("TUTK, within the replays") << true << false;
        QTest::newRow("session library, past the run-out") << false << true;
        QTest::newRow("TUTK, past the run-out") << true << true;
    }
    void killedCameraComesBack()
    {
        QFETCH(bool, tutk);
        QFETCH(bool, pastRunOut);
        const QString tag = QStringLiteral("%1_%2").arg(tutk ? "tutk" : "vask", pastRunOut ? "runout" : "short");
        VuCameraWidget::setReplayWaits(400, 400);
        VuCameraWidget::setSlowRetryMs(1500);
        TUTKClientDriver::setConnectTimeoutSeconds(1);
        VASKClientDriver::setConnectTimeoutMs(1000);
        SimCamera cam;
        cam.did = uniqueDid(tutk ? "killtutk" : "kill");
        QVERIFY(startCamera(cam, tutk));
        const DravoCameraStat stat = statOf(cam.did, tutk);
        auto *c = new VuCameraClient(stat);
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->lastFrame().isNull(), 30000);
        QTest::qWait(300);
        double liveLuma = 0;
        {
            // Where the waiting panel's side will be: the live picture there.
            const QRect video(tile->mapTo(window_.get(), QPoint(0, VuCameraWidgetUI::topBarHeight)),
                              QSize(tile->width() / 4, tile->height() / 2));
            liveLuma = meanLuma(screenGrab(), video.adjusted(8, 60, 0, 0));
            QVERIFY2(liveLuma > 30, qPrintable(QString::number(liveLuma)));
        }

        // Every attempt of a replay as it begins to connect: its marker and its stop, on
        // the screen.
        QStringList attempts;
        int attemptsOnScreen = 0;
        QLabel *marker = tile->view()->replayAttemptLabel();
        QPushButton *stop = tile->view()->loadingStopButton();
        QMetaObject::Connection seen = connect(c, &VuCameraClient::played, this, [&](PlayStatus status) {
            if (status != PlayConnecting || !marker->isVisible())
                return;
            attempts << marker->text();
            const QImage screen = screenGrab();
            if (attempts.size() <= 2 || marker->text().contains(QLatin1String(" of ")) == false)
                screen.save(screensDir() + QStringLiteral("/recovery_%1_attempt_%2.png").arg(tag).arg(attempts.size()));
            attemptsOnScreen += stop->isVisible() && whitePixels(screen, onWindow(stop)) > 20
                                && whitePixels(screen, onWindow(marker)) > 10;
        });

        cam.kill();
        QElapsedTimer down;
        down.start();
        // The first waiting replay: the failure it shows is the road's own code.
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(ReplayWaiting), 120000);
        const QString failure = tile->view()->replayPanel()->failureText();
        QVERIFY(!failure.isEmpty());
        // A wait within the budget (the first one caught: a busy machine may pass one by).
        const QRegularExpression withinBudget(QStringLiteral("^Retry ([2-9]|10) of 10$"));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->state() == int(ReplayWaiting)
                                     && withinBudget.match(tile->view()->replayPanel()->countText()).hasMatch()
                                     && tile->view()->replayPanel()->isVisible(),
                                 60000);
        checkWaitingOnScreen(failure, tile->view()->replayPanel()->countText(), QStringLiteral("Trying again in "),
                             liveLuma, QStringLiteral("recovery_%1_waiting").arg(tag));
        if (QTest::currentTestFailed())
            return;

        if (pastRunOut) {
            // The ten replays spent: the tile says it goes on trying, and does.
            QTRY_VERIFY_WITH_TIMEOUT(tile->isSlowRetrying() && tile->view()->state() == int(ReplayWaiting), 240000);
            QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play error[").arg(cam.did)), 1);
            checkWaitingOnScreen(failure, QStringLiteral("Trying again every minute"), QStringLiteral("Next try in "),
                                 liveLuma, QStringLiteral("recovery_%1_runout").arg(tag));
            if (QTest::currentTestFailed())
                return;
            // Two attempts at the slow pace, each marked and stoppable on the screen.
            QTRY_VERIFY_WITH_TIMEOUT(attempts.filter(QRegularExpression("^Retry 12\n")).size() == 1, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(tile->view()->state() == int(ReplayWaiting), 60000);
            checkWaitingOnScreen(failure, QStringLiteral("Trying again every minute"), QStringLiteral("Next try in "),
                                 liveLuma, QStringLiteral("recovery_%1_slow").arg(tag));
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(attempts.filter(QRegularExpression("^Retry (\\d+) of 10\n")).size(), 10);
            QCOMPARE(attempts.filter(QRegularExpression("^Retry 11\n")).size(), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 3, 120000);
            QVERIFY(!tile->isSlowRetrying());
        }
        QCOMPARE(attemptsOnScreen, attempts.size());
        QVERIFY2(attempts.first().startsWith(QLatin1String("Retry 1 of 10\n")), qPrintable(attempts.first()));
        QVERIFY(tile->view()->state() != int(Playing));

        qInfo("camera %s down for %lld ms", qPrintable(cam.did), down.elapsed());
        QVERIFY(startCamera(cam, tutk, true));
        // No click: the tile plays by itself, and starts over with the full budget.
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 30000);
        disconnect(seen);
        QCOMPARE(tile->retries(), VuCameraWidget::kRetries);
        QVERIFY(!tile->isSlowRetrying());
        QVERIFY(!tile->view()->replayBackdrop()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(meanLuma(screenGrab(), QRect(tile->mapTo(window_.get(), QPoint(0, VuCameraWidgetUI::topBarHeight)),
                                                               QSize(tile->width() / 4, tile->height() / 2)).adjusted(8, 60, 0, 0))
                                     > 0.8 * liveLuma,
                                 10000);
        screenGrab().save(screensDir() + QStringLiteral("/recovery_%1_back.png").arg(tag));
    }
};

KVO_GUI_TEST_MAIN(TestTileRecovery)
#include "tst_tilerecovery.moc"
