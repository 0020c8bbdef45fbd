// The main window's pop-ups as a user meets them, through the X server: the real
// pointer and keys (the server's XTEST) and the grabbed screen. The account menu is opened again
// and again, after the first-run guide, after the grid-mode chooser and after a tile's
// full screen, with the tiles playing, without a window manager and under openbox; each
// time the screen must show it and a click on an entry must reach it.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>


#include "../support/ServerInput.h"
#include "../support/TestShard.h"
#include "../support/WindowInput.h"
#include "shell/RoomListBar.h"
#include "KVOChildWindow2.h"
#include "KVOToolTip.h"
#include "MLabel.h"
#include "MainWindowTestSupport.h"
#include "ScreenShare.h"
#include "core/AppInfo.h"
#include "core/CountryList.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "core/Startup.h"
#include "media/frame/FrameRecords.h"
#include "shell/FaceMenu.h"
#include "shell/GuideLauncher.h"
#include "shell/GuideWindow.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/TitleBar.h"
#include "shell/ViewModeWidget.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"

namespace {

// The size is paired with the mapped top-left corner because a child widget's own geometry() is
// relative to its parent, while the pointer needs global coordinates.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

bool pointerTo(const QPoint &global)
{
    return serverinput::moveTo(global);
}

bool clickHere()
{
    return serverinput::click();
}

bool pressKey(unsigned long symbol)
{
    return serverinput::key(symbol);
}

// The gradient is opaque and fills the whole rectangle, so none of the pixmap's uninitialised
// pixels can show. A QPixmap needs a running QGuiApplication, which is why initTestCase calls this
// and the member starts out null.
QPixmap brightPicture()
{
    QPixmap picture(640, 360);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 640, 360);
    sky.setColorAt(0, QColor(250, 240, 200));
    sky.setColorAt(1, QColor(90, 160, 230));
    painter.fillRect(picture.rect(), sky);
    return picture;
}

} // namespace

// Each row builds a fresh window in openWindow, runs twenty rounds against it and tears it down in
// cleanup. The helpers check with QVERIFY and QTRY macros, which on failure return from the helper
// alone, so the caller must ask QTest::currentTestFailed() before it goes on.
class TestMenus : public QObject
{
    Q_OBJECT

    TestShard shard;
    QTemporaryDir workDir;
    LocalCameras cameras;
    // Owned by the test: openWindow creates it, cleanup deletes it and sets it back to null for
    // the next row. The global mainWindow points at the same object meanwhile.
    MainWindow *window = nullptr;
    // A member and not a local, so that cleanup can stop the process even when the row fails
    // halfway.
    QProcess windowManager;
    QPixmap picture;

    MainWindowUI *view() const { return window->view(); }
    FaceMenu *menu() const { return view()->faceMenu(); }
    // A neutral place to park the pointer. Moving here between steps makes the next hover a real
    // enter event, and lets hover pop-ups close.
    QPoint restPoint() const { return onScreen(view()->titleBar()->findChild<QLabel *>("app_title_")).center(); }

