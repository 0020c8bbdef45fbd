#include "history/HouseKeepingWidget.h"

#include "cloud/DravoApi.h"
#include "core/CountryList.h"
#include "core/CrashStack.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/LanguagePack.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingTitleBar.h"
#include "history/LoadingDialog.h"
#include "history/HouseKeepingWorker.h"
#include "history/XSlider.h"
#include "history/XVideoThread.h"

#include "PhotoSnapshot.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>
#include <QtConcurrent>

namespace {

constexpr int kPageLimit = 8;
const char kFenceCode[] = "FenceIn:FenceOut:FencePass";
const char kIconDown[] = ":/res/btns/icon_down.png";
const char kIconUp[] = ":/res/btns/icon_up.png";
const char kPlaceholder[] = ":/res/imgs/house_keeping_alarm.png";
const char kTipStyle[] = "QLabel{font-size: 15px;color: #000000;}";
const char kButtonGrey[] = "color: #7F7F7F;";
const char kButtonGreyReset[] = "color: #7F7F7F;;";
const char kButtonGreen[] = "color: #00BC9C;";
const char kBadgeOffline[] = "font-size: 14px;                                     color: rgb(255,255,255);"
                             "                                     background-color: #e74d4d;";
const char kBadgeOnline[] = "font-size: 14px;                                     color: rgb(255,255,255);"
                            "                                     background-color: #4A70A5;";
const char kOptionChosen[] =
    "QPushButton{background-color: rgba(0,188,156,0.1) ;border:2px rgb(242,242,242);border-radius:15px;"
    "padding-left:30px;color: #00BC9C;text-align:left;}"
    "QPushButton:hover{background-color: rgba(0,188,156,0.1); color: #00BC9C;}"
    "QPushButton:pressed{background-color: rgba(0,188,156,0.1);color: #00BC9C; border-style: inset;}";
const char kOptionPlain[] =
    "QPushButton{background-color: #F2F2F2 ;border:2px rgb(242,242,242);border-radius:15px;"
    "padding-left:30px;color: black;text-align:left;}"
    "QPushButton:hover{background-color: rgba(0,188,156,0.1); color: #00BC9C;}"
    "QPushButton:pressed{background-color: rgba(0,188,156,0.1);color: #00BC9C; border-style: inset;}";

// The type filter's table; the texts are keys of the context HouseKeepingWidget.
struct OptionRow {
    const char *code;
    const char *textKey;
};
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
    bool exact;
    const char *test;
    const char *key;
};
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

HouseKeepingWidget::HouseKeepingWidget(QWidget *parent, const HouseKeepingDeviceInfo &info)
    : QDialog(parent)
    , m_info(info)
    , m_imageCancel(std::make_shared<std::atomic<bool>>(false))
{
    qInfo("1");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    m_titleBar = new HouseKeepingTitleBar(this, this);
    m_titleBar->setTitleText(m_info.name);
    if (m_info.offline == 1) {
        m_titleBar->setFlagText(tr("offline"));
        m_titleBar->setFlagStyleSheet(QString::fromLatin1(kBadgeOffline));
    } else {
        m_titleBar->setFlagText(tr("online"));
        m_titleBar->setFlagStyleSheet(QString::fromLatin1(kBadgeOnline));
    }
    connect(m_titleBar, &HouseKeepingTitleBar::closeButtonClicked, this, &HouseKeepingWidget::onWidgetClose);

    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    makeAppSubDir({QStringLiteral("event"), today, QStringLiteral("video")});
    makeAppSubDir({QStringLiteral("event"), today, QStringLiteral("img")});

    const CountryInfo *country = currentCountry();
    m_options = eventTypeOptions(!country || country->countryCode == QLatin1String("CN"));
    m_chosen = m_options.first();

    setMinimumSize(1177, 632);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("house_keeping_widget_"));
    auto *contentLayout = new QHBoxLayout(m_content);
    contentLayout->setContentsMargins(5, 5, 5, 5);
    contentLayout->setSpacing(5);
    buildPlayerArea();
    auto *rightPanel = new QWidget(m_content);
    contentLayout->addWidget(m_playerArea, 2);
    contentLayout->addWidget(rightPanel, 1);
    buildRightPanel(rightPanel);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(m_titleBar);
    main->addWidget(m_content);

    connect(this, &HouseKeepingWidget::eventDateChanged, this, &HouseKeepingWidget::onEventDateChanged);
    connect(this, &HouseKeepingWidget::showEventList, this, &HouseKeepingWidget::onShowEventList);
    connect(this, &HouseKeepingWidget::loadEventImg, this, &HouseKeepingWidget::onLoadEventImg);
    connect(this, &HouseKeepingWidget::loadEventStart, this, &HouseKeepingWidget::onLoadEventStart);
    connect(this, &HouseKeepingWidget::loadEventComplete, this, &HouseKeepingWidget::onLoadEventComplete);
    QTimer::singleShot(300, this, [this] { emit m_calendar->clicked(QDate::currentDate()); });

    m_ready = true;
    setPlayerControlsVisible(false);
    if (!m_loading)
        m_loading = new LoadingDialog();
    m_loading->setModal(true);
}

HouseKeepingWidget::~HouseKeepingWidget()
{
    qInfo("1 D");
    // Deleted without the closing steps: the decoder still ends before anything goes.
    m_closing = true;
    m_stop = true;
    shutDownPlayer();
    // Whatever way the dialog ends, no thumbnail answer may look for it any more.
    m_imageCancel->store(true);
    QThread::msleep(100);
    m_events.clear();
    m_lwEvent->clear();
    delete m_lwEvent;
    m_lwEvent = nullptr;
    delete m_loading;
    m_loading = nullptr;
}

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

QString HouseKeepingWidget::eventTypeTextKey(const QString &eventType)
{
    for (const TypeTextRow &row : kTypeTextRows) {
        const QString test = QString::fromLatin1(row.test);
        if (row.exact ? eventType == test : eventType.contains(test))
            return QString::fromLatin1(row.key);
    }
    return QStringLiteral("undefine");
}

bool HouseKeepingWidget::isNewEvent(const CloudEvent &event) const
{
    for (const ListedEvent &listed : m_events)
        if (listed.createTime == event.createTime && listed.fileId == event.fileId)
            return false;
    return true;
}

// ---- building

