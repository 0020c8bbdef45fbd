// A camera tile with live video, end to end: the stand-in cloud in this process,
// simulated cameras of both kinds (session library, and the older TUTK cameras) in
// processes of their own, one tile in a shown window, driven by clicks and keys.
// Every end of a play ends a running recording with its notice; reports of the camera
// link that come during the tile's nested waits win over what was decided before them.
// Screenshots of the playing tile and of its overlays go to build/screens/.
#include "../link/ClientTestUtil.h"
#include "../link/MediaClip.h"
#include "StandinHarness.h"
#include "camera_timeline.h"
#include "tile_test_support.h"
#include "tileview_support.h"

#include "core/AppInfo.h"
#include "core/Startup.h"
#include "core/DeviceProfile.h"
#include "core/GlobalConfig.h"
#include "core/Utility.h"
#include "link/LibTutk.h"
#include "link/MetaTypes.h"
#include "link/TUTKClientDriver.h"
#include "link/VuCameraClient.h"
#include "media/record/kvomp4v2.h"
#include "tile/NV12Widget.h"
#include "tile/PinCodeLineEdit.h"
#include "tile/PinCodeWidget.h"
#include "tile/StatusInfoFrame.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/TimeLineWidget.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/mount.h>

using namespace clienttest;

namespace {

// A picture that is not one flat colour: the clip's pictures, not black.
bool hasPicture(const QImage &img)
{
    if (img.isNull())
        return false;
    const QImage small = img.scaled(32, 32).convertToFormat(QImage::Format_RGB32);
    int bright = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const QRgb c = small.pixel(x, y);
            colours.insert(c & 0xf0f0f0);
            bright += qGray(c) > 40;
        }
    return colours.size() > 8 && bright > 100;
}

} // namespace

class TestTileVideo : public QObject {
    Q_OBJECT
    StandinHarness cloud_;
    std::unique_ptr<QWidget> window_;
    QPointer<VuCameraWidget> tile_;
    QList<int> states_;
    QPointer<VuCameraClient> client_;
    int codecBefore_ = -1; // the model's sound codec, while a test changes it

    // One tile for the client in a fresh window, shown; the states it passes through are
    // recorded after each of the client's stages and failures.
    VuCameraWidget *showTile(VuCameraClient *c)
    {
        window_.reset(new QWidget);
        window_->setObjectName(QStringLiteral("tilevideo_window"));
        window_->setStyleSheet(QStringLiteral("QWidget#tilevideo_window { background: rgb(20, 20, 20); }"));
        window_->resize(640, 420);
        auto *layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        client_ = c;
        tile_ = new VuCameraWidget(c, window_.get());
        layout->addWidget(tile_);
        states_.clear();
        window_->show();
        window_->activateWindow();
        (void)QTest::qWaitForWindowExposed(window_.get(), 10000);
        auto record = [this] {
            if (tile_ && tile_->view())
                states_ << tile_->view()->state();
        };
        connect(c, &VuCameraClient::played, this, record);
        connect(c, &VuCameraClient::failed, this, record);
        return tile_;
    }
    void closeTile()
    {
        window_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(tile_.isNull(), 10000);
    }
    template <class T> T *child(const char *name) { return tile_->findChild<T *>(QLatin1String(name)); }

    bool startCamera(SimCamera &cam, bool tutk, const QString &pin = QString(), const QStringList &extra = {})
    {
        if (tutk)
            return clienttest::startTutkCamera(cam, cloud_, QStringLiteral("cam-v2-04"),
                                   QStringList{"--media", mediaPath("h265_360p.h265")} + extra);
        return clienttest::startCamera(cam, cloud_, QStringList{"--media", mediaPath("h265_360p.h265"), "--fps", "25"} + extra,
                           kVaskModel, kVaskFw, pin);
    }

    void clickPlay()
    {
        auto *play = child<QPushButton>("play_btn_");
        QVERIFY(play);
        QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
        QTest::mouseClick(play, Qt::LeftButton);
    }

