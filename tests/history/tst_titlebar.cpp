// The event-history title bar in a shown frameless window: texts, badge, close button,
// dragging with either mouse button and a double click that does nothing.
#include "../support/TestMain.h"
#include "history/HouseKeepingTitleBar.h"
#include "resources/kvo_resources.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

// Drives a HouseKeepingTitleBar inside a real frameless dialog and checks both the bar's own parts
// and what it does to the window around it. init() builds and shows a new dialog before each row
// and cleanup() deletes it, so a window moved by one test cannot shift the start of the next.
// Child widgets are found by object name, which makes those names part of what is tested.
class TestTitleBar : public QObject
{
    Q_OBJECT

    QDialog *window = nullptr;
    HouseKeepingTitleBar *bar = nullptr;

private slots:
    void initTestCase() { initKvoResources(); }

    void init()
    {
        window = new QDialog(nullptr, Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                                          | Qt::WindowMinMaxButtonsHint);
        bar = new HouseKeepingTitleBar(window, window);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        layout->addStretch();
        // A fixed place away from the screen corner leaves room for the 30 pixel drag, and the
        // width of 600 becomes the bar's width because the layout has no margins.
        window->setGeometry(300, 200, 600, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        // The bar is a child of the window and is deleted with it.
        delete window;
        window = nullptr;
    }

    void partsAndTexts()
    {
        QCOMPARE(bar->height(), 48);
        bar->setTitleText("Front door");
        bar->setFlagText("online");
        bar->setFlagStyleSheet("background-color: #4A70A5;");
        QCOMPARE(bar->findChild<QLabel *>("housekeeping_title_")->text(), QStringLiteral("Front door"));
        auto *flag = bar->findChild<QLabel *>("housekeeping_flag_");
        QCOMPARE(flag->text(), QStringLiteral("online"));
        QCOMPARE(flag->styleSheet(), QStringLiteral("background-color: #4A70A5;"));
        QCOMPARE(flag->height(), 14);
        auto *close = bar->findChild<QPushButton *>("close_btn_");
        QCOMPARE(close->size(), QSize(22, 22));
        QCOMPARE(close->toolTip(), QStringLiteral("CloseWindow"));
        // The separator exists for the style sheet but takes no place in the row.
        auto *line = bar->findChild<QFrame *>("vert_line");
        QVERIFY(line);
        QCOMPARE(bar->layout()->indexOf(line), -1);
        // QRect::right() is the last column inside the button, so in a bar 600 wide it may be 590
        // at most.
        QVERIFY(close->geometry().right() <= bar->width() - 10);
    }

    void closeButtonEmitsOnce()
    {
        QSignalSpy spy(bar, &HouseKeepingTitleBar::closeButtonClicked);
        const QPoint before = window->pos();
        QTest::mouseClick(bar->findChild<QPushButton *>("close_btn_"), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // The bar only reports the click: the window stays open and in place, and closing is left
        // to whoever receives the signal.
        QVERIFY(window->isVisible());
        QCOMPARE(window->pos(), before);
    }

    void dragMovesTheWindow_data()
    {
        QTest::addColumn<int>("buttonValue");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
    }
    void dragMovesTheWindow()
    {
        QFETCH(int, buttonValue);
        const auto button = Qt::MouseButton(buttonValue);
        const QPoint before = window->pos();
        const QPoint start(200, 24);
        // The moves carry the held button, as the window system delivers them while
        // dragging; the bar follows global positions, so its own moving is no matter.
        auto move = [&](const QPoint &global, Qt::MouseButtons held) {
            QMouseEvent e(QEvent::MouseMove, bar->mapFromGlobal(global), global, Qt::NoButton, held, Qt::NoModifier);
            QApplication::sendEvent(bar, &e);
        };
        const QPoint globalStart = bar->mapToGlobal(start);
        QTest::mousePress(bar, button, {}, start);
        // Both offsets count from the press point, so moves to 10 and then 30 must shift the
        // window by 30, not by their sum of 40.
        move(globalStart + QPoint(10, 0), button);
        move(globalStart + QPoint(30, 0), button);
        // The local point is worked out after the window has moved: 30 pixels further on the
        // screen, it is again x = 200 in the bar.
        QTest::mouseRelease(bar, button, {}, bar->mapFromGlobal(globalStart + QPoint(30, 0)));
        QCOMPARE(window->pos(), before + QPoint(30, 0));
        // Moves after the release do nothing.
        move(globalStart + QPoint(80, 0), Qt::NoButton);
        QCOMPARE(window->pos(), before + QPoint(30, 0));
    }

    void doubleClickDoesNothing()
    {
        const QRect before = window->geometry();
        const Qt::WindowStates state = window->windowState();
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(200, 24));
        // A change of window state can arrive late from the window system, so the test waits
        // before comparing; without the wait a maximise could go unnoticed.
        QTest::qWait(50);
        QCOMPARE(window->windowState(), state);
        QCOMPARE(window->geometry(), before);
    }
};

KVO_TEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"
