// The account menu used as a person uses it on a busy computer: the real pointer (the X
// server's XTEST) glides from the avatar to an entry in small steps at a hand's speed,
// straight, slantwise or round through the gap and the arrow, while nine tiles play and
// busy loops keep every core loaded; then the keyboard alone reaches the same entries.
// Each use must open its settings page, question or language on the screen. Without a
// window manager, under openbox and under icewm.
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cmath>

#include "../support/BusyMachine.h"
#include "../support/ServerInput.h"
#include "../support/TestShard.h"
#include "../support/WindowInput.h"
#include "KVOChildWindow2.h"
#include "MLabel.h"
#include "MainWindowTestSupport.h"
#include "ScreenShare.h"
#include "core/AppInfo.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "media/frame/FrameRecords.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/TitleBar.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"

namespace {

QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

enum class Path { Straight, Slant, Detour };

struct Use
{
    const char *entry; // "language", or the action's member name
    Path path;
    int speed;         // pixels a second
};

} // namespace

class TestAccountMenu : public QObject
{
    Q_OBJECT

    TestShard shard;
    QTemporaryDir workDir;
    LocalCameras cameras;
    MainWindow *window = nullptr;
    QProcess windowManager;
    QPixmap picture;
    QTimer frames;
    BusyMachine busy;
    QPoint pointer;  // where the test last put the pointer

    MainWindowUI *view() const { return window->view(); }
    FaceMenu *menu() const { return view()->faceMenu(); }
    // On the title bar, away from the avatar and the buttons that open pop-ups of their own.
    QPoint restPoint() const
    {
        const QRect bar = onScreen(view()->titleBar());
        return QPoint(bar.center().x(), bar.center().y());
    }