QPushButton *HouseKeepingWidget::makePanelButton(QWidget *parent, const char *name, const QString &toolTip,
                                                 int width)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(width, width);
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("background:transparent;"));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void HouseKeepingWidget::buildPlayerArea()
{
    m_playerArea = new QWidget(m_content);
    m_playerArea->setObjectName(QStringLiteral("house_keeping_player_area_"));
    // Black behind the picture, also while it is a full-screen window of its own.
    m_playerArea->setAttribute(Qt::WA_StyledBackground);
    m_playerArea->setStyleSheet(QStringLiteral("QWidget#house_keeping_player_area_{background-color: black;}"));
    auto *grid = new QGridLayout(m_playerArea);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    m_videoLabel = new QLabel(m_playerArea);
    m_videoLabel->setScaledContents(true);
    grid->addWidget(m_videoLabel, 0, 0, 3, 1);

    m_topBar = new QWidget(m_playerArea);
    m_topBar->setObjectName(QStringLiteral("playing_house_keeping_top_button_widget_"));
    m_topBar->setFixedHeight(40);
    m_topBar->setAttribute(Qt::WA_TranslucentBackground);
    auto *top = new QGridLayout(m_topBar);
    top->setContentsMargins(5, 5, 5, 5);
    top->setSpacing(0);
    m_btnDownload = makePanelButton(m_topBar, "hk_playing_download_btn_", tr("DownLoad"), 30);
    top->addWidget(m_btnDownload, 0, 0, Qt::AlignRight);
    grid->addWidget(m_topBar, 0, 0);

    m_bottomBar = new QWidget(m_playerArea);
    m_bottomBar->setObjectName(QStringLiteral("playing_house_keeping_bottom_button_widget_"));
    m_bottomBar->setFixedHeight(40);
    m_bottomBar->setAttribute(Qt::WA_TranslucentBackground);
    m_bottomBar->setAttribute(Qt::WA_StyledBackground);
    auto *bottom = new QGridLayout(m_bottomBar);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    m_btnPlay = makePanelButton(m_bottomBar, "hk_playing_start_play_btn_", tr("Start Play"), 40);
    m_btnStop = makePanelButton(m_bottomBar, "hk_playing_stop_play_btn_", tr("Stop Play"), 40);
    m_lblPos = new QLabel(QStringLiteral("00:00:00"), m_bottomBar);
    m_lblPos->setObjectName(QStringLiteral("hk_playing_lbl_time_pos_"));
    m_lblPos->setFixedSize(75, 40);
    m_lblPos->setAttribute(Qt::WA_TranslucentBackground);
    m_lblPos->setAlignment(Qt::AlignCenter);
    m_slider = new XSlider(m_bottomBar);
    m_slider->setObjectName(QStringLiteral("hk_playing_slider_"));
    m_slider->setOrientation(Qt::Horizontal);
    m_slider->setAttribute(Qt::WA_TranslucentBackground);
    m_slider->setStyleSheet(QStringLiteral("QSlider{border:none;background-color:transparent;}"));
    m_slider->setRange(0, 0);
    m_lblTotal = new QLabel(QStringLiteral("00:00:00"), m_bottomBar);
    m_lblTotal->setObjectName(QStringLiteral("hk_playing_lbl_time_total_"));
    m_lblTotal->setFixedSize(75, 40);
    m_lblTotal->setAttribute(Qt::WA_TranslucentBackground);
    m_lblTotal->setAlignment(Qt::AlignCenter);
    m_btnSound = makePanelButton(m_bottomBar, "hk_playing_sound_btn_", tr("AudioOn"), 40);
    m_btnMute = makePanelButton(m_bottomBar, "hk_playing_mute_btn_", tr("AudioOff"), 40);
    m_btnSpeed = makePanelButton(m_bottomBar, "hk_playing_speed_btn_", QStringLiteral("1X"), 40);
    m_btnSpeed->setText(QStringLiteral("1X"));
    m_btnFullScreen = makePanelButton(m_bottomBar, "hk_playing_full_screen_btn_", tr("FullScreen"), 40);
    m_btnNormalScreen = makePanelButton(m_bottomBar, "hk_playing_normal_screen_btn_", tr("ExitFullScreen"), 40);
    bottom->addWidget(m_btnPlay, 0, 0);
    bottom->addWidget(m_btnStop, 0, 0);
    bottom->addWidget(m_lblPos, 0, 1);
    bottom->addWidget(m_slider, 0, 2);
    bottom->addWidget(m_lblTotal, 0, 3);
    bottom->addWidget(m_btnSound, 0, 4);
    bottom->addWidget(m_btnMute, 0, 4);
    bottom->addWidget(m_btnSpeed, 0, 5);
    bottom->addWidget(m_btnFullScreen, 0, 6);
    bottom->addWidget(m_btnNormalScreen, 0, 6);
    m_btnStop->hide();
    m_btnMute->hide();
    m_btnNormalScreen->hide();
    grid->addWidget(m_bottomBar, 2, 0);
    grid->setRowStretch(1, 1);

    connect(m_btnPlay, &QPushButton::clicked, this, &HouseKeepingWidget::onPlayBtnClicked);
    connect(m_btnStop, &QPushButton::clicked, this, &HouseKeepingWidget::onStopBtnClicked);
    connect(m_btnSound, &QPushButton::clicked, this, &HouseKeepingWidget::onSoundBtnClicked);
    connect(m_btnMute, &QPushButton::clicked, this, &HouseKeepingWidget::onMuteBtnClicked);
    connect(m_btnSpeed, &QPushButton::clicked, this, &HouseKeepingWidget::onPlayingSpeedBtnClicked);
    connect(m_btnFullScreen, &QPushButton::clicked, this, &HouseKeepingWidget::onFullScreenBtnClicked);
    connect(m_btnNormalScreen, &QPushButton::clicked, this, &HouseKeepingWidget::onNormalScreenBtnClicked);
    connect(m_btnDownload, &QPushButton::clicked, this, &HouseKeepingWidget::onDownLoadBtnClicked);
    connect(m_slider, &QSlider::valueChanged, this, &HouseKeepingWidget::onSliderValueChanged);
    connect(m_slider, SIGNAL(sliderPressed()), this, SLOT(sliderPressed()));
    connect(m_slider, SIGNAL(sliderReleased()), this, SLOT(sliderReleased()));
}

