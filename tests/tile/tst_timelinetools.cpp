// The playback timeline in a shown window: recording lists become areas and days,
// chosen times become seeks, and frame times are held back until a seek has landed.
#include "../support/TestMain.h"
#include "resources/kvo_resources.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "timeline_support.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWheelEvent>

using Entries = QVector<RecordFileHeader>;
using Areas = QVector<QVector<int>>;
// The data tables carry these types through addColumn and QFETCH, and both need them known to Qt's
// meta-type system. The QWheelEvent pointer is declared for the same reason, so that a signal spy
// can record it as an argument.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(Areas)
Q_DECLARE_METATYPE(QWheelEvent *)

class TestTimeLineTools : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    // Child of window, so deleting the window in cleanup() deletes it too. init() builds a fresh
    // one for each test.
    TimeLineToolsWidget *tools = nullptr;
    // The time the widget sees, in milliseconds. It stands still unless a test changes it, which
    // lets the give-up test step over ten seconds without waiting.
    qint64 clockMs = 0;

    // Flattens each area to {start, length, colour}, so that QCOMPARE can match the whole list
    // against a table row in one go.
    static Areas areasOf(const TimeLineToolsWidget *t)
    {
        Areas out;
        for (const TimeAreaHeader &a : t->ruler()->timeAreas())
            out.append({a.start, int(a.length), a.colour});
        return out;
    }
    // Looks the button up by its object name, so renaming one in the widget makes this return null
    // and the calling test crash.
    QPushButton *buttonNamed(const char *name) const
    {
        return tools->findChild<QPushButton *>(QLatin1String(name));
    }
    // A seekable list: (1000, 60), (2000, 60), (3000, 60) and the final entry.
    void loadPlainHeaders()
    {
        // The final entry only closes the list: it is neither kept as a header nor reachable by a
        // seek. The last seekable second is therefore 3059, and 3060 already means live.
        tools->updateFileHeaders({entry(1000, 60), entry(2000, 60), entry(3000, 60), entry(4000, 10)});
    }

