// The real pointer is moved between the menu's windows (the X server sends enter,
// leave and moves); clicks are sent to the widget under it.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/CountryList.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "shell/FaceMenu.h"
#include "shell/RoomListBar.h"
#include "shell/TitleBar.h"
#include "shell_parts_support.h"
#include "../support/WindowInput.h"

// One window and one menu serve all the cases, and Qt Test runs them in the order written. init()
// moves the pointer away and closes the menu between them, but the language is not reset: the last
// case switches to Chinese, so cases that expect English texts have to stand before it.
class TestFaceMenu : public QObject
{
    Q_OBJECT

    QTemporaryDir workDir;
    // Deleting it takes the bar, the badge and the room list along; they are its descendants.
    QWidget *window = nullptr;
    QLabel *badge = nullptr;
    RoomListBar *rooms = nullptr;
    TitleBar *bar = nullptr;
    FaceMenu *menu = nullptr;

    // The widgets that have to vanish together; menu itself is one of them.
    QList<QWidget *> menuWindows() const
    {
        return {menu->mainMenu(), menu->languageMenu(), menu->triangle(), menu->valueLabel(),
                menu->titleLabel(), menu};
    }
    // The pointer to an empty spot of the window, away from the badge and the menus,
    // through the window system like every move here: the real pointer stays parked.
    void rest() { QVERIFY(windowinput::moveTo(window->mapToGlobal(QPoint(20, window->height() - 20)))); }
    // In the top row, 40 pixels in from the right edge; hovering there opens the language menu.
    QPoint rowPoint() const { return QPoint(menu->mainMenu()->width() - 40, 20); }
    // Well below the top row, so hovering there keeps the language menu closed.
    QPoint lowerPoint() const { return QPoint(menu->mainMenu()->width() / 2, 150); }

private slots:
    void initTestCase()
    {
        initShellPartsWithPacks(workDir);
        // A failed check inside the helper leaves the helper alone, so the failure is looked up
        // here before going on.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(findCountry("DE"));
        // Gives the region entry its text, Region (Germany), and the saved file its countryCode.
        setCurrentCountry(*findCountry("DE"));

        parkPointer(); // once, before any window shows: its crossings come now or never
        window = new QWidget(nullptr, Qt::FramelessWindowHint);
        darkWindow(window);
        window->setGeometry(100, 80, 1000, 560);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new TitleBar(window, window);
        layout->addWidget(bar);
        auto *panelLayout = new QHBoxLayout(bar->userPanel());
        panelLayout->setContentsMargins(0, 0, 0, 0);
        badge = new QLabel(bar->userPanel());
        badge->setFixedSize(26, 26);
        badge->setStyleSheet(QStringLiteral("background-color: #496ee0; border-radius: 13px;"));
        panelLayout->addWidget(badge);
        rooms = new RoomListBar(window);
        rooms->setRooms({"Kitchen"}, {"kitchen_1"}, true, false);
        // With these counts the button reads Default Room(./.), which the language case looks for.
        rooms->setDefaultRoomCounts({QString(), 0, 0});
        layout->addWidget(rooms, 0, Qt::AlignLeft);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        menu = new FaceMenu(badge);
    }
    void cleanupTestCase()
    {
        delete window;
        // The folder of workDir is removed together with this object, so the process must not have
        // it as its working directory by then.
        QDir::setCurrent(QDir::tempPath());
    }
    void init()
    {
        // The pointer leaves first; over the badge or the menu it could keep the menu alive or
        // bring it back.
        rest();
        menu->closeMenu();
    }

    void entriesAndTexts()
    {
        QCOMPARE(menu->mainMenu()->objectName(), QStringLiteral("QMenuMain"));
        QCOMPARE(menu->languageMenu()->objectName(), QStringLiteral("QMenuLanguage"));
        QCOMPARE(menu->actionManageRegions->text(), QStringLiteral("Region (Germany)"));
        QCOMPARE(menu->actionManageFiles->text(), QStringLiteral("Manage Files"));
        QCOMPARE(menu->actionLogout->text(), QStringLiteral("Sign Out"));
        QCOMPARE(menu->titleLabel()->text(), QStringLiteral("Language"));
        QCOMPARE(menu->valueLabel()->text(), QStringLiteral("English >"));
        // Two packs: two checkable actions and one separator between them.
        const QList<QAction *> entries = menu->languageMenu()->actions();
        // Chinese is entry 0, the separator 1 and English 2.
        QCOMPARE(entries.size(), 3);
        QVERIFY(entries.at(1)->isSeparator());
        QVERIFY(entries.at(2)->isChecked());
        QVERIFY(!entries.at(0)->isChecked());
    }