void HouseKeepingWidget::setPlayerControlsVisible(bool visible)
{
    const QList<QWidget *> widgets{m_topBar,  m_bottomBar, m_videoLabel, m_btnDownload, m_btnPlay,
                                   m_btnStop, m_lblPos,    m_slider,     m_lblTotal,    m_btnSound,
                                   m_btnMute, m_btnSpeed,  m_btnFullScreen, m_btnNormalScreen};
    for (QWidget *w : widgets)
        w->setVisible(visible);
}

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
    m_lwEvent->setLayoutDirection(Qt::RightToLeft);
    m_lwEvent->setFocusPolicy(Qt::NoFocus);
    m_lwEvent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lwEvent->setStyleSheet(
        QStringLiteral("QListWidget{background-color:none;border:none;border-color:rgb(255,255,255);}"
                       "QListWidget::item:hover{color:rgb(0,0,0);border:0px solid;}"
                       "QListWidget::item:selected{color:%1;border:none;}"
                       "QListWidget::item:pressed{color:%1;border:none;}")
            .arg(QStringLiteral("#00BC9C")));
    listGrid->addWidget(m_lwEvent, 0, 0);
    connect(m_lwEvent->verticalScrollBar(), SIGNAL(valueChanged(int)), this,
            SLOT(slot_listWidgetAllScrollBar_valueChanged(int)));
    // Queued: a selection runs nested event loops (the playlist and segment requests),
    // which must not run inside the list view's own mouse handler.
    connect(m_lwEvent, SIGNAL(itemSelectionChanged()), this, SLOT(onSelectionChanged()), Qt::QueuedConnection);

    m_emptyLabel = new QLabel(m_lwEvent);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setText(tr("NothingUnusualDetected"));
    m_emptyLabel->hide();

    QWidget *eventBar = buildEventBar(); // also makes the calendar page
    m_typePage = buildTypePage();

    stack->addWidget(m_listPage, 0, 0);
    stack->addWidget(m_calendarPage, 0, 0);
    stack->addWidget(m_typePage, 0, 0);

    layout->addWidget(eventBar, 1);
    layout->addWidget(m_listArea, 11);
}

QWidget *HouseKeepingWidget::buildEventBar()
{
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
    const LanguagePack *pack = currentLanguagePack();
    m_calendar->setLocale(pack && pack->id == 0 ? QLocale(QLocale::Chinese, QLocale::China)
                                                : QLocale(QLocale::English, QLocale::UnitedStates));
    const QDate today = QDate::currentDate();
    m_calendar->setSelectedDate(today);
    m_calendar->setDateRange(today.addDays(-7), today);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    m_calendar->setStyleSheet(QStringLiteral("QTableView{selection-background-color: rgb(95, 184, 191)}"));
    m_calendar->hide();
    m_calendarPage->hide();
    connect(m_calendar, &QCalendarWidget::clicked, this, &HouseKeepingWidget::onEditDateChanged);

    GetEventVip(QJsonObject{{"did", m_info.did}, {"region", "CN"}, {"language", "CN"}});
    return bar;
}

QWidget *HouseKeepingWidget::buildTypePage()
{
    auto *page = new QWidget(m_listArea);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setSpacing(10);
    for (int i = 0; i < m_options.size(); ++i) {
        auto *button = new QPushButton(page);
        button->setObjectName(m_options[i].textKey);
        button->setText(tr(m_options[i].textKey.toLatin1().constData()));
        button->setFixedHeight(40);
        button->setStyleSheet(QString::fromLatin1(i == 0 ? kOptionChosen : kOptionPlain));
        connect(button, &QPushButton::clicked, this, &HouseKeepingWidget::onSelectEventType);
        grid->addWidget(button, i, 0);
    }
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

void HouseKeepingWidget::onGetEventVipFinished(int, AppVipStatus appVipStatus)
{
    if (QObject *s = sender())
        s->deleteLater();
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
    return m_chosen.code.contains(QLatin1String(kFenceCode));
}

qint64 HouseKeepingWidget::dayStartMs() const
{
    return QDateTime(m_day, QTime(0, 0, 0)).toMSecsSinceEpoch();
}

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
    m_newDay = true;
    m_day = date;
    m_emptyLabel->hide();

    const QString day = date.toString(QStringLiteral("yyyyMMdd"));
    makeAppSubDir({QStringLiteral("event"), day, QStringLiteral("video")});
    makeAppSubDir({QStringLiteral("event"), day, QStringLiteral("img")});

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
    m_exhaustedEnd = -1;
    const qint64 begin = QDateTime(date, QTime(0, 0, 0)).toMSecsSinceEpoch();
    const qint64 end = QDateTime(date, QTime(23, 59, 59)).toMSecsSinceEpoch();
    emit eventDateChanged(begin, end);

    m_videoLabel->clear();
    setPlayerControlsVisible(false);
}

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
    const QString type = fenceChosen() ? QStringLiteral("Default") : m_chosen.code;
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
    api->setProperty("listGeneration", m_listGeneration);
    api->setProperty("listEnd", params.value("endTime").toDouble());
    connect(api, &DravoApi::eventListReady, this, &HouseKeepingWidget::onGetHouseEventListFinished);
    m_listInFlight = api;
    api->getEventList(params);
}

void HouseKeepingWidget::onGetHouseEventListFinished(int ret, QJsonObject data)
{
    QObject *request = sender();
    if (request)
        request->deleteLater();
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
    if (ret != 0) {
        onLoadEventFailed(ret);
        return;
    }

    bool ok = false;
    const EventListPage page = parseEventList(data, ok);
    const bool fence = fenceChosen();
    int added = 0;
    if (ok) {
        const QIcon placeholder(QString::fromLatin1(kPlaceholder));
        for (const CloudEvent &event : page.events) {
            if (fence && !isFenceType(event.eventType))
                continue;
            if (!isNewEvent(event))
                continue;
            ListedEvent listed;
            static_cast<CloudEvent &>(listed) = event;
            m_events.append(listed);
            const QString time =
                QDateTime::fromMSecsSinceEpoch(event.createTime / 1000 * 1000).toString(QStringLiteral("hh:mm:ss"));
            auto *item = new QListWidgetItem(
                placeholder, time + QStringLiteral("\r\n")
                                 + tr(eventTypeTextKey(event.eventType).toLatin1().constData()));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_lwEvent->addItem(item);
            ++added;
        }
    }
    if (added == 0)
        m_exhaustedEnd = requestEnd;

    // A follow-up only while it makes progress: it must end before the request just
    // answered, and (but for the fence filter, which pages through other events) the
    // page must have added something. So a service that repeats the event at the end
    // of the range cannot make the same request go out for ever.
    const qint64 dayStart = dayStartMs();
    auto followUp = [&](qint64 end) {
        if (request && end >= requestEnd)
            return;
        emit eventDateChanged(dayStart, end);
    };
    if (ok && m_events.size() < kPageLimit) {
        if (!page.events.isEmpty()) {
            if (fence || added > 0) {
                const qint64 end = fence ? page.events.last().createTime : m_events.last().createTime;
                if (end >= dayStart)
                    followUp(end);
            }
        } else if (page.isContinue && page.nextTime > dayStart) {
            followUp(page.nextTime);
        }
    } else if (!ok && m_events.size() < kPageLimit && page.isContinue && page.nextTime > dayStart) {
        followUp(page.nextTime);
    }
    emit showEventList(0);
}

