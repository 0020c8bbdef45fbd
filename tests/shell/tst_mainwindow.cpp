// The main window against the stand-in cloud with the real camera list manager: the
// account's cameras in the grid, rooms, cameras added, moved and removed, list
// failures and Retry, the update prompt, close (bounded when a camera hangs) and
// sign-out through the restart hook.
#include "StandinHarness.h"

#include <QDesktopServices>
#include <QMutex>
#include <QSemaphore>
#include <QToolButton>

#include "MainWindowTestSupport.h"
#include "core/AppInfo.h"
#include "core/Startup.h"
#include "core/Utility.h"
#include "link/MetaTypes.h"
#include "link/VuCameraListMgr.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "tile/RecordingCount.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <sodium.h>

namespace {
QJsonObject cameraRecord(StandinHarness &cloud, const QString &did)
{
    QJsonObject cam = cloud.camera(QStringLiteral("cam-quenta-01"));
    cam.insert("did", did);
    cam.insert("name", QStringLiteral("New ") + did);
    // value() gives a copy of the nested object, so the changed "vask" has to be inserted back
    // into the record or the new p2p_id is lost.
    QJsonObject vask = cam.value("vask").toObject();
    vask.insert("p2p_id", QStringLiteral("TKMAIN") + did.toUpper());
    cam.insert("vask", vask);
    return cam;
}

// Returns button texts such as "Garden(1/2)". isHidden() leaves out buttons hidden explicitly, but
// keeps those that are merely not on screen because a parent is not shown.
QStringList roomTexts(RoomListBar *bar)
{
    QStringList out;
    for (QToolButton *b : bar->findChildren<QToolButton *>())
        if (!b->isHidden())
            out << b->text();
    return out;
}
} // namespace