    // The failure cases' fixture, in two steps around the test's own: a fresh camera of
    // either kind started (`control`: a device-state control of its stand-in), and, once
    // the test has put it in the state it tries, its tile shown and play clicked. Null if
    // a play was logged before the click.
    bool startFailingCamera(SimCamera &cam, bool tutk, const char *tag, const QString &control = QString())
    {
        cam.did = uniqueDid(tag);
        if (!control.isEmpty())
            cam.env << control + QLatin1Char('=') + cam.p2pId();
        return startCamera(cam, tutk);
    }
    VuCameraWidget *playOnNewTile(const SimCamera &cam, bool tutk)
    {
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, tutk)));
        if (LogCapture::count(QStringLiteral("camera %1: play video at").arg(cam.did)) != 0)
            return nullptr;
        clickPlay();
        return tile;
    }

    // The pointer over the tile until its bar has slid in.
    void barIn(VuCameraWidget *tile)
    {
        hoverAt(window_.get(), QPoint(2, 2));
        hoverAt(tile, QPoint(tile->width() / 2, tile->height() / 3));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->isHovered(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->bottomBar()->geometry().isEmpty()
                                     && tile->view()->bottomBar()->geometry().bottom() <= tile->height(),
                                 10000);
        QTest::qWait(400); // the slide's own 300 ms
    }

    // A screenshot through the bar's button; the picture of the PNG it saved.
    QImage screenshotThroughBar(VuCameraWidget *tile)
    {
        const QString storage = QDir::home().filePath(QStringLiteral("storage"));
        setFileStorageDir(storage);
        const QStringList before = QDir(storage).entryList({"*.png"}, QDir::Files);
        barIn(tile);
        auto *button = tile->findChild<QPushButton *>(QStringLiteral("QPushButtonScreenshot"));
        if (!button || !button->isVisible())
            return QImage();
        // On the OpenGL path the decoder's thread writes the file and then reports.
        QSignalSpy written(tile->cameraClient(), &VuCameraClient::signalGetCurrentVideoFrame2Finish);
        QTest::mouseClick(button, Qt::LeftButton);
        if (tile->view()->isOpenGlRendering() && !written.wait(20000))
            return QImage();
        QStringList after;
        for (int i = 0; i < 2000 && after.size() <= before.size(); ++i) {
            QTest::qWait(10);
            after = QDir(storage).entryList({"*.png"}, QDir::Files);
        }
        QImage shot;
        for (const QString &f : after)
            if (!before.contains(f))
                shot.load(QDir(storage).filePath(f), "PNG");
        return shot;
    }

    QImage shownPicture()
    {
        if (tile_->glWidget())
            return tile_->glWidget()->grabFramebuffer();
        return tile_->view()->lastFrame().toImage();
    }

    // A playing tile of a fresh camera, with the pointer over it and its bar in; the
    // toasts fly to this window, as to the program's main window.
    // soundCode: the sound codec the model's profile names (the camera sends A-law).
    VuCameraWidget *playingTile(SimCamera &cam, const char *tag, DravoCameraStat *stat, int soundCode = 2)
    {
        cam.did = uniqueDid(tag);
        // Recordings hold the camera's sound as well: its model sends A-law here.
        auto *profile = const_cast<DeviceProfile *>(findDeviceProfile(kVaskModel));
        if (!profile)
            return nullptr;
        if (codecBefore_ < 0)
            codecBefore_ = profile->audioCodec;
        profile->audioCodec = soundCode;
        if (!startCamera(cam, false, QString(), {"--audio", mediaPath("alaw_8k.alaw")}))
            return nullptr;
        *stat = statOf(cam.did, false);
        VuCameraWidget *tile = showTile(new VuCameraClient(*stat));
        // The tile at the window's top right, away from the corner the toasts fly to.
        window_->resize(1280, 860);
        window_->layout()->setContentsMargins(640, 0, 0, 440);
        mainWindow = window_.get();
        clickPlay();
        if (!QTest::qWaitFor([tile] { return tile->view()->state() == Playing; }, 60000)
            || !QTest::qWaitFor([this] { return hasPicture(shownPicture()); }, 30000)
            || !QTest::qWaitFor([tile] { return !tile->view()->statusInfo()->isVisible(); }, 20000))
            return nullptr;
        barIn(tile);
        return tile;
    }

    // The record button, clicked where it shows; "" once the file has pictures, else
    // what went wrong.
    QString startRecordingByClick(VuCameraWidget *tile)
    {
        setFileStorageDir(QDir::home().filePath(QStringLiteral("storage")));
        auto *on = tile->findChild<QPushButton *>(QStringLiteral("record_btn_on_"));
        QWidget *hit = clickAtScreen(on->mapToGlobal(on->rect().center()));
        if (hit != on)
            return QStringLiteral("the click reached %1").arg(hit ? hit->objectName() : QStringLiteral("nothing"));
        if (!tile->isRecording())
            return QStringLiteral("not recording");
        const QString file = tile->view()->recordPath();
        if (!QTest::qWaitFor([file] { return QFileInfo(file).size() > 0; }, 20000))
            return QStringLiteral("nothing written to ") + file;
        return QString();
    }

    // The record button clicked where it shows, with recordings going to `folder`: the
    // recording's file, or "" when the click did not start one.
    QString clickRecordOn(VuCameraWidget *tile, const QString &folder)
    {
        setFileStorageDir(folder);
        auto *on = tile->findChild<QPushButton *>(QStringLiteral("record_btn_on_"));
        if (clickAtScreen(on->mapToGlobal(on->rect().center())) != on || !tile->isRecording())
            return QString();
        return tile->view()->recordPath();
    }

    // The record-off button clicked where it shows: the caption of the notice it brings,
    // caught as soon as it shows ("" when none came).
    QString recordOffCaption(VuCameraWidget *tile)
    {
        QString caption;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&caption] {
            if (caption.isEmpty())
                caption = snapshotCaption();
        });
        watch.start(10);
        barIn(tile);
        auto *off = tile->findChild<QPushButton *>(QStringLiteral("record_btn_off_"));
        if (clickAtScreen(off->mapToGlobal(off->rect().center())) != off)
            return QString();
        QTest::qWaitFor([&caption] { return !caption.isEmpty(); }, 20000);
        return caption;
    }

    // How a play ends, as the camera link reports it.
    void endPlay(const QString &how, const QString &did, DravoCameraStat &stat)
    {
        VuCameraClient *c = client_;
        if (how == QLatin1String("offline")) {
            stat.isOnline = false;
            c->setInfo(stat);
        } else if (how == QLatin1String("power off")) {
            cloud_.server().account().updateCamera(did, QJsonObject{{"power", 2}});
            c->checkPowerOnce();
        } else {
            // A session failure as a driver reports it, on the client's own thread.
            const int err = how.section(QLatin1Char(' '), -1).toInt();
            QMetaObject::invokeMethod(c, [c, err] { c->onInteruptByError(err); });
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        LogCapture::install();
        VuCameraClient::setRenderModeForTests(0);
        // Automatic replays after short waits: ten of them take about a second here.
        VuCameraWidget::setReplayWaits(20, 160);
        VuCameraWidget::setSlowRetryMs(600000);
        initTileControls();
        QVERIFY(cloud_.start());
        // Run from a folder of its own with the two switches given: they are written to
        // "setting.ini" beside the program and read at start-up, as the program does (after the
        // stand-in's deployment file is in place).
        const QString switches = qEnvironmentVariable("KVO_TILEVIDEO_SETTINGS");
        if (!switches.isEmpty()) {
            writeIniValue(QStringLiteral("setting.ini"), QStringLiteral("HardwareAcceleration"),
                          switches.section(QLatin1Char(','), 0, 0));
            writeIniValue(QStringLiteral("setting.ini"), QStringLiteral("SoftVideoRender"),
                          switches.section(QLatin1Char(','), 1, 1));
            loadGlobalConfig();
            VuCameraClient::setRenderModeForTests(-1);
        }
        loadDeviceProfiles(deviceProfileList());
        registerMetaTypes();
        // The TUTK SDK first, as the program does.
        QVERIFY(LibTutk::initialize() > 0);
        QCOMPARE(vask_client_init(), 0);
        QDir().mkpath(QDir::home().filePath("storage"));
    }

    // A failed check leaves its tile and camera behind: they go before the next case.
    void cleanup()
    {
        window_.reset();
        mainWindow = nullptr;
        if (client_)
            QVERIFY(release(client_));
        TUTKClientDriver::setConnectTimeoutSeconds(30);
        if (codecBefore_ >= 0) {
            const_cast<DeviceProfile *>(findDeviceProfile(kVaskModel))->audioCodec = codecBefore_;
            codecBefore_ = -1;
        }
    }

    void cleanupTestCase()
    {
        window_.reset();
        vask_client_finish();
        LibTutk::deInitialize();
    }

    // Stopped, the stages of a play, real pictures, the net speed; stop and play again;
    // at the end the window goes while frames arrive (on the OpenGL path the surface
    // detaches from a buffer that goes on decoding).
    void playsOnBothPaths_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<bool>("gl");
        QTest::newRow("session library, pixmaps") << false << false;
        QTest::newRow("session library, OpenGL") << false << true;
        QTest::newRow("TUTK, pixmaps") << true << false;
        QTest::newRow("TUTK, OpenGL") << true << true;
    }
    void playsOnBothPaths()
    {
        QFETCH(bool, tutk);
        QFETCH(bool, gl);
        VuCameraClient::setRenderModeForTests(gl ? 1 : 0);
        auto pathBack = qScopeGuard([] { VuCameraClient::setRenderModeForTests(0); });
        SimCamera cam;
        cam.did = uniqueDid("play");
        QVERIFY(startCamera(cam, tutk));
        auto *c = new VuCameraClient(statOf(cam.did, tutk));
        VuCameraWidget *tile = showTile(c);
        QCOMPARE(tile->view()->state(), int(Stopped));
        QCOMPARE(tile->glWidget() != nullptr, gl);

        for (int round = 0; round < 2; ++round) {
            states_.clear();
            clickPlay();
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
            QVERIFY2(states_.contains(Connecting) && states_.contains(WaitingForPlaying),
                     qPrintable(QStringLiteral("states %1").arg(
                         [this] { QStringList s; for (int v : states_) s << QString::number(v); return s.join(','); }())));
            QVERIFY(tile->isPlayTimerOn());
            QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);
            auto *speed = child<QLabel>("speed_label_");
            QTRY_VERIFY_WITH_TIMEOUT(speed->isVisible() && speed->text().endsWith(QLatin1String("B/S"))
                                         && !speed->text().startsWith(QLatin1String("0KB")),
                                     20000);
            QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 20000);
            if (round == 0) {
                QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_playing_%1_%2.png")
                                                             .arg(tutk ? "tutk" : "vask", gl ? "gl" : "pixmap")));
                QCOMPARE(LogCapture::exactCount(QStringLiteral("camera %1: video started").arg(cam.did)), 1);
                // The bar's screenshot: from the decoder's picture on the OpenGL path.
                QVERIFY(hasPicture(screenshotThroughBar(tile)));
                tile->onStopPlayTriggered();
                QCOMPARE(tile->view()->state(), int(Disconnecting));
                QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), 30000);
                QVERIFY(!tile->isPlayTimerOn());
                QCOMPARE(tile->retries(), 0);
            }
        }
        // Gone while playing: the page and tile first, then the camera.
        closeTile();
        QTest::qWait(200);
        QVERIFY(release(c));
    }

    // A busy camera refuses the play: the error overlay, no replay.
    void busyCameraRefusesThePlay_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::newRow("session library") << false;
        QTest::newRow("TUTK") << true;
    }
    void busyCameraRefusesThePlay()
    {
        QFETCH(bool, tutk);
        SimCamera cam;
        QVERIFY(startFailingCamera(cam, tutk, "busy", tutk ? QString() : QStringLiteral("KVO_P2P_BUSY")));
        if (tutk) {
            cam.tell("state busy");
            QTRY_VERIFY_WITH_TIMEOUT(cam.count("state busy") == 1, 20000);
        }
        VuCameraWidget *tile = playOnNewTile(cam, tutk);
        QVERIFY2(tile, "a play was logged before the click");
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(StoppedForError), 60000);
        QCOMPARE(tile->view()->errorTextLabel()->text(), QStringLiteral("The camera is busy: too many viewers (code 5)"));
        QTest::qWait(500);
        QCOMPARE(LogCapture::count(cam.did + QStringLiteral(": play video at 2 times")), 0);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play failed 4 max client").arg(cam.did)), 1);
        QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_error_%1.png").arg(tutk ? "tutk" : "vask")));
        closeTile();
        QVERIFY(release(client_));
    }

    // An older camera asleep: the sleep overlay and the power check; its wake-up button
    // plays.
    void asleepCameraWakesUpOnClick()
    {
        SimCamera cam;
        QVERIFY(startFailingCamera(cam, true, "asleep"));
        cloud_.server().account().updateCamera(cam.did, QJsonObject{{"power", 2}});
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("state asleep") == 1, 20000);
        VuCameraWidget *tile = playOnNewTile(cam, true);
        QVERIFY2(tile, "a play was logged before the click");
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(StoppedForSleep), 60000);
        QVERIFY(tile->isPowerChecking());
        QVERIFY(LogCapture::count(QStringLiteral("camera %1: start check power timer").arg(cam.did)) >= 1);
        QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_sleep.png")));
        auto *wake = child<QPushButton>("wake_up_btn");
        QTRY_VERIFY_WITH_TIMEOUT(wake->isVisible(), 10000);
        QTest::mouseClick(wake, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QVERIFY(LogCapture::count(QStringLiteral("[auto play as for power on]")) >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);
        closeTile();
        QVERIFY(release(client_));
    }

    // An older camera that fails every play: the manual play and ten automatic ones, the
    // last logged as the eleventh, then the waiting panel of the slow pace, whose
    // "Retry now" tries once more and waits again.
    void failingPlaysEndAfterTheReplays()
    {
        SimCamera cam;
        QVERIFY(startFailingCamera(cam, true, "fails"));
        TUTKClientDriver::setConnectTimeoutSeconds(1);
        cam.tell("deaf");
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("deaf") == 1, 20000);
        VuCameraWidget *tile = playOnNewTile(cam, true);
        QVERIFY2(tile, "a play was logged before the click");
        const QString did = cam.did;
        QTRY_VERIFY_WITH_TIMEOUT(tile->isSlowRetrying() && tile->view()->state() == int(ReplayWaiting), 120000);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at").arg(did)), 11);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at 11 times").arg(did)), 1);
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play error[").arg(did)), 1);
        QCOMPARE(tile->retries(), -1);
        // "Retry now" tries once, and the tile waits at the slow pace again.
        QPushButton *now = tile->view()->replayPanel()->retryNowButton();
        QTRY_VERIFY_WITH_TIMEOUT(now->isVisible(), 10000);
        QTest::mouseClick(now, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(QStringLiteral("camera %1: play video at").arg(did)), 12, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->state() == int(ReplayWaiting) && tile->isReplayPending(), 60000);
        QVERIFY(tile->isSlowRetrying());
        QCOMPARE(tile->view()->replayPanel()->countText(), QStringLiteral("Trying again every minute"));
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at").arg(did)), 12);
        TUTKClientDriver::setConnectTimeoutSeconds(30);
        closeTile();
        QVERIFY(release(client_));
    }

    // An older camera that stops sending mid-play: the tile keeps playing, shows that it
    // buffers and checks the power.
    void stalledCameraShowsBuffering()
    {
        SimCamera cam;
        QVERIFY(startFailingCamera(cam, true, "stall"));
        VuCameraWidget *tile = playOnNewTile(cam, true);
        QVERIFY2(tile, "a play was logged before the click");
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 20000);
        QVERIFY(!tile->isPowerChecking());
        cam.tell("pause");
        // (On a busy machine a frame still on its way after a first stall ends that one; the
        // next stall checks the power again.)
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->statusInfo()->isVisible() && tile->view()->statusInfo()->isBuffering()
                                     && tile->isPowerChecking(),
                                 30000);
        QCOMPARE(tile->view()->state(), int(Playing));
        closeTile();
        QVERIFY(release(client_));
    }

    // An older camera that never sends a frame: the stall counts from the start of the
    // video.
    void silentCameraShowsBuffering()
    {
        SimCamera cam;
        QVERIFY(startFailingCamera(cam, true, "silent"));
        cam.tell("pause");
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("paused") == 1, 20000);
        VuCameraWidget *tile = playOnNewTile(cam, true);
        QVERIFY2(tile, "a play was logged before the click");
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(tile->isPowerChecking(), 30000);
        QVERIFY(tile->view()->statusInfo()->isVisible() && tile->view()->statusInfo()->isBuffering());
        closeTile();
        QVERIFY(release(client_));
    }

    // A wrong PIN shows the message and is not offered again; the fifth locks entry.
    void wrongPins()
    {
        SimCamera cam;
        cam.did = uniqueDid("pin");
        QVERIFY(startCamera(cam, false, QStringLiteral("4821")));
        auto *c = new VuCameraClient(statOf(cam.did, false, true));
        VuCameraWidget *tile = showTile(c);
        QCOMPARE(tile->view()->state(), int(Pincode));
        auto *err = child<QLabel>("auth_err_");
        for (int i = 1; i <= 5; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget()
                                         && qobject_cast<PinCodeLineEdit *>(QApplication::focusWidget()),
                                     10000);
            for (const char *d = "1111"; *d; ++d)
                QTest::keyClick(QApplication::focusWidget(), *d);
            QTRY_COMPARE_WITH_TIMEOUT(tile->pinFailures(), i % 5, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Pincode), 10000);
            QVERIFY(tile->view()->pinCode().isEmpty());
            if (i < 5) {
                QCOMPARE(err->text(), QCoreApplication::translate("VuCameraWidgetUI", "Pin Code incorrect!"));
                if (i == 1)
                    QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_pin.png")));
            }
        }
        QVERIFY(tile->view()->pinCodeWidget()->isLocked());
        QVERIFY(err->text() != QCoreApplication::translate("VuCameraWidgetUI", "Pin Code incorrect!"));
        QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_pin_locked.png")));
        // No automatic play used the refused PIN meanwhile.
        QCOMPARE(LogCapture::count(QStringLiteral("camera %1: play video at").arg(cam.did)), 5);
        closeTile();
        QVERIFY(release(c));
    }

    // Recording to mp4 through the bar's action (ffprobe reads it, its length near the
    // label's), a PNG screenshot, pan/tilt steps and a quality change that reach the camera.
    void recordScreenshotMotorQuality()
    {
        const QString storage = QDir::home().filePath(QStringLiteral("storage"));
        setFileStorageDir(storage);
        // The simulated camera sends A-law sound; its model's profile says so here.
        auto *profile = const_cast<DeviceProfile *>(findDeviceProfile(kVaskModel));
        QVERIFY(profile);
        const int codecBefore = profile->audioCodec;
        profile->audioCodec = 2;
        auto codecBack = qScopeGuard([profile, codecBefore] { profile->audioCodec = codecBefore; });
        SimCamera cam;
        cam.did = uniqueDid("rec");
        // Ten pictures a second: a tile that shows what comes in time even in the address
        // checker's build on a busy machine, so the stream has no pause the file squeezes.
        QVERIFY(startCamera(cam, false, QString(), {"--audio", mediaPath("alaw_8k.alaw"), "--fps", "10"}));
        auto *c = new VuCameraClient(statOf(cam.did, false));
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 20000);

        QElapsedTimer recordingOn;
        recordingOn.start();
        tile->view()->onRecordBtnOnClicked();
        QVERIFY(tile->isRecording());
        QCOMPARE(recordingCount, 1);
        const QString file = tile->view()->recordPath();
        QVERIFY(file.startsWith(storage));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->recordTimeLabel()->text(), QStringLiteral("00:00:03"), 30000);
        QTest::qWait(400);
        const QTime shown = QTime::fromString(tile->view()->recordTimeLabel()->text(), QStringLiteral("hh:mm:ss"));
        QVERIFY(shown.isValid());
        tile->view()->onRecordBtnOffClicked();
        const double onSeconds = recordingOn.elapsed() / 1000.0;
        QPointer<VuCameraWidget> alive(tile);
        QVERIFY(alive);
        QCOMPARE(recordingCount, 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 20000);
        QProcess probe;
        probe.start(QStringLiteral(KVO_FFPROBE_PROGRAM),
                    {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
        // No less than the label showed (it drops the part second), and within a second
        // and a half of the time the recording was on: a busy machine may show the label
        // late, so the upper bound is the clock's.
        const int label = QTime(0, 0).secsTo(shown);
        QVERIFY2(seconds >= label - 0.5 && seconds <= onSeconds + 1.5,
                 qPrintable(QStringLiteral("%1 s recorded, label %2 s, on for %3 s").arg(seconds).arg(label).arg(onSeconds)));

        // A screenshot on the pixmap path is the shown picture, as PNG.
        const QStringList before = QDir(storage).entryList({"*.png"}, QDir::Files);
        tile->view()->slotQPushButtonScreenshotClicked();
        QStringList after;
        QTRY_VERIFY_WITH_TIMEOUT((after = QDir(storage).entryList({"*.png"}, QDir::Files)).size() == before.size() + 1,
                                 20000);
        QImage shot;
        for (const QString &f : after)
            if (!before.contains(f))
                shot.load(QDir(storage).filePath(f), "PNG");
        QVERIFY(hasPicture(shot));

        // Pan/tilt steps and a quality reach the camera; the quality is kept per camera.
        tile->onMotorDirectionTiggered(1);
        tile->onMotorDirectionTiggered(3);
        QTRY_COMPARE_WITH_TIMEOUT(cam.bodies(VASK_CMD_MOTOR_REQ).size(), 2, 20000);
        QCOMPARE(cam.bodies(VASK_CMD_MOTOR_REQ).at(0), QStringLiteral("{\"operation\":1}"));
        tile->onQualityChanged(3);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(VASK_CMD_STREAM_CTRL_REQ).contains(QStringLiteral("{\"videoquality\":3}")), 20000);
        QCOMPARE(AppInfo::instance().getInt(cam.did, QStringLiteral("quality"), 0), 3);
        closeTile();
        QVERIFY(release(c));
    }

    // The cloud reports the playing camera offline: the tile shows so and stops pulling
    // pictures; online again, it plays by itself.
    void offlineAndOnlineAgain()
    {
        SimCamera cam;
        cam.did = uniqueDid("online");
        QVERIFY(startCamera(cam, false));
        DravoCameraStat stat = statOf(cam.did, false);
        auto *c = new VuCameraClient(stat);
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);
        QCOMPARE(cam.count("connect "), 1);

        stat.isOnline = false;
        c->setInfo(stat);
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Offline), 20000);
        QVERIFY(!tile->isPlayTimerOn());
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("disconnect "), 20000);
        QTest::qWait(500);
        QCOMPARE(tile->view()->state(), int(Offline));
        QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_offline.png")));

        stat.isOnline = true;
        c->setInfo(stat);
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QCOMPARE(LogCapture::count(QStringLiteral("[auto play as for online again]")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("connect "), 2, 20000);
        QVERIFY(tile->isPlayTimerOn());
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 20000);
        QVERIFY(hasPicture(shownPicture()));
        closeTile();
        QVERIFY(release(c));
    }

    // The memory card's recordings reach the timeline; a day picked on the date strip
    // plays its first recording from the camera, and "Live" brings live video back.
    void memoryCardTimeline_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::newRow("session library") << false;
        QTest::newRow("TUTK") << true;
    }
    void memoryCardTimeline()
    {
        QFETCH(bool, tutk);
        SimCamera cam;
        cam.did = uniqueDid("card");
        QVERIFY(startCamera(cam, tutk, QString(), {"--timeline", "40"}));
        auto *c = new VuCameraClient(statOf(cam.did, tutk));
        VuCameraWidget *tile = showTile(c);
        clickPlay();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);

        // The entries minus the one still being written; the day or two they span, then "Live".
        TimeLineToolsWidget *timeline = tile->view()->timeLine();
        TimeDateLineWidget *strip = timeline->dateStrip();
        QTRY_VERIFY_WITH_TIMEOUT(!timeline->ruler()->timeAreas().isEmpty(), 60000);
        const int base = kvocam::kTimelineBase;
        QCOMPARE(timeline->ruler()->timeAreas().first().start, int32_t(base));
        QCOMPARE(strip->dates().first(), QDateTime::fromSecsSinceEpoch(base).date());
        QVERIFY(strip->dates().last().isNull());
        QVERIFY(!tile->view()->isPlaybackMode());

        const int playbackCommand = tutk ? int(IOTYPE_USER_IPCAM_PLAYBACK_CTRL_REQ) : int(VASK_CMD_PLAYBACK_REQ);
        const int liveBefore = tutk ? cam.commands(IOTYPE_USER_IPCAM_START) : cam.bodies(VASK_CMD_VIDEO_START).size();
        barIn(tile);
        QAbstractButton *day = strip->buttons().first();
        QTRY_VERIFY_WITH_TIMEOUT(day->isVisible(), 10000);
        QTest::mouseClick(day, Qt::LeftButton, {}, day->rect().center());
        // From midnight on, the first recording is the one to play, from its start.
        QTRY_COMPARE_WITH_TIMEOUT(cam.bodies(playbackCommand).size(), 1, 60000);
        QVERIFY2(cam.bodies(playbackCommand).first().contains(QStringLiteral("\"starttime\":%1").arg(base)),
                 qPrintable(cam.bodies(playbackCommand).first()));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->isPlaybackMode(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(timeline->ruler()->centreTime() >= base && timeline->ruler()->centreTime() < base + 60,
                                 60000);
        QVERIFY(hasPicture(shownPicture()));
        QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_playback_%1.png").arg(tutk ? "tutk" : "vask")));

        QAbstractButton *live = strip->buttons().last();
        QTRY_VERIFY_WITH_TIMEOUT(live->isVisible(), 10000);
        const qint64 liveClicked = QDateTime::currentSecsSinceEpoch();
        QTest::mouseClick(live, Qt::LeftButton, {}, live->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT((tutk ? cam.commands(IOTYPE_USER_IPCAM_START) : cam.bodies(VASK_CMD_VIDEO_START).size())
                                     == liveBefore + 1,
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->isPlaybackMode(), 60000);
        // Live again: the ruler is back from the recordings' day to the present, that is to
        // the pictures shown, which a busy machine may show a little late.
        QTRY_VERIFY_WITH_TIMEOUT(timeline->ruler()->centreTime() >= liveClicked - 120
                                     && timeline->ruler()->centreTime() <= QDateTime::currentSecsSinceEpoch() + 30,
                                 60000);
        QCOMPARE(cam.bodies(playbackCommand).size(), 1);
        closeTile();
        QVERIFY(release(c));
    }

    // Sound is heard from one tile at a time: turning it on in a second tile turns the
    // first one's off, down to its camera link.
    void soundInOneTileOnly()
    {
        auto *profile = const_cast<DeviceProfile *>(findDeviceProfile(kVaskModel));
        QVERIFY(profile);
        const int codecBefore = profile->audioCodec;
        profile->audioCodec = 2;
        auto codecBack = qScopeGuard([profile, codecBefore] { profile->audioCodec = codecBefore; });
        SimCamera camA, camB;
        camA.did = uniqueDid("soundA");
        camB.did = uniqueDid("soundB");
        QVERIFY(startCamera(camA, false, QString(), {"--audio", mediaPath("alaw_8k.alaw")}));
        QVERIFY(startCamera(camB, false, QString(), {"--audio", mediaPath("alaw_8k.alaw")}));
        auto *a = new VuCameraClient(statOf(camA.did, false));
        auto *b = new VuCameraClient(statOf(camB.did, false));
        auto clientBack = qScopeGuard([this, a] {
            window_.reset();
            QVERIFY(release(a));
        });

        // Two tiles side by side; the second is the one `cleanup` knows of.
        window_.reset(new QWidget);
        window_->resize(1000, 360);
        auto *row = new QHBoxLayout(window_.get());
        row->setContentsMargins(0, 0, 0, 0);
        QPointer<VuCameraWidget> tileA = new VuCameraWidget(a, window_.get());
        tile_ = new VuCameraWidget(b, window_.get());
        client_ = b;
        row->addWidget(tileA);
        row->addWidget(tile_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get(), 10000));
        for (VuCameraWidget *t : {tileA.data(), tile_.data()}) {
            auto *play = t->findChild<QPushButton *>(QStringLiteral("play_btn_"));
            QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
            QTest::mouseClick(play, Qt::LeftButton);
        }
        for (VuCameraWidget *t : {tileA.data(), tile_.data()}) {
            QTRY_COMPARE_WITH_TIMEOUT(t->view()->state(), int(Playing), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!t->view()->statusInfo()->isVisible(), 30000);
        }
        QSignalSpy aOn(a, &VuCameraClient::audioPlayed), aOff(a, &VuCameraClient::audioStopped);
        QSignalSpy bOn(b, &VuCameraClient::audioPlayed);

        auto soundOn = [this](VuCameraWidget *t) {
            barIn(t);
            auto *sound = t->findChild<QPushButton *>(QStringLiteral("sound_btn_"));
            QTRY_VERIFY_WITH_TIMEOUT(sound->isVisible(), 10000);
            QTest::mouseClick(sound, Qt::LeftButton);
        };
        soundOn(tileA);
        QTRY_COMPARE_WITH_TIMEOUT(aOn.count(), 1, 20000);
        QVERIFY(a->isAudioOn());
        soundOn(tile_);
        QTRY_COMPARE_WITH_TIMEOUT(bOn.count(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(aOff.count(), 1, 20000);
        QVERIFY(!a->isAudioOn());
        QVERIFY(b->isAudioOn());
        QVERIFY(!tileA->view()->isSoundOn());
        QVERIFY(tile_->view()->isSoundOn());
        QVERIFY(tileA->findChild<QPushButton *>(QStringLiteral("sound_btn_"))->isVisibleTo(tileA));
        QVERIFY(!tileA->findChild<QPushButton *>(QStringLiteral("mute_btn_"))->isVisibleTo(tileA));
        closeTile();
    }

    // The path the two "setting.ini" switches choose at start-up, end to end: with
    // hardware acceleration "0" and the software renderer "2" the OpenGL surface takes
    // planar pictures; with both "0" pictures go to the tile as pixmaps.
    void playsFromSettings()
    {
        const QString switches = qEnvironmentVariable("KVO_TILEVIDEO_SETTINGS");
        if (switches.isEmpty())
            QSKIP("run with KVO_TILEVIDEO_SETTINGS from a folder of its own");
        const bool planar = switches == QLatin1String("0,2");
        QCOMPARE(VuCameraClient::glModeActive(), planar);
        for (bool tutk : {false, true}) {
            SimCamera cam;
            cam.did = uniqueDid("settings");
            QVERIFY(startCamera(cam, tutk));
            auto *c = new VuCameraClient(statOf(cam.did, tutk));
            VuCameraWidget *tile = showTile(c);
            QCOMPARE(tile->glWidget() != nullptr, planar);
            QCOMPARE(tile->view()->isOpenGlRendering(), planar);
            if (planar)
                QCOMPARE(tile->glWidget()->pixelFormat(), 0);
            clickPlay();
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(hasPicture(shownPicture()), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 20000);
            QVERIFY(tile->grab().save(screensDir() + QStringLiteral("/tilevideo_playing_%1_%2.png")
                                                         .arg(tutk ? "tutk" : "vask", planar ? "planar" : "nogl")));
            QVERIFY(hasPicture(screenshotThroughBar(tile)));
            closeTile();
            QVERIFY(release(c));
        }
    }

    void playEndsEndTheRecording_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("state");
        QTest::newRow("offline report") << "offline" << int(Offline);
        QTest::newRow("power off") << "power off" << int(StoppedForSleep);
        QTest::newRow("camera asleep, -64") << "error -64" << int(StoppedForSleep);
        // The link's word alone is no offline (only the list's is): a failure, replayed.
        QTest::newRow("unreachable, -90, replayed") << "error -90" << int(Playing);
        QTest::newRow("other failure, replayed") << "error -7000" << int(Playing);
    }
    // Every end of a play ends the tile's recording with its notice: the count goes
    // back, the file is saved, and the next play's stop button and timeline work.
    void playEndsEndTheRecording()
    {
        QFETCH(QString, how);
        QFETCH(int, state);
        SimCamera cam;
        DravoCameraStat stat;
        VuCameraWidget *tile = playingTile(cam, "recend", &stat);
        QVERIFY(tile);
        QCOMPARE(startRecordingByClick(tile), QString());
        QCOMPARE(recordingCount, 1);
        const QString file = tile->view()->recordPath();
        QString caption;
        auto *watch = new QTimer(tile);
        connect(watch, &QTimer::timeout, this, [&caption] {
            if (caption.isEmpty())
                caption = snapshotCaption();
        });
        watch->start(10);

        endPlay(how, cam.did, stat);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->isRecording(), 20000);
        QCOMPARE(recordingCount, 0);
        QTRY_COMPARE_WITH_TIMEOUT(caption, QCoreApplication::translate("VuCameraWidgetUI", "QLabelSavedTo"), 20000);
        QVERIFY(QFileInfo(file).size() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), state, 60000);
        QVERIFY(tile->view()->recordTimeLabel()->isHidden());
        if (state == Offline) {
            if (how == QLatin1String("offline")) {
                QTRY_VERIFY_WITH_TIMEOUT(snapshotToasts().isEmpty(), 20000);
                saveRootScreen(QStringLiteral("tilevideo_offline_after_recording"));
            }
            stat.isOnline = true;
            client_->setInfo(stat);
        } else if (state == StoppedForSleep) {
            cloud_.server().account().updateCamera(cam.did, QJsonObject{{"power", 1}});
            client_->checkPowerOnce();
        }
        // The next play starts with a bar that works.
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        auto *stop = tile->findChild<QPushButton *>(QStringLiteral("stop_play_btn_"));
        QVERIFY(stop->isEnabled());
        QVERIFY(tile->view()->timeLine()->isEnabled());
        QVERIFY(!tile->isRecording());
        QCOMPARE(recordingCount, 0);
        delete watch;
        closeTile();
        QVERIFY(release(client_));
    }

    void shortRecordingSaved_data()
    {
        QTest::addColumn<int>("soundCode");
        // AAC named but none sent: the sound track waits for a header that never comes.
        QTest::newRow("AAC camera") << 1;
        QTest::newRow("mu-law camera") << 3;
    }
    // A recording of a second, ended by the bar's button: the notice says "Saved to" as
    // the recorder closed the file, and the file plays.
    void shortRecordingSaved()
    {
        QFETCH(int, soundCode);
        SimCamera cam;
        DravoCameraStat stat;
        VuCameraWidget *tile = playingTile(cam, "recshort", &stat, soundCode);
        QVERIFY(tile);
        const QString file = clickRecordOn(tile, QDir::home().filePath(QStringLiteral("storage")));
        QVERIFY(!file.isEmpty());
        // The label counts once pictures go into the file.
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->recordTimeLabel()->text(), QStringLiteral("00:00:01"), 30000);
        const QString caption = recordOffCaption(tile);
        QVERIFY2(!caption.isEmpty(), "no notice after record-off");
        QCOMPARE(caption, QCoreApplication::translate("VuCameraWidgetUI", "QLabelSavedTo"));
        saveRootScreen(QStringLiteral("tilevideo_short_recording_saved_%1").arg(soundCode));
        QProcess probe;
        probe.start(QStringLiteral(KVO_FFPROBE_PROGRAM), {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                          "-show_entries", "stream=nb_read_frames", "-of",
                                                          "default=nw=1:nk=1", file});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        const int frames = probe.readAllStandardOutput().trimmed().toInt();
        QVERIFY2(frames >= 10, qPrintable(QString::number(frames)));
        closeTile();
        QVERIFY(release(client_));
    }

    void recordingNotSaved_data()
    {
        QTest::addColumn<QString>("storage");
        QTest::newRow("folder that takes no files") << "folder";
        QTest::newRow("disk that fills") << "full disk";
        QTest::newRow("disk full from the start") << "disk full";
    }
    // A recording whose folder takes no file, and one whose disk fills while it runs: the
    // notice says so, and of a file the disk stopped taking, how long its kept part plays
    // (as long as ffprobe finds it, every picture of it whole).
    void recordingNotSaved()
    {
        QFETCH(QString, storage);
        QString folder = QStringLiteral("/proc"); // procfs takes no new file, even from root
        struct Unmount {
            QByteArray path;
            ~Unmount()
            {
                if (!path.isEmpty())
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } unmount;
        const bool fullAtOnce = storage == QLatin1String("disk full");
        if (storage == QLatin1String("full disk") || fullAtOnce) {
            folder = QDir::home().filePath(QStringLiteral("small-disk"));
            QVERIFY(QDir().mkpath(folder));
            if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") != 0)
                QSKIP(qPrintable(QStringLiteral("a full disk needs a small tmpfs of its own; mount failed: %1 (run as root)")
                                     .arg(QString::fromLocal8Bit(strerror(errno)))));
            unmount.path = QFile::encodeName(folder);
            // About three seconds of the camera's stream still fit, or not one fragment.
            QFile filler(folder + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {}
            filler.close();
            QVERIFY(filler.resize(filler.size() - (fullAtOnce ? 4 : 300) * 1024));
        }
        // Only this recording's write failures count.
        const int videoLinesBefore = LogCapture::count(QStringLiteral("Write Video Return"));
        const int soundLinesBefore = LogCapture::count(QStringLiteral("Write Audio Return"));
        SimCamera cam;
        DravoCameraStat stat;
        VuCameraWidget *tile = playingTile(cam, "recfail", &stat);
        QVERIFY(tile);
        const QString file = clickRecordOn(tile, folder);
        QVERIFY(!file.isEmpty());
        if (storage != QLatin1String("folder")) {
            // The recording goes on well past what the disk takes.
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->recordTimeLabel()->text(), QStringLiteral("00:00:06"), 60000);
        } else {
            // Nothing is written, so nothing counts: the user stops once the file was tried.
            QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral("camera %1 Create File Return:%2")
                                                            .arg(cam.did).arg(int(KVOMP4_OPEN_FAILED))) == 1,
                                     60000);
        }
        const QString caption = recordOffCaption(tile);
        QVERIFY2(!caption.isEmpty(), "no notice after record-off");
        saveRootScreen(QStringLiteral("tilevideo_recording_not_saved_%1")
                           .arg(storage == "folder" ? "folder" : fullAtOnce ? "full_at_once" : "full"));
        if (storage == QLatin1String("folder")) {
            QCOMPARE(caption, QCoreApplication::translate("VuCameraWidgetUI", "QLabelSavedToFailFolder"));
            QVERIFY(!QFileInfo::exists(file));
        } else if (fullAtOnce) {
            // Not a part kept: nothing at all, and the notice says why.
            QCOMPARE(caption, QCoreApplication::translate("VuCameraWidgetUI", "QLabelSavedToFailDiskFull"));
            QVERIFY(!QFileInfo::exists(file));
        } else {
            QProcess probe;
            probe.start(QStringLiteral(KVO_FFPROBE_PROGRAM), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                              "default=nw=1:nk=1", file});
            QVERIFY(probe.waitForFinished(60000));
            const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
            QVERIFY2(seconds >= 1 && seconds < 5, qPrintable(QString::number(seconds)));
            QCOMPARE(caption, QCoreApplication::translate("VuCameraWidgetUI", "QLabelSavedToFailKept")
                                  .arg(VuCameraWidgetUI::formatDuration(int(seconds))));
            // The failure is logged as it begins, not for each of the seconds of pictures
            // and sound after it.
            const int videoLines = LogCapture::count(QStringLiteral("Write Video Return")) - videoLinesBefore;
            const int soundLines = LogCapture::count(QStringLiteral("Write Audio Return")) - soundLinesBefore;
            QVERIFY2(videoLines == 1 && soundLines <= 1,
                     qPrintable(QStringLiteral("%1 picture lines, %2 sound lines").arg(videoLines).arg(soundLines)));
            QProcess decode;
            // The file's own time base: pictures stamped by their arrival may lie closer
            // together than the null muxer's frame period.
            decode.start(QStringLiteral(KVO_FFMPEG_PROGRAM), {"-v", "error", "-nostdin", "-i", file, "-enc_time_base",
                                                              "-1", "-f", "null", "-"});
            QVERIFY(decode.waitForFinished(120000));
            QCOMPARE(decode.exitCode(), 0);
            QCOMPARE(decode.readAllStandardError(), QByteArray());
        }
        closeTile();
        QVERIFY(release(client_));
    }

    // A sleeping camera powered on again with no replay left: the power check stops
    // once power-on is reported, as for any powered idle tile.
    void powerOnStopsThePowerCheck()
    {
        SimCamera cam;
        cam.did = uniqueDid("poweron");
        QVERIFY(startCamera(cam, false));
        cloud_.server().account().updateCamera(cam.did, QJsonObject{{"power", 2}});
        auto *c = new VuCameraClient(statOf(cam.did, false));
        VuCameraWidget *tile = showTile(c);
        c->checkPowerOnce();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(StoppedForSleep), 20000);
        QVERIFY(tile->isPowerChecking());
        QCOMPARE(tile->retries(), 0);
        cloud_.server().account().updateCamera(cam.did, QJsonObject{{"power", 1}});
        c->checkPowerOnce();
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), 20000);
        QVERIFY(!tile->isPowerChecking());
        closeTile();
        QVERIFY(release(c));
    }

    // A client report delivered inside the tile's nested waits (the event-history
    // dialog's is in the tile-history test): the report
    // wins over what the tile had decided before the wait, and nothing replays after it.
    void reportsDuringNestedWaits_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("state");
        QTest::newRow("record-off notice, offline") << "notice" << "offline" << int(Offline);
        QTest::newRow("record-off notice, power off") << "notice" << "power off" << int(StoppedForSleep);
        QTest::newRow("record-off notice, stop clicked") << "notice" << "stop" << int(Stopped);
        QTest::newRow("quality menu, offline") << "quality" << "offline" << int(Offline);
        QTest::newRow("speed menu, power off") << "speed" << "power off" << int(StoppedForSleep);
    }
    void reportsDuringNestedWaits()
    {
        QFETCH(QString, wait);
        QFETCH(QString, report);
        QFETCH(int, state);
        SimCamera cam;
        DravoCameraStat stat;
        VuCameraWidget *tile = playingTile(cam, "waits", &stat);
        QVERIFY(tile);
        const QString plays = QStringLiteral("camera %1: play video at").arg(cam.did);
        int playsAtReport = -1;
        bool inside = false;

        // Inside the wait: the report, then the tile showing it, still inside.
        auto deliver = [&] {
            inside = true;
            playsAtReport = LogCapture::count(plays);
            if (report == QLatin1String("stop")) {
                // Once the flying notice has left the button.
                auto *stop = tile->findChild<QPushButton *>(QStringLiteral("stop_play_btn_"));
                const QPoint at = stop->mapToGlobal(stop->rect().center());
                QVERIFY(QTest::qWaitFor([&] { return QApplication::widgetAt(at) == stop; }, 10000));
                QCOMPARE(clickAtScreen(at), static_cast<QWidget *>(stop));
            } else {
                endPlay(report, cam.did, stat);
            }
            QVERIFY(QTest::qWaitFor([&] { return tile->view()->state() == state; }, 20000));
        };
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            QWidget *waiting = nullptr;
            if (wait == QLatin1String("notice"))
                waiting = snapshotToasts().isEmpty() ? nullptr : snapshotToasts().first();
            else
                waiting = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!waiting || !waiting->isVisible())
                return;
            poll->stop();
            deliver();
            if (auto *menu = qobject_cast<QMenu *>(waiting)) {
                // The user picks the last entry of the menu.
                QAction *last = menu->actions().last();
                clickAtScreen(menu->mapToGlobal(menu->actionGeometry(last).center()));
            }
        });
        poll->start(10);
        auto pollBack = qScopeGuard([poll] { delete poll; });

        if (wait == QLatin1String("notice")) {
            QCOMPARE(startRecordingByClick(tile), QString());
            // A failure that would be replayed, ending the recording first.
            endPlay(QStringLiteral("error -7000"), cam.did, stat);
            QTRY_VERIFY_WITH_TIMEOUT(inside, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(snapshotToasts().isEmpty(), 20000);
        } else {
            const char *name = wait == QLatin1String("quality") ? "quality_cbx_" : "playback_speed_cbx_";
            if (wait == QLatin1String("speed"))
                tile->view()->setPlaybackSpeedEnabled(true); // as in memory-card playback
            auto *target = tile->findChild<QWidget *>(QLatin1String(name));
            QTRY_VERIFY_WITH_TIMEOUT(target->isVisible() && target->isEnabled(), 10000);
            QCOMPARE(clickAtScreen(target->mapToGlobal(target->rect().center())), target);
            QVERIFY(inside);
            QVERIFY(!QApplication::activePopupWidget() && !QApplication::activeModalWidget());
        }
        // The wait has returned: what the report brought stays, and nothing played since.
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), state, 20000);
        QCOMPARE(LogCapture::count(plays), playsAtReport);
        QVERIFY(!tile->isPlayTimerOn());
        QVERIFY(!tile->isRecording());
        QCOMPARE(recordingCount, 0);
        QCOMPARE(tile->isPowerChecking(), state == StoppedForSleep);
        closeTile();
        QVERIFY(release(client_));
    }

    // A stored quality the chooser does not know is sent as automatic (2).
    void unknownStoredQualitySendsAuto()
    {
        SimCamera cam;
        cam.did = uniqueDid("quality");
        QVERIFY(startCamera(cam, false));
        AppInfo::instance().setInt(cam.did, QStringLiteral("quality"), 7);
        auto *c = new VuCameraClient(statOf(cam.did, false));
        VuCameraWidget *tile = showTile(c);
        QCOMPARE(tile->view()->quality(), 2);
        closeTile();
        QVERIFY(release(c));
    }
};

KVO_GUI_TEST_MAIN(TestTileVideo)
#include "tst_tilevideo.moc"
