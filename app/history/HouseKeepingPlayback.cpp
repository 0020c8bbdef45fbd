// Clip playback by segments: a chosen event's playlist, its segments fetched or taken
// from the cache folder and queued for the decoder, moving on within a clip, seeking.
#include "history/HouseKeepingWidget.h"

#include "cloud/DravoApi.h"
#include "core/FunctionTrace.h"
#include "core/storage_paths.h"
#include "history/HouseKeepingWorker.h"
#include "history/LoadingDialog.h"
#include "history/XSlider.h"
#include "history/XVideoThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>

#include <cmath>

// Takes the text before the first comma as a number of seconds: "10.5,title" gives 10.5, while
// "0,", "abc" and an empty text are refused. On refusal *seconds keeps its earlier value. The
// pointer may be null when just the check is wanted.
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

// Tells whether m_next is another event cut from the same clip. On the top row onSelectionChanged
// sets m_next to m_current itself, so the creation times are equal and the answer is false.
bool HouseKeepingWidget::nextContinues() const
{
    return !m_current.fileId.isEmpty() && m_next.fileId == m_current.fileId
        && m_next.createTime != m_current.createTime;
}

// An empty result means the id was refused, and callers must test for it before playing. Date and
// id together pick the folder, so a replay or seek has to pass the same date text to find segments
// fetched earlier.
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

// The list row indexes m_events directly, so both must keep the same order and length. The decoder
// and any running segment run are stopped before m_current and m_next change; the segments follow
// once the playlist has arrived in onGetEventM3u8Finished.
void HouseKeepingWidget::onSelectionChanged()
{
    if (m_closing || m_lwEvent->count() == 0 || m_events.isEmpty())
        return;
    const int row = m_lwEvent->currentRow();
    if (row < 0 || row >= m_events.size())
        return;
    if (m_download) {
        // The download's waits let this through; the choice plays when it has ended.
        m_selectionWaiting = true;
        return;
    }

    // The decoder is made at the first selection and then reused, so slots that can run earlier
    // test m_decoder for null.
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
        // Qt settles the connection type at each emit by the emitting thread, not by the thread
        // the worker was moved to.
        connect(m_worker, &HouseKeepingWorker::sig_GetEventVideo, this, &HouseKeepingWidget::loadSegments);
        m_workerThread->start(QThread::InheritPriority);
    }
    // A pending seek has already set m_replay and m_savedPosition for this selection; clearing the
    // flag here would play the event from its start instead.
    if (!m_seekPending)
        m_replay = false;
    // A segment run may still be on the call stack, since runs handle events while they wait. The
    // flag alone would not end it, because loadSegments clears m_stop again; the changed number
    // does.
    m_stop = true;
    ++m_runNumber;

    m_current = m_events.at(row);
    // The row above is the possible continuation. Row 0 has none, so m_next becomes m_current.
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

// The date is the local calendar day of createTime. sliderReleased builds it the same way, so a
// seek looks in the same cache folder.
void HouseKeepingWidget::requestCurrentPlaylist()
{
    const QJsonObject request{{"did", m_info.did},
                              {"fileId", m_current.fileId},
                              {"model", m_info.model},
                              {"isAlarm", m_current.isAlarm}};
    const QString date = QDateTime::fromMSecsSinceEpoch(m_current.createTime).date().toString(QStringLiteral("yyyyMMdd"));
    GetEventM3u8WithFileId(m_current.fileId, date, request);
}

// Each call makes its own request object, which onGetEventM3u8Finished releases through sender();
// the dialog as parent is the fallback owner.
void HouseKeepingWidget::GetEventM3u8WithFileId(const QString &fileId, const QString &date,
                                                const QJsonObject &request)
{
    FunctionTrace trace(QStringLiteral("HouseKeepingWidget::GetEventM3u8WithFileId"));
    onLoadEventStart();
    auto *api = new DravoApi(this);
    connect(api, &DravoApi::eventM3u8Ready, this, &HouseKeepingWidget::onGetEventM3u8Finished);
    api->getEventM3u8WithFileId(fileId, date, request);
}