private slots:
    void initTestCase() { initKvoResources(); }

    void init()
    {
        window = new QWidget;
        window->setObjectName(QStringLiteral("tileWindow"));
        // The selector names this one widget, so the black background does not cascade into the
        // timeline's own children. dayOfRecordings() relies on the black when it checks a blended
        // colour.
        window->setStyleSheet(QStringLiteral("QWidget#tileWindow { background: black; }"));
        window->setAttribute(Qt::WA_StyledBackground);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch();
        tools = new TimeLineToolsWidget(window);
        layout->addWidget(tools);
        clockMs = 0;
        // The lambda reads the member at each call, so a test only has to assign clockMs and need
        // not set the clock again.
        tools->setClock([this] { return clockMs; });
        window->resize(900, 140);
        window->show();
        // isVisible() is true only when every ancestor is shown too, so the visibility checks mean
        // nothing until the window is up.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    void startsHidden()
    {
        QVERIFY(!tools->topRow()->isVisible());
        QVERIFY(!tools->bottomRow()->isVisible());
        QCOMPARE(buttonNamed("btnTimeZoomIn")->text(), QStringLiteral("+"));
        QCOMPARE(buttonNamed("btnTimeZoomOut")->text(), QStringLiteral("-"));
        QVERIFY(tools->styleSheet().contains(QStringLiteral("timeline_btn_left.png")));
    }

    void merge_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<Areas>("areas");
        QTest::addColumn<QVector<QDate>>("days");
        // Worked out in local time, because second 1000 still belongs to 31 December 1969 in zones
        // west of Greenwich.
        const QDate epochDay = QDateTime::fromSecsSinceEpoch(1000).date();
        // 1000 to 1060 and 1060 to 1120 touch and share colour 0, so they join into 120 seconds.
        // The entry at 1120 touches as well but has colour 1 and starts a new area. The entry at
        // 1200 is the final one and leaves no area.
        QTest::newRow("runs and the final entry")
            << Entries{entry(1000, 60), entry(1060, 60), entry(1120, 30, 1), entry(1200, 10)}
            << Areas{{1000, 120, 0}, {1120, 30, 1}} << QVector<QDate>{epochDay};
        // The only entry is also the final one, so no header, area or day remains, yet the rows
        // still show and the strip still offers Live.
        QTest::newRow("one entry") << Entries{entry(1000, 60)} << Areas{} << QVector<QDate>{};
        // The first recording ends at 1060 and the next starts at 1061. Joining needs an exact
        // touch, so even one second keeps them apart.
        QTest::newRow("one-second gap") << Entries{entry(1000, 60), entry(1061, 60), entry(5000, 1)}
                                        << Areas{{1000, 60, 0}, {1061, 60, 0}} << QVector<QDate>{epochDay};
        // The last two arguments of entry() are motion and saved. The first entry has both and
        // gets the saved colour 2, so the colours run 2, 1, 2 and three touching recordings stay
        // three areas.
        QTest::newRow("saved before motion")
            << Entries{entry(1000, 60, 1, 1), entry(1060, 60, 1, 0), entry(1120, 60, 0, 1), entry(9000, 1)}
            << Areas{{1000, 60, 2}, {1060, 60, 1}, {1120, 60, 2}} << QVector<QDate>{epochDay};
        // The entry starting at 0 gives no area but still counts as a header: merge() expects two
        // headers here and one area.
        QTest::newRow("zero start skipped") << Entries{entry(0, 60), entry(1000, 60), entry(9000, 1)}
                                            << Areas{{1000, 60, 0}} << QVector<QDate>{epochDay};
        // The same entries as the first row in another order must give the same areas, so sorting
        // has to come before joining.
        QTest::newRow("unsorted") << Entries{entry(1120, 30, 1), entry(1000, 60), entry(1060, 60), entry(1200, 10)}
                                  << Areas{{1000, 120, 0}, {1120, 30, 1}} << QVector<QDate>{epochDay};
        const QDate d(2026, 3, 14);
        const int late = localTime(d, 23, 59, 30);
        // Sixty seconds from 23:59:30 end at 00:00:30, so a single area puts two days on the
        // strip. A day counts when a recording reaches into it, not only when one starts there.
        QTest::newRow("over midnight") << Entries{entry(late, 60), entry(late + 7200, 60)}
                                       << Areas{{late, 60, 0}} << QVector<QDate>{d, d.addDays(1)};
        const int morning = localTime(d, 8, 0);
        QTest::newRow("two days")
            << Entries{entry(morning, 200), entry(morning + 86400, 200, 1), entry(morning + 90000, 10)}
            << Areas{{morning, 200, 0}, {morning + 86400, 200, 1}} << QVector<QDate>{d, d.addDays(1)};
    }
    void merge()
    {
        QFETCH(Entries, entries);
        QFETCH(Areas, areas);
        QFETCH(QVector<QDate>, days);
        tools->updateFileHeaders(entries);
        QVERIFY(tools->topRow()->isVisible());
        QVERIFY(tools->bottomRow()->isVisible());
        // Just the final entry is dropped. Joining and skipping affect the areas, never the
        // headers that seeks are mapped with.
        QCOMPARE(tools->headers().size(), entries.size() - 1);
        QCOMPARE(areasOf(tools), areas);
        QVector<QDate> shown = tools->dateStrip()->dates();
        // Live stands at the end of the strip as a null date. It is taken off before the days are
        // compared, and it accounts for the one extra button.
        QVERIFY(shown.last().isNull());
        shown.removeLast();
        QCOMPARE(shown, days);
        QCOMPARE(tools->dateStrip()->buttons().size(), days.size() + 1);
    }

    void emptyListHidesAndKeepsHeaders()
    {
        loadPlainHeaders();
        // locationSelected is overloaded with two and three arguments, so the string form is used
        // to pick one; a plain member pointer would be ambiguous.
        QSignalSpy selected(tools, SIGNAL(locationSelected(int, int, int)));
        tools->updateFileHeaders({});
        QVERIFY(!tools->topRow()->isVisible());
        QVERIFY(!tools->bottomRow()->isVisible());
        // An empty list hides the rows but leaves the three earlier headers in place, so the seek
        // to 1010 below still resolves to the recording at 1000, 10 seconds in.
        QCOMPARE(tools->headers().size(), 3);
        tools->onLocationSelected(1010);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0), (QList<QVariant>{1000, 10, 0}));
    }

    void judgeColor_data()
    {
        QTest::addColumn<int>("motion");
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("colour");
        QTest::newRow("plain") << 0 << 0 << 0;
        QTest::newRow("motion") << 1 << 0 << 1;
        QTest::newRow("saved") << 0 << 1 << 2;
        QTest::newRow("both") << 1 << 1 << 2;
        // Only the exact value 1 counts as set. Treating any nonzero value as true would give 2
        // for this row.
        QTest::newRow("other values") << 2 << 3 << 0;
    }
    void judgeColor()
    {
        QFETCH(int, motion);
        QFETCH(int, saved);
        QFETCH(int, colour);
        QCOMPARE(int(tools->judgeColor(uchar(motion), uchar(saved))), colour);
    }

    void seekMapping_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QList<QVariant>>("seek");
        QTest::addColumn<int>("target");
        // 1500 lies between 1060 and 2000, so the seek moves forward to the start of the next
        // recording with offset 0.
        QTest::newRow("gap") << 1500 << QList<QVariant>{2000, 0, 0} << 2000;
        QTest::newRow("inside") << 1010 << QList<QVariant>{1000, 10, 0} << 1010;
        QTest::newRow("before all") << 10 << QList<QVariant>{1000, 0, 0} << 1000;
        // A recording's end is exclusive: 2060 is no longer inside 2000 plus 60, and nothing
        // seekable follows, so the seek becomes all zeros, which means live. The entry at 9000 is
        // the final one and cannot be chosen.
        QTest::newRow("end of the last") << 2060 << QList<QVariant>{0, 0, 0} << 0;
        QTest::newRow("later") << 99999 << QList<QVariant>{0, 0, 0} << 0;
    }
    void seekMapping()
    {
        QFETCH(int, chosen);
        QFETCH(QList<QVariant>, seek);
        QFETCH(int, target);
        // Sent unsorted: the mapping walks them in time order all the same.
        tools->updateFileHeaders({entry(2000, 60), entry(1000, 60), entry(9000, 60)});
        // One choice must raise both overloads, once each, with the same start and offset. The
        // pending target is their sum, for example 1000 + 10 = 1010, or 0 for live.
        QSignalSpy three(tools, SIGNAL(locationSelected(int, int, int)));
        QSignalSpy two(tools, SIGNAL(locationSelected(int, int)));
        QVERIFY(three.isValid());
        QVERIFY(two.isValid());
        tools->onLocationSelected(chosen);
        QCOMPARE(three.count(), 1);
        QCOMPARE(three.at(0), seek);
        QCOMPARE(two.count(), 1);
        QCOMPARE(two.at(0), seek.mid(0, 2));
        QCOMPARE(tools->seekTarget(), target);
    }

    void seekWatchPlayback()
    {
        loadPlainHeaders();
        QSignalSpy switched(tools, &TimeLineToolsWidget::locationSwitched);
        tools->updateFrameInfo(frame(1000));
        QCOMPARE(tools->ruler()->centreTime(), 1000);
        tools->onLocationSelected(3000);
        // Halfway from the shown 1000 to the target 3000 is 2000. Both of these frames are still
        // nearer the old position, so they count as leftovers from before the seek and must change
        // neither the ruler nor the last frame time.
        for (int t : {1040, 1990}) {
            tools->updateFrameInfo(frame(t));
            QCOMPARE(switched.count(), 0);
            QCOMPARE(tools->ruler()->centreTime(), 1000);
            QCOMPARE(tools->lastFrameTime(), 1000);
        }
        // 2100 is nearer to 3000 than to 1000, so the seek has landed although the frame is 900
        // seconds short of the target. This frame is shown at once.
        tools->updateFrameInfo(frame(2100));
        QCOMPARE(switched.count(), 1);
        QCOMPARE(tools->ruler()->centreTime(), 2100);
        // -1 means that no seek is pending. Zero cannot serve for that, since it is the target of
        // a switch to live.
        QCOMPARE(tools->seekTarget(), -1);
        tools->updateFrameInfo(frame(2101));
        QCOMPARE(tools->ruler()->centreTime(), 2101);
        QCOMPARE(switched.count(), 1);
    }

    void seekWatchLive()
    {
        loadPlainHeaders();
        QSignalSpy switched(tools, &TimeLineToolsWidget::locationSwitched);
        tools->updateFrameInfo(frame(2010));
        // 3060 is the exclusive end of the last seekable recording, so this choice asks for live.
        tools->onLocationSelected(3060);
        QCOMPARE(tools->seekTarget(), 0);
        tools->updateFrameInfo(frame(2011));
        tools->updateFrameInfo(frame(2012));
        QCOMPARE(switched.count(), 0);
        // The false marks a frame that is not from a recording. Only such a frame completes a
        // switch to live; recorded frames are held back however far they advance.
        tools->updateFrameInfo(frame(5000, false));
        QCOMPARE(switched.count(), 1);
        // Unlike a landing in a recording, the first live frame only ends the wait. The ruler and
        // the checked day follow from the next one.
        QCOMPARE(tools->ruler()->centreTime(), 2010);
        QCOMPARE(tools->dateStrip()->checkedId(), 0); // still the recording's day
        tools->updateFrameInfo(frame(5001, false));
        QCOMPARE(tools->ruler()->centreTime(), 5001);
        QCOMPARE(tools->dateStrip()->checkedId(), 1); // Live
    }

    // When the target equals the shown time, old and new frames cannot be told apart by which side
    // they are nearer to. A distance of up to two seconds either way then counts as landed.
    void seekToTheShownTimeLands_data()
    {
        QTest::addColumn<int>("arriving");
        QTest::addColumn<bool>("lands");
        QTest::newRow("same second") << 2010 << true;
        QTest::newRow("two later") << 2012 << true;
        QTest::newRow("two earlier") << 2008 << true;
        QTest::newRow("three later") << 2013 << false;
    }
    void seekToTheShownTimeLands()
    {
        QFETCH(int, arriving);
        QFETCH(bool, lands);
        loadPlainHeaders();
        QSignalSpy switched(tools, &TimeLineToolsWidget::locationSwitched);
        tools->updateFrameInfo(frame(2010));
        tools->onLocationSelected(2010);
        QCOMPARE(tools->seekTarget(), 2010);
        tools->updateFrameInfo(frame(arriving));
        QCOMPARE(switched.count(), lands ? 1 : 0);
    }

    void seekThatNeverLandsIsGivenUp()
    {
        loadPlainHeaders();
        QSignalSpy switched(tools, &TimeLineToolsWidget::locationSwitched);
        tools->updateFrameInfo(frame(1000));
        // The clock starts well above ten seconds, so a wait measured from zero instead of from
        // the seek would end at the first frame.
        clockMs = 50000;
        tools->onLocationSelected(3000);
        clockMs += 9999;
        tools->updateFrameInfo(frame(1040));
        QCOMPARE(switched.count(), 0);
        QCOMPARE(tools->ruler()->centreTime(), 1000);
        // This makes exactly 10000 ms since the seek. The wait is checked when a frame arrives, so
        // frame 1041 both ends it and is shown, and locationSwitched is raised as for a real
        // landing.
        clockMs += 1;
        tools->updateFrameInfo(frame(1041));
        QCOMPARE(switched.count(), 1);
        QCOMPARE(tools->seekTarget(), -1);
        QCOMPARE(tools->ruler()->centreTime(), 1041);
        tools->updateFrameInfo(frame(1042));
        QCOMPARE(tools->ruler()->centreTime(), 1042);
        // The same for a switch to live that never comes.
        tools->onLocationSelected(3060);
        tools->updateFrameInfo(frame(1043));
        QCOMPARE(tools->ruler()->centreTime(), 1042);
        // The second seek began at 60000 on this clock, so it has its own full ten seconds and
        // ends at 70000.
        clockMs += 10000;
        tools->updateFrameInfo(frame(1044));
        QCOMPARE(switched.count(), 2);
        QCOMPARE(tools->ruler()->centreTime(), 1044);
    }

    // Before any list has arrived a frame must leave no trace, neither on the ruler nor as the
    // last frame time.
    void framesWithoutHeadersIgnored()
    {
        tools->updateFrameInfo(frame(1234));
        QCOMPARE(tools->ruler()->centreTime(), 0);
        QCOMPARE(tools->lastFrameTime(), 0);
    }

    void choosingADaySeeks()
    {
        const QDate d(2026, 3, 14);
        const int beforeMidnight = localTime(d, 23, 58);
        const int nextMorning = localTime(d.addDays(1), 7, 0);
        // A recording over midnight into 03/14, then one on the morning of 03/15.
        tools->updateFileHeaders({entry(localTime(d, 0, 0) - 100, 200), entry(beforeMidnight, 100),
                                  entry(nextMorning, 200), entry(nextMorning + 1000, 10)});
        TimeDateLineWidget *strip = tools->dateStrip();
        // The first recording starts at 23:58:20 on 03/13, so the strip holds 03/13, 03/14, 03/15
        // and Live, and 03/14 is button 1.
        QCOMPARE(strip->dates().size(), 4);
        QSignalSpy selected(tools, SIGNAL(locationSelected(int, int, int)));
        // 03/14: midnight lies inside the first recording.
        QAbstractButton *b = strip->buttons().at(1);
        QCOMPARE(b->text(), QStringLiteral(" 03/14 "));
        click(b, b->rect().center());
        QCOMPARE(selected.count(), 1);
        // Choosing a day seeks to its midnight, which is 100 seconds into the recording that began
        // 100 seconds before it.
        QCOMPARE(selected.at(0), (QList<QVariant>{localTime(d, 0, 0) - 100, 100, 0}));
        // 03/15: midnight falls in the gap after the second recording (which ends at 23:59:40).
        b = strip->buttons().at(2);
        click(b, b->rect().center());
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.at(1), (QList<QVariant>{nextMorning, 0, 0}));
        // Live.
        b = strip->buttons().last();
        click(b, b->rect().center());
        QCOMPARE(selected.count(), 3);
        QCOMPARE(selected.at(2), (QList<QVariant>{0, 0, 0}));
    }

    void buttons()
    {
        loadPlainHeaders();
        QPushButton *in = buttonNamed("btnTimeZoomIn");
        QPushButton *out = buttonNamed("btnTimeZoomOut");
        click(in, in->rect().center());
        // The ruler starts at 5 seconds per pixel and each click changes that by one: in gives 4,
        // then two clicks out give 6.
        QCOMPARE(tools->ruler()->secondsPerPixel(), 4);
        click(out, out->rect().center());
        click(out, out->rect().center());
        QCOMPARE(tools->ruler()->secondsPerPixel(), 6);
        // The step arrows move the ruler; the choice becomes a seek after the delay.
        tools->updateFrameInfo(frame(2050));
        QSignalSpy selected(tools, SIGNAL(locationSelected(int, int, int)));
        QPushButton *left = buttonNamed("btnTimeLeft");
        click(left, left->rect().center());
        click(left, left->rect().center());
        // Each arrow click moves 300 seconds, so two take 2050 to 1450. Both fall within the
        // settle delay and give one seek, and 1450 lies in a gap, so it goes to 2000.
        QCOMPARE(tools->ruler()->centreTime(), 1450);
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 1, 10000);
        QCOMPARE(selected.at(0), (QList<QVariant>{2000, 0, 0}));
        QPushButton *right = buttonNamed("btnTimeRight");
        click(right, right->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 2, 10000);
        // No frame has moved the ruler since, so the step goes from 1450 to 1750. That is the same
        // gap and gives the same seek.
        QCOMPARE(selected.at(1), (QList<QVariant>{2000, 0, 0}));
    }

    void rulerDragIsPassedOn()
    {
        loadPlainHeaders();
        tools->updateFrameInfo(frame(2030));
        QSignalSpy changed(tools, &TimeLineToolsWidget::locationChanged);
        QSignalSpy selected(tools, SIGNAL(locationSelected(int, int, int)));
        TimeLineWidget *ruler = tools->ruler();
        const QPoint mid(ruler->width() / 2, ruler->height() / 2);
        press(ruler, mid);
        moveTo(ruler, mid + QPoint(4, 0));
        QCOMPARE(changed.count(), 1);
        // Dragging right pulls earlier times to the centre: 4 pixels at 5 seconds each take 2030
        // back to 2010. The seek follows only after release, as 2000 plus 10.
        QCOMPARE(changed.at(0).at(0).toInt(), 2010);
        release(ruler, mid + QPoint(4, 0));
        QTRY_COMPARE_WITH_TIMEOUT(selected.count(), 1, 10000);
        QCOMPARE(selected.at(0), (QList<QVariant>{2000, 10, 0}));
    }

    void wheelIsPassedOn()
    {
        // QSignalSpy can record the pointer only if its type is registered at run time, so this
        // has to come before the spy is made.
        qRegisterMetaType<QWheelEvent *>();
        QSignalSpy wheel(tools, &TimeLineToolsWidget::signalWheelEvent);
        const QPoint p(20, tools->height() / 2);
        QWheelEvent event(p, tools->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(tools, &event);
        QCOMPARE(wheel.count(), 1);
        // The widget reports the wheel but does not consume it, so Qt goes on to offer the event
        // to the parent.
        QVERIFY(!event.isAccepted());
    }

    void narrowTileManyDays()
    {
        window->resize(420, 140);
        QDate d(2026, 3, 1);
        Entries entries;
        for (int i = 0; i < 10; ++i)
            entries.append(entry(localTime(d.addDays(i), 10, 0), 200, i % 2));
        // This entry closes the list, so its day gets no button. Ids 0 to 9 are the ten recorded
        // days and 10 is Live.
        entries.append(entry(localTime(d.addDays(10), 10, 0), 10));
        tools->updateFileHeaders(entries);
        QCoreApplication::processEvents();
        // Two date arrows and two zoom buttons of 32 pixels each leave 292 of the 420 for the
        // strip.
        TimeDateLineWidget *strip = tools->dateStrip();
        // The strip keeps to the room between the date arrows and the zoom buttons.
        QTRY_COMPARE_WITH_TIMEOUT(strip->width(), 420 - 4 * 32, 10000);
        QPushButton *right = buttonNamed("btnDateRight");
        QPushButton *zoomIn = buttonNamed("btnTimeZoomIn");
        QVERIFY(right->geometry().right() < zoomIn->geometry().left());
        // QRect::right() is the last pixel inside the rectangle, hence the 1 added before
        // comparing with a width.
        QCOMPARE(strip->buttons().last()->geometry().right() + 1, strip->width()); // Live in view
        // Stepping back a day with the arrow chooses it and keeps it in view.
        QSignalSpy selected(tools, SIGNAL(locationSelected(int, int, int)));
        QPushButton *left = buttonNamed("btnDateLeft");
        click(left, left->rect().center());
        QCOMPARE(strip->checkedId(), 9);
        QCOMPARE(selected.count(), 1);
        // Midnight of the tenth day falls in the gap after the ninth day's recording, so the seek
        // goes to the start at 10:00.
        QCOMPARE(selected.at(0), (QList<QVariant>{localTime(d.addDays(9), 10, 0), 0, 0}));
        saveScreen(window->grab(), QStringLiteral("timeline_narrow"));
    }

    // The zoom pair goes before the strip is squeezed below two whole days: just too
    // narrow for both, the pair hides and the strip keeps its two days; with room for
    // both, the pair shows and so do the two days.
    void zoomPairGoesBeforeTheStrip_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("zoomShown");
        QTest::newRow("one pixel short") << -1 << false;
        QTest::newRow("room for both") << 0 << true;
    }
    void zoomPairGoesBeforeTheStrip()
    {
        QFETCH(int, extra);
        QFETCH(bool, zoomShown);
        QDate d(2026, 3, 1);
        Entries entries;
        for (int i = 0; i < 10; ++i)
            entries.append(entry(localTime(d.addDays(i), 10, 0), 200, i % 2));
        tools->updateFileHeaders(entries);
        QCoreApplication::processEvents();
        TimeDateLineWidget *strip = tools->dateStrip();
        const int chip = strip->narrowestWidth();
        // A zero width would make the limit below independent of the days and the test empty.
        QVERIFY(chip > 0);
        // The exact limit is four 32-pixel buttons plus two of the narrowest days. One pixel less
        // hides the zoom pair, which frees 64 pixels, so the strip then has more than its two days
        // need.
        window->resize(4 * 32 + 2 * chip + extra, 140);
        QPushButton *zoomIn = buttonNamed("btnTimeZoomIn");
        // The resize reaches the child through the layout and may take a while. Without this wait
        // the zoom check could pass on the layout of the old width.
        QTRY_COMPARE_WITH_TIMEOUT(tools->width(), 4 * 32 + 2 * chip + extra, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(zoomIn->isVisible(), zoomShown, 10000);
        QCOMPARE(buttonNamed("btnTimeZoomOut")->isVisible(), zoomShown);
        QVERIFY(buttonNamed("btnDateLeft")->isVisible());
        QTRY_VERIFY2_WITH_TIMEOUT(strip->width() >= 2 * chip,
                                  qPrintable(QStringLiteral("strip %1 px, a day %2 px").arg(strip->width()).arg(chip)), 10000);
    }

    void dayOfRecordings()
    {
        // A realistic day: recordings through the day in 4-minute files, a few gaps, a
        // motion event now and then and a saved clip.
        const QDate d = QDate::currentDate().addDays(-1);
        Entries entries;
        for (int t = localTime(d, 6, 0); t < localTime(d, 22, 0); t += 240) {
            const int minute = (t - localTime(d, 0, 0)) / 60;
            if ((minute >= 9 * 60 + 20 && minute < 9 * 60 + 50) || (minute >= 13 * 60 && minute < 13 * 60 + 12))
                continue; // gaps
            // Gives a 12-minute stretch of motion every 97 minutes, for example the three files
            // starting at 6:28, 6:32 and 6:36.
            const bool motion = (minute % 97) < 12;
            const bool saved = minute >= 12 * 60 + 16 && minute < 12 * 60 + 28;
            entries.append(entry(t, 240, motion, saved));
        }
        entries.append(entry(localTime(d, 22, 0), 10));
        tools->updateFileHeaders(entries);
        tools->ruler()->setSecondsPerPixel(10);
        tools->updateFrameInfo(frame(localTime(d, 12, 30)));
        QCOMPARE(tools->dateStrip()->checkedId(), 0);
        QCoreApplication::processEvents();
        // The saved clip (12:16 to 12:28) lies left of the centre at 12:30.
        TimeLineWidget *ruler = tools->ruler();
        const QImage image = window->grab().toImage();
        // At 10 seconds per pixel, 57 pixels left of 12:30 is 12:20:30, inside the saved clip. A
        // round 60 would hit 12:20 exactly, where the ruler draws one of its five-minute ticks
        // over the area colour.
        const QPoint savedAt = ruler->mapTo(window, QPoint(ruler->width() / 2 - 57, ruler->height() / 2));
        QVERIFY2(nearOverBlack(image.pixelColor(savedAt), 12, 63, 101), qPrintable(image.pixelColor(savedAt).name()));
        saveScreen(window->grab(), QStringLiteral("timeline_day"));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so its moc output
// has to be included here as well.
KVO_TEST_MAIN(TestTimeLineTools)
#include "tst_timelinetools.moc"
