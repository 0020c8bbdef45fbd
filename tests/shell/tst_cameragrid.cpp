// The main window's view and its camera grid over cameras made by the test: first
// geometry, tile placement in every grid mode, grid pages, room filters, the camera
// order file, full screen, and screenshots of every page and mode.
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QToolButton>
#include <QWheelEvent>

#include "MLabel.h"
#include "MNavigateBar.h"
#include "MainWindowTestSupport.h"
#include "core/AppInfo.h"
#include "core/Startup.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/RoomListBar.h"
#include "shell/TitleBar.h"
#include "shell/ViewModeWidget.h"
#include "tile/RecordingCount.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "tile/ZoomMode.h"

namespace {
// Tiles come first and placeholders after them, each in the view's own order, so the result
// compares element by element with an expected slot list. On a full page the placeholder part is
// empty and the list holds tiles alone.
QList<QRect> slotGeometries(MainWindowUI *view)
{
    QList<QRect> out;
    for (VuCameraWidget *t : view->shownTiles())
        out << t->geometry();
    for (QFrame *p : view->placeholders())
        out << p->geometry();
    return out;
}

// sendEvent delivers at once, so callers can compare the page index on the next line without
// waiting. Delta is the vertical angle, 120 for one notch: positive turns back a page, negative
// turns forward. A widget that ignores the event passes it on to its parent, which is why a wheel
// over a tile is a case of its own.
void wheel(QWidget *target, int delta)
{
    const QPointF at(5, 5);
    QWheelEvent e(at, target->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}
} // namespace

// A case that needs a window builds it with openWindow(), and cleanup() takes it down again. What
// outlives a case is process-wide: the language, the zoom flag, the saved page mode and
// DevicesSort.txt in the working directory. init(), openWindow() and cleanup() reset the last
// three; a case that switches the language puts English back itself.
class TestCameraGrid : public QObject
{
    Q_OBJECT

    LocalCameras cameras;
    // Owned here and null between cases; view() dereferences it, so it may be called only after
    // openWindow().
    MainWindow *window = nullptr;

    MainWindowUI *view() const { return window->view(); }

    // A fresh window on the camera page with n cameras in the given mode (0: unset).
    void openWindow(const QList<VuCameraClient *> &list, int mode)
    {
        // Stored before the window is constructed, so the view starts from this case's mode and
        // not from one an earlier case saved.
        AppInfo::instance().setInt("settings", "page_mode", mode);
        window = new MainWindow;
        mainWindow = window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The tile rectangles expected by placements() belong to this size.
        window->resize(1297, 810);
        view()->setPageStatus(PageLoading);
        view()->onCameraListLoaded(list);
        // A failed check returns from this helper alone; the calling case runs on. An empty list
        // must lead to the no-camera page.
        QCOMPARE(view()->pageStatus(), list.isEmpty() ? int(PageNoCamera) : int(PageCameras));
        // Lets posted layout events run, so tile geometry is settled before a case reads it.
        QCoreApplication::processEvents();
    }
    void closeWindow()
    {
        // The global goes first, so nothing that runs during destruction can reach the dying
        // window through it.
        mainWindow = nullptr;
        // Null when the case opened no window, which delete accepts.
        delete window;
        window = nullptr;
        // The tiles hold pointers to these clients, so the clients outlast the window.
        cameras.clear();
    }

    // A tile goes full screen on a double click while the pointer is over it.
    static void doubleClickTile(VuCameraWidget *tile)
    {
        const QPoint centre = tile->rect().center();
        // The real cursor is placed first and a move is then sent, so hover tracking and the later
        // click agree on the position.
        QCursor::setPos(tile->mapToGlobal(centre));
        QTest::mouseMove(tile, centre);
        // view() can still be null for a while after the tile appears, hence the test before
        // isHovered(). Without the wait the double click could arrive before the hover does and
        // would not count.
        QTRY_VERIFY_WITH_TIMEOUT(tile->view() && tile->view()->isHovered(), 10000);
        QTest::mouseDClick(tile, Qt::LeftButton, {}, centre);
    }

private slots:
    void initTestCase()
    {
        initShellParts();
        // A file left by an earlier run would reorder the tiles.
        QFile::remove("DevicesSort.txt");
    }
    void init()
    {
        LogCapture::installQuiet();
        // Clicks on the zoom button toggle this global, so the cases rely on starting from off.
        zoomModeEnabled = false;
    }
    void cleanup()
    {
        // Qt's own handler is back before the window is destroyed, so messages from the teardown
        // are not captured.
        qInstallMessageHandler(nullptr);
        closeWindow();
        QFile::remove("DevicesSort.txt");
    }