    void startOpenbox()
    {
        // The window manager's own messages go straight to the test's output, where they help to
        // read a failure.
        windowManager.setProcessChannelMode(QProcess::ForwardedChannels);
        windowManager.start(QStringLiteral("openbox"), {"--sm-disable"});
        QVERIFY2(windowManager.waitForStarted(20000), "openbox is not installed (scripts/install-deps.sh)");
        // Running once it has named itself on the root window.
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                // waitForStarted only proves that the process was launched. A new xprop is run at
                // each poll, and its output holds "window id" only once the property is set on the
                // root window.
                QProcess p;
                p.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
                return p.waitForFinished(10000) && p.readAllStandardOutput().contains("window id");
            }(),
            20000);
    }

    // Makes a tile look live without any stream: the state is set to Playing by hand and one still
    // picture is given as the frame. It needs the picture made in initTestCase, and a tile that
    // gets shown, since the wait for its view would otherwise time out.
    void play(VuCameraWidget *tile)
    {
        QTRY_VERIFY_WITH_TIMEOUT(tile->view(), 10000); // made at the tile's first show
        VuCameraWidgetUI *v = tile->view();
        v->setState(Playing);
        FrameInfo live;
        // The frame carries the current time in whole seconds, and the size below is the picture's
        // own, so the record agrees with what is drawn.
        live.time = uint32_t(QDateTime::currentSecsSinceEpoch());
        live.width = picture.width();
        live.height = picture.height();
        v->showFrame(picture, live);
    }

    // Brings the window to the camera page with no cloud behind it, by calling the view's own
    // handlers in order: loading page, user info, camera list. The pointer ends at the rest point,
    // so no hover is pending when the test starts.
    void openWindow()
    {
        AppInfo::instance().setInt("settings", "page_mode", PageModeFour);
        window = new MainWindow;
        mainWindow = window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect geometry = MainWindowUI::calcInitialGeometry(QGuiApplication::primaryScreen()->size());
        window->setGeometry(geometry);
        // Under X11 a geometry change is only a request, which a window manager may handle later.
        // Pointer targets are computed from the window's position, so the test waits until the
        // geometry has settled.
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), geometry, 10000);
        view()->setPageStatus(PageLoading);
        view()->setUserInfo(QStringLiteral("Demo Owner"), QByteArray());
        view()->onCameraListLoaded(cameras.addMany(4));
        QCOMPARE(view()->pageStatus(), int(PageCameras));
        for (VuCameraWidget *tile : view()->shownTiles())
            play(tile);
        QVERIFY(pointerTo(restPoint()));
    }

    // The tool tips show on the screen: Qt's own (the user name's) and the zoom button's.
    void toolTipsShow()
    {
        QVERIFY(pointerTo(windowinput::centreOf(view()->userNameLabel())));
        QWidget *tip = nullptr;
        // Qt's tip label is a private class, so it is recognised by its class name. The search
        // runs again at each poll because the label appears only some time after the pointer comes
        // to rest.
        auto findTip = [&tip] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible())
                    tip = w;
            return tip != nullptr;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(findTip(), "no tool tip", 10000);
        QVERIFY(QTest::qWaitForWindowExposed(tip));
        QTRY_VERIFY_WITH_TIMEOUT(shown(tip), 10000);
        QVERIFY(pointerTo(restPoint()));
        QVERIFY(pointerTo(windowinput::centreOf(view()->zoomButton())));
        QTRY_VERIFY_WITH_TIMEOUT(shown(view()->zoomToolTip()), 10000);
        QVERIFY(pointerTo(restPoint()));
        QTRY_VERIFY_WITH_TIMEOUT(!view()->zoomToolTip()->isVisible(), 10000);
    }

    // The first-run guide, shown over the window and dismissed by clicks.
    void showAndDismissGuide()
    {
        const QString folder = workDir.filePath("guide");
        QDir().mkpath(folder);
        const QString manifest = folder + "/guides_en.json";
        // QFile::copy refuses to overwrite. Rounds 1, 5, 9 and so on use the same folder, so the
        // copy left by the previous one has to go first.
        QFile::remove(manifest);
        QVERIFY(QFile::copy(qEnvironmentVariable("KVO_SOURCE_DIR") + "/dist/guides_en.json", manifest));
        // The QPointer turns null when the sheet is deleted. That ends the click loop early and is
        // what the final wait checks.
        QPointer<GuideWindow> sheet = showGuide(window, QStringLiteral("English"), folder);
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        // A quarter of the height below the centre is three quarters of the way down: 300 pixels
        // from the top of a sheet 400 high.
        const QPoint spot = onScreen(sheet).center() + QPoint(0, sheet->height() / 4);
        for (int i = 0; i < 20 && sheet; ++i) {
            // The spot alternates between two neighbouring pixels, so the pointer really moves
            // before each click instead of being sent to where it already is.
            QVERIFY(pointerTo(spot + QPoint(i % 2, 0)));
            QVERIFY(clickHere());
            QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(sheet.isNull(), 10000);
    }

    // The grid-mode chooser opens on the screen and a click there changes the grid.
    void useGridChooser(int mode)
    {
        QVERIFY(pointerTo(windowinput::centreOf(view()->pageModeButton())));
        QPointer<ViewModeListWidget> chooser;
        // The chooser is looked up anew at each poll, since it may not exist until the hover has
        // been handled. The assignment inside the condition keeps the found widget for the lines
        // below.
        QTRY_VERIFY_WITH_TIMEOUT((chooser = window->findChild<ViewModeListWidget *>()) && chooser->isVisible(),
                                 10000);
        auto *button = chooser->findChild<QToolButton *>(mode == PageModeNine ? "grid_mode_9_" : "grid_mode_4_");
        QVERIFY(button);
        QVERIFY(pointerTo(windowinput::centreOf(button)));
        QTRY_VERIFY_WITH_TIMEOUT(shown(chooser), 10000);
        QVERIFY(clickHere());
        QTRY_COMPARE_WITH_TIMEOUT(view()->pageMode(), mode, 10000);
        QVERIFY(pointerTo(restPoint()));
        // Waits until the chooser is gone as a child, not merely hidden, so the next call's
        // findChild cannot pick up an old one.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<ViewModeListWidget *>(), 10000);
    }

    // A tile's full screen by the bar's button, left at once with Escape.
    void fullScreenAndEscape()
    {
        VuCameraWidget *tile = view()->shownTiles().first();
        play(tile);
        // The pointer goes over the room bar first, so that the move onto the tile enters it from
        // outside.
        QVERIFY(pointerTo(onScreen(view()->roomBar()).center()));
        QVERIFY(pointerTo(onScreen(tile).center()));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->isHovered(), 10000);
        QFrame *bar = tile->view()->bottomBar();
        // The bar must be at its full 80 pixels and flush with the tile's bottom edge before the
        // button's centre is taken. Aiming while it still moves could make the click miss.
        QTRY_VERIFY_WITH_TIMEOUT(bar->height() == 80 && onScreen(bar).bottom() == onScreen(tile).bottom(), 10000);
        auto *button = bar->findChild<QWidget *>("full_screen_btn_");
        QVERIFY(button);
        QVERIFY(pointerTo(windowinput::centreOf(button)));
        QVERIFY(clickHere());
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->isFullScreen() && !view()->titleBar()->isVisible(), 10000);
        // The keyboard focus on no part of the tile (where an earlier click left it in the
        // window): Escape must still leave full screen.
        window->setFocus();
        QVERIFY(pressKey(serverinput::kEscape));
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->isFullScreen() && view()->titleBar()->isVisible(), 10000);
        QVERIFY(pointerTo(restPoint()));
    }

    // Hovering over the user icon opens the menu, without a click. The menu counts as open only
    // after three checks: Qt calls it visible, its window is exposed, and shown() accepts it.
    void openMenu()
    {
        QVERIFY(pointerTo(restPoint()));
        // There may be no menu object before the first opening. Later, the previous round's menu
        // must be hidden first, or the visibility check after the hover would pass at once on the
        // old one.
        if (menu())
            QTRY_VERIFY_WITH_TIMEOUT(!menu()->mainMenu()->isVisible(), 10000);
        QVERIFY(pointerTo(windowinput::centreOf(view()->userIcon())));
        QTRY_VERIFY_WITH_TIMEOUT(menu() && menu()->mainMenu()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(menu()->mainMenu()));
        // isVisible() stays true for a pop-up that lies behind another window, so it cannot by
        // itself prove that the user sees the menu.
        QTRY_VERIFY2_WITH_TIMEOUT(shown(menu()->mainMenu()),
                                  qPrintable(QStringLiteral("the menu is not on the screen (%1 of it shown)")
                                                 .arg(shownShare(menu()->mainMenu()))),
                                  10000);
    }

    // The pointer goes onto an entry of the open menu (it stays open on the way).
    void pointAt(QMenu *m, QAction *action)
    {
        // actionGeometry is in the menu's coordinates, hence the mapping to global ones for the
        // pointer.
        QVERIFY(pointerTo(m->mapToGlobal(m->actionGeometry(action).center())));
    }

    void saveShot(const QString &name)
    {
        // Window 0 means the whole screen, so pop-ups, which are top-level windows of their own,
        // are in the picture too.
        saveScreen(QGuiApplication::primaryScreen()->grabWindow(0), QStringLiteral("menus_") + name);
    }

