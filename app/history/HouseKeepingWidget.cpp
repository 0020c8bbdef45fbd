// The event-history dialog itself: its window, the wait dialog laid over the player and
// the closing sequence. The concerns it holds live beside it: the day's event list
// (HouseKeepingEventList.cpp), thumbnails (HouseKeepingThumbnails.cpp), the player panel
// (HouseKeepingPlayerPanel.cpp), clip playback (HouseKeepingPlayback.cpp) and the clip
// download (HouseKeepingDownload.cpp).
#include "history/HouseKeepingWidget.h"

#include "core/CountryList.h"
#include "core/GlobalConfig.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingTitleBar.h"
#include "history/HouseKeepingWorker.h"
#include "history/LoadingDialog.h"
#include "history/XVideoThread.h"

#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDate>
#include <QHBoxLayout>
#include <QListWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kTipStyle[] = "QLabel{font-size: 15px;color: #000000;}";
const char kBadgeOffline[] = "font-size: 14px;                                     color: rgb(255,255,255);"
                             "                                     background-color: #e74d4d;";
const char kBadgeOnline[] = "font-size: 14px;                                     color: rgb(255,255,255);"
                            "                                     background-color: #4A70A5;";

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
    // White behind the dialog's own widgets only: an unqualified rule here would reach
    // every child, the saved-clip notice (a window of its own) too, whose caption is white.
    setStyleSheet(QStringLiteral("HouseKeepingWidget{background-color: rgb(255, 255, 255);}"));

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("house_keeping_widget_"));
    m_content->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 255);"));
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
    waitDialog();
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

LoadingDialog *HouseKeepingWidget::waitDialog()
{
    if (!m_loading) {
        m_loading = new LoadingDialog();
        m_loading->setModal(true);
        // Escape closes any dialog, the wait included: a download must not run on
        // behind a wait that is gone.
        connect(m_loading, &QDialog::rejected, this, &HouseKeepingWidget::onWaitRejected);
    }
    return m_loading;
}

void HouseKeepingWidget::onLoadEventStart()
{
    waitDialog();
    ++m_waitNumber;
    m_loading->centerOn(m_playerArea);
    m_loading->setTipStyleSheet(QString::fromLatin1(kTipStyle));
    m_loading->setTipText(tr("loading_dialog_tip"));
    m_loading->setCancelEnabled(false);
    m_loading->setCancelVisible(false);
    m_loading->setHintText(QString());
    // Modality only changes while the wait is hidden; a download's wait is shown without.
    if (!m_loading->isVisible())
        m_loading->setWindowModality(Qt::ApplicationModal);
    m_loading->show();
}

void HouseKeepingWidget::showDownloadWait()
{
    // The download's wait blocks nothing but this dialog's content: the title bar's
    // close button stays live and ends the download as Escape does.
    waitDialog();
    ++m_waitNumber;
    m_loading->hide();
    m_loading->setWindowModality(Qt::NonModal);
    m_loading->centerOn(m_playerArea);
    m_loading->setTipStyleSheet(QString::fromLatin1(kTipStyle));
    m_loading->setTipText(tr("loading_dialog_tip"));
    m_loading->setCancelEnabled(false);
    m_loading->setCancelVisible(false);
    m_loading->setHintText(tr("Esc or the close button cancels the download"));
    m_content->setEnabled(false);
    m_loading->show();
}

void HouseKeepingWidget::endDownloadWait()
{
    if (m_content)
        m_content->setEnabled(true);
    if (m_loading)
        m_loading->setHintText(QString());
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
    hideWaitLater();
}

void HouseKeepingWidget::hideWaitLater()
{
    const int wait = m_waitNumber;
    QTimer::singleShot(1000, this, [this, wait] {
        if (wait == m_waitNumber && !m_download)
            emit loadEventComplete();
    });
}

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
    cancelDownload("the dialog closes");
    cancelImageTasks();
    if (m_loading)
        m_loading->hide();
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