// Checks the playlist as a whole before playing: a single bad duration, no segments or an
// excessive total makes it invalid, and sliderReleased then refuses to seek. An answer for a clip
// that is no longer current is dropped, but its request is still released.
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
    // 365 days are 31,536,000 seconds, so the rounded total below fits an int.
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

    // The slider counts whole seconds of the whole clip, not of the event. A total of 59.6 gives
    // 60.1 and so a maximum of 60; an event starting 30 seconds into the clip puts the handle at
    // 30.
    m_sliderBase = m_current.startDuration;
    const int rounded = int(total + 0.5);
    m_slider->setMaximum(rounded);
    m_slider->setValue(m_replay ? m_savedPosition : int(m_current.startDuration));
    m_lblTotal->setText(formatDuration(rounded));

    // A new selection starts at normal speed, while a replay keeps speed and buttons.
    // setPlayerControlsVisible(true) shows both buttons of each pair, so the hide calls must come
    // after it.
    if (!m_replay) {
        setPlayerControlsVisible(true);
        m_btnPlay->hide();
        m_btnStop->show();
        m_btnSound->setVisible(!m_soundOn);
        m_btnMute->setVisible(m_soundOn);
        m_btnFullScreen->show();
        m_btnNormalScreen->hide();
        showSpeed(1);
        m_btnSound->setEnabled(true);
        m_decoder->setSpeed(1);
    }
    m_decoder->startPlay();
    // Runs the segments here and now: the worker's signal reaches loadSegments directly.
    m_worker->GetEventVideo(folder, fileId);
    if (m_loading)
        m_loading->hide();
}

// The slot is overloaded, so the typed pointer picks the version that carries the seek offset. The
// "segmentRun" property keeps that slot from releasing the object while the run still needs it.
DravoApi *HouseKeepingWidget::makeSegmentRequest(QObject *parent)
{
    auto *request = new DravoApi(parent);
    request->setProperty("segmentRun", true);
    void (HouseKeepingWidget::*slot)(int, QString, QString, QString, int, int, double) =
        &HouseKeepingWidget::onGetEventM3u8PlayFinished;
    connect(request, &DravoApi::eventM3u8PlayReady, this, slot);
    return request;
}

// Plays the current event's share of the clip, up to the next event's offset or the clip's end.
// With offsets 3 and 7 the loop covers indexes 3 to 6, which are files 4 to 7.
void HouseKeepingWidget::loadSegments(QString fullPath, QString fileId)
{
    if (m_closing)
        return;
    DravoApi *request = makeSegmentRequest(nullptr);
    m_stop = false;
    int target = 0;
    double offset = 0;
    // With three 10-second segments and a saved position of 25, target is 2 and offset 5, and
    // m_savedPosition becomes 20, the segment's start, to which slotSlider adds the decoder's
    // time. If no segment holds the position, the event plays from its first one.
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

// Passes the segments on in order and handles events before each. A click handled there can start
// another run inside this one, so the run takes its own number and gives up once that is outdated.
// The result is true when the loop reached the limit without being ended; checkCurrent also ties
// the run to the selected event.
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
        // The wait has just handled events, so the state tested above may have changed.
        if (ended())
            return false;
        if (i < target)
            continue;
        // The offset belongs to the target segment; those after it play from their beginning.
        if (i > target)
            offset = 0;
        // File names and the reported index count from 1, while i counts from 0.
        const QString path = segmentFilePath(folder, fileId, i + 1);
        if (path.isEmpty() || folder.isEmpty())
            return false;
        const M3u8Segment &segment = playlist.segments.at(i);
        // A cached file is announced by the same signal as a download, so both reach the decoder
        // through one slot.
        if (QFileInfo::exists(path)) {
            emit request->eventM3u8PlayReady(0, fileId, segment.extInf, path, i + 1, count, int(offset));
        } else {
            request->getEventM3u8PlayFileId(fileId, playlist.keyUri, playlist.iv, segment.url, segment.extInf,
                                            i + 1, count, path, offset);
        }
    }
    return !ended();
}

