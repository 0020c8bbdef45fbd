#pragma once
// The modal dialog in which the owner browses a camera's motion events stored in the
// partner cloud: a player area on the left, and on the right a date button, an
// event-type button and the chosen day's events, newest first, each with its time, type
// text and thumbnail.

#include "cloud/CloudRecords.h"
#include "cloud/EventMedia.h"
#include "history/HouseKeepingDeviceInfo.h"
#include "history/XVideoThread.h"

#include <QDate>
#include <QDialog>
#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointer>

#include <atomic>
#include <memory>

class DravoApi;
class HouseKeepingTitleBar;
class HouseKeepingWorker;
class LoadingDialog;
class QCalendarWidget;
class QLabel;
class QListWidget;
class QPushButton;
class QThread;
class XSlider;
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
    XVideoThread *decoder() const { return m_decoder; }
    const ListedEvent &currentEvent() const { return m_current; }
    const M3u8Playlist &currentPlaylist() const { return m_playlist; }
    bool downloading() const { return bool(m_download); }
    // The output file of the last download that was saved; empty after a failure.
    QString lastSavedFile() const { return m_lastSaved; }

    // Seconds of a playlist's duration text ("4.000," or "4.000"); false when it is
    // not a finite positive number.
    static bool segmentSeconds(const QString &extInf, double *seconds);
    // The segment (index from 0) that holds the position in seconds from the clip's
    // start of the current playlist, and the seconds into it: 0, or -1 past its end.
    int findSegmentForTime(int position, int *index, double *offset) const;
    // The first row from the top whose event is of the current clip and starts at or
    // before the position; 0 when none does.
    int findEventRow(int position) const;
    // One line of an ffmpeg concat list for the file; empty when the path holds a
    // character the list cannot carry (a control character).
    static QByteArray concatListLine(const QString &path);
    // The ffmpeg program: FFmpegBin/ffmpeg beside the program when it is there, else
    // "ffmpeg" from the search path.
    static QString ffmpegProgram();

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

    // Clip playback.
    void onSelectionChanged();
    void onGetEventM3u8Finished(int ret, QString fileId, QString date, QByteArray result);
    void loadSegments(QString fullPath, QString fileId);
    void onGetEventM3u8PlayFinished(int ret, QString fileId, QString extInf, QString path, int index, int count,
                                    double playSeek);
    void onGetEventM3u8PlayFinished(int ret, QString fileId, QString extInf, QString path, int index, int count);
    void slotGetOneFrame(QImage image);
    void slotSlider(double d);
    void slotLastComplete();
    void sliderPressed();
    void sliderReleased();

    // Player panel.
    void onPlayBtnClicked();
    void onStopBtnClicked();
    void onSoundBtnClicked();
    void onMuteBtnClicked();
    void onPlayingSpeedBtnClicked();
    // The speed button shows the speed the clip plays at.
    void showSpeed(int speed);
    void onFullScreenBtnClicked();
    void onNormalScreenBtnClicked();
    void onSliderValueChanged(int value);

    // Download.
    void onDownLoadBtnClicked();
    // Escape on the wait, or the dialog closing: a running download ends.
    void onWaitRejected();
    void onGetEventM3u8PlayListFinished(int ret, QString fileId, QString date, QString path, int index, int count);

protected:
    void closeEvent(QCloseEvent *event) override;

    void GetEventVip(const QJsonObject &params);
    void GetEventList(const QJsonObject &params);
    void cancelImageTasks();
    void setPlayerControlsVisible(bool visible);
    void GetEventM3u8WithFileId(const QString &fileId, const QString &date, const QJsonObject &request);
    // Lets events through for up to ms milliseconds, or until the stop flag is set.
    void waitMs(int ms);
    // Hands one segment to the decoder's queue.
    virtual void queueSegment(const ClipSegment &segment);