void HouseKeepingWidget::onShowEventList(int)
{
    if (m_events.isEmpty()) {
        m_emptyLabel->setGeometry((m_lwEvent->width() - 200) / 2, (m_lwEvent->height() - 100) / 2, 200, 100);
        m_emptyLabel->show();
    } else {
        m_emptyLabel->hide();
        emit loadEventImg(0, m_events.size());
    }
    emit loadEventComplete();
}

void HouseKeepingWidget::slot_listWidgetAllScrollBar_valueChanged(int nValue)
{
    const int n = m_events.size();
    if (n == 0 || n - nValue > kPageLimit)
        return;
    const qint64 dayStart = dayStartMs();
    const qint64 last = m_events.last().createTime;
    if (last >= dayStart) {
        m_newDay = false;
        emit eventDateChanged(dayStart, last);
    }
}

// ---- type filter and pop-ups

void HouseKeepingWidget::onSelectEventType()
{
    auto *clicked = qobject_cast<QPushButton *>(sender());
    if (!clicked)
        return;
    for (const EventTypeOption &option : m_options) {
        if (option.textKey == clicked->objectName()) {
            clicked->setStyleSheet(QString::fromLatin1(kOptionChosen));
            m_chosen = option;
            if (m_ready)
                emit m_calendar->clicked(m_calendar->selectedDate());
        } else if (auto *other = m_typePage->findChild<QPushButton *>(option.textKey)) {
            other->setStyleSheet(QString::fromLatin1(kOptionPlain));
        }
    }
}

void HouseKeepingWidget::onShowCalendarWidget()
{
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
        m_calendar->setGeometry(0, 0, m_listPage->width(), m_listPage->height() / 2);
        m_calendarPage->show();
        m_calendar->show();
        m_calendarPage->raise();
    }
}

void HouseKeepingWidget::onShowEventTypeWidget()
{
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
        m_listPage->hide();
        m_typePage->show();
        m_typePage->raise();
    }
}

// ---- wait dialog

void HouseKeepingWidget::onLoadEventStart()
{
    if (!m_loading) {
        m_loading = new LoadingDialog();
        m_loading->setModal(true);
    }
    m_loading->centerOn(m_playerArea);
    m_loading->setTipStyleSheet(QString::fromLatin1(kTipStyle));
    m_loading->setTipText(tr("loading_dialog_tip"));
    m_loading->setCancelEnabled(false);
    m_loading->setCancelVisible(false);
    m_loading->show();
}

void HouseKeepingWidget::onLoadEventComplete()
{
    if (!m_loading)
        return;
    m_loading->setTipText(tr("loading_dialog_tip"));
    m_loading->hide();
}

void HouseKeepingWidget::onLoadEventFailed(int ret)
{
    if (!m_loading)
        return;
    m_loading->setTipText(tr("loading_dialog_tip_ErrorCode") + QString::number(ret));
    QTimer::singleShot(1000, this, [this] { emit loadEventComplete(); });
}

// ---- thumbnails

void HouseKeepingWidget::onLoadEventImg(int index, int count)
{
    const QJsonObject base{{"did", m_info.did},
                           {"segmentIv", QString::fromLatin1(QByteArray(16, '\0').toBase64())}};
    const QPointer<HouseKeepingWidget> guard(this);
    for (int i = index; i < index + count; ++i) {
        if (i >= m_events.size())
            break;
        const ListedEvent &event = m_events.at(i);
        if (!event.thumbnailData.isEmpty())
            continue;
        QJsonObject request = base;
        request.insert(QStringLiteral("stoId"), event.imgStoreId);
        m_imageTasks.append(QtConcurrent::run(QThreadPool::globalInstance(),
                                              &HouseKeepingWidget::GetEventImgWithImgStoreId, event.imgStoreId,
                                              request, m_imageCancel, guard));
    }
}

void HouseKeepingWidget::GetEventImgWithImgStoreId(QString imgStoreId, QJsonObject request,
                                                   std::shared_ptr<std::atomic<bool>> cancelled,
                                                   QPointer<HouseKeepingWidget> dialog)
{
    CrashStack::forThisThread();
    FunctionTrace trace(QStringLiteral("HouseKeepingWidget::GetEventImgWithImgStoreId"));
    if (cancelled->load())
        return;
    int ret = 1;
    QString id = imgStoreId;
    QByteArray bytes;
    {
        // Belongs to this pool thread and ends with the call.
        DravoApi api;
        QObject::connect(&api, &DravoApi::eventImgReady, [&](int r, QString fileId, QByteArray result) {
            ret = r;
            id = fileId;
            bytes = result;
        });
        api.getEventImgWithImgStoreId(imgStoreId, request);
    }
    if (cancelled->load())
        return;
    // The guard is only read on the GUI thread, where the dialog lives and dies.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [cancelled, dialog, ret, id, bytes] {
            if (cancelled->load() || !dialog)
                return;
            dialog->onGetEventImgFinished(ret, id, bytes);
        },
        Qt::QueuedConnection);
}

