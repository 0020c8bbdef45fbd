// The date strip in a shown window with the timeline's style sheet, driven by real
// mouse presses, drags and clicks on its buttons.
#include "../support/TestMain.h"
#include "core/StyleSheet.h"
#include "resources/kvo_resources.h"
#include "tile/TimeDateLineWidget.h"
#include "timeline_support.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTranslator>

// Puts a row of checkable day buttons, closed by a Live button, through its paces: filling,
// clicking, stepping, dragging, following timestamps and changing language. init() gives each test
// a fresh shown window and strip; the test then sets the available width, fills in days and acts
// by direct calls or mouse events. Results are read from the checked id, the button geometry, the
// scroll offset and the dateChanged signals. An id is a position in the row, so with n days the
// days are 0 to n - 1 and Live is n.
class TestDateStrip : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    TimeDateLineWidget *strip = nullptr;

    // Consecutive days from 1 March 2026: days(3) is the 1st, 2nd and 3rd, and days(8) ends on
    // 03/08.
    static QVector<QDate> days(int count)
    {
        QVector<QDate> out;
        for (int i = 0; i < count; ++i)
            out.append(QDate(2026, 3, 1).addDays(i));
        return out;
    }
    QAbstractButton *button(int i) const { return strip->buttons().at(i); }
    // QRect::right() is x + width - 1, so the added 1 gives the edge just past Live, which can be
    // compared with the strip's width.
    int liveRight() const { return strip->buttons().last()->geometry().right() + 1; }

