// The cloud event-history dialog shown under X against the stand-in cloud over a real
// socket: today's events newest first with their times, type texts and thumbnails, the
// days the subscription allows, the type filter, paging by follow-ups and by scrolling,
// late replies, and closing while thumbnails load. Screenshots go to build/screens/.
#include "../support/TestMain.h"
#include "history/HouseKeepingWidget.h"
#include "history/LoadingDialog.h"

#include "../core/LogCapture.h"
#include "StandinHarness.h"
#include "cloud/DravoApi.h"
#include "core/CountryList.h"
#include "core/GlobalConfig.h"
#include "resources/kvo_resources.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QThreadPool>
#include <QTranslator>
#include <QWheelEvent>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {
const char kQuenta[] = "cam-quenta-01";   // subscription of 30 days
const char kVantrel[] = "cam-vantrel-02"; // no subscription

// The time is local, which matches the day limits the dialog sends: listRequests() recognises a
// day by its local midnight.
qint64 ms(const QDate &day, int h, int m, int s)
{
    return QDateTime(day, QTime(h, m, s)).toMSecsSinceEpoch();
}

// The cloud's time is in whole seconds, so createMs loses its milliseconds. Clips repeat in threes
// while images do not: n = 5 gives 5 % 3 + 1 = 3, hence "clip-0003", but an image name ending in
// "-5". Two events share an image only when a test overwrites imgStoreId.
QJsonObject cloudEvent(const QString &did, qint64 createMs, const QString &type, int n)
{
    return QJsonObject{{"did", did},
                       {"time", double(createMs / 1000)},
                       {"type", type},
                       {"fileId", QStringLiteral("clip-%1").arg(n % 3 + 1, 4, 10, QLatin1Char('0'))},
                       {"imgStoreId", QStringLiteral("img-%1-%2").arg(did).arg(n)},
                       {"duration", 6}};
}

// Gives an empty string when the path cannot be opened.
QString readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Draws the widget itself and not the screen, so a window lying over it is not in the picture. A
// failed save marks the test as failed, but returns only from this helper.
void saveScreen(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(dir + "/" + name));
}
} // namespace

