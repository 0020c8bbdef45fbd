// The seek slider shown under X and driven by real mouse events: a press jumps to the
// value under the pointer, a drag follows it, a release reports the value, and its
// parent hears of every press and move.
#include "../support/TestMain.h"
#include "history/XSlider.h"

#include <QApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Checks how pointer positions become slider values, by sending mouse events to an XSlider and
// reading back its value, its release signal and the count its parent keeps. Parent counts the
// position events in event() and still hands them to QWidget, so normal handling goes on. init()
// builds a fresh pair before each data row, 300 pixels wide with a range of 0 to 30000, so one
// pixel is worth 100.
class Parent : public QWidget
{
public:
    int positionEvents = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::Type(XSlider::kPositionEvent))
            ++positionEvents;
        return QWidget::event(e);
    }
};
} // namespace

class TestSlider : public QObject
{
    Q_OBJECT

    Parent *parent = nullptr;
    XSlider *slider = nullptr;

private slots:
    void init()
    {
        parent = new Parent;
        parent->resize(320, 40);
        slider = new XSlider(parent);
        slider->setOrientation(Qt::Horizontal);
        slider->setGeometry(0, 10, 300, 20);
        slider->setRange(0, 30000);
        parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(parent));
    }
    void cleanup()
    {
        // The slider is a child of parent and is deleted with it; init() sets both pointers again
        // before the next row.
        delete parent;
        parent = nullptr;
    }

    void pressJumps_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("value");
        QTest::newRow("a third") << 100 << 10000;
        QTest::newRow("near the right edge") << 299 << 29900;
        // The last pixel column is 299, so 300 lies just outside the widget and still has to give
        // the maximum.
        QTest::newRow("the right edge") << 300 << 30000;
        QTest::newRow("the left edge") << 0 << 0;
    }
    void pressJumps()
    {
        QFETCH(int, x);
        QFETCH(int, value);
        QSignalSpy released(slider, &XSlider::sliderReleasedAt);
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x, 10));
        QCOMPARE(slider->value(), value);
        QCOMPARE(parent->positionEvents, 1);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, 10));
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.at(0).at(0).toInt(), value);
    }

    void dragFollows()
    {
        QSignalSpy released(slider, &XSlider::sliderReleasedAt);
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(150, 10));
        QCOMPARE(slider->value(), 15000);
        // The held left button is stated in the event itself; x = 30 then gives 30 * 100 = 3000.
        QMouseEvent move(QEvent::MouseMove, QPointF(30, 10), slider->mapToGlobal(QPoint(30, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QCOMPARE(slider->value(), 3000);
        QMouseEvent beyond(QEvent::MouseMove, QPointF(-40, 10), slider->mapToGlobal(QPoint(-40, 10)),
                           Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &beyond);
        QCOMPARE(slider->value(), 0);
        // One press and two moves make three; the bound is a minimum, so extra events do no harm.
        QVERIFY(parent->positionEvents >= 3);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(-40, 10));
        QCOMPARE(released.count(), 1);
        QCOMPARE(released.at(0).at(0).toInt(), 0);
    }

    void emptyRangeStaysZero()
    {
        // With minimum and maximum equal there is no span to scale, so positions inside and
        // outside the widget must all give 0.
        slider->setRange(0, 0);
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(200, 10));
        QCOMPARE(slider->value(), 0);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(200, 10));
        QCOMPARE(slider->valueAt(-5), 0);
        QCOMPARE(slider->valueAt(500), 0);
    }
};

KVO_TEST_MAIN(TestSlider)
#include "tst_slider.moc"