// Stands for a segment without a seek offset. sender() still names the request inside the
// forwarded call, so its release works there too.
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
    // The selection may have moved on since the segment was requested; a segment outside the
    // current event's range must not be queued.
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
    // With m_next.offset 7, index 7 is loop index 6, the final segment before the next event
    // begins.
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
    // The Ignored policy keeps the pixmap's size out of the layout, so frames cannot push the
    // panel larger.
    m_videoLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_videoLabel->setPixmap(
        QPixmap::fromImage(image).scaled(m_videoLabel->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// Adding 0.5 before the cast rounds to the nearest second: base 20 and d 3.6 give 24.1, shown as
// 24. The value is bounded because converting a double outside the int range is undefined.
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

// When the clip goes on in the row above, that row is selected and plays next. Otherwise the
// slider returns to the event's start, which is where onPlayBtnClicked then resumes.
void HouseKeepingWidget::slotLastComplete()
{
    if (m_closing)
        return;
    m_btnPlay->show();
    m_btnStop->hide();
    if (nextContinues()) {
        const int row = m_lwEvent->currentRow();
        if (m_lwEvent->count() > 0 && !m_events.isEmpty() && !m_download && row > 0)
            m_lwEvent->setCurrentRow(row - 1);
        return;
    }
    m_slider->setValue(int(m_current.startDuration));
}

// Ends the run and the decoder while the handle is held; sliderReleased clears m_stop and feeds
// the decoder anew.
void HouseKeepingWidget::sliderPressed()
{
    if (m_download)
        return;
    m_stop = true;
    if (m_decoder)
        m_decoder->stopPlay();
}

// A position inside the current event is played from the playlist already loaded, without a new
// request. One that belongs to another event of the clip is handed over by selecting that event's
// row.
void HouseKeepingWidget::sliderReleased()
{
    if (m_closing || m_download || m_current.fileId.isEmpty() || !m_playlist.valid || !m_decoder)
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
        // Without a continuation nextStart stays 0 and the upper bound is not tested. With starts
        // 60 and 120, releasing at 30 or 130 looks for another row, while 90 stays here.
        if (nextContinues()) {
            limit = qMin(m_next.offset, count);
            nextStart = m_next.startDuration;
        }
        if (pos < m_current.startDuration || (nextStart != 0 && pos > nextStart)) {
            const int row = findEventRow(pos);
            if (row != m_lwEvent->currentRow()) {
                // Another event of the clip holds the position: it plays from there.
                m_seekPending = true;
                // These values must be set before the row changes: onSelectionChanged keeps
                // m_replay because of m_seekPending, and loadSegments reads m_savedPosition.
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
    // The base is the start of the segment, not the released position: 25 with offset 5 gives 20.
    // slotSlider uses it because m_replay was cleared above.
    m_sliderBase = qint64(pos - offset);
    DravoApi *request = makeSegmentRequest(this);
    runSegments(request, folder, m_current.fileId, m_current.offset, limit, target, offset, false);
    request->deleteLater();
    if (m_loading)
        m_loading->hide();
}

// Returns after ms milliseconds, or sooner once m_stop is set, and handles events meanwhile. Other
// slots of the dialog can run inside it, so callers must check their state again afterwards.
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

// Adds up durations until the sum passes the position. With three 10-second segments, 25 gives
// index 2 and offset 5, and exactly 10 gives index 1 and offset 0. At or beyond the total it
// returns -1 and leaves both outputs untouched.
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

// Later parts of a clip stand above earlier ones, so the first match from the top has the closest
// start not after the position: with starts 120, 60 and 0 from the top, 70 finds the middle one.
int HouseKeepingWidget::findEventRow(int position) const
{
    for (int row = 0; row < m_events.size(); ++row) {
        const ListedEvent &e = m_events.at(row);
        if (e.fileId == m_current.fileId && e.startDuration <= position)
            return row;
    }
    return 0;
}
