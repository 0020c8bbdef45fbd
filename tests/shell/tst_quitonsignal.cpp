// SIGTERM to a program that plays and records a simulated camera (another process) over
// the stand-in cloud: the window takes the close button's road without its question,
// the recording is closed as a finished mp4, the camera sees its session ended, and
// only then does the event loop end, with 0.
#include "../link/MediaClip.h"
#include "../link/SimCamera.h"
#include "StandinHarness.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include "MainWindowTestSupport.h"
#include "core/AppInfo.h"
#include "core/DeviceProfile.h"
#include "core/QuitSignals.h"
#include "core/Startup.h"
#include "core/GlobalConfig.h"
#include "link/MetaTypes.h"
#include "link/VuCameraListMgr.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "tile/RecordingCount.h"
#include "tile/StatusInfoFrame.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <csignal>
#include <sodium.h>
#include <unistd.h>

namespace {
// The last box of a finished fragmented mp4 is the random-access index's "mfro"; a
// writer that was killed leaves the file at its last fragment.
bool closedAsFinished(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 16)
        return false;
    f.seek(f.size() - 16);
    return f.read(16).mid(4, 4) == "mfro";
}
} // namespace

class TestQuitOnSignal : public QObject
{
    Q_OBJECT

    StandinHarness cloud;

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(vask_client_init(), 0);
        QVERIFY(cloud.start());
        registerMetaTypes();
        qRegisterMetaType<Room>("Room");
        loadDeviceProfiles(deviceProfileList());
        initShellParts();
        AppInfo::instance().setInt("settings", "update_days", 30);
    }
    void init() { LogCapture::installQuiet(); }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        // What the cameras logged, to read a failure by.
        if (QTest::currentTestFailed()) {
            for (const QString &line : LogCapture::all())
                if (line.startsWith(QLatin1String("camera")))
                    qInfo("%s", qPrintable(line));
        }
    }

    void sigtermClosesRecordingsAndSessionsThenQuits()
    {
        const QString storage = QDir::home().filePath(QStringLiteral("storage"));
        QVERIFY(QDir().mkpath(storage));
        setFileStorageDir(storage);
        // The simulated camera sends A-law sound; its model's profile says so here.
        auto *profile = const_cast<DeviceProfile *>(findDeviceProfile(QStringLiteral("quenta.camera.c1")));
        QVERIFY(profile);
        profile->audioCodec = 2;
        SimCamera cam;
        cam.did = QStringLiteral("quit-%1").arg(QCoreApplication::applicationPid());
        cam.add(cloud);
        // Only the simulated camera in the account: its tile is the grid's first.
        for (const QJsonValue &other : cloud.server().account().snapshot().value("cameras").toArray()) {
            const QString did = other.toObject().value("did").toString();
            if (did != cam.did)
                QVERIFY(cloud.server().account().removeCamera(did));
        }
        QVERIFY(cam.start(cloud, {"--media", mediaPath("h265_360p.h265"), "--audio", mediaPath("alaw_8k.alaw"), "--fps", "25"}));
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("ready "), 1, 30000);

        auto *w = new MainWindow;
        mainWindow = w;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->checkVersion();
        QTRY_COMPARE_WITH_TIMEOUT(w->view()->pageStatus(), int(PageCameras), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->view()->shownTiles().isEmpty(), 10000);
        QPointer<VuCameraWidget> tile = w->view()->shownTiles().first();
        QCOMPARE(tile->cameraClient()->did(), cam.did);
        QTRY_VERIFY_WITH_TIMEOUT(tile->view(), 10000);
        auto *play = tile->findChild<QPushButton *>(QStringLiteral("play_btn_"));
        QVERIFY(play);
        QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        // Recording waits for the pictures.
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->statusInfo()->isVisible(), 30000);

        tile->view()->onRecordBtnOnClicked();
        QVERIFY(tile->isRecording());
        const QString file = tile->view()->recordPath();
        QVERIFY(file.startsWith(storage));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->recordTimeLabel()->text(), QStringLiteral("00:00:02"), 30000);
        QVERIFY(QFileInfo(file).size() > 0);
        QVERIFY(!closedAsFinished(file));
        QPointer<VuCameraListMgr> mgr = w->cameraListMgr();

        // What main does: the signal reaches the window on this thread.
        QuitSignals quit;
        QVERIFY(quit.isInstalled());
        connect(&quit, &QuitSignals::quitRequestedBy, w, &MainWindow::onQuitSignal);
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(60000);
        QCOMPARE(::kill(::getpid(), SIGTERM), 0);
        QCOMPARE(QCoreApplication::exec(), 0);
        limit.stop();

        QCOMPARE(quit.firstSignal(), int(SIGTERM));
        QVERIFY(logged(QStringLiteral("quit on signal %1: stopping the cameras").arg(SIGTERM)));
        QVERIFY(!logged(QStringLiteral("cameras did not stop within 10000 ms, going on")));
        QCOMPARE(w->view()->pageStatus(), int(PageClosing));
        QCOMPARE(recordingCount, 0);
        QVERIFY2(closedAsFinished(file), qPrintable(file));
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("disconnect "), 20000);
        // The video stop goes out before the session closes. Whether the camera reads it
        // before it sees the close depends on its threads (a busy machine), so the client's
        // word is what is checked.
        QVERIFY(logged(QStringLiteral("camera %1 video stop 0").arg(cam.did)));
        QTRY_VERIFY_WITH_TIMEOUT(mgr.isNull(), 20000);
        mainWindow = nullptr;
        delete w;
    }
};

KVO_GUI_TEST_MAIN(TestQuitOnSignal)
#include "tst_quitonsignal.moc"
