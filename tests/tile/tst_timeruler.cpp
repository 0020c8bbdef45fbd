// The time ruler in a shown black window, driven by real mouse drags.
#include "../support/TestMain.h"
#include "tile/TimeLineWidget.h"
#include "timeline_support.h"

#include <QSignalSpy>
#include <QVBoxLayout>

class TestTimeRuler : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    TimeLineWidget *ruler = nullptr;
    const QDate day{2026, 3, 14};

    QColor pixel(int x, int y)
    {
        const QImage image = window->grab().toImage();
        return image.pixelColor(ruler->mapTo(window, QPoint(x, y)));
    }
    // At least 18 of the 21 pixels around (x, 30) in the colour (as painted over black).
    bool mostly(int x, int r, int g, int b)
    {
        const QImage image = window->grab().toImage();
        int hits = 0;
        for (int i = x - 10; i <= x + 10; ++i) {
            const QColor c = image.pixelColor(ruler->mapTo(window, QPoint(i, 30)));
            hits += (r + g + b == 0 ? near(c, 0, 0, 0, 0) : nearOverBlack(c, r, g, b)) ? 1 : 0;
        }
        return hits >= 18;
    }
    // Areas around t, then the centre put exactly on t.
    void showAround(int t, int before = 20000, int after = 0)
    {
        ruler->updateTimeAreas({{t - before, uint32_t(before + after), 0}});
        ruler->updateCurrentTimestamp(t);
        QCOMPARE(ruler->centreTime(), t);
    }

