// The settings dialog opened from the real main window against the stand-in cloud:
// each account-menu entry opens its page, the camera order left in the dialog goes to
// the grid and to "DevicesSort.txt" (which a new window reads), a camera removed
// while the dialog is open, and a region change that ends the recordings and stops
// the cameras before the restart.
#include "StandinHarness.h"
#include "../support/WindowInput.h"

#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMutex>
#include <QScreen>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTableWidget>

#include <functional>

#include "KVOChildWindow2.h"
#include "MLabel.h"
#include "MainWindowTestSupport.h"
#include "core/AppInfo.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "core/Utility.h"
#include "link/MetaTypes.h"
#include "link/VuCameraListMgr.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/ManageFilesWidget.h"
#include "tile/RecordingCount.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <sodium.h>

namespace {
KVOChildWindow2 *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<KVOChildWindow2 *>(w))
            if (d->isVisible() && d->findChild<ManageFilesWidget *>())
                return d;
    return nullptr;
}

QStringList tileDids(MainWindow *w)
{
    QStringList out;
    for (VuCameraWidget *tile : w->view()->allTiles())
        out << tile->cameraClient()->did();
    return out;
}

QStringList rowIds(const DeviceRowList &rows)
{
    QStringList out;
    for (const DeviceRow &row : rows)
        out << row.id;
    return out;
}

void clickRow(QListWidget *list, int row)
{
    QListWidgetItem *item = list->item(row);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}
} // namespace

class TestManageDialog : public QObject
{
    Q_OBJECT

    StandinHarness cloud;

    MainWindow *openWindow()
    {
        auto *w = new MainWindow;
        mainWindow = w;
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            qWarning("main window not exposed");
        return w;
    }
    void waitForGrid(MainWindow *w)
    {
        QTRY_COMPARE_WITH_TIMEOUT(w->view()->pageStatus(), int(PageCameras), 30000);
        QVERIFY(w->cameraListMgr());
        QCOMPARE(w->view()->allTiles().size(), w->cameraListMgr()->clientList().size());
    }
    void shutDown(MainWindow *w)
    {
        bool done = false;
        w->stopCameras([&done] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QTest::qWait(100);
        mainWindow = nullptr;
        delete w;
        QTest::qWait(100);
    }

    // Picks an account-menu entry as the user does: the pointer onto the badge, which
    // opens the menu, then a click on the entry, each through the window system at its
    // point on the screen (a real pointer's crossing events come late or not at all on
    // a busy machine). The dialog's nested loop runs inside that click, so `whileOpen`
    // runs from a timer once the dialog shows; the dialog is closed after it.
    void pickEntry(MainWindow *w, QAction *(*entry)(FaceMenu *),
                   const std::function<void(KVOChildWindow2 *, ManageFilesWidget *)> &whileOpen)
    {
        MainWindowUI *view = w->view();
        QWidget *badge = view->userIcon();
        const QPoint onBadge = windowinput::centreOf(badge);
        QCOMPARE(windowinput::widgetAt(onBadge), badge);
        // Onto the window first, then onto the badge: Qt gives a widget its enter when
        // the pointer comes to it from another of the program's widgets, and takes no
        // note of a move to where the pointer already is (so two points, one of them new).
        const QPoint middle = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
        QVERIFY(windowinput::moveTo(middle - QPoint(1, 1)));
        QVERIFY(windowinput::moveTo(middle));
        QVERIFY(windowinput::moveTo(onBadge));
        FaceMenu *menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((menu = badge->findChild<FaceMenu *>()) && menu->mainMenu()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(menu->mainMenu()));
        QAction *action = entry(menu);
        const QPoint at = menu->mainMenu()->mapToGlobal(menu->mainMenu()->actionGeometry(action).center());
        QTRY_COMPARE_WITH_TIMEOUT(windowinput::widgetAt(at), static_cast<QWidget *>(menu->mainMenu()), 10000);

        bool ran = false;
        auto *poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &ran, whileOpen] {
            KVOChildWindow2 *dialog = openDialog();
            if (!dialog || !QTest::qWaitForWindowExposed(dialog))
                return;
            poll->stop();
            poll->deleteLater();
            QPointer<KVOChildWindow2> guard(dialog);
            whileOpen(dialog, dialog->findChild<ManageFilesWidget *>());
            ran = true;
            if (guard && guard->isVisible())
                windowinput::clickAt(windowinput::centreOf(guard->findChild<QPushButton *>("QPushButtonClose")));
        });
        poll->start(20);
        QVERIFY(windowinput::clickAt(at));
        QTRY_VERIFY_WITH_TIMEOUT(ran, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!openDialog(), 10000);
        // Off the badge, so that the next entry's arrival there is an enter again (a
        // region change has closed the window by now).
        if (w->isVisible())
            QVERIFY(windowinput::moveTo(w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2))));
    }

    // Clicks on the devices page's id column until the order differs from `before`
    // (ascending, then descending by did); the order left on the page.
    static QStringList sortByIdColumn(ManageFilesWidget *settings, const QStringList &before)
    {
        QTableWidget *table = settings->findChild<QTableWidget *>();
        QHeaderView *header = table->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
        QStringList left = before;
        // The table sorts inside the click.
        for (int click = 0; click < 2 && left == before; ++click) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
            left = rowIds(settings->deviceOrder());
        }
        return left;
    }

    static QAction *regions(FaceMenu *m) { return m->actionManageRegions; }
    static QAction *files(FaceMenu *m) { return m->actionManageFiles; }
    static QAction *devices(FaceMenu *m) { return m->actionManageDevices; }
    static QAction *general(FaceMenu *m) { return m->actionManageGeneral; }
    static QAction *about(FaceMenu *m) { return m->actionAbout; }