// Each test writes events into the account of a local cloud, opens the dialog with open() and
// waits on idle(), since lists and thumbnails arrive later from the event loop and the thread
// pool. It then compares what the dialog lists with what the cloud's request log says was asked.
// The account lives through the whole run, so a test that depends on its events must set them
// itself; the log, the faults and the dialog are cleared around every row.
class TestEventList : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    QTranslator english;
    // Filled by open() and emptied by cleanup(); the helpers below use it without a check, so they
    // need an opened dialog.
    std::unique_ptr<HouseKeepingWidget> dialog;

    void setEvents(const QJsonArray &events)
    {
        // Replaces the whole event list, so events of an earlier test do not stay beside the new
        // ones.
        cloud.server().account().update([&](QJsonObject &doc) { doc.insert("events", events); });
    }
    void setVip(const QString &did, const QJsonObject &vip)
    {
        // Fails the test when the account takes no update for this camera. The change outlasts the
        // test, so whoever sets a subscription must also take it back.
        QVERIFY(cloud.server().account().updateCamera(did, QJsonObject{{"vip", vip}}));
    }

    // The event-list requests that asked for a day of a camera, oldest first.
    QList<QJsonObject> listRequests(const QString &did, const QDate &day)
    {
        // The request carries its parameters as JSON text in the "data" field, which is parsed
        // once more here. Follow-ups count as well, because they keep the day's beginTime and move
        // only endTime.
        QList<QJsonObject> out;
        for (const QJsonObject &e : cloud.requests("/common/app/get/eventlist")) {
            const QJsonObject data = QJsonDocument::fromJson(e.value("data").toString().toUtf8()).object();
            if (data.value("did").toString() == did && qint64(data.value("beginTime").toDouble()) == ms(day, 0, 0, 0))
                out.append(data);
        }
        return out;
    }
    int imageRequests()
    {
        // Counts image requests of all cameras since init() emptied the log.
        return cloud.requests("/common/app/v1/img").size();
    }

    // Null when the window was not exposed in time, which QVERIFY(open(...)) turns into a failure.
    // The returned pointer is only borrowed: the member keeps the dialog.
    HouseKeepingWidget *open(const QString &did, const QString &name, int offline = 0)
    {
        HouseKeepingDeviceInfo info;
        info.did = did;
        info.name = name;
        // The model follows from the camera: any id other than the first one gets the second
        // model.
        info.model = did == QLatin1String(kQuenta) ? "quenta.camera.c1" : "vantrel.camera.v2";
        info.offline = offline;
        dialog.reset(new HouseKeepingWidget(nullptr, info));
        dialog->move(40, 40);
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return nullptr;
        return dialog.get();
    }
    // The day is listed and no list request is on its way.
    bool idle() const
    {
        // Before the first request there is nothing in flight either, so a valid day is needed to
        // tell a finished listing from one not yet begun. Thumbnails are not covered: they may
        // still be loading when this is true.
        return dialog->chosenDay().isValid() && !dialog->listRequestInFlight() && dialog->loadingDialog()
            && !dialog->loadingDialog()->isVisible();
    }
    QListWidget *eventList() const { return dialog->findChild<QListWidget *>("m_lwEvent_"); }
    // Keeps the dialog's own order, so comparing the result checks the sorting along with the
    // contents.
    QList<qint64> listedTimes() const
    {
        QList<qint64> out;
        for (const ListedEvent &e : dialog->listedEvents())
            out << e.createTime;
        return out;
    }
    // True for an empty list as well, so it says something only once the events are listed.
    bool thumbnailsLoaded() const
    {
        for (const ListedEvent &e : dialog->listedEvents())
            if (e.thumbnailData.isEmpty())
                return false;
        return true;
    }

    // Clicks the day's cell in the calendar's table; false when the month page on show
    // does not hold it.
    bool clickCalendarDay(const QDate &day)
    {
        // The calendar's inner table is searched cell by cell for the day's number. The same
        // number can stand on a page twice: a 30 in the second row belongs to the month before, a
        // 3 in the sixth to the month after, and the row test passes over both.
        auto *calendar = dialog->findChild<QCalendarWidget *>();
        auto *view = calendar->findChild<QTableView *>();
        if (!view || calendar->monthShown() != day.month())
            return false;
        const QAbstractItemModel *model = view->model();
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c) {
                const QModelIndex idx = model->index(r, c);
                // Days outside the calendar's range are not enabled and are skipped. A weekday
                // heading gives 0 as a number, which is no day.
                if (!(model->flags(idx) & Qt::ItemIsEnabled) || model->data(idx).toInt() != day.day())
                    continue;
                // Days of the neighbouring months show in grey; only this month's count.
                if ((r <= 2 && day.day() > 20) || (r >= 4 && day.day() < 10))
                    continue;
                // The click is only sent here. True does not mean that the dialog took the day, so
                // the caller waits for chosenDay().
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(idx).center());
                return true;
            }
        return false;
    }

