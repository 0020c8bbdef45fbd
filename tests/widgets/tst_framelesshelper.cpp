// A frameless window gets resize cursors near its edges and is resized by dragging
// them, live or through a rubber band, never below its minimum size.
#define QTEST_QPA_MOUSE_HANDLING
#include <FramelessHelper.h>

#include "pointer.h"
#include "../support/PrivateDisplay.h"

#include <QApplication>
#include <QPointer>
#include <QRubberBand>
#include <QtTest>

namespace {

// Every test window starts here, so local columns run from 0 to 399 and rows from 0 to 299, with
// screen columns 200 to 599. The edge rows and expected geometries below are derived from these
// numbers.
const QRect kStart(200, 150, 400, 300);

// Points are given relative to the window's place before any resizing.
QPoint at(const QPoint &local)
{
    // Adds to the fixed starting corner, not to the window's current place: QPoint(5, 150) is
    // screen point (205, 300) even after the left edge has been dragged away.
    return kStart.topLeft() + local;
}

// Most tests declare the window before the helper, so the helper is destroyed while the widget
// still exists. borderWidthIsShared() has the opposite order.
struct Window
{
    QWidget widget;

    Window()
    {
        // Without a frame the geometry and the visible window coincide, so show() can compare the
        // mapped origin with the corner of kStart.
        widget.setWindowFlags(Qt::FramelessWindowHint);
        widget.setGeometry(kStart);
    }

    bool show()
    {
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget))
            return false;
        // Exposure does not prove that the window has reached its requested place. Pointer
        // positions come from kStart, so a window still elsewhere would be hit at the wrong spot;
        // after 10 seconds the result is false and the test fails.
        return QTest::qWaitFor([this] { return widget.mapToGlobal(QPoint(0, 0)) == kStart.topLeft(); }, 10000);
    }
};

// Looks through top-level widgets because a band without a parent is one. Hidden bands are
// skipped, and null means that none is on screen.
QRubberBand *visibleBand()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *band = qobject_cast<QRubberBand *>(w)) {
            if (band->isVisible())
                return band;
        }
    }
    return nullptr;
}

// Counts hidden bands too, unlike visibleBand(), so it shows when bands are created and deleted.
// Each comparison adds 0 or 1.
int bandCount()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<QRubberBand *>(w) != nullptr;
    return n;
}

} // namespace

class TestFramelessHelper : public QObject
{
    Q_OBJECT

private slots:
    void cursorAtEdges_data();
    void cursorAtEdges();
    void noResizeCursorWhileMaximised();
    void liveResize_data();
    void liveResize();
    void rubberBandResize();
    void minimumWidthCancelsTheMove();
    void borderWidthIsShared();
    void secondActivateChangesNothing();
    void removeRestores();
    void bandsFollowTheFlags();
    void widgetDestroyedBeforeHelper();
};

void TestFramelessHelper::cursorAtEdges_data()
{
    QTest::addColumn<QPoint>("local");
    QTest::addColumn<int>("shape");
    const int w = kStart.width(), h = kStart.height();
    // With the default border of 5, column 5 still belongs to the edge and column 6 does not;
    // these two rows pin the limit.
    QTest::newRow("5 px inside the left edge") << QPoint(5, 150) << int(Qt::SizeHorCursor);
    QTest::newRow("6 px inside the left edge") << QPoint(6, 150) << int(Qt::ArrowCursor);
    // Column 400 is outside the widget, whose last column is 399. The event still arrives because
    // it is sent to the window's handle, not to whatever lies under the point.
    QTest::newRow("one past the last column") << QPoint(w, 150) << int(Qt::SizeHorCursor);
    QTest::newRow("last column") << QPoint(w - 1, 150) << int(Qt::SizeHorCursor);
    QTest::newRow("6 px inside the right edge") << QPoint(w - 6, 150) << int(Qt::ArrowCursor);
    // Column 200 is far from both sides, so only the top edge can match. The corner rows below lie
    // within the border of two edges at once and expect a diagonal cursor.
    QTest::newRow("top") << QPoint(200, 0) << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << QPoint(200, h - 2) << int(Qt::SizeVerCursor);
    QTest::newRow("top left") << QPoint(2, 2) << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom right") << QPoint(w - 1, h - 1) << int(Qt::SizeFDiagCursor);
    QTest::newRow("top right") << QPoint(w - 3, 1) << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom left") << QPoint(1, h - 3) << int(Qt::SizeBDiagCursor);
    QTest::newRow("middle") << QPoint(200, 150) << int(Qt::ArrowCursor);
}

void TestFramelessHelper::cursorAtEdges()
{
    QFETCH(QPoint, local);
    QFETCH(int, shape);
    Window window;
    FramelessHelper helper;
    helper.activateOn(&window.widget);
    QVERIFY(window.show());
    // From the middle to the point, as a pointer would come.
    moveTo(&window.widget, at(QPoint(200, 150)));
    QCOMPARE(window.widget.cursor().shape(), Qt::ArrowCursor);
    moveTo(&window.widget, at(local));
    QCOMPARE(int(window.widget.cursor().shape()), shape);
    // Back in the middle the cursor is the plain one again.
    moveTo(&window.widget, at(QPoint(200, 150)));
    QCOMPARE(window.widget.cursor().shape(), Qt::ArrowCursor);
}