private slots:
    void init()
    {
        window = new QWidget;
        window->setStyleSheet(QStringLiteral("background: black;"));
        window->setAttribute(Qt::WA_StyledBackground);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(10, 10, 10, 10);
        ruler = new TimeLineWidget(window);
        ruler->setFixedSize(600, 60);
        layout->addWidget(ruler);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    void dragShiftsCentreAndSettlesOnce()
    {
        const int t = localTime(day, 12, 0);
        showAround(t);
        QSignalSpy changed(ruler, &TimeLineWidget::locationChanged);
        QSignalSpy selected(ruler, &TimeLineWidget::locationSelected);
        press(ruler, {300, 30});
        moveTo(ruler, {320, 30});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.last().at(0).toInt(), t - 100);
        moveTo(ruler, {280, 30});
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.last().at(0).toInt(), t + 100);
        // A frame during the drag leaves the ruler where the hand put it.
        ruler->updateCurrentTimestamp(t + 5000);
        QCOMPARE(ruler->centreTime(), t + 100);
        release(ruler, {290, 30});
        QCOMPARE(ruler->centreTime(), t + 50);
        QCOMPARE(selected.count(), 0);
        // ... and during the settle delay.
        ruler->updateCurrentTimestamp(t + 5000);
        QCOMPARE(ruler->centreTime(), t + 50);
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 1, 10000);
        QCOMPARE(selected.last().at(0).toInt(), t + 50);
        // Settled: frames move it again.
        ruler->updateCurrentTimestamp(t + 5000);
        QCOMPARE(ruler->centreTime(), t + 5000);
        QCOMPARE(selected.count(), 1);
    }

    void otherButtonsDoNotDrag()
    {
        const int t = localTime(day, 12, 0);
        showAround(t);
        QSignalSpy changed(ruler, &TimeLineWidget::locationChanged);
        QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, inWindow(ruler, {300, 30}));
        moveTo(ruler, {350, 30});
        QTest::mouseRelease(window->windowHandle(), Qt::RightButton, {}, inWindow(ruler, {350, 30}));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(ruler->centreTime(), t);
    }

    void threeStepsGiveOneSelection()
    {
        const int t = localTime(day, 12, 0);
        showAround(t);
        QSignalSpy selected(ruler, &TimeLineWidget::locationSelected);
        ruler->goLeft();
        ruler->goLeft();
        ruler->goLeft();
        QCOMPARE(ruler->centreTime(), t - 900);
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 1, 10000);
        QCOMPARE(selected.at(0).at(0).toInt(), t - 900);
        ruler->goRight();
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 2, 10000);
        QCOMPARE(selected.at(1).at(0).toInt(), t - 600);
    }

    void withoutAreas()
    {
        QSignalSpy selected(ruler, &TimeLineWidget::locationSelected);
        ruler->goRight();
        ruler->updateCurrentDate(day);
        QCOMPARE(ruler->centreTime(), 0);
        QCOMPARE(selected.count(), 0);
        QVERIFY(near(pixel(300, 30), 0, 0, 0, 0)); // nothing painted, not even the marker
        ruler->goLeft();
        QCOMPARE(ruler->centreTime(), -300);
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 1, 10000);
        QCOMPARE(selected.at(0).at(0).toInt(), -300);
    }

    void areasSetCentreUnlessDragging()
    {
        ruler->updateTimeAreas({{1000, 120, 0}, {1120, 30, 1}});
        QCOMPARE(ruler->centreTime(), 1150);
        press(ruler, {300, 30});
        moveTo(ruler, {310, 30});
        ruler->updateTimeAreas({{5000, 100, 0}});
        QCOMPARE(ruler->centreTime(), 1100);
        release(ruler, {310, 30});
    }

    void currentDate()
    {
        const int t = localTime(day, 12, 0);
        ruler->updateTimeAreas({{t - 200, 200, 0}});
        QSignalSpy selected(ruler, &TimeLineWidget::locationSelected);
        ruler->updateCurrentDate(day);
        QCOMPARE(ruler->centreTime(), localTime(day, 0, 0));
        QCOMPARE(selected.count(), 1); // at once, no settle delay
        QCOMPARE(selected.at(0).at(0).toInt(), localTime(day, 0, 0));
        ruler->updateCurrentDate(QDate());
        QCOMPARE(ruler->centreTime(), t);
        QCOMPARE(selected.count(), 2);
    }

    void secondsPerPixel_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("kept");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -4 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("inside") << 17 << 17;
        QTest::newRow("thirty") << 30 << 30;
        QTest::newRow("above") << 31 << 30;
    }
    void secondsPerPixel()
    {
        QFETCH(int, value);
        QFETCH(int, kept);
        QCOMPARE(ruler->secondsPerPixel(), 5);
        ruler->setSecondsPerPixel(value);
        QCOMPARE(ruler->secondsPerPixel(), kept);
    }

    void firstTick_data()
    {
        QTest::addColumn<QTime>("left");
        QTest::addColumn<int>("offset");
        QTest::newRow("on a boundary") << QTime(10, 0, 0) << 300;
        QTest::newRow("between") << QTime(10, 3, 20) << 100;
        QTest::newRow("just before") << QTime(10, 4, 59) << 1;
        QTest::newRow("just after") << QTime(10, 5, 1) << 299;
    }
    void firstTick()
    {
        QFETCH(QTime, left);
        QFETCH(int, offset);
        const int leftTime = int(QDateTime(day, left).toSecsSinceEpoch());
        QCOMPARE(TimeLineWidget::firstTickOffset(leftTime), offset);
        // Painted: two seconds per pixel, left edge at that time; the tick in the tick
        // colour, the pixel before it in the area's colour.
        ruler->setSecondsPerPixel(2);
        showAround(leftTime + 600);
        QVERIFY(near(pixel(offset / 2, 30), 128, 127, 126));
        if (offset / 2 > 0)
            QVERIFY(nearOverBlack(pixel(offset / 2 - 1, 30), 101, 50, 12));
    }

    void dateLabels_data()
    {
        QTest::addColumn<QTime>("tick");
        QTest::addColumn<bool>("labelled");
        QTest::newRow("midnight") << QTime(0, 0) << true;
        QTest::newRow("23:00") << QTime(23, 0) << true;
        QTest::newRow("noon") << QTime(12, 0) << false;
        QTest::newRow("22:30") << QTime(22, 30) << false;
    }
    void dateLabels()
    {
        QFETCH(QTime, tick);
        QFETCH(bool, labelled);
        // The tick at x 100 of the 600-pixel ruler, five seconds per pixel.
        const int tickTime = int(QDateTime(day, tick).toSecsSinceEpoch());
        showAround(tickTime - 500 + 1500);
        int textPixels = 0;
        for (int x = 103; x < 150; ++x)
            for (int y = 0; y < 13; ++y)
                textPixels += nearOverBlack(pixel(x, y), 101, 50, 12) ? 0 : 1;
        QCOMPARE(textPixels > 10, labelled);
    }

    void areaColours_data()
    {
        QTest::addColumn<int>("colourClass");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("normal") << 0 << QColor(101, 50, 12);
        QTest::newRow("motion") << 1 << QColor(152, 76, 19);
        QTest::newRow("saved") << 2 << QColor(12, 63, 101);
    }
    void areaColours()
    {
        QFETCH(int, colourClass);
        QFETCH(QColor, colour);
        const int t = localTime(day, 12, 2);
        // An area from 100 s before the centre to 100 s after, then nothing.
        ruler->updateTimeAreas({{t - 100, 200, uint8_t(colourClass)}, {t + 100000, 10, 0}});
        ruler->updateCurrentTimestamp(t);
        QVERIFY(nearOverBlack(pixel(290, 30), colour.red(), colour.green(), colour.blue()));
        QVERIFY(nearOverBlack(pixel(310, 30), colour.red(), colour.green(), colour.blue()));
        QVERIFY(near(pixel(100, 30), 0, 0, 0, 0));
        QVERIFY(near(pixel(500, 30), 0, 0, 0, 0));
        // The centre marker over it, and its foot.
        const QColor marker = pixel(300, 30);
        QVERIFY2(marker.red() > 230 && marker.green() > 60 && marker.green() < 95 && marker.blue() < 20,
                 qPrintable(marker.name()));
        QVERIFY(pixel(300, 58).red() > 200);
        QVERIFY(pixel(304, 58).red() > 200);
    }

    void liveGap()
    {
        const int now = int(QDateTime::currentSecsSinceEpoch());
        // The recordings end 1000 s (200 pixels) before the centre: in live view the
        // stretch to the centre counts as recorded.
        ruler->updateTimeAreas({{now - 3000, 2000, 1}});
        ruler->updateCurrentTimestamp(now);
        // The ticks depend on the clock here, so look at a stretch between tick rows and
        // labels (y 30) and allow for the one-pixel tick that may cross it.
        QVERIFY(mostly(80, 152, 76, 19));
        QVERIFY(mostly(200, 101, 50, 12));
        QVERIFY(mostly(400, 0, 0, 0));
        // Far in the future around the centre: no gap.
        ruler->updateCurrentTimestamp(now + 3600);
        QVERIFY(mostly(200, 0, 0, 0));
        // A chosen day (not live): no gap.
        ruler->updateCurrentDate(QDateTime::fromSecsSinceEpoch(now).date());
        ruler->updateCurrentTimestamp(now);
        QVERIFY(mostly(200, 0, 0, 0));
        saveScreen(window->grab(), QStringLiteral("timeline_ruler"));
    }
};

KVO_TEST_MAIN(TestTimeRuler)
#include "tst_timeruler.moc"