    // The window is centred across and sits 10 pixels above the middle. On 1920 x 1080: (1920 -
    // 1297) / 2 = 311 and (1080 - 810) / 2 - 10 = 125. On 1280 x 720 the same sums give 90 and 0.
    // On the portrait screen the window takes the whole width, 1080, and (1920 - 687) / 2 - 10 =
    // 606.
    void firstGeometry_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QRect(311, 125, 1297, 810);
        QTest::newRow("1280 x 720") << QSize(1280, 720) << QRect(90, 0, 1100, 700);
        QTest::newRow("portrait 1080 x 1920") << QSize(1080, 1920) << QRect(0, 606, 1080, 687);
    }
    void firstGeometry()
    {
        QFETCH(QSize, screen);
        QTEST(MainWindowUI::calcInitialGeometry(screen), "geometry");
    }

    void windowStartsOnItsScreen()
    {
        openWindow({}, 0);
        // Equals the 1920 x 1080 row of firstGeometry_data(), so the case needs a screen of that
        // size.
        QCOMPARE(window->geometry(), QRect(311, 125, 1297, 810));
        QCOMPARE(window->minimumSize(), QSize(660, 470));
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        // The user panel shows on the no-camera page, and the texts are plain.
        QVERIFY(view()->titleBar()->userPanel()->isVisible());
        // The tags must appear as typed. No picture data is passed, yet an icon of 26 x 26 is
        // expected, so the view has to supply a picture of its own.
        view()->setUserInfo("<b>Nick</b>", QByteArray());
        QCOMPARE(view()->userNameLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view()->userIcon()->pixmap() && !view()->userIcon()->pixmap()->isNull());
        QCOMPARE(view()->userIcon()->pixmap()->size(), QSize(26, 26));
    }