    void placedUnderTheBadge()
    {
        menu->popup();
        // With a badge of 26 x 26, bx and by are 25. Measured from the badge's corner, the menu
        // starts at 25 - 13 - 160 = -148 across and 35 down, the triangle at 7 across and 30 down,
        // so the triangle begins 5 pixels above the menu.
        const int bx = badge->width() - 1;
        const int by = badge->height() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(menu->mainMenu()->isVisible(), 10000);
        QCOMPARE(menu->mainMenu()->pos(), badge->mapToGlobal(QPoint(bx - badge->width() / 2 - 160, by + 10)));
        QCOMPARE(menu->triangle()->pos(), badge->mapToGlobal(QPoint(bx - badge->width() / 2 - 5, by + 5)));
        QVERIFY(menu->triangle()->isVisible());
        QVERIFY(menu->valueLabel()->isVisible());
        QVERIFY(!menu->languageMenu()->isVisible());
    }

    void topRowOpensTheLanguageMenu()
    {
        menu->popup();
        QVERIFY(QTest::qWaitForWindowExposed(menu->mainMenu()));
        // Moving the pointer onto the row is enough; no click is sent.
        QVERIFY(windowinput::moveTo(menu->mainMenu()->mapToGlobal(rowPoint())));
        QTRY_VERIFY_WITH_TIMEOUT(menu->languageMenu()->isVisible(), 10000);
        const int w = menu->mainMenu()->sizeHint().width();
        // Level with the main menu and 4 pixels beyond its right edge.
        QCOMPARE(menu->languageMenu()->pos(), menu->mainMenu()->mapToGlobal(QPoint(w + 4, 0)));
        // The row's two labels are separate widgets, so the highlight has to show in both style
        // sheets.
        QCOMPARE(menu->valueLabel()->styleSheet(), QStringLiteral("color:#A8C0FF;"));
        QVERIFY(menu->titleLabel()->styleSheet().startsWith(QStringLiteral("color:#A8C0FF;")));

        QTest::qWait(50);
        // One picture of all the menu's windows as they lie on the screen.
        const QRect all = menu->mainMenu()->geometry().united(menu->languageMenu()->geometry())
                              .united(menu->triangle()->geometry()).adjusted(-20, -60, 20, 20);
        // Each window is grabbed separately and drawn at its screen position minus the corner of
        // this rectangle. The margin is 20 pixels, but 60 at the top so that the badge fits in.
        QPixmap shot(all.size());
        shot.fill(QColor(40, 40, 40));
        {
            // The painter must end before the pixmap is saved, hence the inner block.
            QPainter painter(&shot);
            painter.drawPixmap(window->mapToGlobal(QPoint(0, 0)) - all.topLeft(), window->grab());
            for (QWidget *w : {static_cast<QWidget *>(menu->mainMenu()), static_cast<QWidget *>(menu->languageMenu()),
                               static_cast<QWidget *>(menu->triangle())})
                painter.drawPixmap(w->pos() - all.topLeft(), w->grab());
        }
        saveScreen(shot, QStringLiteral("shell_accountmenu"));

        // Leaving the row closes the language menu and drops the highlight, while the main menu
        // stays because the pointer is still inside it.
        QVERIFY(windowinput::moveTo(menu->mainMenu()->mapToGlobal(lowerPoint())));
        QTRY_VERIFY_WITH_TIMEOUT(!menu->languageMenu()->isVisible(), 10000);
        QCOMPARE(menu->valueLabel()->styleSheet(), QStringLiteral("color: rgba(255,255,255,0.8);"));
        QVERIFY(menu->titleLabel()->styleSheet().startsWith(QStringLiteral("color: rgba(255,255,255,0.8);")));
        QVERIFY(menu->mainMenu()->isVisible());
    }

    void leavingEverythingClosesAllSix()
    {
        menu->popup();
        QVERIFY(QTest::qWaitForWindowExposed(menu->mainMenu()));
        QVERIFY(windowinput::moveTo(menu->mainMenu()->mapToGlobal(rowPoint())));
        // Waiting for the language menu first means that both menus are open when the pointer
        // leaves.
        QTRY_VERIFY_WITH_TIMEOUT(menu->languageMenu()->isVisible(), 10000);
        rest();
        for (QWidget *w : menuWindows())
            QTRY_VERIFY2_WITH_TIMEOUT(!w->isVisible(), qPrintable(w->objectName()), 10000);
    }

