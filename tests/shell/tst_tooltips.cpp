// The real pointer is moved (the X server sends the enter and leave events).
#include <QPushButton>

#include "KVOToolTip.h"
#include "shell/ToolTipEventFilter.h"
#include "shell_parts_support.h"

// Checks that a tool tip installed on a control appears while the pointer is over it and goes away
// when the pointer leaves. Both cases share one window with one button, and each installs its own
// tips on that button before moving the pointer.
class TestToolTips : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    QPushButton *control = nullptr;

private slots:
    void initTestCase()
    {
        initShellParts();
        window = new QWidget;
        window->setGeometry(300, 200, 500, 300);
        control = new QPushButton(QStringLiteral("Zoom"), window);
        control->setGeometry(120, 90, 80, 30);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanupTestCase() { delete window; }
    // Each case starts with the pointer parked, so that moving onto the button produces a fresh
    // enter event.
    void init() { parkPointer(); }

    void shownBelowWhileThePointerIsOver()
    {
        KVOToolTip tip;
        tip.setTitle(QStringLiteral("Zoom"));
        tip.setContent(QStringLiteral("Zoom in/out of camera preview"));
        tooltips::install(control, &tip);
        QVERIFY(!tip.isVisible());
        QTest::mouseMove(control, QPoint(40, 15));
        QTRY_VERIFY_WITH_TIMEOUT(tip.isVisible(), 10000);
        // The button is 30 high, so the tip's corner is expected 32 pixels below the button's top
        // left corner.
        const QPoint expected = control->mapToGlobal(QPoint(0, 0)) + QPoint(0, control->height() + 2);
        QTRY_COMPARE_WITH_TIMEOUT(tip.pos(), expected, 10000);
        // The button covers x 120 to 199 and y 90 to 119, so (400, 250) is well outside it.
        QTest::mouseMove(window, QPoint(400, 250));
        QTRY_VERIFY_WITH_TIMEOUT(!tip.isVisible(), 10000);
    }

    void secondInstallReplacesTheFirst()
    {
        KVOToolTip first;
        KVOToolTip second;
        tooltips::install(control, &first);
        tooltips::install(control, &second);
        QTest::mouseMove(control, QPoint(40, 15));
        QTRY_VERIFY_WITH_TIMEOUT(second.isVisible(), 10000);
        // Tested once the second tip is up, when the enter event has already been handled.
        QVERIFY(!first.isVisible());
        QTest::mouseMove(window, QPoint(400, 250));
        QTRY_VERIFY_WITH_TIMEOUT(!second.isVisible(), 10000);
    }
};

KVO_GUI_TEST_MAIN(TestToolTips)
#include "tst_tooltips.moc"