void TestFramelessHelper::noResizeCursorWhileMaximised()
{
    Window window;
    FramelessHelper helper;
    helper.activateOn(&window.widget);
    QVERIFY(window.show());
    moveTo(&window.widget, at(QPoint(200, 150)));
    moveTo(&window.widget, at(QPoint(2, 150)));
    // The resize cursor must be showing before the window is maximised; otherwise the arrow
    // expected later would not prove that it was taken back.
    QCOMPARE(window.widget.cursor().shape(), Qt::SizeHorCursor);
    window.widget.setWindowState(Qt::WindowMaximized);
    QVERIFY(window.widget.isMaximized());
    moveTo(&window.widget, at(QPoint(3, 150)));
    QCOMPARE(window.widget.cursor().shape(), Qt::ArrowCursor);
    moveTo(&window.widget, at(QPoint(3, 3)));
    QCOMPARE(window.widget.cursor().shape(), Qt::ArrowCursor);
}

// A drag moves the grabbed edge and leaves the opposite one in place. In the left edge row the
// pointer ends at local column 3 - 50 = -47, so x becomes 200 - 47 = 153 and the width 447, and
// the right edge stays at screen column 599.
void TestFramelessHelper::liveResize_data()
{
    QTest::addColumn<QPoint>("grip");
    QTest::addColumn<QPoint>("drag");
    QTest::addColumn<QRect>("expected");
    const int w = kStart.width(), h = kStart.height();
    QTest::newRow("right edge") << QPoint(w - 1, 150) << QPoint(60, 0)
                                << QRect(kStart.topLeft(), QSize(w + 60, h));
    QTest::newRow("bottom edge") << QPoint(200, h - 1) << QPoint(0, 40)
                                 << QRect(kStart.topLeft(), QSize(w, h + 40));
    QTest::newRow("bottom-right corner") << QPoint(w - 1, h - 1) << QPoint(30, 20)
                                         << QRect(kStart.topLeft(), QSize(w + 30, h + 20));
    // The grabbed edge goes to the pointer, wherever inside the edge the press was.
    QTest::newRow("left edge, 3 px in") << QPoint(3, 150) << QPoint(-50, 0)
                                       << QRect(kStart.x() - 47, kStart.y(), w + 47, h);
    QTest::newRow("middle: nothing") << QPoint(200, 150) << QPoint(50, 50) << kStart;
}

void TestFramelessHelper::liveResize()
{
    QFETCH(QPoint, grip);
    QFETCH(QPoint, drag);
    QFETCH(QRect, expected);
    Window window;
    FramelessHelper helper;
    helper.activateOn(&window.widget);
    QVERIFY(window.show());
    pressAt(&window.widget, at(grip));
    moveTo(&window.widget, at(grip + drag));
    // Checked while the button is still down: a live resize has already happened by now, and the
    // release must add nothing to it.
    QCOMPARE(window.widget.geometry(), expected);
    releaseAt(&window.widget, at(grip + drag));
    QCOMPARE(window.widget.geometry(), expected);
    QVERIFY(!visibleBand());
}

void TestFramelessHelper::rubberBandResize()
{
    Window window;
    FramelessHelper helper;
    helper.setRubberBandOnResize(true);
    QVERIFY(helper.rubberBandOnResisze());
    helper.activateOn(&window.widget);
    QVERIFY(window.show());
    const QPoint grip(kStart.width() - 1, 150);
    pressAt(&window.widget, at(grip));
    // The pointer is used again after the release, so the helper has to hide the band at that
    // point and not delete it.
    QRubberBand *band = visibleBand();
    QVERIFY(band);
    QCOMPARE(band->geometry(), kStart);
    // Both moves are measured from the press: 40 and then 80 give a width of 480, whereas adding
    // them up would give 520.
    moveTo(&window.widget, at(grip + QPoint(40, 0)));
    moveTo(&window.widget, at(grip + QPoint(80, 0)));
    // The window keeps its size until the release; the band shows the new one.
    QCOMPARE(window.widget.geometry(), kStart);
    QCOMPARE(band->geometry(), QRect(kStart.topLeft(), QSize(kStart.width() + 80, kStart.height())));
    releaseAt(&window.widget, at(grip + QPoint(80, 0)));
    QVERIFY(!band->isVisible());
    QCOMPARE(window.widget.geometry(), QRect(kStart.topLeft(), QSize(kStart.width() + 80, kStart.height())));
}

void TestFramelessHelper::minimumWidthCancelsTheMove()
{
    Window window;
    window.widget.setMinimumWidth(300);
    FramelessHelper helper;
    helper.activateOn(&window.widget);
    QVERIFY(window.show());
    const QPoint grip(kStart.width() - 1, 150);
    pressAt(&window.widget, at(grip));
    // 400 - 95 = 305, just above the minimum, so this move is carried out. The next one would give
    // 400 - 130 = 270.
    moveTo(&window.widget, at(grip - QPoint(95, 0)));
    QCOMPARE(window.widget.width(), 305);
    // This move would undercut the minimum: ignored, not clamped to 300.
    moveTo(&window.widget, at(grip - QPoint(130, 0)));
    QCOMPARE(window.widget.geometry(), QRect(kStart.topLeft(), QSize(305, kStart.height())));
    releaseAt(&window.widget, at(grip - QPoint(130, 0)));
    // The release happens at the refused position and must not apply it either.
    QCOMPARE(window.widget.width(), 305);
}

