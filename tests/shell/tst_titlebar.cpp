// Mouse input goes through the window, as the window system delivers it.
#define QTEST_QPA_MOUSE_HANDLING
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "shell/TitleBar.h"
#include "shell/ViewModeWidget.h"
#include "shell_parts_support.h"

// Drives a title bar in a frameless window and checks how the window and the bar's buttons respond
// to clicks, double clicks and drags. The window and bar are built once and shared; init() undoes
// a maximised or minimised state and restores the start rectangle, so no case depends on the one
// before it. Results are read from signal counts, button visibility and window geometry, with
// waits where the window system may apply a change later. Only modes() works on a bar of its own.
class TestTitleBar : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    TitleBar *bar = nullptr;
    const QRect start{200, 150, 900, 500};

    // Gives (450, 24) while the window is 900 wide: the middle of the 48 pixel high bar, where a
    // press has to land on the bar and not on a button. It is worked out on each call because the
    // width changes when the window is maximised.
    QPoint freeSpot() const { return QPoint(bar->width() / 2, 24); }

private slots:
    void initTestCase()
    {
        initShellParts();
        window = new QWidget(nullptr, Qt::FramelessWindowHint);
        darkWindow(window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        bar = new TitleBar(window, window);
        layout->addWidget(bar);
        layout->addStretch();
        // The main view's user panel: the grid-mode button beside the badge.
        auto *panelLayout = new QHBoxLayout(bar->userPanel());
        panelLayout->setContentsMargins(0, 0, 0, 0);
        auto *grid = new ViewModeWidget(bar->userPanel());
        grid->setObjectName(QStringLiteral("page_mode_cbx_"));
        grid->setFixedSize(28, 28);
        panelLayout->addWidget(grid);
        window->setGeometry(start);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    // The bar, its user panel and the grid button are all descendants of the window and are
    // deleted with it.
    void cleanupTestCase() { delete window; }
    void init()
    {
        // Every case starts from a normal window at its start rectangle.
        if (bar->isMaximized())
            bar->onButtonRestoreClicked();
        if (window->isMinimized())
            window->showNormal();
        // Comes after both state changes, so that start is the last geometry asked for; the wait
        // below keeps a late change from reaching the next case.
        window->setGeometry(start);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), start, 10000);
    }

    void looksAndTexts()
    {
        QCOMPARE(bar->height(), 48);
        QCOMPARE(bar->findChild<QLabel *>("app_icon_")->height(), 28);
        QCOMPARE(bar->findChild<QLabel *>("app_title_")->text(), QStringLiteral("Smart Camera"));
        QCOMPARE(bar->userPanel()->height(), 28);
        const char *names[] = {"min_btn_", "max_btn_", "close_btn_"};
        for (const char *name : names) {
            auto *button = bar->findChild<QPushButton *>(name);
            // findChild() returns null when nothing has that name, so the pointer is tested before
            // it is used and the failure names the button.
            QVERIFY2(button && button->isVisible(), name);
            QCOMPARE(button->size(), QSize(22, 22));
        }
        QVERIFY(!bar->findChild<QPushButton *>("restore_btn_")->isVisible());
        QCOMPARE(bar->findChild<QPushButton *>("close_btn_")->toolTip(), QStringLiteral("Close"));
        // Runs the event loop for a moment so that pending paints are done before the picture is
        // taken.
        QTest::qWait(50);
        saveScreen(bar, QStringLiteral("shell_titlebar"));
    }

    void doubleClickMaximisesAndRestores()
    {
        QSignalSpy maxSpy(bar, &TitleBar::maxButtonClicked);
        QSignalSpy restoreSpy(bar, &TitleBar::restoreButtonClicked);
        // The available area leaves out space reserved by the desktop, such as panels, so the
        // expected rectangle can be smaller than the screen.
        const QRect available = QGuiApplication::screenAt(window->pos())->availableGeometry();
        QTest::mouseDClick(bar, Qt::LeftButton, {}, freeSpot());
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), available, 10000);
        QCOMPARE(maxSpy.count(), 1);
        QVERIFY(bar->isMaximized());
        QVERIFY(bar->findChild<QPushButton *>("restore_btn_")->isVisible());
        QVERIFY(!bar->findChild<QPushButton *>("max_btn_")->isVisible());
        QVERIFY(!window->isMaximized());  // the bar sizes the window itself
        QTest::qWait(50);
        saveScreen(bar, QStringLiteral("shell_titlebar_maximised"));

        // The free spot is computed afresh here, since the bar has grown to the width of the
        // available area.
        QTest::mouseDClick(bar, Qt::LeftButton, {}, freeSpot());
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), start, 10000);
        QCOMPARE(restoreSpy.count(), 1);
        QVERIFY(!bar->isMaximized());
    }

    void dragMovesTheWindow()
    {
        const QPoint from = freeSpot();
        QTest::mousePress(bar, Qt::LeftButton, {}, from);
        QTest::mouseMove(bar, from + QPoint(60, 35));
        // The pointer moved by (60, 35), so the window's corner has to go from (200, 150) to (260,
        // 185).
        QTRY_COMPARE_WITH_TIMEOUT(window->pos(), start.topLeft() + QPoint(60, 35), 10000);
        // The window followed the pointer, which is over the same bar point again.
        QTest::mouseRelease(bar, Qt::LeftButton, {}, from);
        QTest::qWait(50);
        // Compared again after the release, which must neither move the window further nor put it
        // back.
        QCOMPARE(window->pos(), start.topLeft() + QPoint(60, 35));
        QCOMPARE(window->size(), start.size());
    }

    void noDragWhileMaximised()
    {
        bar->onButtonMaxClicked();
        // The maximised rectangle is the reference for the rest of the case: the drag attempt
        // below has to leave both position and size as they are.
        const QRect maximised = window->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), maximised, 10000);
        QTest::mousePress(bar, Qt::LeftButton, {}, freeSpot());
        QTest::mouseMove(bar, freeSpot() + QPoint(80, 40));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, freeSpot() + QPoint(80, 40));
        QTest::qWait(100);  // a move would have been asked for by now
        QCOMPARE(window->geometry(), maximised);

        // After restoring it drags again.
        bar->onButtonRestoreClicked();
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), start, 10000);
        QTest::mousePress(bar, Qt::LeftButton, {}, freeSpot());
        QTest::mouseMove(bar, freeSpot() + QPoint(-30, 20));
        // A move up to the left is covered as well as down: (200, 150) plus (-30, 20) gives (170,
        // 170).
        QTRY_COMPARE_WITH_TIMEOUT(window->pos(), start.topLeft() + QPoint(-30, 20), 10000);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, freeSpot());
    }

    void buttonsEmit()
    {
        QSignalSpy closeSpy(bar, &TitleBar::closeButtonClicked);
        QTest::mouseClick(bar->findChild<QPushButton *>("close_btn_"), Qt::LeftButton);
        QCOMPARE(closeSpy.count(), 1);
        QVERIFY(window->isVisible());  // close only reports

        QSignalSpy maxSpy(bar, &TitleBar::maxButtonClicked);
        QTest::mouseClick(bar->findChild<QPushButton *>("max_btn_"), Qt::LeftButton);
        QCOMPARE(maxSpy.count(), 1);
        // The restore button is hidden until the bar is maximised, so this half of the case relies
        // on the max click above.
        QSignalSpy restoreSpy(bar, &TitleBar::restoreButtonClicked);
        QTest::mouseClick(bar->findChild<QPushButton *>("restore_btn_"), Qt::LeftButton);
        QCOMPARE(restoreSpy.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), start, 10000);
    }

    void minimiseMinimisesAndEmits()
    {
        QSignalSpy minSpy(bar, &TitleBar::minButtonClicked);
        QTest::mouseClick(bar->findChild<QPushButton *>("min_btn_"), Qt::LeftButton);
        QCOMPARE(minSpy.count(), 1);
        // The window is left minimised; init() brings it back before another case runs.
        QVERIFY(window->isMinimized());
    }

    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("minShown");
        QTest::addColumn<bool>("maxShown");
        // The max button is expected to be hidden in both rows, so the rows differ only in the min
        // button.
        QTest::newRow("0") << 0 << true << false;
        QTest::newRow("2") << 2 << false << false;
    }
    void modes()
    {
        QFETCH(int, mode);
        QFETCH(bool, minShown);
        QFETCH(bool, maxShown);
        // With null for both arguments the bar has no parent and is shown as a window itself. The
        // shared bar keeps its own mode.
        TitleBar other(nullptr, nullptr);
        other.setTitleBarMode(mode);
        // A child counts as visible only once its window is shown, so the checks below would say
        // nothing about the mode before this.
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QCOMPARE(other.findChild<QPushButton *>("min_btn_")->isVisible(), minShown);
        QCOMPARE(other.findChild<QPushButton *>("max_btn_")->isVisible(), maxShown);
        QVERIFY(!other.findChild<QPushButton *>("restore_btn_")->isVisible());
    }
};

KVO_GUI_TEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"