private slots:
    void initTestCase()
    {
        initShellPartsWithPacks(workDir);
        // A failed check inside the helper returns only from the helper, so the failure is looked
        // up here.
        if (QTest::currentTestFailed())
            return;
        picture = brightPicture();
    }
    void init()
    {
        if (!shard.next())
            QSKIP("another part of this test runs it");
        LogCapture::installQuiet();
    }
    // Also runs for a row that opened nothing: deleting a null window does nothing, and the
    // process is stopped only if it runs. The global pointer is cleared before the delete, so code
    // run by the destructor cannot reach the dying window through it. The window goes before the
    // cameras its tiles were given.
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        mainWindow = nullptr;
        delete window;
        window = nullptr;
        cameras.clear();
        if (windowManager.state() != QProcess::NotRunning) {
            windowManager.terminate();
            windowManager.waitForFinished(10000);
        }
    }

    void accountMenuOpensOnTopEveryTime_data()
    {
        QTest::addColumn<bool>("openbox");
        QTest::newRow("no window manager") << false;
        QTest::newRow("openbox") << true;
    }
    void accountMenuOpensOnTopEveryTime()
    {
        QFETCH(bool, openbox);
        if (openbox)
            startOpenbox();
        const QString wm = QLatin1String(openbox ? "openbox" : "nowm");
        openWindow();
        toolTipsShow();
        // i % 4 chooses what happens before the menu opens and i % 3 what is done in it. Since 4
        // and 3 share no factor, rounds 0 to 11 cover all twelve pairs; round 7, for example, is
        // full screen (7 % 4 = 3) followed by the language switch (7 % 3 = 1).
        for (int i = 0; i < 20; ++i) {
            const QString round = QStringLiteral("round %1: ").arg(i);
            switch (i % 4) {
            case 1:
                showAndDismissGuide();
                break;
            case 2:
                // Switches to whichever of the two grids is not in use. The new grid may show
                // other tiles, so all those shown are set playing again.
                useGridChooser(view()->pageMode() == PageModeNine ? PageModeFour : PageModeNine);
                for (VuCameraWidget *tile : view()->shownTiles())
                    play(tile);
                break;
            case 3:
                fullScreenAndEscape();
                break;
            default:
                break;
            }
            QVERIFY2(!QTest::currentTestFailed(), qPrintable(round + "before the menu"));
            openMenu();
            if (QTest::currentTestFailed())
                saveShot(wm + QStringLiteral("_failed"));
            QVERIFY2(!QTest::currentTestFailed(), qPrintable(round + "opening"));
            // Round 1 switches the language, so the shots of rounds 0 and 2 show the menu in two
            // languages and get different file names.
            if (i == 0 || i == 2) {
                pointAt(menu()->mainMenu(), menu()->actionManageFiles);
                QTest::qWait(100);
                saveShot(QStringLiteral("%1_%2").arg(wm, currentLanguage() == 0 ? "zh" : "en"));
            }

            switch (i % 3) {
            case 0: {
                // A settings entry opens the settings dialog on the screen.
                bool seen = false;
                double share = 0;
                // Arranged before the click, because a modal dialog can keep the event loop to
                // itself; the dialog is then measured and closed from inside that loop.
                whenTrue([] { return visibleTopLevel<KVOChildWindow2>() != nullptr; },
                         [&] {
                             KVOChildWindow2 *dialog = visibleTopLevel<KVOChildWindow2>();
                             (void)QTest::qWaitForWindowExposed(dialog);
                             // Polls for about five seconds at most and stops as soon as more than
                             // 0.8 of the dialog shows. The last value stays in share, so the
                             // check further down can report it.
                             for (int t = 0; t < 100 && (share = shownShare(dialog)) <= 0.8; ++t)
                                 QTest::qWait(50);
                             // Set only after the measuring, so share is final when the wait on
                             // seen ends.
                             seen = true;
                             dialog->close();
                         });
                pointAt(menu()->mainMenu(), menu()->actionManageGeneral);
                QVERIFY(clickHere());
                QTRY_VERIFY2_WITH_TIMEOUT(seen, qPrintable(round + "no settings dialog"), 20000);
                QVERIFY2(share > 0.8, qPrintable(round + QStringLiteral("settings dialog %1 shown").arg(share)));
                // A dialog still open would be found by the next settings round and could cover
                // the menu.
                QTRY_VERIFY_WITH_TIMEOUT(!visibleTopLevel<KVOChildWindow2>(), 10000);
                break;
            }
            case 1: {
                // The language row opens the language menu; a click switches the language.
                const int before = currentLanguage();
                // The point lies 40 pixels in from the menu's right edge and 20 below its top:
                // (160, 20) in a menu 200 wide. Hovering there opens the language menu.
                QVERIFY(pointerTo(menu()->mainMenu()->mapToGlobal(QPoint(menu()->mainMenu()->width() - 40, 20))));
                QTRY_VERIFY_WITH_TIMEOUT(menu()->languageMenu()->isVisible(), 10000);
                QVERIFY(QTest::qWaitForWindowExposed(menu()->languageMenu()));
                // Action 0 selects language 0 and action 2 selects language 1, as the check after
                // the click confirms. The menu therefore needs at least three actions.
                QAction *other = menu()->languageMenu()->actions().at(before == 0 ? 2 : 0);
                pointAt(menu()->languageMenu(), other);
                QTRY_VERIFY2_WITH_TIMEOUT(shown(menu()->languageMenu()), qPrintable(round + "language menu hidden"),
                                          10000);
                QVERIFY(clickHere());
                QTRY_COMPARE_WITH_TIMEOUT(currentLanguage(), before == 0 ? 1 : 0, 10000);
                break;
            }
            default: {
                // Sign-out asks first; Escape answers Cancel and the window stays.
                bool seen = false;
                bool answered = false;
                whenTrue([this] {
                             auto *box = window->findChild<MMessageBox *>();
                             return box && box->isVisible();
                         },
                         [&] {
                             // Two flags keep two failures apart: the question never came, or it
                             // came and Escape did not end it.
                             seen = true;
                             auto *box = window->findChild<MMessageBox *>();
                             (void)QTest::qWaitForWindowExposed(window);
                             pressKey(serverinput::kEscape);
                             for (int t = 0; t < 200 && box && box->isVisible(); ++t)
                                 QTest::qWait(50);
                             answered = !box || !box->isVisible();
                         });
                pointAt(menu()->mainMenu(), menu()->actionLogout);
                QVERIFY(clickHere());
                QTRY_VERIFY2_WITH_TIMEOUT(seen, qPrintable(round + "no sign-out question"), 20000);
                QTRY_VERIFY2_WITH_TIMEOUT(answered, qPrintable(round + "Escape did not answer"), 20000);
                // Still being on the camera page proves that the answer was taken as Cancel and
                // nobody was signed out.
                QCOMPARE(view()->pageStatus(), int(PageCameras));
                break;
            }
            }
        }

        // The quit question: Escape answers Cancel.
        bool answered = false;
        whenTrue([this] {
                     auto *box = window->findChild<MMessageBox *>();
                     return box && box->isVisible();
                 },
                 [&] {
                     pressKey(serverinput::kEscape);
                     auto *box = window->findChild<MMessageBox *>();
                     for (int t = 0; t < 200 && box && box->isVisible(); ++t)
                         QTest::qWait(50);
                     answered = !box || !box->isVisible();
                 });
        QVERIFY(pointerTo(windowinput::centreOf(view()->titleBar()->findChild<QWidget *>("close_btn_"))));
        QVERIFY(clickHere());
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        // Cancel must leave no trace of the quit: the view is not closing and the window stays up.
        QVERIFY(!view()->isClosing());
        QVERIFY(window->isVisible());
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
KVO_GUI_TEST_MAIN(TestMenus)
#include "tst_menus.moc"