private slots:
    void initTestCase()
    {
        LogCapture::installQuiet();
        // Must come before the style sheet and the translation are read from the resources.
        initKvoResources();
        registerCloudMetaTypes();
        qApp->setStyleSheet(readResource(":/res/css/general.css"));
        QVERIFY(english.load(":/res/lang/vcam_en.qm", QString(), QString(), QString()));
        QCoreApplication::installTranslator(&english);
        // The cloud must be running before the addresses are asked for, as they are expected to
        // point at this machine.
        QVERIFY(cloud.start());
        // The addresses freeze at first use: take them before any country is set.
        QVERIFY(businessApiBaseUrl().startsWith("http://127.0.0.1:"));
        QVERIFY(processorApiBaseUrl().startsWith("http://127.0.0.1:"));
    }
    void init()
    {
        // The tests compare exact numbers of log lines and requests, so both logs start each row
        // empty.
        LogCapture::clear();
        cloud.server().requestLog().clear();
    }
    void cleanup()
    {
        // The dialog goes first, then its tasks are waited for, then whatever they posted is
        // delivered. In another order an answer of this row could arrive during the next.
        dialog.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        QCoreApplication::sendPostedEvents();
        cloud.server().faults().clear();
    }
    // A null handler puts Qt's own message output back.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void todayNewestFirstWithThumbnails()
    {
        const QDate today = QDate::currentDate();
        // The events are out of order on purpose: 10:05 comes last and one belongs to the other
        // camera, so the order and the choice of events seen below are not simply those of the
        // input.
        setEvents({cloudEvent(kQuenta, ms(today, 8, 15, 0), "ObjectMotion", 1),
                   cloudEvent(kQuenta, ms(today, 9, 30, 10), "FenceIn", 2),
                   cloudEvent(kQuenta, ms(today, 11, 45, 20), "BabyCry", 3),
                   cloudEvent(kQuenta, ms(today, 14, 3, 7), "PeopleMotion", 4),
                   cloudEvent(kQuenta, ms(today, 16, 20, 30), "KnownFace", 5),
                   cloudEvent(kVantrel, ms(today, 12, 0, 0), "ObjectMotion", 6),
                   // A type this program does not know reads as a plain event.
                   cloudEvent(kQuenta, ms(today, 10, 5, 0), "DoorbellRing", 7)});
        QVERIFY(open(kQuenta, "Front door"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        // Thumbnails are fetched after the list, so idle() alone would let the icons be looked at
        // too early.
        QTRY_VERIFY_WITH_TIMEOUT(thumbnailsLoaded(), 20000);

        QCOMPARE(dialog->chosenDay(), today);
        // The 12:00 event of the other camera must be missing, and 10:05 must stand between
        // 11:45:20 and 09:30:10.
        QCOMPARE(listedTimes(), (QList<qint64>{ms(today, 16, 20, 30), ms(today, 14, 3, 7), ms(today, 11, 45, 20),
                                               ms(today, 10, 5, 0), ms(today, 9, 30, 10), ms(today, 8, 15, 0)}));
        // Time and type text are two lines of one item, joined by a carriage return and a line
        // feed.
        const QStringList texts{"16:20:30\r\nA face is detected", "14:03:07\r\nPerson detected",
                                "11:45:20\r\nBaby crying", "10:05:00\r\nEvent",
                                "09:30:10\r\nFence entry detected", "08:15:00\r\nMotion detected"};
        QListWidget *list = eventList();
        QCOMPARE(list->count(), texts.size());
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(list->item(i)->text(), texts[i]);
            QCOMPARE(list->item(i)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
            QVERIFY(!list->item(i)->icon().isNull());
        }
        QCOMPARE(dialog->findChild<QPushButton *>("pBtn_event_Date_")->text(), today.toString("MM/dd"));
        QCOMPARE(dialog->findChild<QPushButton *>("pBtn_event_Type_")->text(), QStringLiteral("All events"));
        QCOMPARE(dialog->findChild<QLabel *>("housekeeping_title_")->text(), QStringLiteral("Front door"));
        QCOMPARE(dialog->findChild<QLabel *>("housekeeping_flag_")->text(), QStringLiteral("Online"));

        // Six events: the first page and one follow-up, which brings back only the
        // event at its end and so ends the paging.
        const QList<QJsonObject> requests = listRequests(kQuenta, today);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].value("limit").toInt(), 8);
        QCOMPARE(requests[0].value("eventType").toString(), QStringLiteral("Default"));
        QCOMPARE(requests[0].value("model").toString(), QStringLiteral("quenta.camera.c1"));
        QCOMPARE(requests[0].value("needMerge").toBool(), true);
        QCOMPARE(requests[0].value("doorBell").toBool(), false);
        QCOMPARE(qint64(requests[0].value("endTime").toDouble()), ms(today, 23, 59, 59));
        // The follow-up ends at the oldest event listed so far, 08:15:00, and not just before it.
        // That is why this event comes back once more.
        QCOMPARE(qint64(requests[1].value("endTime").toDouble()), ms(today, 8, 15, 0));

        // A subscription of 30 days reaches 29 days back.
        auto *calendar = dialog->findChild<QCalendarWidget *>();
        QCOMPARE(calendar->minimumDate(), today.addDays(-29));
        QCOMPARE(calendar->maximumDate(), today);
        saveScreen(dialog.get(), "history_day.png");
    }

    // One answer serves every listed event of its image; a failed image request shows
    // its code in the wait dialog for a moment and leaves the placeholder.
    void thumbnailAnswers_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("shared image") << false;
        QTest::newRow("image request fails") << true;
    }
    void thumbnailAnswers()
    {
        QFETCH(bool, fail);
        const QDate today = QDate::currentDate();
        QJsonObject a = cloudEvent(kVantrel, ms(today, 10, 0, 0), "Pet", 300);
        QJsonObject b = cloudEvent(kVantrel, ms(today, 11, 0, 0), "Pet", 301);
        // The first two events now share one image, so the three events need only two images.
        b.insert("imgStoreId", a.value("imgStoreId"));
        setEvents({a, b, cloudEvent(kVantrel, ms(today, 12, 0, 0), "Face", 302)});
        // With count -1 each image request fails, not just the first.
        if (fail)
            cloud.fault(QJsonObject{{"path", "/common/app/v1/img"}, {"host", "processor"}, {"status", 500},
                                    {"count", -1}});
        QVERIFY(open(kVantrel, "Hallway"));
        if (!fail) {
            QTRY_VERIFY_WITH_TIMEOUT(idle() && thumbnailsLoaded(), 20000);
            // The list is newest first: index 0 is the 12:00 event, and 1 and 2 are the two that
            // share an image.
            QCOMPARE(dialog->listedEvents().at(1).thumbnailData, dialog->listedEvents().at(2).thumbnailData);
            // Equal data could still be equally useless, so it must also decode as a picture.
            QVERIFY(!QImage::fromData(dialog->listedEvents().at(1).thumbnailData, "jpeg").isNull());
            return;
        }
        auto *tip = dialog->loadingDialog()->findChild<QLabel *>("loading_dialog_tip");
        // The message stays only for a moment, so it has to be caught before anything else is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->loadingDialog()->isVisible()
                                     && tip->text().startsWith("Loading failed. Error code: "), 20000);
        // At least two requests: one for the shared image and one for the 12:00 event.
        QTRY_VERIFY_WITH_TIMEOUT(idle() && imageRequests() >= 2, 20000);
        // Once the pool has finished, no request is left that could still bring a thumbnail after
        // the check below.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->loadingDialog()->isVisible(), 20000);
        for (const ListedEvent &e : dialog->listedEvents())
            QVERIFY(e.thumbnailData.isEmpty());
    }

    void requestsPerDay_data()
    {
        QTest::addColumn<int>("events");
        QTest::addColumn<bool>("scroll");
        QTest::addColumn<int>("requests");
        // No events, no follow-up.
        QTest::newRow("empty day") << 0 << false << 1;
        // Fewer than eight events leave the page unfilled, so a follow-up is sent at once. It
        // brings back only the oldest event and so ends the paging.
        QTest::newRow("5 events") << 5 << false << 2;
        // A full page waits for the user to scroll, so one request is all there is; the same holds
        // for the 20 events below.
        QTest::newRow("8 events") << 8 << false << 1;
        QTest::newRow("20 events") << 20 << false << 1;
        // At eight a page, with each follow-up repeating the last listed event, the list grows by
        // 8, 7 and 5 to 20. A fourth request brings only the last event again and ends the paging.
        QTest::newRow("20 events, scrolled to the end") << 20 << true << 4;
    }
    void requestsPerDay()
    {
        QFETCH(int, events);
        QFETCH(bool, scroll);
        QFETCH(int, requests);
        const QDate today = QDate::currentDate();
        QJsonArray list;
        QList<qint64> expected;
        for (int i = 0; i < events; ++i) {
            // At 37 minutes apart the twentieth event lies 19 * 37 = 703 minutes after 00:30, at
            // 12:13, so all of them stay within today.
            const qint64 t = ms(today, 0, 30, 0) + qint64(i) * 1000 * 60 * 37;
            list.append(cloudEvent(kVantrel, t, i % 2 ? "PeopleMotion" : "ObjectMotion", i));
            // Events are made oldest first but listed newest first, hence the prepend.
            expected.prepend(t);
        }
        setEvents(list);
        QVERIFY(open(kVantrel, "Hallway"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        if (scroll) {
            // Scrolled until the day is listed whole and its last page asked for: a wheel
            // that comes before the list has its size or its next page (a busy machine)
            // scrolls nothing.
            QListWidget *lw = eventList();
            QElapsedTimer scrolling;
            scrolling.start();
            // Both conditions are needed: the list is complete after the third request, while the
            // fourth, which ends the paging, may still be due. The time limit ends the loop if
            // nothing more arrives, and the comparisons below then fail.
            while ((listedTimes().size() < events || listRequests(kVantrel, today).size() < requests)
                   && scrolling.elapsed() < 30000) {
                // An angle of -120 is one notch of a usual mouse wheel, downwards.
                QWheelEvent wheel(QPointF(50, 50), lw->viewport()->mapToGlobal(QPoint(50, 50)), QPoint(),
                                  QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(lw->viewport(), &wheel);
                QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
                QTest::qWait(20); // the list lays out what arrived before the next wheel
            }
            QCOMPARE(listedTimes(), expected);
        } else {
            // Without scrolling only the first page is there: 20 events give 8, 5 give 5 and an
            // empty day gives none.
            QCOMPARE(listedTimes(), expected.mid(0, qMin(events, 8)));
        }
        QCOMPARE(listRequests(kVantrel, today).size(), requests);
        // The note for an empty day is a label inside the list. It exists on other days too and is
        // only hidden then.
        auto *empty = eventList()->findChild<QLabel *>();
        QCOMPARE(empty->isVisible(), events == 0);
        if (events == 0) {
            QCOMPARE(empty->text(), QStringLiteral("Status report: nothing unusual detected"));
            QCOMPARE(empty->size(), QSize(200, 100));
            saveScreen(dialog.get(), "history_empty_day.png");
        }
    }

    void subscriptionRange_data()
    {
        QTest::addColumn<QString>("did");
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("intervalDays");
        QTest::addColumn<int>("daysBack");
        // The day range includes today, so 30 days reach back 29. The rows together say that the
        // reach is one less than the days, but not below 7: 9 days give 8, while 7.9 and 7 both
        // give 7.
        QTest::newRow("30 days") << kVantrel << 2 << 30.0 << 29;
        QTest::newRow("9 days") << kVantrel << 2 << 9.0 << 8;
        QTest::newRow("8 days") << kVantrel << 2 << 8.0 << 7;
        QTest::newRow("7.9 days") << kVantrel << 2 << 7.9 << 7;
        QTest::newRow("7 days") << kVantrel << 2 << 7.0 << 7;
        // A subscription counts only with status 2. With status 1 its 30 days are ignored and the
        // reach is the usual 7 days.
        QTest::newRow("not in force") << kVantrel << 1 << 30.0 << 7;
        QTest::newRow("no subscription") << kVantrel << 0 << 0.0 << 7;
        // The subscription is still given to the known camera, so this row shows that another
        // camera's 30 days are not taken over.
        QTest::newRow("unknown camera") << "cam-unknown-99" << 2 << 30.0 << 7;
    }
    void subscriptionRange()
    {
        QFETCH(QString, did);
        QFETCH(int, status);
        QFETCH(double, intervalDays);
        QFETCH(int, daysBack);
        // The interval is in milliseconds. Thirty days are 2592000000, more than a 32-bit int
        // holds, so the product is cut to a qint64 before it becomes a JSON number.
        setVip(kVantrel, QJsonObject{{"startTime", 0}, {"endTime", 0}, {"vip", status == 2},
                                     {"rollingSaveInterval", double(qint64(intervalDays * 86400000.0))},
                                     {"closeWindow", false}, {"status", status}});
        HouseKeepingDeviceInfo info;
        info.did = did;
        info.name = "Hallway";
        info.model = "vantrel.camera.v2";
        // The dialog is never shown and no event loop is waited on, so the range must already be
        // set when the constructor returns.
        HouseKeepingWidget w(nullptr, info);
        auto *calendar = w.findChild<QCalendarWidget *>();
        const QDate today = QDate::currentDate();
        QCOMPARE(calendar->maximumDate(), today);
        QCOMPARE(calendar->minimumDate(), today.addDays(-daysBack));
        // Takes the subscription back, because the calendar test further down expects this camera
        // to reach only 7 days back.
        setVip(kVantrel, QJsonObject());
    }

    void typeFilter()
    {
        const QDate today = QDate::currentDate();
        // Four ObjectMotion and three fence events, placed so that both filters have something to
        // drop. The last fence event is the oldest of all twelve.
        const QStringList types{"ObjectMotion", "PeopleMotion", "FenceIn",      "ObjectMotion",
                                "BabyCry",      "ObjectMotion", "PeopleMotion", "FenceOut",
                                "ObjectMotion", "AI",           "PeopleMotion", "FencePass"};
        QJsonArray list;
        // Runs from 23:10 for the first type down to 12:10 for the twelfth.
        for (int i = 0; i < types.size(); ++i)
            list.append(cloudEvent(kQuenta, ms(today, 23 - i, 10, 0), types[i], 100 + i));
        setEvents(list);
        QVERIFY(open(kQuenta, "Front door"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        // The first page holds 8 of the 12.
        QCOMPARE(dialog->listedEvents().size(), 8);

        // Twelve options without a country; the first is chosen.
        QCOMPARE(dialog->typeOptions().size(), 12);
        QTest::mouseClick(dialog->findChild<QPushButton *>("pBtn_event_Type_"), Qt::LeftButton);
        // The page with the options is reached as the parent of one of its buttons.
        QWidget *page = dialog->findChild<QPushButton *>("alarm_type_All events")->parentWidget();
        QVERIFY(page->isVisible());
        QCOMPARE(page->findChildren<QPushButton *>().size(), 12);
        // A button's object name and its shown text can differ, so the tests find buttons by name
        // and compare the text separately.
        QCOMPARE(dialog->findChild<QPushButton *>("alarm_type_Fence event")->text(),
                 QStringLiteral("Fence detection event"));
        QVERIFY(dialog->findChild<QPushButton *>("alarm_type_All events")->styleSheet().contains("#00735F"));
        saveScreen(dialog.get(), "history_types.png");

        QTest::mouseClick(dialog->findChild<QPushButton *>("alarm_type_Motion detected"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        QVERIFY(!page->isVisible());
        QCOMPARE(dialog->chosenOption().code, QStringLiteral("ObjectMotion"));
        QCOMPARE(dialog->findChild<QPushButton *>("pBtn_event_Type_")->text(), QStringLiteral("Motion detected"));
        QVERIFY(dialog->findChild<QPushButton *>("alarm_type_Motion detected")->styleSheet().contains("#00735F"));
        // The longer string is looked for on purpose: only the colour as the text rule writes it
        // marks the choice, not the colour code anywhere in the sheet.
        QVERIFY(!dialog->findChild<QPushButton *>("alarm_type_All events")->styleSheet().contains("color: #00735F;text"));
        // All four matching events are listed, including the 15:10 one, which was not among the
        // first eight of the unfiltered day.
        QCOMPARE(dialog->listedEvents().size(), 4);
        for (const ListedEvent &e : dialog->listedEvents())
            QCOMPARE(e.eventType, QStringLiteral("ObjectMotion"));
        QCOMPARE(listRequests(kQuenta, today).last().value("eventType").toString(), QStringLiteral("ObjectMotion"));

        // The fence option asks for every type and keeps the fence events only.
        const int before = listRequests(kQuenta, today).size();
        QTest::mouseClick(dialog->findChild<QPushButton *>("pBtn_event_Type_Arrow_"), Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton *>("alarm_type_Fence event"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        // The first page reaches from 23:10 to 16:10 and holds only two of the fence events. The
        // one at 12:10 needs a follow-up, so the dialog may be idle for a moment before all three
        // are there.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->listedEvents().size() == 3 && idle(), 20000);
        QCOMPARE(listedTimes(), (QList<qint64>{ms(today, 21, 10, 0), ms(today, 16, 10, 0), ms(today, 12, 10, 0)}));
        const QList<QJsonObject> fenceRequests = listRequests(kQuenta, today).mid(before);
        // One page cannot reach the 12:10 event, so there are at least two requests. The upper
        // bound catches paging that does not stop.
        QVERIFY(fenceRequests.size() >= 2 && fenceRequests.size() <= 4);
        for (const QJsonObject &r : fenceRequests)
            QCOMPARE(r.value("eventType").toString(), QStringLiteral("Default"));
    }

    void outsideChinaFourOptions()
    {
        initCountryResources();
        // The list must be loaded before a country can be looked up in it.
        reloadCountryList(currentLanguage());
        CountryInfo *us = findCountry("US");
        QVERIFY(us);
        setCurrentCountry(*us);
        QVERIFY(currentCountry());
        const QList<EventTypeOption> options = HouseKeepingWidget::eventTypeOptions(false);
        QCOMPARE(options.size(), 4);
        QVERIFY(open(kVantrel, "Hallway"));
        // The country is taken back right after opening, so later tests run without one. The check
        // below then also shows that the dialog keeps the options it was opened with.
        setCurrentCountry(CountryInfo{"", "", ""});
        QCOMPARE(dialog->typeOptions().size(), 4);
        QStringList codes;
        for (const EventTypeOption &o : dialog->typeOptions())
            codes << o.code;
        QCOMPARE(codes, (QStringList{"Default", "ObjectMotion", "PeopleMotion", "AI"}));
        auto *button = dialog->findChild<QPushButton *>("alarm_type_All events");
        auto *grid = qobject_cast<QGridLayout *>(button->parentWidget()->layout());
        QVERIFY(grid);
        QCOMPARE(button->parentWidget()->findChildren<QPushButton *>().size(), 4);
        // The filler below the buttons keeps them at their height at the top.
        QLayoutItem *filler = grid->itemAtPosition(4, 0);
        QVERIFY(filler && filler->widget() && !qobject_cast<QPushButton *>(filler->widget()));
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(grid->indexOf(filler->widget()), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(rowSpan, 5);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        // The page is opened first, so that the button's height is measured as it is laid out on
        // show.
        QTest::mouseClick(dialog->findChild<QPushButton *>("pBtn_event_Type_"), Qt::LeftButton);
        QCOMPARE(button->height(), 40);
        saveScreen(dialog.get(), "history_types_outside_china.png");
    }

    void calendarPicksAnotherDay()
    {
        const QDate today = QDate::currentDate();
        const QDate yesterday = today.addDays(-1);
        setEvents({cloudEvent(kVantrel, ms(yesterday, 7, 0, 1), "PeopleMotion", 1),
                   cloudEvent(kVantrel, ms(yesterday, 13, 0, 2), "Pet", 2),
                   cloudEvent(kVantrel, ms(yesterday, 19, 0, 3), "AbnormalSound", 3),
                   cloudEvent(kVantrel, ms(today, 6, 0, 0), "ObjectMotion", 4)});
        QVERIFY(open(kVantrel, "Hallway"));
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        QCOMPARE(dialog->listedEvents().size(), 1);

        QTest::mouseClick(dialog->findChild<QPushButton *>("pBtn_event_Date_"), Qt::LeftButton);
        auto *calendar = dialog->findChild<QCalendarWidget *>();
        QVERIFY(calendar->isVisible());
        // Without a subscription the calendar reaches 7 days back, so yesterday can be chosen.
        QCOMPARE(calendar->minimumDate(), today.addDays(-7));
        // The day button carries the accent colour while the calendar is open.
        QVERIFY(dialog->findChild<QPushButton *>("pBtn_event_Date_")->styleSheet().contains("#00735F"));
        saveScreen(dialog.get(), "history_calendar.png");

        // On the first of a month yesterday is not on the page shown: on 1 May the calendar shows
        // May and yesterday is 30 April. The signal then stands in for the click, and the rest of
        // the test is the same.
        if (!clickCalendarDay(yesterday)) {
            qWarning("yesterday is on another month page: chosen through the calendar's signal");
            emit calendar->clicked(yesterday);
        }
        QTRY_VERIFY_WITH_TIMEOUT(dialog->chosenDay() == yesterday && idle(), 20000);
        // Choosing a day also closes the calendar.
        QVERIFY(!calendar->isVisible());
        QCOMPARE(dialog->findChild<QPushButton *>("pBtn_event_Date_")->text(), yesterday.toString("MM/dd"));
        QCOMPARE(listedTimes(), (QList<qint64>{ms(yesterday, 19, 0, 3), ms(yesterday, 13, 0, 2), ms(yesterday, 7, 0, 1)}));
        QCOMPARE(eventList()->item(0)->text(), QStringLiteral("19:00:03\r\nAbnormal sound heard"));
        QCOMPARE(eventList()->item(1)->text(), QStringLiteral("13:00:02\r\nPet detected"));
        // Three events do not fill a page, so there is the first request and one follow-up.
        QCOMPARE(listRequests(kVantrel, yesterday).size(), 2);
    }

    // A reply for a day the user has left is dropped: the new day lists its own events
    // only.
    void lateReplyOfEarlierDayDropped()
    {
        const QDate today = QDate::currentDate();
        const QDate yesterday = today.addDays(-1);
        setEvents({cloudEvent(kVantrel, ms(yesterday, 7, 0, 1), "PeopleMotion", 1),
                   cloudEvent(kVantrel, ms(yesterday, 13, 0, 2), "Pet", 2),
                   cloudEvent(kVantrel, ms(today, 6, 0, 0), "ObjectMotion", 3),
                   cloudEvent(kVantrel, ms(today, 7, 0, 0), "ObjectMotion", 4)});
        // Only the first list request is held back, the one for today. The request for yesterday
        // is answered at once and so overtakes it.
        cloud.fault(QJsonObject{{"path", "/common/app/get/eventlist"}, {"host", "business"}, {"delay_ms", 2500},
                                {"count", 1}});
        QVERIFY(open(kVantrel, "Hallway"));
        // The request for today must be on its way before the day is changed, or there would be no
        // late reply to drop.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->chosenDay() == today && dialog->listRequestInFlight(), 20000);
        // The wait dialog is modal, so the day is chosen through the calendar itself.
        emit dialog->findChild<QCalendarWidget *>()->clicked(yesterday);
        // Waits for the log line that tells of the dropped reply. Checking the list earlier would
        // prove nothing, because the late reply might not have arrived yet.
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::exactCount("event list: reply of an earlier day or type dropped") == 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        QCOMPARE(dialog->chosenDay(), yesterday);
        QCOMPARE(listedTimes(), (QList<qint64>{ms(yesterday, 13, 0, 2), ms(yesterday, 7, 0, 1)}));
        // Two events would normally bring a follow-up, as in the row with 5 events. A single
        // request shows that the dropped reply did not go on paging.
        QCOMPARE(listRequests(kVantrel, today).size(), 1);
    }

    // Closing while thumbnails are still being fetched: the same closing steps run for
    // the close button and for Escape, and no task's answer reaches the dialog.
    void closeWhileThumbnailsLoad_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("deleteAtOnce");
        QTest::newRow("close button") << false << false;
        QTest::newRow("escape") << true << false;
        QTest::newRow("close button, deleted at once") << false << true;
        QTest::newRow("escape, deleted at once") << true << true;
    }
    void closeWhileThumbnailsLoad()
    {
        QFETCH(bool, escape);
        QFETCH(bool, deleteAtOnce);
        const QDate today = QDate::currentDate();
        QJsonArray list;
        for (int i = 0; i < 8; ++i)
            list.append(cloudEvent(kVantrel, ms(today, 9 + i, 0, 0), "ObjectMotion", 200 + i));
        setEvents(list);
        const int imagesBefore = imageRequests();
        // Each image answer takes 1.5 s, so the dialog can be closed while the fetches are still
        // running.
        cloud.fault(QJsonObject{{"path", "/common/app/v1/img"}, {"host", "processor"}, {"delay_ms", 1500},
                                {"count", -1}});
        QVERIFY(open(kVantrel, "Hallway"));
        // idle() does not wait for thumbnails, which is what leaves their tasks running here.
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 20000);
        QCOMPARE(dialog->listedEvents().size(), 8);
        // Set up before the closing, or the signal would be missed.
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        if (escape)
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->findChild<QPushButton *>("close_btn_"), Qt::LeftButton);
        // Checked without waiting: closing is finished when the key or click returns.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
        QVERIFY(!dialog->isVisible());
        QCOMPARE(LogCapture::exactCount("1 C"), 1);
        // The dialog is destroyed while tasks that were started for it may still be running.
        if (deleteAtOnce)
            dialog.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // Whatever the tasks posted is delivered now, so an answer still aimed at the dialog would
        // show its effect before the checks below.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The tasks reached the cloud, but their answers went nowhere.
        QVERIFY(imageRequests() > imagesBefore);
        // Where the dialog still exists, its events can be read and must have no thumbnail. It is
        // then deleted, so that the log counts below hold for all four rows.
        if (!deleteAtOnce) {
            for (const ListedEvent &e : dialog->listedEvents())
                QVERIFY(e.thumbnailData.isEmpty());
            dialog.reset();
        }
        // Still one line: deleting a dialog that has already closed does not run the closing steps
        // a second time.
        QCOMPARE(LogCapture::exactCount("1 C"), 1);
        QCOMPARE(LogCapture::exactCount("1 D"), 1);
    }
};

KVO_TEST_MAIN(TestEventList)
#include "tst_eventlist.moc"