    void startWindowManager(const QString &name)
    {
        windowManager.setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList args = name == QLatin1String("openbox") ? QStringList{"--sm-disable"} : QStringList{};
        windowManager.start(name, args);
        QVERIFY2(windowManager.waitForStarted(20000),
                 qPrintable(name + QStringLiteral(" is not installed (scripts/install-deps.sh)")));
        // Running once it has named itself on the root window.
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                QProcess p;
                p.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
                return p.waitForFinished(10000) && p.readAllStandardOutput().contains("window id");
            }(),
            30000);
    }

    void showPictures()
    {
        FrameInfo live;
        live.time = uint32_t(QDateTime::currentSecsSinceEpoch());
        live.width = picture.width();
        live.height = picture.height();
        for (VuCameraWidget *tile : view()->shownTiles())
            if (tile->view()) {
                tile->view()->setState(Playing);
                tile->view()->showFrame(picture, live);
            }
    }

    void openWindow()
    {
        AppInfo::instance().setInt("settings", "page_mode", PageModeNine);
        window = new MainWindow;
        mainWindow = window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect geometry = MainWindowUI::calcInitialGeometry(QGuiApplication::primaryScreen()->size());
        window->setGeometry(geometry);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), geometry, 10000);
        view()->setPageStatus(PageLoading);
        view()->setUserInfo(QStringLiteral("Demo Owner"), QByteArray());
        view()->onCameraListLoaded(cameras.addMany(9));
        QCOMPARE(view()->pageStatus(), int(PageCameras));
        for (VuCameraWidget *tile : view()->shownTiles())
            QTRY_VERIFY_WITH_TIMEOUT(tile->view(), 10000);
        // Every tile gets a picture 25 times a second, as playing tiles do.
        connect(&frames, &QTimer::timeout, this, &TestAccountMenu::showPictures, Qt::UniqueConnection);
        frames.start(40);
        pointer = restPoint();
        QVERIFY(serverinput::moveTo(pointer));
    }

    // The pointer glides to the point as a hand moves it: steps of a few pixels at the
    // given speed, the program running between them.
    void glide(const QPoint &to, int speed)
    {
        const QPointF from = pointer;
        const QPointF way = QPointF(to) - from;
        const double length = std::hypot(way.x(), way.y());
        const int steps = qMax(1, int(std::ceil(length / 6.0)));
        const int pause = qMax(1, int(std::lround(1000.0 * length / steps / speed)));
        for (int i = 1; i <= steps; ++i) {
            const QPointF at = from + way * (double(i) / steps);
            QVERIFY(serverinput::moveTo(at.toPoint()));
            QTest::qWait(pause);
        }
        pointer = to;
    }

    void glideThrough(const QList<QPoint> &points, int speed)
    {
        for (const QPoint &p : points) {
            glide(p, speed);
            if (QTest::currentTestFailed())
                return;
        }
    }

    QAction *action(const char *entry) const
    {
        const QByteArray e(entry);
        FaceMenu *m = menu();
        if (e == "regions")
            return m->actionManageRegions;
        if (e == "files")
            return m->actionManageFiles;
        if (e == "devices")
            return m->actionManageDevices;
        if (e == "general")
            return m->actionManageGeneral;
        if (e == "about")
            return m->actionAbout;
        if (e == "logout")
            return m->actionLogout;
        return nullptr;
    }

    static int pageOf(const QByteArray &entry)
    {
        const QList<QByteArray> pages = {"regions", "files", "devices", "general", "about"};
        return pages.indexOf(entry);
    }

    // From the rest point onto the avatar; the menu must open and show on the screen.
    void openByPointer(int speed, const QString &round)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(!menu() || !menu()->mainMenu()->isVisible(),
                                  qPrintable(round + "the menu stays open after the pointer left"), 10000);
        glide(windowinput::centreOf(view()->userIcon()), speed);
        QTRY_VERIFY2_WITH_TIMEOUT(menu() && menu()->mainMenu()->isVisible(),
                                  qPrintable(round + "no menu on the avatar"), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(menu()->mainMenu()));
        QTRY_VERIFY2_WITH_TIMEOUT(shown(menu()->mainMenu()), qPrintable(round + "the menu is not on the screen"),
                                  10000);
    }

    // The pointer travels from the avatar to the point on the menu along the path.
    void travel(const QPoint &target, Path path, int speed)
    {
        const QRect badge = onScreen(view()->userIcon());
        const QRect main = onScreen(menu()->mainMenu());
        const int gapY = (badge.bottom() + main.top()) / 2;
        switch (path) {
        case Path::Straight:
            glide(target, speed);
            break;
        case Path::Slant:
            // Off the avatar's far corner first, so the way down is a long slant.
            glideThrough({badge.bottomRight() - QPoint(2, 2), target}, speed);
            break;
        case Path::Detour:
            // Down into the gap, along it, back over the arrow, then down.
            glideThrough({QPoint(badge.center().x(), gapY), QPoint(main.left() + 40, gapY),
                          onScreen(menu()->triangle()).center(), target},
                         speed);
            break;
        }
    }

    // One use of a settings entry or of sign-out, by the pointer: it must open its page
    // or question on the screen.
    void useEntry(const Use &use, const QString &round, const QString &shot)
    {
        const QByteArray entry(use.entry);
        QAction *a = action(use.entry);
        QVERIFY(a);
        const QPoint target = menu()->mainMenu()->mapToGlobal(menu()->mainMenu()->actionGeometry(a).center()
                                                              - QPoint(use.path == Path::Slant ? 60 : 0, 0));
        travel(target, use.path, use.speed);
        QVERIFY2(menu()->mainMenu()->isVisible() && shown(menu()->mainMenu()),
                 qPrintable(round + "the menu closed on the way to " + entry));
        if (!shot.isEmpty())
            saveScreen(QGuiApplication::primaryScreen()->grabWindow(0), shot);
        if (entry == "logout") {
            expectQuestion(round, [] { serverinput::key(serverinput::kEscape); });
            QVERIFY(serverinput::click());
            waitAnswered(round);
            QCOMPARE(view()->pageStatus(), int(PageCameras));
        } else {
            expectSettings(pageOf(entry), round);
            QVERIFY(serverinput::click());
            waitSettingsSeen(round);
        }
        glide(restPoint(), use.speed);
    }

    // The language row opens the language menu; a click on the other language switches.
    void useLanguage(const Use &use, const QString &round)
    {
        QMenu *main = menu()->mainMenu();
        const QPoint row = main->mapToGlobal(QPoint(main->width() - 40, 20));
        travel(row, use.path, use.speed);
        QTRY_VERIFY2_WITH_TIMEOUT(menu()->languageMenu()->isVisible(), qPrintable(round + "no language menu"),
                                  10000);
        QVERIFY(QTest::qWaitForWindowExposed(menu()->languageMenu()));
        const int before = currentLanguage();
        QMenu *languages = menu()->languageMenu();
        QAction *other = languages->actions().at(before == 0 ? 2 : 0);
        const QPoint entry = languages->mapToGlobal(languages->actionGeometry(other).center());
        glideThrough({QPoint(entry.x(), row.y()), entry}, use.speed);
        QTRY_VERIFY2_WITH_TIMEOUT(shown(languages) && shown(main), qPrintable(round + "the menus closed"), 10000);
        QVERIFY(serverinput::click());
        QTRY_COMPARE_WITH_TIMEOUT(currentLanguage(), before == 0 ? 1 : 0, 10000);
        glide(restPoint(), use.speed);
    }

    bool settingsSeen = false;
    int settingsPage = -1;
    double settingsShare = 0;

    // The settings dialog (a nested loop) is looked at on the screen and closed.
    void expectSettings(int page, const QString &round)
    {
        settingsSeen = false;
        settingsPage = -1;
        settingsShare = 0;
        whenTrue([] { return visibleTopLevel<KVOChildWindow2>() != nullptr; },
                 [this] {
                     KVOChildWindow2 *dialog = visibleTopLevel<KVOChildWindow2>();
                     (void)QTest::qWaitForWindowExposed(dialog);
                     for (int t = 0; t < 200 && (settingsShare = shownShare(dialog)) <= 0.8; ++t)
                         QTest::qWait(50);
                     if (auto *pages = dialog->findChild<QStackedWidget *>())
                         settingsPage = pages->currentIndex();
                     settingsSeen = true;
                     dialog->close();
                 });
        m_expectedPage = page;
        m_round = round;
    }
    void waitSettingsSeen(const QString &round)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(settingsSeen, qPrintable(round + "no settings dialog"), 30000);
        QVERIFY2(settingsShare > 0.8, qPrintable(round + QStringLiteral("settings %1 shown").arg(settingsShare)));
        QCOMPARE(settingsPage, m_expectedPage);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleTopLevel<KVOChildWindow2>(), 10000);
    }
    int m_expectedPage = -1;
    QString m_round;

    bool questionSeen = false;
    bool questionAnswered = false;

    // The sign-out question shows its panel on the screen; answer runs then.
    void expectQuestion(const QString &, std::function<void()> answer)
    {
        questionSeen = false;
        questionAnswered = false;
        whenTrue([this] {
                     auto *box = window->findChild<MMessageBox *>();
                     return box && box->isVisible();
                 },
                 [this, answer] {
                     QPointer<MMessageBox> box = window->findChild<MMessageBox *>();
                     QWidget *panel = box->findChild<QWidget *>("msg_window_");
                     for (int t = 0; t < 200 && !shown(panel); ++t)
                         QTest::qWait(50);
                     questionSeen = shown(panel);
                     answer();
                     for (int t = 0; t < 400 && box && box->isVisible(); ++t)
                         QTest::qWait(50);
                     questionAnswered = !box || !box->isVisible();
                     // Not answered: ended here, so the test reports instead of waiting.
                     if (box && box->isVisible())
                         if (auto *cancel = box->findChild<QPushButton *>("msg_cancel_btn_"))
                             cancel->click();
                 });
    }
    void waitAnswered(const QString &round)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(questionAnswered, qPrintable(round + "no sign-out question, or no answer"), 30000);
        QVERIFY2(questionSeen, qPrintable(round + "the question is not on the screen"));
    }

    // Tab moves the keyboard focus along the window until it rests on the avatar.
    void tabToBadge()
    {
        MLabel *badge = view()->userIcon();
        for (int i = 0; i < 80 && !badge->hasFocus(); ++i) {
            // One step at a time: the next Tab once this one has moved the focus.
            QWidget *before = QApplication::focusWidget();
            QVERIFY(serverinput::key(serverinput::kTab));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != before, 5000);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(badge->hasFocus(), "Tab never reaches the avatar", 5000);
    }

    void pressUntilActive(unsigned long key, QMenu *m, QAction *wanted)
    {
        for (int i = 0; i < 12 && m->activeAction() != wanted; ++i) {
            // One step at a time: the next key once this one has moved the mark.
            QAction *before = m->activeAction();
            QVERIFY(serverinput::key(key));
            QTRY_VERIFY_WITH_TIMEOUT(m->activeAction() != before && m->activeAction(), 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m->activeAction(), wanted, 5000);
    }

    void openByKey(unsigned long key)
    {
        QVERIFY(serverinput::key(key));
        QTRY_VERIFY2_WITH_TIMEOUT(menu() && menu()->mainMenu()->isVisible(), "the key did not open the menu", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(shown(menu()->mainMenu()), "the menu is not on the screen", 10000);
    }

private slots:
    void initTestCase()
    {
        initShellPartsWithPacks(workDir);
        if (QTest::currentTestFailed())
            return;
        picture = QPixmap(640, 360);
        QPainter painter(&picture);
        QLinearGradient sky(0, 0, 640, 360);
        sky.setColorAt(0, QColor(250, 240, 200));
        sky.setColorAt(1, QColor(90, 160, 230));
        painter.fillRect(picture.rect(), sky);
    }
    void init()
    {
        if (!shard.next())
            QSKIP("another part of this test runs it");
        LogCapture::installQuiet();
    }
    void cleanup()
    {
        busy.stop();
        frames.stop();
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

    void reachEveryEntry_data()
    {
        QTest::addColumn<QString>("windowManager");
        QTest::newRow("no window manager") << QString();
        QTest::newRow("openbox") << QStringLiteral("openbox");
        QTest::newRow("icewm") << QStringLiteral("icewm");
    }
    void reachEveryEntry()
    {
        QFETCH(QString, windowManager);
        if (!windowManager.isEmpty())
            startWindowManager(windowManager);
        const QString wm = windowManager.isEmpty() ? QStringLiteral("nowm") : windowManager;
        openWindow();
        // A spinning loop on every core for each of the three parts of this test (they
        // run side by side), as other builds and many tiles would load the machine.
        busy.start(1, 300);

        // The first opening of the session and twenty later ones.
        const Use uses[] = {
            {"general", Path::Straight, 350},  {"regions", Path::Detour, 300},  {"files", Path::Slant, 600},
            {"devices", Path::Straight, 1000}, {"about", Path::Detour, 500},    {"logout", Path::Straight, 400},
            {"language", Path::Straight, 450}, {"general", Path::Slant, 300},   {"regions", Path::Straight, 800},
            {"files", Path::Detour, 700},      {"devices", Path::Slant, 400},   {"about", Path::Straight, 300},
            {"logout", Path::Detour, 350},     {"language", Path::Detour, 600}, {"general", Path::Detour, 1000},
            {"regions", Path::Slant, 500},     {"files", Path::Straight, 450},  {"devices", Path::Detour, 300},
            {"about", Path::Slant, 900},       {"logout", Path::Slant, 600},    {"general", Path::Straight, 300},
        };
        int i = 0;
        for (const Use &use : uses) {
            const QString round = QStringLiteral("%1, use %2 (%3): ").arg(wm).arg(i).arg(QLatin1String(use.entry));
            openByPointer(use.speed, round);
            if (QTest::currentTestFailed())
                saveScreen(QGuiApplication::primaryScreen()->grabWindow(0), "accountmenu_" + wm + "_failed");
            QVERIFY2(!QTest::currentTestFailed(), qPrintable(round + "opening"));
            if (QByteArray(use.entry) == "language")
                useLanguage(use, round);
            else
                useEntry(use, round, i == 0 ? QStringLiteral("accountmenu_%1_pointer").arg(wm) : QString());
            if (QTest::currentTestFailed())
                saveScreen(QGuiApplication::primaryScreen()->grabWindow(0), "accountmenu_" + wm + "_failed");
            QVERIFY2(!QTest::currentTestFailed(), qPrintable(round + "use"));
            ++i;
        }

        // The keyboard alone: Tab to the avatar, Enter opens, arrows move, Enter chooses.
        MLabel *badge = view()->userIcon();
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), 10000);
        tabToBadge();
        openByKey(serverinput::kReturn);
        pressUntilActive(serverinput::kDown, menu()->mainMenu(), menu()->actionManageGeneral);
        saveScreen(QGuiApplication::primaryScreen()->grabWindow(0), "accountmenu_" + wm + "_keys");
        expectSettings(pageOf("general"), wm + ", keys: ");
        QVERIFY(serverinput::key(serverinput::kReturn));
        waitSettingsSeen(wm + ", keys: ");

        // Space opens, Escape closes and the focus stays on the avatar.
        window->activateWindow();
        tabToBadge();
        openByKey(serverinput::kSpace);
        QVERIFY(serverinput::key(serverinput::kEscape));
        QTRY_VERIFY2_WITH_TIMEOUT(!menu()->mainMenu()->isVisible(), "Escape did not close the menu", 10000);
        QVERIFY(badge->hasFocus());

        // Down opens; the language row leads right to the languages.
        openByKey(serverinput::kDown);
        pressUntilActive(serverinput::kUp, menu()->mainMenu(), menu()->mainMenu()->actions().at(1));
        const int before = currentLanguage();
        QVERIFY(serverinput::key(serverinput::kRight));
        QTRY_VERIFY_WITH_TIMEOUT(shown(menu()->languageMenu()), 10000);
        QMenu *languages = menu()->languageMenu();
        pressUntilActive(serverinput::kDown, languages, languages->actions().at(before == 0 ? 2 : 0));
        QVERIFY(serverinput::key(serverinput::kReturn));
        QTRY_COMPARE_WITH_TIMEOUT(currentLanguage(), before == 0 ? 1 : 0, 10000);
        QVERIFY(serverinput::key(serverinput::kEscape));
        QTRY_VERIFY_WITH_TIMEOUT(!menu()->mainMenu()->isVisible(), 10000);
        QVERIFY(badge->hasFocus());

        // Sign-out by keys alone: its question comes; Escape answers Cancel.
        openByKey(serverinput::kDown);
        pressUntilActive(serverinput::kDown, menu()->mainMenu(), menu()->actionLogout);
        expectQuestion(wm, [] { serverinput::key(serverinput::kEscape); });
        QVERIFY(serverinput::key(serverinput::kReturn));
        waitAnswered(wm + ", keys: ");
        QCOMPARE(view()->pageStatus(), int(PageCameras));
        busy.stop();
    }
};

KVO_GUI_TEST_MAIN_SCREEN(TestAccountMenu, "1280x720x24")
#include "tst_accountmenu.moc"