private slots:
    // Runs before the first init(), which reads its style sheet from a :/res path.
    void initTestCase() { initKvoResources(); }

    void init()
    {
        window = new QWidget;
        window->setObjectName(QStringLiteral("stripWindow"));
        window->setStyleSheet(QStringLiteral("QWidget#stripWindow { background: black; }"));
        window->setAttribute(Qt::WA_StyledBackground);
        // Has to follow setStyleSheet(), which replaces the whole sheet and would drop rules added
        // earlier.
        appendStyleSheetFile(QStringLiteral(":/res/css/timeline.css"), window);
        auto *layout = new QHBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        strip = new TimeDateLineWidget(window);
        layout->addWidget(strip);
        // Takes the rest of the 800 pixels, so the strip stays at the left edge at its own width.
        layout->addStretch();
        window->resize(800, 40);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        // The strip is a child of the window and goes with it.
        delete window;
        window = nullptr;
    }

    void emptyListGivesLiveAlone()
    {
        strip->setAvailableWidth(600);
        strip->updateDates({});
        QCOMPARE(strip->buttons().size(), 1);
        QCOMPARE(button(0)->text(), QStringLiteral(" Live "));
        QCOMPARE(button(0)->objectName(), QStringLiteral("btnDate"));
        QVERIFY(button(0)->isChecked());
        // The strip shrinks to its one button although 600 pixels are available.
        QCOMPARE(strip->width(), button(0)->width());
    }

    void sameDaysRebuildOnce()
    {
        strip->setAvailableWidth(600);
        strip->updateDates(days(2));
        QCOMPARE(strip->buttons().size(), 3);
        QCOMPARE(button(0)->text(), QStringLiteral(" 03/01 "));
        QCOMPARE(button(1)->text(), QStringLiteral(" 03/02 "));
        // A QPointer turns null when its object is deleted, so it tells kept buttons from rebuilt
        // ones.
        QPointer<QAbstractButton> first = button(0);
        // Moves the choice off Live, id 2 here; a rebuild for the same days would put it back and
        // fail the check for 1.
        button(1)->setChecked(true);
        strip->updateDates(days(2));
        QVERIFY(first);
        QCOMPARE(strip->checkedId(), 1);
        strip->updateDates(days(3));
        QVERIFY(!first);
        QCOMPARE(strip->checkedId(), 3); // Live again after a rebuild
        // Side by side from x 0; the strip as wide as all of them.
        QCOMPARE(button(0)->x(), 0);
        QCOMPARE(button(1)->x(), button(0)->width());
        QCOMPARE(strip->width(), strip->totalWidth());
        QVERIFY(button(0)->width() > button(0)->fontMetrics().horizontalAdvance(button(0)->text()));
    }

    // A day reports its own date and Live reports a null one, so button 1 gives 2 March and button
    // 3, after three days, gives no date.
    void clickingADayChoosesIt()
    {
        strip->setAvailableWidth(600);
        strip->updateDates(days(3));
        QSignalSpy changed(strip, &TimeDateLineWidget::dateChanged);
        click(button(1), button(1)->rect().center());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toDate(), QDate(2026, 3, 2));
        QCOMPARE(strip->checkedId(), 1);
        click(button(3), button(3)->rect().center());
        QCOMPARE(changed.count(), 2);
        QVERIFY(changed.at(1).at(0).toDate().isNull());
    }

    void steppingAtTheEnds()
    {
        // Narrower than the nine buttons, so the row has to scroll.
        strip->setAvailableWidth(250);
        strip->updateDates(days(8));
        QCOMPARE(strip->width(), 250);
        // Live is checked and scrolled into view.
        QCOMPARE(liveRight(), 250);
        QSignalSpy changed(strip, &TimeDateLineWidget::dateChanged);
        strip->goRight();
        // Live is the last button: a step right from it changes nothing and emits nothing.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(strip->checkedId(), 8);
        // Eight steps take the choice from id 8 down to id 0, one signal each, ending on 1 March.
        for (int i = 0; i < 8; ++i)
            strip->goLeft();
        QCOMPARE(changed.count(), 8);
        QCOMPARE(changed.last().at(0).toDate(), QDate(2026, 3, 1));
        QCOMPARE(button(0)->x(), 0);
        // Drag the first button out of view, then step left: only scrolled back.
        const QPoint start = inWindow(button(1), {10, 10});
        pressAt(window, start);
        moveAt(window, start - QPoint(60, 0));
        releaseAt(window, start - QPoint(60, 0));
        QVERIFY(button(0)->x() < 0);
        strip->goLeft();
        QCOMPARE(changed.count(), 8);
        QCOMPARE(strip->checkedId(), 0);
        QCOMPARE(button(0)->x(), 0);
    }

    // The offset is 0 with the row at its start and goes negative as the row moves left. A drag
    // may change it only between those two ends, and neither the press nor the release may choose
    // a button.
    void draggingScrollsWithoutChoosing()
    {
        strip->setAvailableWidth(250);
        strip->updateDates(days(8));
        // Leaves Live for id 7, so a choice that fell back to Live during the drags would show.
        strip->goLeft(); // 03/08, then scroll back to the start
        QSignalSpy changed(strip, &TimeDateLineWidget::dateChanged);
        const int checked = strip->checkedId();
        // Put the row at its start by dragging right as far as it goes.
        const QPoint start = inWindow(button(strip->buttons().size() - 2), {10, 10});
        pressAt(window, start);
        moveAt(window, {790, 10});
        releaseAt(window, {790, 10});
        QCOMPARE(strip->scrollOffset(), 0);
        // Right by 50 more at offset 0: stays 0.
        const QPoint grip = inWindow(button(1), {10, 10});
        moveAt(window, grip);
        QCOMPARE(strip->scrollOffset(), 0); // passing over a button does not drag it
        pressAt(window, grip);
        moveAt(window, grip + QPoint(50, 0));
        QCOMPARE(strip->scrollOffset(), 0);
        // Left by 20 from there: follows the hand.
        moveAt(window, grip + QPoint(30, 0));
        // Movement counts from the last pointer position, not from the press. The pointer went
        // from +50 to +30, which is 20 to the left; counted from the press it would still be 30 to
        // the right and the offset would stay 0.
        QCOMPARE(strip->scrollOffset(), -20);
        // Far left: stops when Live's right edge meets the strip's.
        moveAt(window, {1, 10});
        // The first move to the edge may be too short to reach the end of the row. Swinging out to
        // 400 gives the next one 399 pixels of travel.
        moveAt(window, {400, 10});
        moveAt(window, {1, 10});
        // The lowest offset: a total width of 450, for instance, would stop at -200.
        QCOMPARE(strip->scrollOffset(), 250 - strip->totalWidth());
        QCOMPARE(liveRight(), 250);
        releaseAt(window, {1, 10});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(strip->checkedId(), checked);
        saveScreen(window->grab(), QStringLiteral("timeline_datestrip"));
    }

    // With true the day of the timestamp is checked, up to its last second and from its first
    // midnight. A day without a button, 9 April here, leaves the choice alone. With false Live is
    // checked, even for the same timestamp.
    void followsFrames()
    {
        strip->setAvailableWidth(600);
        strip->updateDates(days(3));
        QSignalSpy changed(strip, &TimeDateLineWidget::dateChanged);
        strip->updateCurrentTimestamp(localTime(QDate(2026, 3, 2), 23, 59, 59), true);
        QCOMPARE(strip->checkedId(), 1);
        strip->updateCurrentTimestamp(localTime(QDate(2026, 4, 9), 12, 0), true);
        QCOMPARE(strip->checkedId(), 1);
        strip->updateCurrentTimestamp(localTime(QDate(2026, 3, 3), 0, 0), true);
        QCOMPARE(strip->checkedId(), 2);
        strip->updateCurrentTimestamp(localTime(QDate(2026, 3, 3), 0, 0), false);
        QCOMPARE(strip->checkedId(), 3);
        // Following playback stays silent, so a listener cannot mistake it for a user's choice.
        QCOMPARE(changed.count(), 0);
    }

    void languageChangeRebuilds()
    {
        strip->setAvailableWidth(600);
        strip->updateDates(days(2));
        // Off Live to id 1, so the return to id 2 below shows that the rebuild reset the choice.
        strip->goLeft();
        QCOMPARE(strip->checkedId(), 1);
        QPointer<QAbstractButton> first = button(0);
        // Installing a translator sends the language change to every widget.
        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        QCoreApplication::installTranslator(&chinese);
        // The old button's deletion marks the rebuild, which may come only once events are
        // processed, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
        QCOMPARE(strip->buttons().size(), 3);
        QCOMPARE(strip->checkedId(), 2);
        QCOMPARE(button(2)->text(), QString::fromUtf8(" \u76f4\u64ad "));
        QCOMPARE(button(0)->text(), QStringLiteral(" 03/01 "));
        // Removing the translator sends another language change, which brings the source text
        // back.
        QCoreApplication::removeTranslator(&chinese);
        QTRY_COMPARE_WITH_TIMEOUT(button(2)->text(), QStringLiteral(" Live "), 10000);
    }

    // The width computed for 300 must survive the negative call unchanged.
    void negativeAvailableWidthIgnored()
    {
        strip->setAvailableWidth(300);
        strip->updateDates(days(1));
        const int w = strip->width();
        strip->setAvailableWidth(-5);
        QCOMPARE(strip->width(), w);
    }
};

KVO_TEST_MAIN(TestDateStrip)
#include "tst_datestrip.moc"