private:
    // The body of a thumbnail task on a pool thread. It reads only its arguments: the
    // batch's cancelled flag and a guard that is read on the GUI thread alone.
    static void GetEventImgWithImgStoreId(QString imgStoreId, QJsonObject request,
                                          std::shared_ptr<std::atomic<bool>> cancelled,
                                          QPointer<HouseKeepingWidget> dialog);

    // Runs the closing steps once; later calls do nothing.
    void runClosingSequence();
    void buildPlayerArea();
    QPushButton *makePanelButton(QWidget *parent, const char *name, const QString &toolTip, int width);
    void requestCurrentPlaylist();
    // The event one row above continues the current event's clip.
    bool nextContinues() const;
    // The request object of a segment run: its replies come to onGetEventM3u8PlayFinished;
    // the run, not the reply slot, releases it.
    DravoApi *makeSegmentRequest(QObject *parent);
    // Queues the segments first..limit-1 of the current playlist from the target on,
    // the target starting offset seconds in. False when the run was ended early.
    bool runSegments(DravoApi *request, const QString &folder, const QString &fileId, int first, int limit,
                     int target, double offset, bool checkCurrent);
    QString clipFolder(const QString &date, const QString &fileId) const;
    // What a running download works on: copies taken when it starts, so nothing the
    // dialog does in the download's waits (another event, another playlist) reaches it.
    struct DownloadRun {
        QString fileId;
        QString date;
        QString folder;
        QString listPath;
        QString cameraName;
        M3u8Playlist playlist;
        QByteArray thumbnail;
        QPointer<DravoApi> request;
        int lines = 0;
        bool ok = true;
        bool cancelled = false;
        QString failure; // what went wrong first, for the log
    };
    void finishDownload(const std::shared_ptr<DownloadRun> &run, int count);
    void downloadFailed(const DownloadRun &run, const QString &why);
    // Stops the running download's fetches; it then ends without a file.
    void cancelDownload(const char *why);
    // The wait of a download: the dialog's content is blocked, its close button is not.
    void showDownloadWait();
    void endDownloadWait();
    // The wait dialog, made once; leaving it ends a running download.
    LoadingDialog *waitDialog();
    // Hides the wait 1 s from now, unless another wait has begun by then or a download
    // holds it: a failure's tip must not take a later wait with it.
    void hideWaitLater();
    void shutDownPlayer();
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
    int m_speed = 1; // the clip's playing speed, 1 or 2
    LoadingDialog *m_loading = nullptr;
    int m_waitNumber = 0; // counts the waits begun (onLoadEventStart)
    XVideoThread *m_decoder = nullptr;

    // Clip playback.
    ListedEvent m_current;
    ListedEvent m_next;
    M3u8Playlist m_playlist;
    bool m_stop = false;
    bool m_replay = false;
    int m_savedPosition = 0;
    bool m_seekPending = false;
    qint64 m_sliderBase = 0;
    // Each segment run takes the next number; a run whose number is no longer the
    // latest ends, so an interrupted older run cannot queue segments a second time.
    int m_runNumber = 0;
    HouseKeepingWorker *m_worker = nullptr;
    QThread *m_workerThread = nullptr;

    // Download.
    std::shared_ptr<DownloadRun> m_download; // set while a download runs
    bool m_selectionWaiting = false;         // a row was chosen while it ran
    QString m_lastSaved;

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
    QWidget *m_topBar = nullptr;
    QWidget *m_bottomBar = nullptr;
    QPushButton *m_btnDownload = nullptr;
    QPushButton *m_btnPlay = nullptr;
    QPushButton *m_btnStop = nullptr;
    QLabel *m_lblPos = nullptr;
    XSlider *m_slider = nullptr;
    QLabel *m_lblTotal = nullptr;
    QPushButton *m_btnSound = nullptr;
    QPushButton *m_btnMute = nullptr;
    QPushButton *m_btnSpeed = nullptr;
    QPushButton *m_btnFullScreen = nullptr;
    QPushButton *m_btnNormalScreen = nullptr;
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