    // Each small tile is a 16:9 picture with 30 pixels added to its height, and neighbours stand 6
    // pixels apart. Mode 2: 576 x 324 becomes 576 x 354, and the second column starts at 6 + 576 +
    // 6 = 588. Slots are listed left to right, then top to bottom.
    void placements_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QRect>>("rects");
        QTest::newRow("one") << 1 << QList<QRect>{QRect(1, 19, 1168, 687)};
        QTest::newRow("four") << 2
                              << QList<QRect>{QRect(6, 6, 576, 354), QRect(588, 6, 576, 354), QRect(6, 366, 576, 354),
                                              QRect(588, 366, 576, 354)};
        QList<QRect> nine;
        for (int y : {1, 244, 487})
            for (int x : {27, 401, 775})
                nine << QRect(x, y, 368, 237);
        QTest::newRow("nine") << 3 << nine;
        // The large tile is two small ones each way, without the gap: 736 = 2 * 368 and 474 = 2 *
        // 237. The next column still starts at 775, as in the nine grid, which leaves 12 pixels
        // beside it.
        QTest::newRow("six") << 4
                             << QList<QRect>{QRect(27, 1, 736, 474), QRect(775, 1, 368, 237), QRect(775, 244, 368, 237),
                                             QRect(27, 487, 368, 237), QRect(401, 487, 368, 237),
                                             QRect(775, 487, 368, 237)};
    }
    void placements()
    {
        QFETCH(int, mode);
        QFETCH(QList<QRect>, rects);
        // Nine cameras fill the first page in each of the four modes, so no placeholder enters the
        // list.
        openWindow(cameras.addMany(9), mode);
        QCOMPARE(window->size(), QSize(1297, 810));
        QCOMPARE(view()->pageMode(), mode);
        QCOMPARE(slotGeometries(view()), rects);
        // Ties the formula to the real layout. The last rectangle is used because in mode 4 the
        // first one is the large tile, while the formula gives the small cell: 207 + 30 = 237.
        const GridCellGeometry g = MainWindowUI::calcCellSize(QSize(1177, 732), mode);
        QCOMPARE(g.video.height() + 30, rects.last().height());
        for (bool chinese : {false, true}) {
            useLanguage(chinese);
            QCoreApplication::processEvents();
            // Time for the new texts to be painted before the picture is taken.
            QTest::qWait(50);
            saveScreen(window, QStringLiteral("mainwindow_mode%1_%2").arg(mode).arg(chinese ? "zh" : "en"));
        }
        useLanguage(false);
    }

    // The height decides here: the tile is 1044 + 30 = 1074, and 6 more pixels of spacing make
    // exactly 1080. A picture one 16 x 9 step larger, 1872 x 1053, would need 1089. Across, (1920
    // - 1856 - 6) / 2 = 29 pixels remain on the left.
    void fullScreenCell()
    {
        const GridCellGeometry g = MainWindowUI::calcCellSize(QSize(1920, 1080), 1);
        QCOMPARE(g.video, QSize(1856, 1044));
        QCOMPARE(g.tile, QSize(1856, 1074));
        QCOMPARE(QPoint(g.left, g.top), QPoint(29, 0));
    }

    // Mode 2 holds four tiles a page. Seven cameras need two pages, the last with 3 tiles and 1
    // placeholder; four fill one page exactly, so there is no empty slot and no pager.
    void pagesAndPlaceholders_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("lastShown");
        QTest::addColumn<int>("lastEmpty");
        QTest::newRow("7 cameras") << 7 << 2 << 3 << 1;
        QTest::newRow("4 cameras") << 4 << 1 << 4 << 0;
    }
    void pagesAndPlaceholders()
    {
        QFETCH(int, count);
        QFETCH(int, pages);
        openWindow(cameras.addMany(count), 2);
        QCOMPARE(view()->pageCount(), pages);
        QCOMPARE(view()->pager()->isVisible(), pages > 1);
        if (pages > 1) {
            // Page Down is the pager's shortcut.
            window->activateWindow();
            // The shortcut fires in the active window, so a key sent before this could be lost.
            QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
            QTest::keyClick(window, Qt::Key_PageDown);
            QTRY_COMPARE_WITH_TIMEOUT(view()->currentPageIndex(), pages - 1, 10000);
        }
        // With one page this looks at the first page, otherwise at the last one just turned to.
        // QTEST reads the expected number from the column of that name.
        QTEST(view()->shownTiles().size(), "lastShown");
        QTEST(view()->placeholders().size(), "lastEmpty");
        // Tiles exist for all pages at once; those off the current page must be hidden, not merely
        // left out of shownTiles().
        for (VuCameraWidget *t : view()->allTiles())
            QCOMPARE(t->isVisible(), view()->shownTiles().contains(t));
        if (pages > 1) {
            QTest::qWait(50);
            saveScreen(window, "mainwindow_mode2_page2_placeholder");
            QTest::keyClick(window, Qt::Key_PageUp);
            QTRY_COMPARE_WITH_TIMEOUT(view()->currentPageIndex(), 0, 10000);
        }
    }

    void wheelPages()
    {
        // Ten cameras at four a page give pages of 4, 4 and 2.
        openWindow(cameras.addMany(10), 2);
        QWidget *page = view()->devicePage();
        QCOMPARE(view()->pageCount(), 3);
        wheel(page, 120); // up on the first page: nothing
        QCOMPARE(view()->currentPageIndex(), 0);
        wheel(page, -120);
        QCOMPARE(view()->currentPageIndex(), 1);
        wheel(page, -120);
        QCOMPARE(view()->currentPageIndex(), 2);
        wheel(page, -120); // down on the last page: nothing
        QCOMPARE(view()->currentPageIndex(), 2);
        QCOMPARE(view()->shownTiles().size(), 2);
        wheel(page, 120);
        QCOMPARE(view()->currentPageIndex(), 1);
        // Zoom mode keeps the wheel for the tiles.
        QTest::mouseClick(view()->zoomButton(), Qt::LeftButton);
        QVERIFY(zoomModeEnabled);
        // Up from index 1 would reach 0 if the page took the event, so an unchanged index shows
        // that it did not turn.
        wheel(page, 120);
        QCOMPARE(view()->currentPageIndex(), 1);
        // A wheel over a tile stays with the tile.
        QTest::mouseClick(view()->zoomButton(), Qt::LeftButton);
        // Zoom is off again by now, so the tile itself has to keep the event from the page behind
        // it.
        wheel(view()->shownTiles().first(), 120);
        QCOMPARE(view()->currentPageIndex(), 1);
        // The pager's own buttons.
        view()->pager()->on_click_pre();
        QCOMPARE(view()->currentPageIndex(), 0);
    }

    // Emptying the list replaces the camera page and its button, while the flag lives on in a
    // global. The new button has to come up checked; otherwise button and flag would disagree from
    // the first click on.
    void zoomButtonFollowsTheFlagAcrossPages()
    {
        openWindow(cameras.addMany(2), 2);
        QTest::mouseClick(view()->zoomButton(), Qt::LeftButton);
        QVERIFY(zoomModeEnabled);
        view()->onCameraListLoaded({});
        QCOMPARE(view()->pageStatus(), int(PageNoCamera));
        view()->onCameraListLoaded(cameras.list);
        QCOMPARE(view()->pageStatus(), int(PageCameras));
        QVERIFY(view()->zoomButton()->isChecked());
        QTest::mouseClick(view()->zoomButton(), Qt::LeftButton);
        QVERIFY(!zoomModeEnabled);
    }

    // Ids in the file come first in file order, an id with no camera (zz) is passed over, and a
    // camera the file does not name goes to the end: b,zz,a with cameras a, b and c gives b, a, c.
    void cameraOrderFile()
    {
        QFile f("DevicesSort.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("b,zz,a");
        // Closing flushes the text, so it is on disk before the window opens.
        f.close();
        openWindow({cameras.add("a"), cameras.add("b"), cameras.add("c")}, 2);
        QStringList order;
        for (VuCameraWidget *t : view()->allTiles())
            order << t->cameraClient()->did();
        QCOMPARE(order, QStringList({"b", "a", "c"}));
    }

    // Mode 0 means nothing saved: one camera gets the single view, two get the grid of four.
    void firstStartPicksAMode_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("mode");
        QTest::newRow("one camera") << 1 << 1;
        QTest::newRow("two cameras") << 2 << 2;
    }
    void firstStartPicksAMode()
    {
        QFETCH(int, count);
        QFETCH(int, mode);
        openWindow(cameras.addMany(count), 0);
        QCOMPARE(view()->pageMode(), mode);
        // The button counts from 0, the modes from 1.
        QCOMPARE(view()->pageModeButton()->currentIndex(), mode - 1);
        // A mode the view picked for itself is not stored, so the setting still says unset; a
        // choice through the button, as below, is saved.
        QCOMPARE(AppInfo::instance().getInt("settings", "page_mode", -1), 0);
        view()->pageModeButton()->setCurrentIndex(2, true);
        QCOMPARE(view()->pageMode(), 3);
        QCOMPARE(AppInfo::instance().getInt("settings", "page_mode", -1), 3);
    }

    // Besides All Rooms a camera counts under one button. One with a room counts there even if it
    // is shared; a shared one without a room counts under Shared, and an own one without a room
    // under the default room. The figures on a button are online over total.
    void roomsFollowOneRule()
    {
        VuCameraClient *kitchen = cameras.add("k1", "Kitchen");
        VuCameraClient *gardenOwn = cameras.add("g1", "Garden");
        VuCameraClient *gardenShared = cameras.add("g2", "Garden", true);
        // Offline and without a room: it makes Shared read 0/1 and All Rooms 4/5.
        VuCameraClient *lent = cameras.add("s1", QString(), true, false);
        cameras.add("d1");
        openWindow(cameras.list, 2);
        RoomListBar *bar = view()->roomBar();
        QVERIFY(bar->hasRoomButton("Garden", true));
        QVERIFY(bar->hasRoomButton("", true));
        QVERIFY(bar->hasRoomButton("", false));

        view()->onRoomSelected("Garden");
        QCOMPARE(view()->roomTiles().size(), 2);
        view()->onRoomSharedSelected();
        QCOMPARE(view()->roomTiles().size(), 1);
        QCOMPARE(view()->roomTiles().first()->cameraClient(), lent);
        view()->onRoomDefaultSelected();
        QCOMPARE(view()->roomTiles().size(), 1);
        view()->onRoomAllSelected();
        QCOMPARE(view()->roomTiles().size(), 5);
        // Read afresh at each call, since buttons come, go and change their text; hidden ones are
        // skipped because findChildren returns them too.
        auto texts = [bar] {
            QStringList out;
            for (QToolButton *b : bar->findChildren<QToolButton *>())
                if (b->isVisible())
                    out << b->text();
            return out;
        };
        QVERIFY2(texts().contains("Garden(2/2)"), qPrintable(texts().join('|')));
        QVERIFY2(texts().contains("Shared(0/1)"), qPrintable(texts().join('|')));
        QVERIFY2(texts().contains("All Rooms(4/5)"), qPrintable(texts().join('|')));
        QTest::qWait(50);
        saveScreen(window, "mainwindow_rooms_en");

        // The garden's own camera goes: the shared one still holds the room.
        view()->onCameraRemoved(gardenOwn);
        // The test's own list must let go of it as well, or closeWindow() would handle the same
        // client twice.
        cameras.forget(gardenOwn);
        LocalCameras::release(gardenOwn);
        QVERIFY(bar->hasRoomButton("Garden", false));
        QTRY_VERIFY(texts().contains("Garden(1/1)"));

        // The shared garden camera moves to the kitchen: Garden is empty now.
        gardenShared->setRoom("Kitchen", "kitchen_1");
        // The client already carries the new room, so the old one is passed along to tell the view
        // which button lost a camera.
        view()->onCameraRoomChanged(gardenShared, Room{QString(), QString(), "room-garden", "Garden"});
        QTRY_VERIFY(!texts().join('|').contains("Garden"));
        QVERIFY(texts().contains("Kitchen(2/2)"));
        Q_UNUSED(kitchen);

        // A camera into a room without a button adds it.
        VuCameraClient *attic = cameras.add("a1", "Attic");
        view()->onCameraAdded(attic);
        QTRY_VERIFY(texts().contains("Attic(1/1)"));
        // Five at the start, one removed, one added.
        QCOMPARE(view()->allTiles().size(), 5);
    }

    void fullScreenAndBack()
    {
        openWindow(cameras.addMany(12), 3);
        const QRect normal = window->geometry();
        QTest::keyClick(window, Qt::Key_PageDown);
        view()->pager()->on_click_next();
        // Twelve cameras at nine a page make two pages, so index 1 is the last and shows the tenth
        // to the twelfth.
        QCOMPARE(view()->currentPageIndex(), 1);
        VuCameraWidget *tile = view()->shownTiles().at(1); // the eleventh camera
        doubleClickTile(tile);
        QTRY_COMPARE_WITH_TIMEOUT(view()->pageMode(), 1, 10000);
        QVERIFY(tile->isFullScreenEx());
        // One pixel above the screen's top edge and one taller than its 1080 lines, so the bottom
        // edges meet: -1 + 1081 = 1080.
        QCOMPARE(window->geometry(), QRect(0, -1, 1920, 1081));
        QVERIFY(view()->titleBar()->isHidden());
        QCOMPARE(view()->shownTiles(), QList<VuCameraWidget *>{tile});
        // The same cell that fullScreenCell() computes for 1920 x 1080.
        QTRY_COMPARE_WITH_TIMEOUT(tile->geometry(), QRect(29, 0, 1856, 1074), 10000);
        QCOMPARE(view()->pageModeButton()->currentIndex(), 0);
        // Full screen borrows mode 1 without storing it, so the saved mode is still the nine grid.
        QCOMPARE(AppInfo::instance().getInt("settings", "page_mode", -1), 3);
        QTest::qWait(50);
        saveScreen(window, "mainwindow_fullscreen_en");

        QTest::keyClick(tile, Qt::Key_F11);
        QTRY_COMPARE_WITH_TIMEOUT(view()->pageMode(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), normal, 10000);
        QVERIFY(!view()->titleBar()->isHidden());
        // Mode 1 has one tile a page, so the page index of the nine grid has to be brought back
        // along with the mode.
        QCOMPARE(view()->currentPageIndex(), 1);
        QVERIFY(view()->shownTiles().contains(tile));
        QCOMPARE(view()->pageModeButton()->currentIndex(), 2);
    }

    void fullScreenAskOfAGoneTileIsIgnored()
    {
        openWindow(cameras.addMany(3), 2);
        VuCameraWidget *tile = view()->shownTiles().first();
        VuCameraClient *client = tile->cameraClient();
        const QRect before = window->geometry();
        emit tile->enterFullscreen(); // queued; the tile goes first
        view()->onCameraRemoved(client);
        cameras.forget(client);
        LocalCameras::release(client);
        // By the time the request is delivered the tile is out of the view; this line shows that
        // the request was recognised as stale and not acted on.
        QTRY_VERIFY(logged("full screen asked by a tile that is gone"));
        QCOMPARE(window->geometry(), before);
        QCOMPARE(view()->pageMode(), 2);
        QCOMPARE(view()->allTiles().size(), 2);
    }

    // The list manager waits for every removed camera: one removed while another page
    // shows is destroyed all the same.
    void cameraRemovedOffTheCameraPageIsDestroyed()
    {
        openWindow(cameras.addMany(2), 2);
        VuCameraClient *client = view()->shownTiles().first()->cameraClient();
        view()->setPageStatus(PageNetError);
        // The spy must exist before the removal, or a quick signal could be missed. The client
        // object outlives this signal: it is still handed to forget() and release() afterwards.
        QSignalSpy gone(client, &VuCameraClient::destroyed);
        view()->onCameraRemoved(client);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 20000);
        cameras.forget(client);
        LocalCameras::release(client);
    }

    void removedFullScreenTileLeavesFullScreen()
    {
        openWindow(cameras.addMany(3), 2);
        VuCameraWidget *tile = view()->shownTiles().at(1);
        doubleClickTile(tile);
        QTRY_COMPARE_WITH_TIMEOUT(view()->pageMode(), 1, 10000);
        // Read before the removal, because the tile may go with its camera.
        VuCameraClient *client = tile->cameraClient();
        view()->onCameraRemoved(client);
        cameras.forget(client);
        LocalCameras::release(client);
        QVERIFY(logged("camera wa removed! that it is fullscreen now"));
        // No waiting here: the grid mode and the title bar are back when onCameraRemoved()
        // returns.
        QCOMPARE(view()->pageMode(), 2);
        QVERIFY(!view()->titleBar()->isHidden());
    }

    void pagesOfTheView()
    {
        openWindow({}, 2);
        for (bool chinese : {false, true}) {
            useLanguage(chinese);
            const QString lang = chinese ? "zh" : "en";
            view()->setPageStatus(PageLoading);
            QVERIFY(window->findChild<QFrame *>("loading_page_"));
            QVERIFY(!view()->titleBar()->userPanel()->isVisible());
            QTest::qWait(120);
            QTest::qWait(50);
            saveScreen(window, "mainwindow_page4_loading_" + lang);
            view()->setPageStatus(PageNetError);
            // The old page may be deleted through the event loop, so it can outlive the switch for
            // a moment.
            QTRY_VERIFY(!window->findChild<QFrame *>("loading_page_"));
            QVERIFY(window->findChild<QPushButton *>("retry_login_btn_"));
            QTest::qWait(50);
            saveScreen(window, "mainwindow_page5_neterror_" + lang);
            view()->setPageStatus(PageLoading);
            view()->onCameraListLoaded({});
            QCOMPARE(view()->pageStatus(), int(PageNoCamera));
            QVERIFY(window->findChild<QPushButton *>("goto_varnel_btn_"));
            QVERIFY(view()->titleBar()->userPanel()->isVisible());
            QTest::qWait(50);
            saveScreen(window, "mainwindow_page6_nocamera_" + lang);
            QFrame *same = window->findChild<QFrame *>("no_dev_page_");
            // Setting the status that already holds must not rebuild the page; the same pointer
            // shows that the frame was kept.
            view()->setPageStatus(PageNoCamera);
            QCOMPARE(window->findChild<QFrame *>("no_dev_page_"), same);
        }
        useLanguage(false);
    }

    void recordingChangesTheQuestion()
    {
        openWindow(cameras.addMany(2), 2);
        bool seen = false;
        // Recording needs the tile's view, which can appear later than the tile.
        QTRY_VERIFY_WITH_TIMEOUT(view()->shownTiles().first()->view(), 10000);
        view()->shownTiles().first()->startRecording(QDir::temp().filePath("rec.mp4"));
        QCOMPARE(recordingCount, 1);
        // Armed before the call, because the box has to be answered while confirmCloseApp() is
        // running. The seen flag tells a box that was declined from one that never appeared.
        answerNextBox(window, false, &seen);
        view()->confirmCloseApp();
        QVERIFY(seen);
        QCOMPARE(view()->pageStatus(), int(PageCameras));
        QVERIFY(!logged("click logout button"));
        // Ended here so that the global count is 0 again for whatever runs next.
        view()->shownTiles().first()->endRecording();
        QCOMPARE(recordingCount, 0);
    }
};

// Q_OBJECT stands in a .cpp file, so its moc output has to be included here, after the class.
KVO_GUI_TEST_MAIN(TestCameraGrid)
#include "tst_cameragrid.moc"
