// Opening a camera's event history from its tile by real clicks, against the stand-in
// cloud over a socket: the play-overlay and offline buttons open the dialog modally
// (the offline one marks the camera offline), every tile's sound goes off, a second
// click while it is open does nothing, and the "event" cache folder is gone afterwards,
// also when the view went while the dialog was open. On a pan/tilt camera the history
// button lies beside the pad, and a click at it, hit-tested as a user's, reaches it; a
// report of the camera link while the dialog runs is what the tile shows afterwards.
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "StandinHarness.h"
#include "cloud/DravoApi.h"
#include "core/DeviceProfile.h"
#include "tile/MotorControlWidget.h"
#include "link/MetaTypes.h"
#include "link/VuCameraClient.h"
#include "tile/VuCameraWidget.h"
#include "core/Startup.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingWidget.h"
#include "tileview_support.h"

#include <functional>

class TestTileHistory : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    std::unique_ptr<QWidget> window;
    TestTile *a = nullptr;
    TestTile *b = nullptr;

    template <class T> T *child(QWidget *tile, const char *name) { return tile->findChild<T *>(QLatin1String(name)); }
    QPushButton *button(TestTile *tile, const char *name)
    {
        return tile->findChild<QPushButton *>(QLatin1String(name));
    }
    QString eventDir() const { return QDir(QCoreApplication::applicationDirPath()).filePath("event"); }
    void fillEventCache()
    {
        const QString dir = makeAppSubDir({QStringLiteral("event"), QStringLiteral("20261212")});
        QVERIFY(!dir.isEmpty());
        QFile f(QDir(dir).filePath("clip_1.ts"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("segment");
    }
    // Runs check on the event-history dialog once it is up, then closes it.
    void whenDialogOpen(std::function<void(HouseKeepingWidget *)> check)
    {
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, check] {
            auto *dialog = qobject_cast<HouseKeepingWidget *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            check(dialog);
            dialog->reject();
        });
        poll->start(20);
    }
    void hoverIn(TestTile *tile)
    {
        hoverAt(window.get(), QPoint(window->width() - 5, window->height() - 5));
        hoverAt(tile, QPoint(tile->width() / 2, tile->height() / 3));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view->isHovered(), 10000);
    }

