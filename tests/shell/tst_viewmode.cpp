// The real pointer is moved (the X server sends enter, leave and hover moves).
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/TitleBar.h"
#include "shell/ViewModeWidget.h"
#include "shell_parts_support.h"
#include "../support/WindowInput.h"

class TestViewMode : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    ViewModeWidget *modeButton = nullptr;

    // The pointer to an empty spot of the window, through the window system like every
    // move here: the real pointer stays parked.
    void rest() { QVERIFY(windowinput::moveTo(window->mapToGlobal(QPoint(100, 300)))); }

    ViewModeListWidget *openPopup()
    {
        rest();
        if (modeButton->popup())
            modeButton->closePopup();
        [&] {
            // The pointer arrives on the button through the window system: the hover
            // that opens the pop-up cannot be lost.
            QVERIFY(windowinput::moveTo(modeButton->mapToGlobal(QPoint(14, 14))));
            QTRY_VERIFY_WITH_TIMEOUT(modeButton->popup() && modeButton->popup()->isVisible(), 10000);
        }();
        return modeButton->popup();
    }

private slots:
    void initTestCase()
    {
        initShellParts();
        parkPointer(); // once, before any window shows: its crossings come now or never
        window = new QWidget(nullptr, Qt::FramelessWindowHint);
        darkWindow(window);
        window->setGeometry(150, 100, 900, 400);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *bar = new TitleBar(window, window);
        layout->addWidget(bar);
        layout->addStretch();
        auto *panelLayout = new QHBoxLayout(bar->userPanel());
        panelLayout->setContentsMargins(0, 0, 0, 0);
        modeButton = new ViewModeWidget(bar->userPanel());
        modeButton->setObjectName(QStringLiteral("page_mode_cbx_"));
        modeButton->setFixedSize(28, 28);
        modeButton->setPopupParent(window);
        panelLayout->addWidget(modeButton);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanupTestCase() { delete window; }
    void init() { rest(); }

    void popupPlacedBelowTheTitleBar()
    {
        ViewModeListWidget *popup = openPopup();
        QVERIFY(popup);
        QCOMPARE(popup->parentWidget(), window);
        // A window of its own, at the same place on the screen: just below the title bar.
        QVERIFY(popup->isWindow());
        QCOMPARE(popup->y(), window->mapToGlobal(QPoint(0, 48)).y());
        const QPoint centre = modeButton->mapToGlobal(QPoint(modeButton->width() / 2, 0));
        QCOMPARE(popup->x(), centre.x() + 25 - popup->width());
        // Shown in the order 1, 4, 6, 9.
        const char *order[] = {"grid_mode_1_", "grid_mode_4_", "grid_mode_6_", "grid_mode_9_"};
        int lastX = -1;
        for (const char *name : order) {
            auto *button = popup->findChild<QToolButton *>(name);
            QVERIFY2(button, name);
            QVERIFY(button->x() > lastX);
            lastX = button->x();
            QVERIFY(popup->rect().contains(button->geometry()));
        }
        QCOMPARE(popup->findChild<QToolButton *>("grid_mode_6_")->text(), QStringLiteral("6 views"));
    }

    void intoThePopupInTimeKeepsItOpen()
    {
        QPointer<ViewModeListWidget> popup = openPopup();
        auto *four = popup->findChild<QToolButton *>("grid_mode_4_");
        QVERIFY(windowinput::moveTo(four->mapToGlobal(four->rect().center())));
        // Longer than the 200 ms grace: a pending close would have come by now.
        QTest::qWait(500);
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        // Leaving the pop-up closes it at once.
        QVERIFY(windowinput::moveTo(window->mapToGlobal(QPoint(100, 300))));
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 10000);
        QVERIFY(!modeButton->popup());
    }

    void stayingAwayClosesIt()
    {
        QPointer<ViewModeListWidget> popup = openPopup();
        QVERIFY(windowinput::moveTo(window->mapToGlobal(QPoint(100, 24))));
        QTRY_VERIFY_WITH_TIMEOUT(!popup, 10000);
    }

    void clickingSixReportsThree()
    {
        modeButton->setCurrentIndex(0, false);
        QSignalSpy spy(modeButton, &ViewModeWidget::currentIndexChanged);
        QPointer<ViewModeListWidget> popup = openPopup();
        auto *six = popup->findChild<QToolButton *>("grid_mode_6_");
        QVERIFY(windowinput::moveTo(six->mapToGlobal(six->rect().center())));
        QTest::mouseClick(six, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toInt(), 3);
        QCOMPARE(modeButton->currentIndex(), 3);
        QVERIFY(popup);  // stays while the pointer is over it

        // The hover look of the button under the pointer; then the screenshot.
        QTest::qWait(50);
        const QPoint corner = window->mapToGlobal(QPoint(0, 0));
        QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), window->width(),
                                                                     48 + popup->height() + 20);
        saveScreen(shot, QStringLiteral("shell_gridmodes"));

        // The mode that is already current emits nothing.
        QTest::mouseClick(six, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        auto *nine = popup->findChild<QToolButton *>("grid_mode_9_");
        QVERIFY(windowinput::moveTo(nine->mapToGlobal(nine->rect().center())));
        QTest::mouseClick(nine, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().first().toInt(), 2);
    }

    void indexSetWithoutSignal()
    {
        QSignalSpy spy(modeButton, &ViewModeWidget::currentIndexChanged);
        modeButton->setCurrentIndex(1, false);
        QCOMPARE(modeButton->currentIndex(), 1);
        modeButton->setCurrentIndex(1, true);
        QCOMPARE(spy.count(), 0);
        modeButton->setCurrentIndex(2, true);
        QCOMPARE(spy.count(), 1);
    }

    void deletedPopupIsNeverCalled()
    {
        // The pointer leaves the button (a delayed close is pending), and the pop-up is
        // closed at once by other means; the pending close must die with it.
        QPointer<ViewModeListWidget> popup = openPopup();
        QVERIFY(windowinput::moveTo(window->mapToGlobal(QPoint(100, 24))));
        popup->hideLater();
        modeButton->closePopup();
        QVERIFY(!popup);
        QTest::qWait(400);
        QVERIFY(!modeButton->popup());
    }
};

KVO_GUI_TEST_MAIN(TestViewMode)
#include "tst_viewmode.moc"