void TestFramelessHelper::borderWidthIsShared()
{
    FramelessHelper a;
    FramelessHelper b;
    QCOMPARE(a.borderWidth(), 5u);
    a.setBorderWidth(8);
    QCOMPARE(b.borderWidth(), 8u);
    // Zero is refused and the previous width of 8 stays.
    b.setBorderWidth(0);
    QCOMPARE(a.borderWidth(), 8u);

    // The wider edge is felt by a window registered with the other helper.
    Window window;
    b.activateOn(&window.widget);
    QVERIFY(window.show());
    moveTo(&window.widget, at(QPoint(200, 150)));
    // Column 8 is inside the edge only with the wider border; at the default of 5, column 6 is
    // already outside.
    moveTo(&window.widget, at(QPoint(8, 150)));
    QCOMPARE(window.widget.cursor().shape(), Qt::SizeHorCursor);
    // The width outlives this test because helpers share it, and the other tests count on 5.
    a.setBorderWidth(5);
}

void TestFramelessHelper::secondActivateChangesNothing()
{
    Window window;
    FramelessHelper helper;
    helper.activateOn(&window.widget);
    QVERIFY(window.widget.hasMouseTracking());
    // Switching tracking off leaves a mark: a second activation that repeated the setup would
    // switch it on again.
    window.widget.setMouseTracking(false);
    helper.activateOn(&window.widget);
    QVERIFY(!window.widget.hasMouseTracking());
    // Still one filter: a drag resizes by the drag, once.
    window.widget.setMouseTracking(true);
    QVERIFY(window.show());
    const QPoint grip(kStart.width() - 1, 150);
    pressAt(&window.widget, at(grip));
    moveTo(&window.widget, at(grip + QPoint(25, 0)));
    releaseAt(&window.widget, at(grip + QPoint(25, 0)));
    QCOMPARE(window.widget.width(), kStart.width() + 25);
}

void TestFramelessHelper::removeRestores()
{
    Window window;
    FramelessHelper helper;
    helper.activateOn(&window.widget);
    QVERIFY(window.widget.testAttribute(Qt::WA_Hover));
    helper.removeFrom(&window.widget);
    // Both attributes are off on a fresh QWidget, so off is the state to return to.
    QVERIFY(!window.widget.hasMouseTracking());
    QVERIFY(!window.widget.testAttribute(Qt::WA_Hover));
    helper.removeFrom(&window.widget); // unregistered: ignored
    QVERIFY(window.show());
    // No longer filtered: no cursor, no resizing.
    moveTo(&window.widget, at(QPoint(200, 150)));
    moveTo(&window.widget, at(QPoint(2, 150)));
    QCOMPARE(window.widget.cursor().shape(), Qt::ArrowCursor);
}

void TestFramelessHelper::bandsFollowTheFlags()
{
    // Counts are compared with this starting value, so bands left from elsewhere do not matter.
    const int before = bandCount();
    Window one, two;
    FramelessHelper helper;
    helper.activateOn(&one.widget);
    helper.activateOn(&two.widget);
    QCOMPARE(bandCount(), before);
    helper.setRubberBandOnMove(true);
    QVERIFY(helper.rubberBandOnMove());
    // One band for each registered widget, made at once although neither window has been shown.
    QCOMPARE(bandCount(), before + 2);
    helper.setRubberBandOnResize(true);
    // Both flags share the same band, so the second flag adds none.
    QCOMPARE(bandCount(), before + 2);
    helper.setRubberBandOnMove(false);
    helper.setRubberBandOnResize(false);
    // The bands go only once both flags are off, and without waiting for the event loop.
    QCOMPARE(bandCount(), before);
    helper.setRubberBandOnResize(true);
    QCOMPARE(bandCount(), before + 2);
}

void TestFramelessHelper::widgetDestroyedBeforeHelper()
{
    // The helper forgets a widget that goes first and never writes to it afterwards
    // (the address sanitizer build would catch a write through the stale pointer).
    auto *helper = new FramelessHelper;
    // Set before activation, so the widget that is deleted early has a band to clean up as well.
    helper->setRubberBandOnResize(true);
    auto *gone = new QWidget;
    Window stays;
    helper->activateOn(gone);
    helper->activateOn(&stays.widget);
    delete gone;
    // The helper is on the heap so that it can be destroyed here, after one widget and before the
    // other. Its destructor must still undo the setup on the surviving one.
    delete helper;
    QVERIFY(!stays.widget.hasMouseTracking());
}

// An X server of its own: on a shared display another test's real pointer crossing the
// window would change its cursor between these events.
KVO_GUI_TEST_MAIN(TestFramelessHelper)
#include "tst_framelesshelper.moc"