void HouseKeepingWidget::onGetEventImgFinished(int ret, QString imgStoreId, QByteArray result)
{
    if (m_closing)
        return;
    // The task's request object ended with the task. This is called directly, not by
    // a signal: sender() would name whatever signal runs a slot further down the stack
    // (a segment run's request object), so it must not be released here.
    if (ret != 0) {
        onLoadEventStart();
        onLoadEventFailed(ret);
        return;
    }
    const QImage image = QImage::fromData(result, "jpeg");
    if (image.isNull()) {
        qInfo("%s get img is null", imgStoreId.toLatin1().constData());
        return;
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    const QPixmap icon = pixmap.scaled(128, 72, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    for (int i = 0; i < m_events.size(); ++i) {
        if (m_events[i].imgStoreId != imgStoreId)
            continue;
        m_events[i].thumbnailData = result;
        if (QListWidgetItem *item = m_lwEvent->item(i))
            item->setIcon(QIcon(icon));
    }
}

void HouseKeepingWidget::cancelImageTasks()
{
    // Tasks not yet started do not run; those inside their cloud call see the flag
    // when it returns and answer nothing.
    m_imageCancel->store(true);
    for (QFuture<void> &task : m_imageTasks)
        if (task.isRunning())
            task.cancel();
    QThread::msleep(20);
    m_imageTasks.clear();
    m_imageCancel = std::make_shared<std::atomic<bool>>(false);
}

// ---- clip playback

bool HouseKeepingWidget::segmentSeconds(const QString &extInf, double *seconds)
{
    QString text = extInf.trimmed();
    const int comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text.truncate(comma);
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0)
        return false;
    if (seconds)
        *seconds = value;
    return true;
}

bool HouseKeepingWidget::nextContinues() const
{
    return !m_current.fileId.isEmpty() && m_next.fileId == m_current.fileId
        && m_next.createTime != m_current.createTime;
}

QString HouseKeepingWidget::clipFolder(const QString &date, const QString &fileId) const
{
    // The id becomes a folder and file names: anything but letters, digits, "-" and
    // "_" is refused before it reaches the file system.
    if (!isSafeFileId(fileId)) {
        qWarning("clip file id \"%s\" is not usable in a file name", qUtf8Printable(fileId.left(64)));
        return QString();
    }
    return makeAppSubDir({QStringLiteral("event"), date, QStringLiteral("video"), fileId});
}

void HouseKeepingWidget::onSelectionChanged()
{
    if (m_closing || m_lwEvent->count() == 0 || m_events.isEmpty())
        return;
    const int row = m_lwEvent->currentRow();
    if (row < 0 || row >= m_events.size())
        return;

    if (!m_decoder) {
        m_decoder = new XVideoThread();
        m_decoder->start(QThread::InheritPriority);
        connect(m_decoder, &XVideoThread::sig_GetOneFrame, this, &HouseKeepingWidget::slotGetOneFrame);
        connect(m_decoder, &XVideoThread::sig_Slider, this, &HouseKeepingWidget::slotSlider);
        connect(m_decoder, &XVideoThread::sig_lastComplete, this, &HouseKeepingWidget::slotLastComplete);
        connect(m_decoder, SIGNAL(finished()), m_decoder, SLOT(deleteLater()));
    }
    m_decoder->stopPlay();
    if (!m_workerThread) {
        m_workerThread = new QThread();
        m_worker = new HouseKeepingWorker();
        m_worker->moveToThread(m_workerThread);
        connect(m_worker, &HouseKeepingWorker::sig_GetEventVideo, this, &HouseKeepingWidget::loadSegments);
        m_workerThread->start(QThread::InheritPriority);
    }
    if (!m_seekPending)
        m_replay = false;
    m_stop = true;
    ++m_runNumber;

    m_current = m_events.at(row);
    m_next = row > 0 ? m_events.at(row - 1) : m_current;

    m_videoLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    if (!m_current.thumbnailData.isEmpty()) {
        const QImage preview = QImage::fromData(m_current.thumbnailData, "jpeg");
        if (!preview.isNull())
            m_videoLabel->setPixmap(QPixmap::fromImage(preview).scaled(m_videoLabel->size(), Qt::IgnoreAspectRatio,
                                                                       Qt::FastTransformation));
    }
    requestCurrentPlaylist();
}

void HouseKeepingWidget::requestCurrentPlaylist()
{
    const QJsonObject request{{"did", m_info.did},
                              {"fileId", m_current.fileId},
                              {"model", m_info.model},
                              {"isAlarm", m_current.isAlarm}};
    const QString date = QDateTime::fromMSecsSinceEpoch(m_current.createTime).date().toString(QStringLiteral("yyyyMMdd"));
    GetEventM3u8WithFileId(m_current.fileId, date, request);
}

void HouseKeepingWidget::GetEventM3u8WithFileId(const QString &fileId, const QString &date,
                                                const QJsonObject &request)
{
    FunctionTrace trace(QStringLiteral("HouseKeepingWidget::GetEventM3u8WithFileId"));
    onLoadEventStart();
    auto *api = new DravoApi(this);
    connect(api, &DravoApi::eventM3u8Ready, this, &HouseKeepingWidget::onGetEventM3u8Finished);
    api->getEventM3u8WithFileId(fileId, date, request);
}

void HouseKeepingWidget::onGetEventM3u8Finished(int ret, QString fileId, QString date, QByteArray result)
{
    m_seekPending = false;
    if (QObject *s = sender())
        s->deleteLater();
    if (m_loading)
        m_loading->hide();
    if (m_closing || fileId != m_current.fileId)
        return;
    onLoadEventStart();
    if (ret != 0) {
        m_videoLabel->clear();
        setPlayerControlsVisible(false);
        onLoadEventFailed(ret);
        return;
    }
    bool ok = false;
    M3u8Playlist playlist = parseM3u8(result, ok);
    double total = 0;
    for (const M3u8Segment &segment : playlist.segments) {
        double seconds = 0;
        if (!segmentSeconds(segment.extInf, &seconds)) {
            qWarning("clip %s: segment duration \"%s\" is not a positive number, playlist refused",
                     qUtf8Printable(fileId), qUtf8Printable(segment.extInf.left(32)));
            playlist.valid = false;
            break;
        }
        total += seconds;
    }
    if (playlist.segments.isEmpty() || total > 86400.0 * 365)
        playlist.valid = false;
    m_playlist = playlist;
    if (!m_playlist.valid) {
        m_loading->hide();
        return;
    }
    const QString folder = clipFolder(date, fileId);
    if (folder.isEmpty()) {
        qWarning("clip %s: no segment folder, nothing played", qUtf8Printable(fileId.left(64)));
        m_loading->hide();
        return;
    }

    m_sliderBase = m_current.startDuration;
    const int rounded = int(total + 0.5);
    m_slider->setMaximum(rounded);
    m_slider->setValue(m_replay ? m_savedPosition : int(m_current.startDuration));
    m_lblTotal->setText(formatDuration(rounded));

    if (!m_replay) {
        setPlayerControlsVisible(true);
        m_btnPlay->hide();
        m_btnStop->show();
        m_btnSound->setVisible(!m_soundOn);
        m_btnMute->setVisible(m_soundOn);
        m_btnFullScreen->show();
        m_btnNormalScreen->hide();
        m_btnSpeed->setText(QStringLiteral("1X"));
        m_btnSpeed->setToolTip(QStringLiteral("1X"));
        m_btnSound->setEnabled(true);
        m_decoder->setSpeed(1);
    }
    m_decoder->startPlay();
    // Runs the segments here and now: the worker's signal reaches loadSegments directly.
    m_worker->GetEventVideo(folder, fileId);
    if (m_loading)
        m_loading->hide();
}

DravoApi *HouseKeepingWidget::makeSegmentRequest(QObject *parent)
{
    auto *request = new DravoApi(parent);
    request->setProperty("segmentRun", true);
    void (HouseKeepingWidget::*slot)(int, QString, QString, QString, int, int, double) =
        &HouseKeepingWidget::onGetEventM3u8PlayFinished;
    connect(request, &DravoApi::eventM3u8PlayReady, this, slot);
    return request;
}

void HouseKeepingWidget::loadSegments(QString fullPath, QString fileId)
{
    if (m_closing)
        return;
    DravoApi *request = makeSegmentRequest(nullptr);
    m_stop = false;
    int target = 0;
    double offset = 0;
    if (m_replay) {
        if (findSegmentForTime(m_savedPosition, &target, &offset) != 0) {
            target = 0;
            offset = 0;
        }
        m_savedPosition = int(m_savedPosition - offset);
    }
    const int count = m_playlist.segments.size();
    const int limit = nextContinues() ? qMin(m_next.offset, count) : count;
    runSegments(request, fullPath, fileId, m_current.offset, limit, target, offset, true);
    request->deleteLater();
}

bool HouseKeepingWidget::runSegments(DravoApi *request, const QString &folder, const QString &fileId, int first,
                                     int limit, int target, double offset, bool checkCurrent)
{
    const int run = ++m_runNumber;
    // The run's own copy: a newer selection may replace the playlist meanwhile.
    const M3u8Playlist playlist = m_playlist;
    const int count = playlist.segments.size();
    limit = qMin(limit, count);
    auto ended = [&] { return m_closing || m_stop || run != m_runNumber; };
    for (int i = qMax(first, 0); i < limit; ++i) {
        if (ended())
            return false;
        if (checkCurrent
            && (fileId != m_current.fileId || i < m_current.offset || (nextContinues() && i > m_next.offset)))
            return false;
        waitMs(1);
        if (ended())
            return false;
        if (i < target)
            continue;
        if (i > target)
            offset = 0;
        const QString path = segmentFilePath(folder, fileId, i + 1);
        if (path.isEmpty() || folder.isEmpty())
            return false;
        const M3u8Segment &segment = playlist.segments.at(i);
        if (QFileInfo::exists(path)) {
            emit request->eventM3u8PlayReady(0, fileId, segment.extInf, path, i + 1, count, int(offset));
        } else {
            request->getEventM3u8PlayFileId(fileId, playlist.keyUri, playlist.iv, segment.url, segment.extInf,
                                            i + 1, count, path, offset);
        }
    }
    return !ended();
}

void HouseKeepingWidget::onGetEventM3u8PlayFinished(int ret, QString fileId, QString extInf, QString path,
                                                    int index, int count)
{
    onGetEventM3u8PlayFinished(ret, fileId, extInf, path, index, count, 0.0);
}

void HouseKeepingWidget::onGetEventM3u8PlayFinished(int ret, QString fileId, QString extInf, QString path,
                                                    int index, int count, double playSeek)
{
    if (m_closing)
        return;
    // A run's request object serves all its segments; the run releases it.
    QObject *s = sender();
    if (s && !s->property("segmentRun").toBool())
        s->deleteLater();
    if (fileId != m_current.fileId || index < m_current.offset || (nextContinues() && index > m_next.offset)) {
        if (m_loading)
            m_loading->hide();
        return;
    }
    if (ret != 0) {
        onLoadEventFailed(ret);
        return;
    }
    emit loadEventComplete();
    ClipSegment segment;
    segmentSeconds(extInf, &segment.duration);
    segment.path = path;
    segment.localPath = path;
    segment.startOffset = playSeek;
    segment.last = index == count || (nextContinues() && m_next.offset == index);
    queueSegment(segment);
    waitMs(1);
}

void HouseKeepingWidget::queueSegment(const ClipSegment &segment)
{
    if (m_decoder)
        m_decoder->appendSegment(segment);
}

void HouseKeepingWidget::slotGetOneFrame(QImage image)
{
    if (m_closing)
        return;
    m_videoLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_videoLabel->setPixmap(
        QPixmap::fromImage(image).scaled(m_videoLabel->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void HouseKeepingWidget::slotSlider(double d)
{
    if (m_closing)
        return;
    const double base = m_replay ? double(m_savedPosition) : double(m_sliderBase);
    const double value = base + d + 0.5;
    if (!std::isfinite(value))
        return;
    m_slider->setValue(int(qBound(-2147483647.0, value, 2147483647.0)));
}

void HouseKeepingWidget::slotLastComplete()
{
    if (m_closing)
        return;
    m_btnPlay->show();
    m_btnStop->hide();
    if (nextContinues()) {
        const int row = m_lwEvent->currentRow();
        if (m_lwEvent->count() > 0 && !m_events.isEmpty() && !m_downloading && row > 0)
            m_lwEvent->setCurrentRow(row - 1);
        return;
    }
    m_slider->setValue(int(m_current.startDuration));
}

void HouseKeepingWidget::sliderPressed()
{
    m_stop = true;
    if (m_decoder)
        m_decoder->stopPlay();
}

void HouseKeepingWidget::sliderReleased()
{
    if (m_closing || m_current.fileId.isEmpty() || !m_playlist.valid || !m_decoder)
        return;
    const int pos = m_slider->value();
    if (pos < 0)
        return;
    m_btnPlay->hide();
    m_btnStop->show();
    const QString date = QDateTime::fromMSecsSinceEpoch(m_current.createTime).date().toString(QStringLiteral("yyyyMMdd"));
    const QString folder = clipFolder(date, m_current.fileId);
    if (folder.isEmpty())
        return;
    onLoadEventStart();
    m_stop = false;
    m_seekPending = false;
    m_replay = false;

    const int count = m_playlist.segments.size();
    int limit = count;
    if (m_current.cut) {
        qint64 nextStart = 0;
        if (nextContinues()) {
            limit = qMin(m_next.offset, count);
            nextStart = m_next.startDuration;
        }
        if (pos < m_current.startDuration || (nextStart != 0 && pos > nextStart)) {
            const int row = findEventRow(pos);
            if (row != m_lwEvent->currentRow()) {
                // Another event of the clip holds the position: it plays from there.
                m_seekPending = true;
                m_replay = true;
                m_savedPosition = pos;
                m_lwEvent->setCurrentRow(row);
                // The new selection has run by now; whatever happened, the wait ends.
                if (m_loading)
                    m_loading->hide();
                return;
            }
            // No other row holds it: seek inside this event's own part instead of
            // leaving the wait dialog up.
        }
    }
    m_decoder->startPlay();
    int target = 0;
    double offset = 0;
    if (findSegmentForTime(pos, &target, &offset) != 0) {
        m_loading->hide();
        return;
    }
    m_sliderBase = qint64(pos - offset);
    DravoApi *request = makeSegmentRequest(this);
    runSegments(request, folder, m_current.fileId, m_current.offset, limit, target, offset, false);
    request->deleteLater();
    if (m_loading)
        m_loading->hide();
}

void HouseKeepingWidget::waitMs(int ms)
{
    // A monotonic clock: setting the wall clock back cannot keep this spinning.
    QElapsedTimer clock;
    clock.start();
    while (!m_stop) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(qMin<qint64>(left, 100)));
    }
}

int HouseKeepingWidget::findSegmentForTime(int position, int *index, double *offset) const
{
    double sum = 0;
    for (int i = 0; i < m_playlist.segments.size(); ++i) {
        double seconds = 0;
        segmentSeconds(m_playlist.segments.at(i).extInf, &seconds);
        sum += seconds;
        if (sum > position) {
            if (index)
                *index = i;
            if (offset)
                *offset = position - (sum - seconds);
            return 0;
        }
    }
    return -1;
}

int HouseKeepingWidget::findEventRow(int position) const
{
    for (int row = 0; row < m_events.size(); ++row) {
        const ListedEvent &e = m_events.at(row);
        if (e.fileId == m_current.fileId && e.startDuration <= position)
            return row;
    }
    return 0;
}

// ---- player panel

void HouseKeepingWidget::onPlayBtnClicked()
{
    if (m_closing || m_current.fileId.isEmpty())
        return;
    if (m_decoder)
        m_decoder->stopPlay();
    m_replay = true;
    m_stop = true;
    ++m_runNumber;
    m_btnPlay->hide();
    m_btnStop->show();
    m_savedPosition = m_slider->value();
    requestCurrentPlaylist();
}

void HouseKeepingWidget::onStopBtnClicked()
{
    if (m_decoder)
        m_decoder->stopPlay();
    m_stop = true;
    m_btnPlay->show();
    m_btnStop->hide();
}

void HouseKeepingWidget::onSoundBtnClicked()
{
    m_btnSound->hide();
    m_btnMute->show();
    m_soundOn = true;
    if (m_decoder)
        m_decoder->soundOn();
}

void HouseKeepingWidget::onMuteBtnClicked()
{
    m_btnSound->show();
    m_btnMute->hide();
    m_soundOn = false;
    if (m_decoder)
        m_decoder->soundOff();
}

void HouseKeepingWidget::onPlayingSpeedBtnClicked()
{
    int speed = 1;
    if (m_btnSpeed->text() == QLatin1String("1X")) {
        m_btnSpeed->setText(QStringLiteral("2X"));
        m_btnSpeed->setToolTip(QStringLiteral("2X"));
        m_btnMute->click();
        m_btnSound->setEnabled(false);
        speed = 2;
    } else {
        m_btnSpeed->setText(QStringLiteral("1X"));
        m_btnSpeed->setToolTip(QStringLiteral("1X"));
        m_btnSound->setEnabled(true);
    }
    if (m_decoder)
        m_decoder->setSpeed(speed);
}

void HouseKeepingWidget::onFullScreenBtnClicked()
{
    m_playerArea->setWindowFlags(Qt::Window);
    // The whole screen also where no window manager applies the full-screen state.
    if (QScreen *screen = this->screen())
        m_playerArea->setGeometry(screen->geometry());
    m_playerArea->showFullScreen();
    m_btnFullScreen->hide();
    m_btnNormalScreen->show();
}

void HouseKeepingWidget::onNormalScreenBtnClicked()
{
    m_playerArea->setWindowFlags(Qt::SubWindow);
    m_playerArea->show();
    m_btnFullScreen->show();
    m_btnNormalScreen->hide();
}

void HouseKeepingWidget::onSliderValueChanged(int value)
{
    m_lblPos->setText(formatDuration(value));
}

// ---- download

QByteArray HouseKeepingWidget::concatListLine(const QString &path)
{
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QByteArray();
    // Inside single quotes the concat format takes a quote as '\''.
    QString quoted = path;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return "file '" + quoted.toLocal8Bit() + "'\r\n";
}

QString HouseKeepingWidget::ffmpegProgram()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/FFmpegBin/ffmpeg");
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    return QStringLiteral("ffmpeg");
}

void HouseKeepingWidget::onDownLoadBtnClicked()
{
    // One download at a time: a second click would add to the running list.
    if (m_downloading || m_closing || m_current.fileId.isEmpty() || !m_playlist.valid)
        return;
    m_downloading = true;
    m_downloadOk = true;
    m_downloadLines = 0;
    m_lastSaved.clear();
    onLoadEventStart();
    const QString date = QDateTime::fromMSecsSinceEpoch(m_current.createTime).date().toString(QStringLiteral("yyyyMMdd"));
    const QString folder = clipFolder(date, m_current.fileId);
    if (folder.isEmpty()) {
        downloadFailed(QStringLiteral("no segment folder"));
        return;
    }
    m_downloadList = folder + QLatin1Char('/') + m_current.fileId + QStringLiteral(".bin");
    if (QFile::exists(m_downloadList))
        QFile::remove(m_downloadList);

    // The call emits once per segment and the object must outlive all of them, so it
    // is released here, not in the reply slot.
    auto *api = new DravoApi(this);
    api->setProperty("downloadRun", true);
    connect(api, &DravoApi::eventM3u8PlayListReady, this, &HouseKeepingWidget::onGetEventM3u8PlayListFinished);
    api->getEventM3u8PlayListFileId(m_current.fileId, date, m_playlist, folder);
    api->deleteLater();
    if (m_downloading && !m_closing)
        downloadFailed(QStringLiteral("the last segment did not arrive"));
}

void HouseKeepingWidget::onGetEventM3u8PlayListFinished(int ret, QString fileId, QString date, QString path,
                                                        int index, int count)
{
    QObject *s = sender();
    if (s && !s->property("downloadRun").toBool())
        s->deleteLater();
    if (m_closing || !m_downloading)
        return;
    if (ret != 0) {
        m_downloadOk = false;
        onLoadEventFailed(ret);
        return;
    }
    const int percent = count > 0 ? int(double(index) / double(count) * 100.0) : 0;
    if (m_loading)
        m_loading->setTipText(tr("loading_dialog_tip") + QString::number(percent) + QStringLiteral("%"));

    const QString folder = clipFolder(date, fileId);
    const QByteArray line = concatListLine(path);
    if (folder.isEmpty() || line.isEmpty()) {
        qWarning("download: segment %d cannot go into the join list", index);
        m_downloadOk = false;
    } else {
        QFile list(m_downloadList);
        if (list.open(QIODevice::WriteOnly | QIODevice::Append) && list.write(line) == line.size())
            ++m_downloadLines;
        else
            m_downloadOk = false;
    }
    if (index == count)
        finishDownload(m_downloadList, count);
}

void HouseKeepingWidget::finishDownload(const QString &listPath, int count)
{
    if (!m_downloadOk || m_downloadLines != count) {
        downloadFailed(QStringLiteral("%1 of %2 segments arrived").arg(m_downloadLines).arg(count));
        return;
    }
    const QString output = makeMediaFilePath(m_info.name, QStringLiteral("mp4"));
    double seconds = 0;
    for (const M3u8Segment &segment : m_playlist.segments) {
        double s = 0;
        segmentSeconds(segment.extInf, &s);
        seconds += s;
    }
    // Copying takes a fraction of the clip's length; a long clip gets longer.
    const int limitMs = int(qMin(30000.0 + seconds * 1000.0, 3600000.0));

    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(ffmpegProgram(), {QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                   QStringLiteral("0"), QStringLiteral("-i"), listPath, QStringLiteral("-c"),
                                   QStringLiteral("copy"), output});
    if (!ffmpeg.waitForStarted(30000)) {
        qInfo("start mp4 failed:%s", qUtf8Printable(ffmpeg.errorString()));
        downloadFailed(QStringLiteral("ffmpeg did not start"));
        return;
    }
    qInfo("start mp4 success");
    if (!ffmpeg.waitForFinished(limitMs)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        QFile::remove(output);
        downloadFailed(QStringLiteral("ffmpeg did not finish within %1 ms").arg(limitMs));
        return;
    }
    const QByteArray said = ffmpeg.readAll().right(512);
    const QFileInfo out(output);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || !out.isFile()
        || out.size() <= 0) {
        qWarning("download: ffmpeg exit %d: %s", ffmpeg.exitCode(), said.constData());
        downloadFailed(QStringLiteral("the join failed"));
        return;
    }

    QPixmap pixmap;
    const QImage thumbnail = QImage::fromData(m_current.thumbnailData, "jpeg");
    if (!thumbnail.isNull())
        pixmap = QPixmap::fromImage(thumbnail);
    if (pixmap.isNull()) {
        qCritical("pixmap is null");
    } else {
        QPainter painter(&pixmap);
        painter.drawImage(QRect(pixmap.width() / 2 - 50, pixmap.height() / 2 - 50, 100, 100),
                          QImage(QString::fromLatin1(kPlaceholder)));
    }
    m_lastSaved = output;
    auto *toast = new PhotoSnapshot(pixmap, tr("QLabelSavedTo"), this, this);
    toast->setObjectName(QStringLiteral("house_keeping_saved_toast_"));
    m_downloading = false;
    emit loadEventComplete();
    toast->show();
}