    void fromBadgeIntoTheMenuInTimeKeepsItOpen()
    {
        menu->popup();
        QVERIFY(QTest::qWaitForWindowExposed(menu->mainMenu()));
        menu->closeLater();  // what the main view does when the pointer leaves the badge
        // Arriving within the grace must cancel the pending close. The lower point keeps the
        // language menu out of the test.
        QVERIFY(windowinput::moveTo(menu->mainMenu()->mapToGlobal(lowerPoint())));
        QTest::qWait(500);  // beyond the 200 ms grace
        QVERIFY(menu->mainMenu()->isVisible());
    }

    void closeLaterOnADeletedMenuIsHarmless()
    {
        auto *other = new FaceMenu(badge);
        other->popup();
        // Leaves a close pending; the menu is deleted before it is due.
        other->closeLater();
        delete other;
        // Twice the grace, so a close that survived the menu would run here. There is nothing to
        // compare: the case passes if the process lives on.
        QTest::qWait(400);
    }

    void choosingALanguageRetranslatesAtOnce()
    {
        // A file from an earlier save would hide a choice that writes nothing.
        QFile::remove("config.dll");
        // The English name is wider than the button: the tip holds it whole.
        QCOMPARE(rooms->findChildren<QToolButton *>().at(1)->toolTip(), QStringLiteral("Default Room(./.)"));
        QCOMPARE(bar->findChild<QLabel *>("app_title_")->text(), QStringLiteral("Smart Camera"));
        menu->popup();
        QVERIFY(QTest::qWaitForWindowExposed(menu->mainMenu()));
        QVERIFY(windowinput::moveTo(menu->mainMenu()->mapToGlobal(rowPoint())));
        QTRY_VERIFY_WITH_TIMEOUT(menu->languageMenu()->isVisible(), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(menu->languageMenu()));
        QAction *chinese = menu->languageMenu()->actions().first();
        // The rectangle is in the menu's own coordinates, so the click uses the point as it is and
        // the pointer move maps it to the screen.
        const QPoint at = menu->languageMenu()->actionGeometry(chinese).center();
        QVERIFY(windowinput::moveTo(menu->languageMenu()->mapToGlobal(at)));
        QTest::mouseClick(menu->languageMenu(), Qt::LeftButton, {}, at);

        // Chinese is language 0, which is also what the file must hold.
        QTRY_COMPARE_WITH_TIMEOUT(currentLanguage(), 0, 10000);
        // The shown window took the new language at once.
        QTRY_COMPARE_WITH_TIMEOUT(rooms->findChildren<QToolButton *>().at(1)->text(),
                                  QStringLiteral("默认房间(./.)"), 10000);
        // The room list followed by itself; for the title bar the case asks for the new texts with
        // this call.
        bar->retranslateUi();
        QCOMPARE(bar->findChild<QLabel *>("app_title_")->text(), QStringLiteral("智能摄像机"));
        // The two language labels read Chinese already here, before the menu's retranslateUi()
        // below is called for the action texts.
        QCOMPARE(menu->valueLabel()->text(), QStringLiteral("中文 >"));
        QCOMPARE(menu->titleLabel()->text(), QStringLiteral("语言"));
        QVERIFY(chinese->isChecked());
        menu->retranslateUi();
        QCOMPARE(menu->actionManageRegions->text(), QStringLiteral("地区(德国)"));
        QCOMPARE(menu->actionLogout->text(), QStringLiteral("退出登录"));

        QFile config("config.dll");
        QVERIFY(config.open(QIODevice::ReadOnly));
        // The file is JSON in spite of its ending.
        const QJsonObject saved = QJsonDocument::fromJson(config.readAll()).object();
        // The default of -1 keeps a missing key apart from a stored 0.
        QCOMPARE(saved.value("language").toInt(-1), 0);
        // Saving the language must carry the chosen country along, not drop it.
        QCOMPARE(saved.value("countryCode").toString(), QStringLiteral("DE"));
    }
};

KVO_GUI_TEST_MAIN(TestFaceMenu)
#include "tst_facemenu.moc"
