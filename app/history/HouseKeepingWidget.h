#pragma once
// The modal dialog in which the owner browses a camera's motion events stored in the
// partner cloud: a player area on the left, and on the right a date button, an
// event-type button and the chosen day's events, newest first, each with its time, type
// text and thumbnail.

#include "cloud/CloudRecords.h"
#include "cloud/EventMedia.h"
#include "history/HouseKeepingDeviceInfo.h"

#include <QDate>
#include <QDialog>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QPointer>

#include <atomic>
#include <memory>

class DravoApi;
class HouseKeepingTitleBar;
class LoadingDialog;
class QCalendarWidget;
class QLabel;
class QListWidget;
class QPushButton;
class XVideoThread;

// One choice of the event-type filter.
struct EventTypeOption {
    QString code;     // sent as "eventType"
    QString textKey;  // translation key of the option's button, and its object name
};

// A listed event and its thumbnail's image bytes (empty until loaded).
struct ListedEvent : CloudEvent {
    QByteArray thumbnailData;
};

class HouseKeepingWidget : public QDialog
{
    Q_OBJECT
public:
    HouseKeepingWidget(QWidget *parent, const HouseKeepingDeviceInfo &info);
    ~HouseKeepingWidget() override;

    // The translation key (context HouseKeepingWidget) of an event type's text.
    static QString eventTypeTextKey(const QString &eventType);
    // The type filter's options for a country code: twelve for "CN" or no country,
    // otherwise "Default", "ObjectMotion", "PeopleMotion" and "AI".
    static QList<EventTypeOption> eventTypeOptions(bool chinaOrUnknown);
    // False when an event with the same createTime and fileId is listed already.
    bool isNewEvent(const CloudEvent &event) const;

    const QList<ListedEvent> &listedEvents() const { return m_events; }
    const QList<EventTypeOption> &typeOptions() const { return m_options; }
    EventTypeOption chosenOption() const { return m_chosen; }
    QDate chosenDay() const { return m_day; }
    LoadingDialog *loadingDialog() const { return m_loading; }
    QWidget *playerArea() const { return m_playerArea; }
    bool listRequestInFlight() const { return !m_listInFlight.isNull(); }

signals:
    void eventDateChanged(qlonglong beginTime, qlonglong endTime);
    void showEventList(int iAlarmType);
    void loadEventImg(int index, int count);
    void loadEventStart();
    void loadEventComplete();

public slots:
    void onLoadEventStart();
    void onLoadEventComplete();
    void onLoadEventFailed(int ret);
    void onShowCalendarWidget();
    void onShowEventTypeWidget();
    void slot_listWidgetAllScrollBar_valueChanged(int nValue);
    void onEditDateChanged(const QDate &date);
    void onEventDateChanged(qlonglong beginTime, qlonglong endTime);
    void onShowEventList(int iAlarmType);
    void onSelectEventType();
    void onGetHouseEventListFinished(int ret, QJsonObject data);
    void onGetEventVipFinished(int ret, AppVipStatus appVipStatus);
    void onLoadEventImg(int index, int count);
    void onGetEventImgFinished(int ret, QString imgStoreId, QByteArray result);
    void onWidgetClose();
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

    void GetEventVip(const QJsonObject &params);
    void GetEventList(const QJsonObject &params);
    void cancelImageTasks();
    void setPlayerControlsVisible(bool visible);

private:
    // The body of a thumbnail task on a pool thread. It reads only its arguments: the
    // batch's cancelled flag and a guard that is read on the GUI thread alone.
    static void GetEventImgWithImgStoreId(QString imgStoreId, QJsonObject request,
                                          std::shared_ptr<std::atomic<bool>> cancelled,
                                          QPointer<HouseKeepingWidget> dialog);

    // Runs the closing steps once; later calls do nothing.
    void runClosingSequence();
    void buildPlayerArea();
    void buildRightPanel(QWidget *panel);
    QWidget *buildEventBar();
    QWidget *buildTypePage();
    void setArrow(QPushButton *arrow, bool up);
    bool fenceChosen() const;
    qint64 dayStartMs() const;

    HouseKeepingDeviceInfo m_info;
    QList<EventTypeOption> m_options;
    EventTypeOption m_chosen;
    QDate m_day;
    QList<ListedEvent> m_events;
    bool m_newDay = false;
    bool m_ready = false;
    std::atomic<bool> m_closing{false};
    bool m_soundOn = false;
    LoadingDialog *m_loading = nullptr;
    XVideoThread *m_decoder = nullptr;

    // Each chosen day or type numbers its list requests; a reply of an older number
    // is dropped, and one request of the current number is in flight at a time.
    int m_listGeneration = 0;
    QPointer<DravoApi> m_listInFlight;
    qint64 m_exhaustedEnd = -1; // end time of the last request whose page added nothing

    QList<QFuture<void>> m_imageTasks;
    std::shared_ptr<std::atomic<bool>> m_imageCancel;

    HouseKeepingTitleBar *m_titleBar = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_playerArea = nullptr;
    QLabel *m_videoLabel = nullptr;
    QPushButton *m_btnDate = nullptr;
    QPushButton *m_btnDateArrow = nullptr;
    QPushButton *m_btnType = nullptr;
    QPushButton *m_btnTypeArrow = nullptr;
    QListWidget *m_listArea = nullptr;
    QWidget *m_listPage = nullptr;
    QWidget *m_calendarPage = nullptr;
    QCalendarWidget *m_calendar = nullptr;
    QWidget *m_typePage = nullptr;
    QListWidget *m_lwEvent = nullptr;
    QLabel *m_emptyLabel = nullptr;
};