void HouseKeepingWidget::downloadFailed(const QString &why)
{
    qWarning("download of clip %s failed: %s", qUtf8Printable(m_current.fileId), qUtf8Printable(why));
    m_downloading = false;
    m_lastSaved.clear();
    if (!m_loading)
        return;
    m_loading->setTipText(tr("download_failed_tip"));
    m_loading->show();
    QTimer::singleShot(1000, this, [this] { emit loadEventComplete(); });
}

// ---- closing

void HouseKeepingWidget::shutDownPlayer()
{
    if (m_decoder) {
        XVideoThread *decoder = m_decoder;
        m_decoder = nullptr;
        disconnect(decoder, nullptr, this, nullptr);
        decoder->stopPlay();
        QThread::msleep(50);
        decoder->exitLoop();
        QThread::msleep(50);
        decoder->quit();
        decoder->wait();
        // Its finished signal asks for the same; asking here too covers a dialog
        // deleted before that queued request is delivered.
        decoder->deleteLater();
    }
    if (m_workerThread) {
        m_workerThread->quit();
        m_workerThread->wait();
        delete m_worker;
        m_worker = nullptr;
        delete m_workerThread;
        m_workerThread = nullptr;
    }
}

void HouseKeepingWidget::runClosingSequence()
{
    if (m_closing)
        return;
    qInfo("1 C");
    m_closing = true;
    m_stop = true;
    ++m_runNumber;
    cancelImageTasks();
    QThread::msleep(20);
    QThread::msleep(100);
    shutDownPlayer();
}

void HouseKeepingWidget::onWidgetClose()
{
    runClosingSequence();
    close();
}

void HouseKeepingWidget::reject()
{
    // Escape ends the dialog through here: the same closing steps as the close button.
    runClosingSequence();
    QDialog::reject();
}

void HouseKeepingWidget::closeEvent(QCloseEvent *event)
{
    runClosingSequence();
    QDialog::closeEvent(event);
}