// Catches what the window hands to the desktop's URL handler.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by the name "open" given in initTestCase(), so renaming it
    // means changing the registrations too.
    void open(const QUrl &url) { opened << url; }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    UrlCatcher urls;

    // Also points the global mainWindow at the new window. The caller ends it with shutDown(), or
    // waits for the manager to go, clears mainWindow and deletes the window itself.
    MainWindow *openWindow()
    {
        auto *w = new MainWindow;
        mainWindow = w;
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return w;
        return w;
    }
    // The account's cameras on the grid.
    void waitForGrid(MainWindow *w)
    {
        QTRY_COMPARE_WITH_TIMEOUT(w->view()->pageStatus(), int(PageCameras), 30000);
        QVERIFY(w->cameraListMgr());
        QCOMPARE(w->view()->allTiles().size(), w->cameraListMgr()->clientList().size());
    }
    void poll(MainWindow *w)
    {
        // Counted before the fetch is asked for, so that requests from earlier polls cannot
        // satisfy the wait below.
        const int before = cloud.requests(QStringLiteral("/v2/home/device_list_page")).size();
        QMetaObject::invokeMethod(w->cameraListMgr(), "getRoomList");
        QTRY_VERIFY_WITH_TIMEOUT(cloud.requests(QStringLiteral("/v2/home/device_list_page")).size() > before, 20000);
        // The wait above ends when the request reaches the cloud, not when the window has handled
        // the reply. This pause gives it time, and callers still retry their own checks.
        QTest::qWait(200);
    }
    // Stops the cameras as close does and frees the window.
    void shutDown(MainWindow *w)
    {
        bool done = false;
        // The callback writes to a local variable, so the wait below must see it run before this
        // function returns.
        w->stopCameras([&done] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QTest::qWait(100);
        // Cleared before the delete, so the global never points at a destroyed window.
        mainWindow = nullptr;
        delete w;
        QTest::qWait(100);
    }
    // Writes an update check result into the settings as if it had been made just now. It must run
    // before checkVersion(), which decides on the prompt.
    void storeUpdate(const QString &version, int policy, const QString &url)
    {
        AppInfo &info = AppInfo::instance();
        info.setString("updater", "version", version);
        info.setInt("updater", "update_policy", policy);
        info.setString("updater", "url", url);
        info.setString("updater", "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));
        info.setInt("settings", "update_days", 30);
    }

private slots:
    void initTestCase()
    {
        // sodium_init() returns 0 at the first call, 1 when already initialised and -1 on failure,
        // so 1 must pass as well.
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(vask_client_init(), 0);
        QVERIFY(cloud.start());
        registerMetaTypes();
        qRegisterMetaType<Room>("Room");
        initShellParts();
        QDesktopServices::setUrlHandler("http", &urls, "open");
        QDesktopServices::setUrlHandler("https", &urls, "open");
        // "file" is caught as well, so that a file address that got through would show up in
        // urls.opened instead of opening on the desktop.
        QDesktopServices::setUrlHandler("file", &urls, "open");
        // An empty version with policy 1 gives no prompt, so tests that do not set an update go
        // straight to loading.
        storeUpdate(QString(), 1, QString());
    }
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
    }
    void init()
    {
        LogCapture::installQuiet();
        urls.opened.clear();
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void accountCamerasRoomsAndChanges()
    {
        MainWindow *w = openWindow();
        // Attached before checkVersion() starts the load, so the signal cannot be missed.
        QSignalSpy initCompleted(w, &MainWindow::signalInitCompleted);
        w->checkVersion();
        QCOMPARE(w->view()->pageStatus(), int(PageLoading));
        waitForGrid(w);
        // The first list of the process asks for the first-run guide, once.
        QTRY_COMPARE_WITH_TIMEOUT(initCompleted.count(), 1, 10000);
        MainWindowUI *view = w->view();
        RoomListBar *bar = view->roomBar();
        const int initial = view->allTiles().size();
        QVERIFY(initial >= 4);

        // The shared camera with a room name belongs to that room only, counted once.
        VuCameraClient *shared = w->cameraListMgr()->findClient("cam-shared-03");
        QVERIFY(shared && shared->isShared());
        QCOMPARE(shared->roomName(), QStringLiteral("Garden"));
        QVERIFY(!bar->hasRoomButton(QString(), true));
        view->onRoomSelected("Garden");
        QCOMPARE(view->roomTiles().size(), 1);
        QCOMPARE(view->roomTiles().first()->cameraClient(), shared);
        // cam-shared-03 alone adds to the second number only. The texts below follow from that:
        // adding cam-main-a gives 1/2, cam-quenta-01 joining gives 2/3, and removing cam-main-a
        // gives 1/2 again.
        QVERIFY2(roomTexts(bar).contains("Garden(0/1)"), qPrintable(roomTexts(bar).join('|')));
        view->onRoomAllSelected();
        QTest::qWait(50);
        saveScreen(w, "mainwindow_standin_en");

        // Added into the garden.
        auto &account = cloud.server().account();
        // This edits the cloud's account directly; the window learns of it at the next poll().
        QVERIFY(account.addCamera(cameraRecord(cloud, "cam-main-a"), "room-garden"));
        poll(w);
        QTRY_COMPARE_WITH_TIMEOUT(view->allTiles().size(), initial + 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(roomTexts(bar).contains("Garden(1/2)"), 20000);

        // The shared camera moves out of the garden: the added camera still holds it.
        QVERIFY(account.moveCamera("cam-quenta-01", "room-garden"));
        poll(w);
        QTRY_VERIFY_WITH_TIMEOUT(roomTexts(bar).contains("Garden(2/3)"), 20000);

        // Removed.
        QVERIFY(account.removeCamera("cam-main-a"));
        poll(w);
        QTRY_COMPARE_WITH_TIMEOUT(view->allTiles().size(), initial, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(roomTexts(bar).contains("Garden(1/2)"), 20000);
        // Puts the camera in the living room for the windows of later tests. No poll is needed, as
        // this window is about to close.
        QVERIFY(account.moveCamera("cam-quenta-01", "room-living"));

        // Close: the window waits on page 9 for the cameras, then closes.
        QPointer<VuCameraListMgr> mgr = w->cameraListMgr();
        bool asked = false;
        // Must be set up first: confirmCloseApp() has its question answered before it returns, as
        // the check of `asked` straight after it shows.
        answerNextBox(w, true, &asked);
        view->confirmCloseApp();
        QVERIFY(asked);
        QCOMPARE(view->pageStatus(), int(PageClosing));
        QVERIFY(!view->devicePage());
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(mgr.isNull(), 20000);
        QVERIFY(!logged(QStringLiteral("cameras did not stop within 10000 ms, going on")));
        // A late list failure after the close changes nothing.
        w->onGotDevListFail(1);
        QCOMPARE(view->pageStatus(), int(PageClosing));
        mainWindow = nullptr;
        delete w;
    }

    // Pages 4, 6 and 7 give way to the error page 5; the other rows keep the page they had.
    void listFailureShowsTheErrorPage_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("after");
        QTest::newRow("loading") << 4 << 5;
        QTest::newRow("no camera") << 6 << 5;
        QTest::newRow("cameras") << 7 << 5;
        QTest::newRow("update prompt") << 1 << 1;
        QTest::newRow("signing out") << 8 << 8;
        QTest::newRow("already failed") << 5 << 5;
    }
    void listFailureShowsTheErrorPage()
    {
        QFETCH(int, page);
        MainWindow w;
        w.view()->setPageStatus(page);
        w.onGotDevListFail(7);
        QTEST(w.view()->pageStatus(), "after");
        // The log line tells a refused event from an accepted one where the page cannot: in the
        // "already failed" row the page is 5 before and after.
        QCOMPARE(logged(QStringLiteral("ignore dev list error event for invalid status:%1").arg(page)),
                 page != 4 && page != 6 && page != 7);
    }

    void retryStartsANewManager()
    {
        // Four failed loads in a row fail the start.
        cloud.fault(QJsonObject{{"path", "/homeroom/getroom"}, {"status", 500}, {"count", 4}});
        MainWindow *w = openWindow();
        w->checkVersion();
        // The long limit leaves room for all four failed loads to be made before the error page
        // shows.
        QTRY_COMPARE_WITH_TIMEOUT(w->view()->pageStatus(), int(PageNetError), 60000);
        QPointer<VuCameraListMgr> failed = w->cameraListMgr();
        QTest::qWait(50);
        saveScreen(w, "mainwindow_standin_neterror_en");
        QTest::mouseClick(w->findChild<QPushButton *>("retry_login_btn_"), Qt::LeftButton);
        // The new manager is in place as soon as the click returns, while the old one may still be
        // shutting down; its end is awaited further down.
        QVERIFY(w->cameraListMgr() != failed.data());
        QCOMPARE(w->view()->pageStatus(), int(PageLoading));
        QSignalSpy initCompleted(w, &MainWindow::signalInitCompleted);
        waitForGrid(w);
        // A count of 0 means little right after the grid appears, so a late signal gets time to
        // arrive. The guide was already asked for by the first list of the process, in
        // accountCamerasRoomsAndChanges().
        QTest::qWait(400);
        QCOMPARE(initCompleted.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(failed.isNull(), 20000);
        shutDown(w);
    }

    // `newer` is added to the last part of the program's own version. A prompt needs both a higher
    // version and policy 2; whether the address is then opened depends on its scheme.
    void updatePrompt_data()
    {
        QTest::addColumn<int>("newer");
        QTest::addColumn<int>("policy");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("prompted");
        QTest::addColumn<bool>("opened");
        QTest::newRow("policy 0") << 1 << 0 << "https://dl.zorbix.example/kvo.deb" << false << false;
        QTest::newRow("policy 1") << 1 << 1 << "https://dl.zorbix.example/kvo.deb" << false << false;
        QTest::newRow("policy 2") << 1 << 2 << "https://dl.zorbix.example/kvo.deb" << true << true;
        QTest::newRow("policy 2, equal version") << 0 << 2 << "https://dl.zorbix.example/kvo.deb" << false << false;
        QTest::newRow("policy 2, not a web address") << 1 << 2 << "file:///etc/passwd" << true << false;
    }
    void updatePrompt()
    {
        QFETCH(int, newer);
        QFETCH(int, policy);
        QFETCH(QString, url);
        QFETCH(bool, prompted);
        QFETCH(bool, opened);
        const QVersionNumber current = moduleFileVersion(QCoreApplication::applicationFilePath());
        // With a program version of 1.2.3, `newer` 1 gives 1.2.4 and `newer` 0 gives 1.2.3, the
        // equal case.
        const QVersionNumber latest(current.majorVersion(), current.minorVersion(), current.microVersion() + newer);
        storeUpdate(latest.toString(), policy, url);
        MainWindow *w = openWindow();
        bool asked = false;
        if (prompted)
            answerNextBox(w, true, &asked);
        w->checkVersion();
        QCOMPARE(w->view()->pageStatus(), prompted ? int(PageUpdatePrompt) : int(PageLoading));
        if (prompted) {
            QTest::qWait(50);
            saveScreen(w, "mainwindow_page1_update_en");
        }
        // The prompt page is 1 and the loading page 4, so "at least loading" means the prompt is
        // over, even if the window has already gone on to the cameras (7). `asked` is checked
        // after this because the box is answered while the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(w->view()->pageStatus() >= int(PageLoading), 20000);
        QCOMPARE(asked, prompted);
        QCOMPARE(urls.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(urls.opened.first(), QUrl(url));
        if (prompted && !opened)
            QVERIFY(logged("update address refused: " + url));
        waitForGrid(w);
        shutDown(w);
        // Undoes the row's update, or the windows of the next tests would stop at the prompt.
        storeUpdate(QString(), 1, QString());
    }

    void closeIsBoundedWhenACameraHangs()
    {
        MainWindow *w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        QPointer<VuCameraListMgr> mgr = w->cameraListMgr();
        // One client's worker thread is held, so its teardown cannot run.
        VuCameraClient *client = mgr->clientList().first();
        // Both semaphores are locals used from the worker thread, so the held call must be
        // released before this function returns.
        QSemaphore hold;
        QSemaphore entered;
        // Queued to the client, the function runs in the thread the client lives in and blocks
        // that thread until `hold` is released.
        QMetaObject::invokeMethod(
            client, [&hold, &entered] {
                entered.release();
                hold.acquire();
            },
            Qt::QueuedConnection);
        // Waits until the worker is really blocked; otherwise the close could begin first and the
        // client might stop normally.
        QVERIFY(entered.tryAcquire(1, 20000));
        answerNextBox(w, true);
        w->view()->confirmCloseApp();
        QCOMPARE(w->view()->pageStatus(), int(PageClosing));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 30000);
        QVERIFY(logged(QStringLiteral("cameras did not stop within 10000 ms, going on")));
        // The window is gone from the screen, yet the manager lives on because one client has not
        // finished. Releasing the worker lets it end, and the window is deleted after that.
        QVERIFY(!mgr.isNull());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(mgr.isNull(), 30000);
        mainWindow = nullptr;
        delete w;
    }

    void signOutEndsRecordingsAndStopsFirst()
    {
        MainWindow *w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        // Without "remember" the key ring is left alone.
        AppInfo::instance().setBool("settings", "remember", false);
        QPointer<VuCameraListMgr> mgr = w->cameraListMgr();
        bool stopped = false;
        connect(mgr.data(), &VuCameraListMgr::stopped, this, [&stopped] { stopped = true; });
        VuCameraWidget *tile = w->view()->shownTiles().first();
        // The tile builds its view at its first show.
        QTRY_VERIFY_WITH_TIMEOUT(tile->isVisible() && tile->view(), 10000);
        tile->startRecording(QDir::temp().filePath("signout.mp4"));
        QCOMPARE(recordingCount, 1);

        int restarts = 0;
        bool stoppedFirst = false;
        // Starts at -1 so that a launcher that never ran cannot pass for "no recordings left".
        int recordingsAtRestart = -1;
        // Stands in for starting a new process. The state is copied inside the call because the
        // order is what is tested: the cameras stopped and the recordings ended before the
        // restart, not merely by the end of the test.
        setRestartLauncher([&](const QString &, const QStringList &arguments) {
            ++restarts;
            stoppedFirst = stopped;
            recordingsAtRestart = recordingCount;
            QCOMPARE(arguments, QStringList{"ignore_runonce"});
        });
        bool asked = false;
        answerNextBox(w, true, &asked);
        w->view()->confirmLogout();
        QVERIFY(asked);
        QCOMPARE(w->view()->pageStatus(), int(PageSigningOut));
        QTRY_COMPARE_WITH_TIMEOUT(restarts, 1, 30000);
        // The launcher holds references to this function's locals, so it is removed before they go
        // out of scope.
        setRestartLauncher(RestartLauncher());
        QVERIFY(stoppedFirst);
        QCOMPARE(recordingsAtRestart, 0);
        QVERIFY(logged(QStringLiteral("Recording video click logout button")));
        // The default is true, so this passes only if the stored false is still there; a missing
        // entry would fail it.
        QVERIFY(!AppInfo::instance().getBool("settings", "remember", true));
        QVERIFY(!logged(QStringLiteral("disable auto login policy")));
        QTRY_VERIFY_WITH_TIMEOUT(mgr.isNull(), 20000);
        mainWindow = nullptr;
        delete w;
    }
};

// The classes with Q_OBJECT are declared in this .cpp, so the moc output has to be included here
// for them to link.
KVO_GUI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