private slots:
    void initTestCase()
    {
        // The real pointer goes to a corner once, before any window shows, and stays
        // there: no crossing event of its own can reach a window later and undo the
        // moves the tests give through the window system.
        parkPointer();
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(vask_client_init(), 0);
        QVERIFY(cloud.start());
        registerMetaTypes();
        qRegisterMetaType<Room>("Room");
        initShellParts();
        AppInfo &info = AppInfo::instance();
        info.setString("updater", "version", QString());
        info.setInt("updater", "update_policy", 1);
        info.setString("updater", "check_time", QDateTime::currentDateTime().toString(Qt::ISODate));
        info.setInt("settings", "update_days", 30);
        QFile::remove(MainWindowUI::sortFileName());
    }
    void init()
    {
        LogCapture::installQuiet();
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void eachEntryOpensItsPage()
    {
        MainWindow *w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        const DeviceRowList expectedRows = [w] {
            DeviceRowList rows;
            for (VuCameraWidget *t : w->view()->allTiles()) {
                VuCameraClient *c = t->cameraClient();
                rows << makeDeviceRow(c->name(), c->did(), c->isOnline(), c->isShared(), c->roomName(), c->model());
            }
            return rows;
        }();

        struct Entry {
            QAction *(*action)(FaceMenu *);
            int page;
        };
        const QList<Entry> entries{{regions, 0}, {files, 1}, {devices, 2}, {general, 3}, {about, 4}};
        for (const Entry &e : entries) {
            int shownPage = -1;
            bool parentless = false;
            QString title;
            int titleAlign = 0;
            DeviceRowList rows;
            pickEntry(w, e.action, [&](KVOChildWindow2 *dialog, ManageFilesWidget *settings) {
                QVERIFY(settings);
                shownPage = settings->findChild<QStackedWidget *>()->currentIndex();
                parentless = !dialog->parentWidget();
                title = dialog->getLabelTitle()->text();
                titleAlign = int(dialog->getLabelTitle()->alignment() & Qt::AlignHorizontal_Mask);
                rows = settings->deviceOrder();
                if (e.page == 2) {
                    QTest::qWait(100);
                    // The dialog over the main window, as the screen shows them.
                    const QRect area = w->frameGeometry().united(dialog->frameGeometry());
                    saveScreen(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                           area.height()),
                               "managedialog_over_mainwindow_en");
                }
            });
            QCOMPARE(shownPage, e.page);
            QVERIFY(parentless);
            QCOMPARE(title, QStringLiteral("Settings"));
            QCOMPARE(titleAlign, int(Qt::AlignHCenter));
            QCOMPARE(rowIds(rows), rowIds(expectedRows));
            for (int i = 0; i < rows.size(); ++i) {
                QCOMPARE(rows.at(i).name, expectedRows.at(i).name);
                QCOMPARE(rows.at(i).status, expectedRows.at(i).status);
                QCOMPARE(rows.at(i).room, expectedRows.at(i).room);
                QCOMPARE(rows.at(i).model, expectedRows.at(i).model);
            }
        }
        // Closing without a change rewrites the order as it was.
        QCOMPARE(QString::fromLocal8Bit(readFileBytes(MainWindowUI::sortFileName())), rowIds(expectedRows).join(','));
        shutDown(w);
    }

    void newOrderGoesToTheGridAndTheFile()
    {
        QFile::remove(MainWindowUI::sortFileName());
        MainWindow *w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        const QStringList before = tileDids(w);
        QVERIFY(before.size() >= 4);

        QStringList left;
        pickEntry(w, devices,
                  [&](KVOChildWindow2 *, ManageFilesWidget *settings) { left = sortByIdColumn(settings, before); });
        QVERIFY(left != before);
        QCOMPARE(left.size(), before.size());
        QTRY_COMPARE_WITH_TIMEOUT(tileDids(w), left, 10000);
        // The shown tiles follow the new order too.
        QCOMPARE(w->view()->shownTiles().first()->cameraClient()->did(), left.first());
        QCOMPARE(QString::fromLocal8Bit(readFileBytes(MainWindowUI::sortFileName())), left.join(','));
        shutDown(w);

        // The next start reads it.
        w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        QCOMPARE(tileDids(w), left);
        shutDown(w);
    }

    void cameraRemovedWhileOpenIsSkippedButWritten()
    {
        MainWindow *w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        const QStringList before = tileDids(w);
        const QString gone = before.at(1);
        const QJsonObject record = cloud.camera(gone);
        QVERIFY(!record.isEmpty());
        QString roomId;
        for (const QJsonValue &r : cloud.server().account().snapshot().value("rooms").toArray())
            if (r.toObject().value("dids").toArray().contains(gone))
                roomId = r.toObject().value("id").toString();

        QStringList left;
        pickEntry(w, devices, [&](KVOChildWindow2 *, ManageFilesWidget *settings) {
            QVERIFY(cloud.server().account().removeCamera(gone));
            QMetaObject::invokeMethod(w->cameraListMgr(), "getRoomList");
            QTRY_COMPARE_WITH_TIMEOUT(w->view()->allTiles().size(), before.size() - 1, 20000);
            left = rowIds(settings->deviceOrder());
        });
        QCOMPARE(left, before);
        QStringList expected = before;
        expected.removeAll(gone);
        QCOMPARE(tileDids(w), expected);
        QCOMPARE(QString::fromLocal8Bit(readFileBytes(MainWindowUI::sortFileName())), before.join(','));

        // Back for the tests after this one.
        QVERIFY(cloud.server().account().addCamera(record, roomId));
        shutDown(w);
    }

    void regionChangeStopsCamerasFirst_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("cameras stop") << false;
        QTest::newRow("a camera hangs") << true;
    }
    void regionChangeStopsCamerasFirst()
    {
        QFETCH(bool, hang);
        QFile::remove(MainWindowUI::sortFileName());
        const QByteArray localeBefore = readFileBytes(QLatin1String(kLocaleConfigFile));
        MainWindow *w = openWindow();
        w->checkVersion();
        waitForGrid(w);
        QPointer<VuCameraListMgr> mgr = w->cameraListMgr();
        bool stopped = false;
        connect(mgr.data(), &VuCameraListMgr::stopped, this, [&stopped] { stopped = true; });
        VuCameraWidget *tile = w->view()->shownTiles().first();
        // The tile builds its view at its first show.
        QTRY_VERIFY_WITH_TIMEOUT(tile->isVisible() && tile->view(), 10000);
        tile->startRecording(QDir::temp().filePath("regionchange.mp4"));
        QCOMPARE(recordingCount, 1);

        // One client's worker thread held, so its teardown cannot run.
        QSemaphore hold;
        QSemaphore entered;
        if (hang) {
            QMetaObject::invokeMethod(
                mgr->clientList().first(),
                [&hold, &entered] {
                    entered.release();
                    hold.acquire();
                },
                Qt::QueuedConnection);
            QVERIFY(entered.tryAcquire(1, 20000));
        }

        int restarts = 0;
        bool stoppedFirst = false;
        int recordingsAtRestart = -1;
        QByteArray localeAtRestart;
        QByteArray orderAtRestart;
        setRestartLauncher([&](const QString &, const QStringList &arguments) {
            ++restarts;
            orderAtRestart = readFileBytes(MainWindowUI::sortFileName());
            stoppedFirst = stopped;
            recordingsAtRestart = recordingCount;
            localeAtRestart = readFileBytes(QLatin1String(kLocaleConfigFile));
            QCOMPARE(arguments, QStringList{"ignore_runonce"});
        });

        bool asked = false;
        const QStringList before = tileDids(w);
        QStringList left;
        pickEntry(w, devices, [&](KVOChildWindow2 *, ManageFilesWidget *settings) {
            // A new camera order first, then the region, in the same session.
            left = sortByIdColumn(settings, before);
            QVERIFY(left != before);
            clickRow(settings->findChild<QListWidget *>(), 0);
            QCOMPARE(settings->findChild<QStackedWidget *>()->currentIndex(), 0);
            auto *list = settings->findChild<QStackedWidget *>()->widget(0)->findChild<QListWidget *>();
            int other = -1;
            for (int i = 0; i < list->count() && other < 0; ++i)
                if (!list->item(i)->text().endsWith("(Current)"))
                    other = i;
            QVERIFY(other >= 0);
            clickRow(list, other);
            QPushButton *save = nullptr;
            for (QPushButton *b : settings->findChild<QStackedWidget *>()->widget(0)->findChildren<QPushButton *>())
                if (b->text() == "Save")
                    save = b;
            QVERIFY(save && save->isEnabled());
            answerNextBox(settings, true, &asked);
            // The restart ends the dialog's loop and closes the windows.
            QTest::mouseClick(save, Qt::LeftButton);
        });
        setRestartLauncher(RestartLauncher());
        // The restart's exit stays pending for the next event loop; one run of the
        // application's loop takes it, as the program's own would.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QVERIFY(asked);
        QCOMPARE(restarts, 1);
        QCOMPARE(recordingsAtRestart, 0);
        QVERIFY(!localeAtRestart.isEmpty());
        QVERIFY(localeAtRestart != localeBefore);
        // The order was applied and stored before the cameras stopped for the restart.
        QCOMPARE(QString::fromLocal8Bit(orderAtRestart), left.join(','));
        QCOMPARE(stoppedFirst, !hang);
        QCOMPARE(logged(QStringLiteral("cameras did not stop within 10000 ms, going on")), hang);
        QVERIFY(!w->isVisible());
        if (hang)
            hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(mgr.isNull(), 30000);
        mainWindow = nullptr;
        delete w;
        if (localeBefore.isEmpty())
            QFile::remove(QLatin1String(kLocaleConfigFile));
        else
            writeFileBytes(QLatin1String(kLocaleConfigFile), localeBefore);
    }
};

KVO_GUI_TEST_MAIN(TestManageDialog)
#include "tst_managedialog.moc"
