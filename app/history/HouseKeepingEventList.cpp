// The right side of the event-history dialog: the date and type bar, the calendar and
// type pages, the day range the subscription allows, and the day's event list with its
// list requests, paging and de-duplication.
#include "history/HouseKeepingWidget.h"

#include "cloud/DravoApi.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingParts.h"

#include <QCalendarWidget>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

namespace {

// One number for three rules: the page size asked of the service, the row count below which a
// reply asks for more by itself, and the distance from the end at which scrolling loads the next
// page.
constexpr int kPageLimit = 8;
// One filter option standing for three event types. It is not sent to the service: the request
// asks for "Default" and the reply is filtered here with isFenceType.
const char kFenceCode[] = "FenceIn:FenceOut:FencePass";
const char kIconDown[] = ":/res/btns/icon_down.png";
const char kIconUp[] = ":/res/btns/icon_up.png";
// Text colours chosen to read at 4.5:1 or better on the dialog's white and light greys.
const char kButtonGrey[] = "color: #6B6B6B;";
const char kButtonGreyReset[] = "color: #6B6B6B;;";
const char kButtonGreen[] = "color: #00735F;";
const char kOptionChosen[] =
    "QPushButton{background-color: rgba(0,188,156,0.1) ;border:2px rgb(242,242,242);border-radius:15px;"
    "padding-left:30px;color: #00735F;text-align:left;}"
    "QPushButton:hover{background-color: rgba(0,188,156,0.1); color: #00735F;}"
    "QPushButton:pressed{background-color: rgba(0,188,156,0.1);color: #00735F; border-style: inset;}";
const char kOptionPlain[] =
    "QPushButton{background-color: #F2F2F2 ;border:2px rgb(242,242,242);border-radius:15px;"
    "padding-left:30px;color: black;text-align:left;}"
    "QPushButton:hover{background-color: rgba(0,188,156,0.1); color: #00735F;}"
    "QPushButton:pressed{background-color: rgba(0,188,156,0.1);color: #00735F; border-style: inset;}";

// The type filter's table; the texts are keys of the context HouseKeepingWidget.
struct OptionRow {
    // Sent as eventType in the list request, except for the fence row.
    const char *code;
    // Also the object name of the option's button, by which onSelectEventType finds the choice, so
    // it must be unique in the table.
    const char *textKey;
};
// The position of a row matters: eventTypeOptions picks rows 0, 1, 2 and 7 by index, and
// buildTypePage draws row 0 as chosen. A row put in before index 7 shifts that selection.
const OptionRow kOptionRows[] = {
    {"Default", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_All events")},
    {"ObjectMotion", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Motion detected")},
    {"PeopleMotion", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Movement detected")},
    {"BabyCry", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Baby is crying")},
    {"Face", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_choices face")},
    {"KnownFace", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_choices known face")},
    {"Pet", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_choices pet")},
    {"AI", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Smart scene trigger")},
    {"AbnormalSound", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Abnormal sound")},
    {"Boundary", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Cross")},
    {"KeyArea", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Enter area")},
    {kFenceCode, QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Fence event")},
};

// Tested in this order; the first match gives the key.
struct TypeTextRow {
    // True compares the whole type, false looks for the test word anywhere in it,
    // case-sensitively.
    bool exact;
    const char *test;
    const char *key;
};
// ObjectMotion must match exactly so that a type naming it together with something else gets the
// more telling text: "ObjectMotion:Pet" fails the first row and ends at Pet. "KnownFace" has no
// row of its own and takes the Face text.
const TypeTextRow kTypeTextRows[] = {
    {true, "ObjectMotion", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Motion detected show")},
    {false, "FenceIn", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Fence in show")},
    {false, "FenceOut", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Fence out show")},
    {false, "FencePass", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Fence pass show")},
    {false, "Boundary", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Cross show")},
    {false, "KeyArea", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Enter area show")},
    {false, "People", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Movement detected show")},
    {false, "BabyCry", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Baby is crying show")},
    {false, "Face", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_choices face show")},
    {false, "Pet", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_choices pet show")},
    {false, "AI", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Smart scene trigger show")},
    {false, "AbnormalSound", QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Abnormal sound show")},
};

// Matches by substring, so a type that names a fence event among others also passes the fence
// filter.
bool isFenceType(const QString &eventType)
{
    return eventType.contains(QLatin1String("FenceIn")) || eventType.contains(QLatin1String("FenceOut"))
        || eventType.contains(QLatin1String("FencePass"));
}

QPixmap arrowPixmap(const char *path)
{
    return QPixmap(QString::fromLatin1(path)).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// Gives all twelve rows of the table when the argument is true, otherwise four. The texts stay
// untranslated keys, because they also serve as object names; tr() is applied where they are
// shown.
QList<EventTypeOption> HouseKeepingWidget::eventTypeOptions(bool chinaOrUnknown)
{
    QList<EventTypeOption> options;
    for (int i = 0; i < int(sizeof(kOptionRows) / sizeof(kOptionRows[0])); ++i) {
        // Outside China: all events, motion, person and the smart scene.
        if (!chinaOrUnknown && i != 0 && i != 1 && i != 2 && i != 7)
            continue;
        options.append({QString::fromLatin1(kOptionRows[i].code), QString::fromLatin1(kOptionRows[i].textKey)});
    }
    return options;
}

// Returns a translation key, not display text; the caller passes it through tr().
QString HouseKeepingWidget::eventTypeTextKey(const QString &eventType)
{
    for (const TypeTextRow &row : kTypeTextRows) {
        const QString test = QString::fromLatin1(row.test);
        if (row.exact ? eventType == test : eventType.contains(test))
            return QString::fromLatin1(row.key);
    }
    // A type this program does not know yet still reads as an event, not as a code word.
    return QString::fromLatin1(QT_TRANSLATE_NOOP("HouseKeepingWidget", "alarm_type_Event show"));
}

// An event is known only if both time and file id agree, so two clips of the same moment both
// stay. Paging relies on this: the next request ends at the time of the last listed event, so that
// event can come back. The scan is linear over the day's list.
bool HouseKeepingWidget::isNewEvent(const CloudEvent &event) const
{
    for (const ListedEvent &listed : m_events)
        if (listed.createTime == event.createTime && listed.fileId == event.fileId)
            return false;
    return true;
}

// The order of construction counts: the list area must exist before buildEventBar, which takes its
// parent from it and puts the calendar page into it, and both pop-up pages must exist before they
// are stacked.
void HouseKeepingWidget::buildRightPanel(QWidget *panel)
{
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    // The list area: a list widget used only as a container of three stacked pages.
    m_listArea = new QListWidget(panel);
    m_listArea->setStyleSheet(QStringLiteral("border:0px solid;"));
    auto *stack = new QGridLayout(m_listArea);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_listPage = new QWidget(m_listArea);
    auto *listGrid = new QGridLayout(m_listPage);
    listGrid->setContentsMargins(0, 0, 0, 0);
    listGrid->setSpacing(0);
    m_lwEvent = new QListWidget(m_listPage);
    m_lwEvent->setObjectName(QStringLiteral("m_lwEvent_"));
    m_lwEvent->setViewMode(QListView::ListMode);
    m_lwEvent->setResizeMode(QListView::Adjust);
    m_lwEvent->setIconSize(QSize(128, 72));
    // Mirrors each row, so the picture stands to the right of its text.
    m_lwEvent->setLayoutDirection(Qt::RightToLeft);
    m_lwEvent->setFocusPolicy(Qt::NoFocus);
    // The bar is only hidden: it still keeps its value and emits valueChanged, which is what loads
    // further pages.
    m_lwEvent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lwEvent->setStyleSheet(
        QStringLiteral("QListWidget{background-color:none;border:none;border-color:rgb(255,255,255);}"
                       "QListWidget::item:hover{color:rgb(0,0,0);border:0px solid;}"
                       "QListWidget::item:selected{color:%1;border:none;}"
                       "QListWidget::item:pressed{color:%1;border:none;}")
            .arg(QStringLiteral("#00735F")));
    listGrid->addWidget(m_lwEvent, 0, 0);
    connect(m_lwEvent->verticalScrollBar(), SIGNAL(valueChanged(int)), this,
            SLOT(slot_listWidgetAllScrollBar_valueChanged(int)));
    // Queued: a selection runs nested event loops (the playlist and segment requests),
    // which must not run inside the list view's own mouse handler.
    connect(m_lwEvent, SIGNAL(itemSelectionChanged()), this, SLOT(onSelectionChanged()), Qt::QueuedConnection);

    // A child of the list outside any layout; onShowEventList places it by hand.
    m_emptyLabel = new QLabel(m_lwEvent);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setText(tr("NothingUnusualDetected"));
    m_emptyLabel->hide();

    QWidget *eventBar = buildEventBar(); // also makes the calendar page
    m_typePage = buildTypePage();

    // All three pages share cell 0,0, so the one shown and raised last covers the others. The
    // slots that open or close a page must therefore call raise() as well as show().
    stack->addWidget(m_listPage, 0, 0);
    stack->addWidget(m_calendarPage, 0, 0);
    stack->addWidget(m_typePage, 0, 0);

    layout->addWidget(eventBar, 1);
    layout->addWidget(m_listArea, 11);
}

QWidget *HouseKeepingWidget::buildEventBar()
{
    // The parent is the panel given to buildRightPanel, reached through the list area.
    auto *bar = new QWidget(m_listArea->parentWidget());
    bar->setObjectName(QStringLiteral("house_keeping_event_bar_widget_"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *datePart = new QWidget(bar);
    auto *dateLayout = new QHBoxLayout(datePart);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    dateLayout->setSpacing(0);
    m_btnDate = new QPushButton(datePart);
    m_btnDate->setObjectName(QStringLiteral("pBtn_event_Date_"));
    m_btnDate->setStyleSheet(QString::fromLatin1(kButtonGrey));
    m_btnDateArrow = new QPushButton(datePart);
    m_btnDateArrow->setObjectName(QStringLiteral("pBtn_event_Arrow_"));
    setArrow(m_btnDateArrow, false);
    dateLayout->addWidget(m_btnDate, 1);
    dateLayout->addWidget(m_btnDateArrow, 1);

    auto *typePart = new QWidget(bar);
    typePart->setAttribute(Qt::WA_StyledBackground);
    auto *typeLayout = new QHBoxLayout(typePart);
    typeLayout->setContentsMargins(0, 0, 0, 0);
    typeLayout->setSpacing(0);
    typeLayout->setAlignment(Qt::AlignCenter);
    m_btnType = new QPushButton(typePart);
    m_btnType->setObjectName(QStringLiteral("pBtn_event_Type_"));
    m_btnType->setStyleSheet(QString::fromLatin1(kButtonGrey));
    m_btnTypeArrow = new QPushButton(typePart);
    m_btnTypeArrow->setObjectName(QStringLiteral("pBtn_event_Type_Arrow_"));
    setArrow(m_btnTypeArrow, false);
    typeLayout->addWidget(m_btnType, 1);
    typeLayout->addWidget(m_btnTypeArrow, 1);

    layout->addWidget(datePart, 1);
    layout->addWidget(typePart, 1);

    connect(m_btnDate, &QPushButton::clicked, this, &HouseKeepingWidget::onShowCalendarWidget);
    connect(m_btnDateArrow, &QPushButton::clicked, this, &HouseKeepingWidget::onShowCalendarWidget);
    connect(m_btnType, &QPushButton::clicked, this, &HouseKeepingWidget::onShowEventTypeWidget);
    connect(m_btnTypeArrow, &QPushButton::clicked, this, &HouseKeepingWidget::onShowEventTypeWidget);

    // The calendar page: the days the subscription allows, today at the end.
    m_calendarPage = new QWidget(m_listArea);
    m_calendar = new QCalendarWidget(m_calendarPage);
    // Without a language pack the calendar falls back to English day names.
    const LanguagePack *pack = currentLanguagePack();
    m_calendar->setLocale(pack && pack->id == 0 ? QLocale(QLocale::Chinese, QLocale::China)
                                                : QLocale(QLocale::English, QLocale::UnitedStates));
    const QDate today = QDate::currentDate();
    m_calendar->setSelectedDate(today);
    // Both ends are included, so eight dates can be chosen until the subscription reply widens the
    // range.
    m_calendar->setDateRange(today.addDays(-7), today);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    // The chosen day: white on a teal dark enough to read at better than 4.5:1.
    m_calendar->setStyleSheet(
        QStringLiteral("QTableView{selection-background-color: #00796B; selection-color: #FFFFFF;}"));
    m_calendar->hide();
    m_calendarPage->hide();
    // onSelectEventType emits this signal too, so the slot also runs when only the type has
    // changed.
    connect(m_calendar, &QCalendarWidget::clicked, this, &HouseKeepingWidget::onEditDateChanged);

    // Asked last, because the reply sets the date range on the calendar made above.
    GetEventVip(QJsonObject{{"did", m_info.did}, {"region", "CN"}, {"language", "CN"}});
    return bar;
}

QWidget *HouseKeepingWidget::buildTypePage()
{
    auto *page = new QWidget(m_listArea);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    // The options must be filled in before this page is built; a button's row in the grid is its
    // index in the list.
    for (int i = 0; i < m_options.size(); ++i) {
        auto *button = new QPushButton(page);
        button->setObjectName(m_options[i].textKey);
        button->setText(tr(m_options[i].textKey.toLatin1().constData()));
        button->setFixedHeight(40);
        button->setStyleSheet(QString::fromLatin1(i == 0 ? kOptionChosen : kOptionPlain));
        connect(button, &QPushButton::clicked, this, &HouseKeepingWidget::onSelectEventType);
        grid->addWidget(button, i, 0);
    }
    // With few options an empty filler spans the five rows below the buttons and takes up spare
    // height, so the buttons stay together at the top. With four options it covers rows 4 to 8.
    if (m_options.size() <= 5)
        grid->addWidget(new QWidget(page), m_options.size(), 0, 5, 1);
    page->hide();
    return page;
}

void HouseKeepingWidget::setArrow(QPushButton *arrow, bool up)
{
    const QPixmap pixmap = arrowPixmap(up ? kIconUp : kIconDown);
    arrow->setIcon(QIcon(pixmap));
    arrow->setIconSize(QSize(20, 20));
}

// ---- subscription and day range

void HouseKeepingWidget::GetEventVip(const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("HouseKeepingWidget::GetEventVip"));
    auto *api = new DravoApi(this);
    connect(api, &DravoApi::eventVipReady, this, &HouseKeepingWidget::onGetEventVipFinished);
    api->getEventVip(params);
}

// The result code is not looked at: the range widens only on status 2 with more than seven days,
// and otherwise the calendar keeps the range it was built with.
void HouseKeepingWidget::onGetEventVipFinished(int, AppVipStatus appVipStatus)
{
    // The request object is still emitting, so it may only be deleted later, from the event loop.
    if (QObject *s = sender())
        s->deleteLater();
    // Milliseconds to whole days, with a part day dropped. 2592000000 gives 30; the first day is
    // then today minus 29, which makes 30 dates with today included.
    const qint64 days = appVipStatus.rollingSaveInterval / 86400000;
    if (appVipStatus.status == 2 && days > 7) {
        const QDate today = QDate::currentDate();
        // A wild interval must not reach before the calendar's own first day.
        const qint64 back = qMin<qint64>(days - 1, 36500);
        m_calendar->setDateRange(today.addDays(-back), today);
    }
}

// ---- day, list requests and replies

bool HouseKeepingWidget::fenceChosen() const
{
    // The whole combined code must be present, so of the table's rows only the fence option
    // qualifies.
    return m_chosen.code.contains(QLatin1String(kFenceCode));
}

// Local midnight of the shown day, the lower bound for follow-up and scroll requests. It reads
// m_day, so that must be set before any request for a new day goes out.
qint64 HouseKeepingWidget::dayStartMs() const
{
    return QDateTime(m_day, QTime(0, 0, 0)).toMSecsSinceEpoch();
}

// The single way to restart the list, for a new day and for a new type alike. It stops what plays,
// empties the list, closes both pop-ups, makes older replies void and then announces the day's
// full range.
void HouseKeepingWidget::onEditDateChanged(const QDate &date)
{
    cancelImageTasks();
    QThread::msleep(20);
    if (m_decoder) {
        m_decoder->stopPlay();
        m_decoder->soundOff();
    }

    // A running segment run ends at its next step.
    m_stop = true;
    ++m_runNumber;
    // Stays set until scrolling asks for an older page; while it is set, a list reply also clears
    // the picture and turns the sound flag off.
    m_newDay = true;
    m_day = date;
    m_emptyLabel->hide();

    const QString day = date.toString(QStringLiteral("yyyyMMdd"));
    makeAppSubDir({QStringLiteral("event"), day, QStringLiteral("video")});
    makeAppSubDir({QStringLiteral("event"), day, QStringLiteral("img")});

    // The events and the rows grow and empty together, so row i shows m_events[i]. The events go
    // first: clearing the widget can move its scroll bar, and the scroll slot then finds no events
    // and sends nothing.
    m_events.clear();
    m_lwEvent->clear();

    m_btnDate->setText(date.toString(QStringLiteral("MM/dd")));
    m_calendar->hide();
    m_calendarPage->hide();
    setArrow(m_btnDateArrow, false);
    m_btnDate->setStyleSheet(QString::fromLatin1(kButtonGreyReset));
    setArrow(m_btnTypeArrow, false);
    m_btnType->setText(tr(m_chosen.textKey.toLatin1().constData()));
    m_btnType->setStyleSheet(QString::fromLatin1(kButtonGreyReset));
    m_typePage->hide();
    m_listPage->show();
    m_listPage->raise();

    // A new day or type: replies of earlier requests no longer count.
    ++m_listGeneration;
    // An end time that gave nothing for the earlier type may well give events for the new one, so
    // the mark must not survive. -1 equals no end time of a chosen day.
    m_exhaustedEnd = -1;
    const qint64 begin = QDateTime(date, QTime(0, 0, 0)).toMSecsSinceEpoch();
    const qint64 end = QDateTime(date, QTime(23, 59, 59)).toMSecsSinceEpoch();
    emit eventDateChanged(begin, end);

    m_videoLabel->clear();
    setPlayerControlsVisible(false);
}

// The gate before each list request. It drops a range while a request of the same generation is
// out, or when the same end time has already brought nothing new; a request left over from an
// earlier day or type does not block.
void HouseKeepingWidget::onEventDateChanged(qlonglong beginTime, qlonglong endTime)
{
    if (m_closing)
        return;
    if (m_listInFlight && m_listInFlight->property("listGeneration").toInt() == m_listGeneration) {
        // One list request of a day at a time; its reply decides on the next page.
        qInfo("event list: a request is in flight, %lld..%lld not sent", beginTime, endTime);
        return;
    }
    if (endTime == m_exhaustedEnd) {
        qInfo("event list: %lld..%lld gave nothing new before, not sent again", beginTime, endTime);
        return;
    }
    // Fence events are asked for within all events, and the reply handler drops the rest.
    const QString type = fenceChosen() ? QStringLiteral("Default") : m_chosen.code;
    // JSON numbers are doubles, which hold millisecond times exactly.
    QJsonObject params{{"did", m_info.did},   {"eventType", type}, {"beginTime", double(beginTime)},
                       {"endTime", double(endTime)}, {"limit", kPageLimit}, {"needMerge", true},
                       {"doorBell", false},    {"model", m_info.model}};
    GetEventList(params);
}

void HouseKeepingWidget::GetEventList(const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("HouseKeepingWidget::GetEventList"));
    onLoadEventStart();
    auto *api = new DravoApi(this);
    // The generation and end time travel on the request object, so the reply is judged by what was
    // asked, not by what is chosen by then.
    api->setProperty("listGeneration", m_listGeneration);
    api->setProperty("listEnd", params.value("endTime").toDouble());
    connect(api, &DravoApi::eventListReady, this, &HouseKeepingWidget::onGetHouseEventListFinished);
    // Set before the call, so that a reply arriving within it would already find its request
    // registered.
    m_listInFlight = api;
    api->getEventList(params);
}

void HouseKeepingWidget::onGetHouseEventListFinished(int ret, QJsonObject data)
{
    QObject *request = sender();
    if (request)
        request->deleteLater();
    // A late reply of an older request must not clear the mark of the newer one that is still out.
    if (request && request == m_listInFlight)
        m_listInFlight = nullptr;
    if (m_closing)
        return;
    if (request && request->property("listGeneration").toInt() != m_listGeneration) {
        qInfo("event list: reply of an earlier day or type dropped");
        return;
    }
    const qint64 requestEnd = request ? qint64(request->property("listEnd").toDouble()) : 0;

    if (m_newDay) {
        m_soundOn = false;
        m_videoLabel->clear();
    }
    // A failure leaves before the end time is marked as exhausted, so the same range can be asked
    // for again.
    if (ret != 0) {
        onLoadEventFailed(ret);
        return;
    }

    bool ok = false;
    const EventListPage page = parseEventList(data, ok);
    const bool fence = fenceChosen();
    int added = 0;
    if (ok) {
        const QIcon placeholder(QString::fromLatin1(housekeeping::kAlarmPicture));
        for (const CloudEvent &event : page.events) {
            // Filtered before the event is stored, so the row count that decides on further paging
            // counts fence events only.
            if (fence && !isFenceType(event.eventType))
                continue;
            if (!isNewEvent(event))
                continue;
            ListedEvent listed;
            // Copies only the part that came from the service; the fields ListedEvent adds keep
            // their initial values.
            static_cast<CloudEvent &>(listed) = event;
            m_events.append(listed);
            // Cuts the time to whole seconds: 1700000000123 becomes 1700000000000. The text is in
            // local time.
            const QString time =
                QDateTime::fromMSecsSinceEpoch(event.createTime / 1000 * 1000).toString(QStringLiteral("hh:mm:ss"));
            auto *item = new QListWidgetItem(
                placeholder, time + QStringLiteral("\r\n")
                                 + tr(eventTypeTextKey(event.eventType).toLatin1().constData()));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The list widget takes ownership here, and its clear() deletes the item.
            m_lwEvent->addItem(item);
            ++added;
        }
    }
    // Nothing added can mean an empty page, only known events or only filtered ones. Whichever it
    // was, onEventDateChanged will not send this end time again for this day and type.
    if (added == 0)
        m_exhaustedEnd = requestEnd;

    // A follow-up only while it makes progress: it must end before the request just
    // answered, and (but for the fence filter, which pages through other events) the
    // page must have added something. So a service that repeats the event at the end
    // of the range cannot make the same request go out for ever.
    const qint64 dayStart = dayStartMs();
    auto followUp = [&](qint64 end) {
        // Strictly earlier is required: if the request ended at 5000 and the last event is also at
        // 5000, paging stops.
        if (request && end >= requestEnd)
            return;
        emit eventDateChanged(dayStart, end);
    };
    // Counts the whole list, not this page, so pages are fetched until eight rows stand. With
    // three rows after the first page, the next request runs from midnight to the third event's
    // time.
    if (ok && m_events.size() < kPageLimit) {
        if (!page.events.isEmpty()) {
            if (fence || added > 0) {
                // Paging works backwards, taking the last event as the oldest. The fence filter
                // must go by the page's last event even if it was not listed; otherwise a page
                // without fence events would not move the end.
                const qint64 end = fence ? page.events.last().createTime : m_events.last().createTime;
                if (end >= dayStart)
                    followUp(end);
            }
        } else if (page.isContinue && page.nextTime > dayStart) {
            // An empty page need not be the end of the day: the service may name the time to go on
            // from.
            followUp(page.nextTime);
        }
    } else if (!ok && m_events.size() < kPageLimit && page.isContinue && page.nextTime > dayStart) {
        followUp(page.nextTime);
    }
    // Sent even when a follow-up has just gone out, so the rows appear page by page.
    emit showEventList(0);
}

void HouseKeepingWidget::onShowEventList(int)
{
    if (m_events.isEmpty()) {
        // Centres a 200 by 100 label: in a list 400 wide and 500 high it lands at 100, 200. The
        // place is worked out on each showing and does not follow a later resize.
        m_emptyLabel->setGeometry((m_lwEvent->width() - 200) / 2, (m_lwEvent->height() - 100) / 2, 200, 100);
        m_emptyLabel->show();
    } else {
        m_emptyLabel->hide();
        // The range covers the whole list, so rows of earlier pages are included again.
        emit loadEventImg(0, m_events.size());
    }
    // Emitted for an empty list too, since each request began with onLoadEventStart.
    emit loadEventComplete();
}

// With scrolling by item, the value is the index of the top row, so n - nValue is the number of
// rows from there to the end. With 20 rows, value 11 leaves 9 and does nothing, while value 12
// leaves 8 and asks for older events.
void HouseKeepingWidget::slot_listWidgetAllScrollBar_valueChanged(int nValue)
{
    const int n = m_events.size();
    // The empty check also guards the call to last() below.
    if (n == 0 || n - nValue > kPageLimit)
        return;
    const qint64 dayStart = dayStartMs();
    const qint64 last = m_events.last().createTime;
    if (last >= dayStart) {
        // An older page of the same day must not clear the picture or the sound when its reply
        // comes.
        m_newDay = false;
        emit eventDateChanged(dayStart, last);
    }
}

// ---- type filter and pop-ups

void HouseKeepingWidget::onSelectEventType()
{
    // The slot tells the options apart by the button that sent the signal, so a direct call does
    // nothing.
    auto *clicked = qobject_cast<QPushButton *>(sender());
    if (!clicked)
        return;
    for (const EventTypeOption &option : m_options) {
        if (option.textKey == clicked->objectName()) {
            clicked->setStyleSheet(QString::fromLatin1(kOptionChosen));
            // Must be set before the click is emitted, because the restarted list reads the type
            // from here.
            m_chosen = option;
            // Acts as a click on the selected day, so a new type takes the same path as a new day,
            // which also closes this page. Before the dialog is ready, only the choice and the
            // button's look change.
            if (m_ready)
                emit m_calendar->clicked(m_calendar->selectedDate());
        } else if (auto *other = m_typePage->findChild<QPushButton *>(option.textKey)) {
            other->setStyleSheet(QString::fromLatin1(kOptionPlain));
        }
    }
}

void HouseKeepingWidget::onShowCalendarWidget()
{
    // The two pop-ups exclude each other. The emitted click runs the other button's toggle, which
    // closes its page; since the calendar is still hidden at that point, it does not call back
    // here.
    if (m_typePage->isVisible())
        emit m_btnType->clicked();
    if (m_calendar->isVisible()) {
        setArrow(m_btnDateArrow, false);
        m_btnDate->setStyleSheet(QString::fromLatin1(kButtonGrey));
        m_calendarPage->hide();
        m_calendar->hide();
        m_listPage->show();
        m_listPage->raise();
    } else {
        setArrow(m_btnDateArrow, true);
        m_btnDate->setStyleSheet(QString::fromLatin1(kButtonGreen));
        // The calendar is in no layout, so it is sized on each opening to the upper half of the
        // list's current area.
        m_calendar->setGeometry(0, 0, m_listPage->width(), m_listPage->height() / 2);
        m_calendarPage->show();
        m_calendar->show();
        m_calendarPage->raise();
    }
}

void HouseKeepingWidget::onShowEventTypeWidget()
{
    // The mirror of onShowCalendarWidget: an open calendar is closed through its own toggle first,
    // which brings the list back before this page covers it.
    if (m_calendar->isVisible())
        emit m_btnDate->clicked();
    if (m_typePage->isVisible()) {
        setArrow(m_btnTypeArrow, false);
        m_btnType->setStyleSheet(QString::fromLatin1(kButtonGrey));
        m_typePage->hide();
        m_listPage->show();
        m_listPage->raise();
    } else {
        setArrow(m_btnTypeArrow, true);
        m_btnType->setStyleSheet(QString::fromLatin1(kButtonGreen));
        // Unlike the calendar, this page replaces the list, so each way of closing it must show
        // the list again: the branch above does so, and onEditDateChanged does after a choice.
        m_listPage->hide();
        m_typePage->show();
        m_typePage->raise();
    }
}