private slots:
    void initTestCase()
    {
        initTileControls();
        registerCloudMetaTypes();
        QVERIFY(cloud.start());
        // After the stand-in: the cloud's addresses are fixed on first use.
        registerMetaTypes();
        loadDeviceProfiles(deviceProfileList());
        window.reset(new QWidget);
        window->setObjectName(QStringLiteral("tilehistory_window"));
        window->setStyleSheet(QStringLiteral("QWidget#tilehistory_window { background: rgb(20, 20, 20); }"));
        window->resize(1420, 480);
        mainWindow = window.get();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void cleanupTestCase()
    {
        mainWindow = nullptr;
        window.reset();
    }
    void init()
    {
        a = new TestTile(tileInfo(QStringLiteral("vantrel.camera.v2"), false, QStringLiteral("cam-vantrel-02")),
                         QStringLiteral("Porch"), window.get());
        b = new TestTile(tileInfo(QStringLiteral("quenta.camera.c1"), false, QStringLiteral("cam-quenta-01")),
                         QStringLiteral("Nursery"), window.get());
        a->setGeometry(0, 0, 680, 420);
        b->setGeometry(700, 0, 680, 420);
        a->show();
        b->show();
        QVector<DecodedFrame> frames = decodeTestFrames(1);
        QCOMPARE(frames.size(), 1);
        for (TestTile *t : {a, b}) {
            t->view->setOpenGlRendering(false);
            t->view->setState(Playing);
            t->view->showFrame(frames.first().picture, frames.first().info);
        }
    }
    void cleanup()
    {
        hoverAt(window.get(), QPoint(window->width() - 5, window->height() - 5));
        delete a;
        delete b;
        QCOMPARE(soundTileView, static_cast<VuCameraWidgetUI *>(nullptr));
    }

    void playOverlayButtonOpensTheDialog()
    {
        // B sounds, A's own sound is on too before B took it: all goes off.
        QSignalSpy bOff(b->view, &VuCameraWidgetUI::soundOffTriggered);
        hoverIn(b);
        QTest::mouseClick(button(b, "sound_btn_"), Qt::LeftButton);
        QCOMPARE(soundTileView, b->view.data());
        fillEventCache();

        hoverIn(a);
        QTRY_VERIFY_WITH_TIMEOUT(button(a, "house_keeping_btn_")->isVisible(), 10000);
        QCOMPARE(button(a, "house_keeping_btn_")->toolTip(), QStringLiteral("Surveillance"));
        bool seen = false;
        QString title, flag;
        bool openFlag = false, soundGone = false, listed = false;
        whenDialogOpen([&](HouseKeepingWidget *dialog) {
            seen = true;
            title = dialog->findChild<QLabel *>("housekeeping_title_")->text();
            flag = dialog->findChild<QLabel *>("housekeeping_flag_")->text();
            openFlag = a->view->isDialogOpen();
            soundGone = soundTileView == nullptr && !b->view->isSoundOn();
            // The dialog asks the cloud for the camera's events.
            listed = QTest::qWaitFor([&] { return !cloud.requests("/common/app/get/eventlist").isEmpty(); }, 20000);
            // A second click while it is open opens nothing more.
            a->view->onHouseKeepingClicked();
            saveScreen(dialog, QStringLiteral("tileview_event_history"));
        });
        QTest::mouseClick(button(a, "house_keeping_btn_"), Qt::LeftButton);
        QVERIFY(seen);
        QCOMPARE(title, QStringLiteral("Porch"));
        QCOMPARE(flag, QStringLiteral("Online"));
        QVERIFY(openFlag);
        QVERIFY(soundGone);
        QCOMPARE(bOff.count(), 1);
        QVERIFY(!a->view->isDialogOpen());
        QVERIFY(!QDir(eventDir()).exists());
        QCOMPARE(a->view->state(), int(Playing));
        QVERIFY(listed);
        QVERIFY(snapshotToasts().isEmpty());
    }

    // On a playing pan/tilt camera the pad and the history button both show with the
    // bar, side by side; a click at the button's centre, hit-tested by the window
    // system as a user's click is, opens the history.
    void historyButtonBesideThePad()
    {
        std::unique_ptr<TestTile> ptz(new TestTile(
            tileInfo(QStringLiteral("vantrel.camera.p4"), true, QStringLiteral("cam-vantrel-p4")),
            QStringLiteral("Driveway"), window.get()));
        ptz->setGeometry(0, 0, 680, 420);
        ptz->show();
        ptz->raise();
        ptz->view->setOpenGlRendering(false);
        ptz->view->setState(Playing);
        const QVector<DecodedFrame> frames = decodeTestFrames(1);
        QCOMPARE(frames.size(), 1);
        ptz->view->showFrame(frames.first().picture, frames.first().info);
        hoverIn(ptz.get());
        QPushButton *history = button(ptz.get(), "house_keeping_btn_");
        QWidget *pad = ptz->view->motorControl();
        QVERIFY(pad);
        QTRY_VERIFY_WITH_TIMEOUT(history->isVisible() && pad->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ptz->view->bottomBar()->geometry() == ptz->findChild<QWidget *>("play_bottom_bar_pos_")->geometry(), 10000);
        const QRect historyRect(history->mapTo(ptz.get(), QPoint(0, 0)), history->size());
        const QRect padRect(pad->mapTo(ptz.get(), QPoint(0, 0)), pad->size());
        QVERIFY2(!historyRect.intersects(padRect), qPrintable(QStringLiteral("history %1,%2 pad %3,%4")
                                                                    .arg(historyRect.x()).arg(historyRect.y())
                                                                    .arg(padRect.x()).arg(padRect.y())));
        QVERIFY(ptz->rect().contains(historyRect) && ptz->rect().contains(padRect));
        saveRootScreen(QStringLiteral("tilehistory_ptz_playing_bar"));

        bool opened = false;
        QString title;
        whenDialogOpen([&](HouseKeepingWidget *dialog) {
            opened = true;
            title = dialog->findChild<QLabel *>("housekeeping_title_")->text();
        });
        QWidget *hit = clickAtScreen(history->mapToGlobal(history->rect().center()));
        QCOMPARE(hit, static_cast<QWidget *>(history));
        QTRY_VERIFY_WITH_TIMEOUT(opened, 20000);
        QCOMPARE(title, QStringLiteral("Driveway"));
        QTRY_VERIFY_WITH_TIMEOUT(!ptz->view->isDialogOpen(), 20000);
    }

    void offlineButtonMarksTheCameraOffline()
    {
        a->view->setState(Offline);
        QVERIFY(button(a, "offline_house_keeping_btn_")->isVisible());
        fillEventCache();
        QString flag;
        whenDialogOpen([&](HouseKeepingWidget *dialog) {
            flag = dialog->findChild<QLabel *>("housekeeping_flag_")->text();
        });
        QTest::mouseClick(button(a, "offline_house_keeping_btn_"), Qt::LeftButton);
        QCOMPARE(flag, QCoreApplication::translate("HouseKeepingWidget", "offline"));
        QVERIFY(!QDir(eventDir()).exists());
        QVERIFY(!a->view->isDialogOpen());
    }

    // A camera tile and its camera link (no camera behind it): a report of the link
    // that arrives while the history dialog runs is what the tile shows afterwards.
    void clientReportDuringTheDialog()
    {
        DravoCameraStat stat;
        stat.did = QStringLiteral("cam-quenta-77");
        stat.name = QStringLiteral("Cellar");
        stat.model = QStringLiteral("quenta.camera.c1");
        stat.fw_version = QStringLiteral("3.2.1_0450");
        stat.isOnline = false;
        auto *client = new VuCameraClient(stat);
        auto clientBack = qScopeGuard([client] {
            QSignalSpy gone(client, &VuCameraClient::destroyed);
            client->destroy();
            QTRY_VERIFY_WITH_TIMEOUT(gone.count() == 1, 30000);
            delete client;
        });
        std::unique_ptr<VuCameraWidget> tile(new VuCameraWidget(client, window.get()));
        // Placed once shown, as the grid places its tiles.
        tile->show();
        tile->setGeometry(0, 0, 680, 420);
        tile->raise();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Offline), 10000);
        QPushButton *history = tile->findChild<QPushButton *>(QStringLiteral("offline_house_keeping_btn_"));
        QTRY_VERIFY_WITH_TIMEOUT(history->isVisible(), 10000);

        int during = 0;
        whenDialogOpen([&](HouseKeepingWidget *) {
            stat.isOnline = true;
            client->setInfo(stat);
            if (QTest::qWaitFor([&] { return tile->view()->state() == Stopped; }, 20000))
                during = tile->view()->state();
        });
        QCOMPARE(clickAtScreen(history->mapToGlobal(history->rect().center())), static_cast<QWidget *>(history));
        QCOMPARE(during, int(Stopped));
        QCOMPARE(tile->view()->state(), int(Stopped));
        QVERIFY(!tile->view()->isDialogOpen());
        QVERIFY(!tile->isPowerChecking());
        QVERIFY(!tile->isPlayTimerOn());
        QVERIFY(child<QPushButton>(tile.get(), "play_btn_")->isVisible());
    }

    // The camera list may delete the tile while the dialog runs: the view is not
    // written after the dialog returns, and the cache goes anyway.
    void viewGoneWhileTheDialogRuns()
    {
        a->view->setState(Offline);
        fillEventCache();
        QPointer<VuCameraWidgetUI> view = a->view;
        whenDialogOpen([&](HouseKeepingWidget *) { delete view.data(); });
        QTest::mouseClick(button(a, "offline_house_keeping_btn_"), Qt::LeftButton);
        QVERIFY(!view);
        QVERIFY(!QDir(eventDir()).exists());
    }
};

KVO_GUI_TEST_MAIN(TestTileHistory)
#include "tst_tilehistory.moc"
