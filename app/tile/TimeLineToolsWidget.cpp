#include "tile/TimeLineToolsWidget.h"

#include "core/StyleSheet.h"
#include "tile/TimeDateLineWidget.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace {
QHBoxLayout *bareRow(QWidget *row)
{
    auto *layout = new QHBoxLayout(row);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QPushButton *namedButton(const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    return button;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
} // namespace

TimeLineToolsWidget::TimeLineToolsWidget(QWidget *parent) : QFrame(parent), m_clock(monotonicMs)
{
    qRegisterMetaType<FrameInfo>("FrameInfo");
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");

    m_topRow = new QWidget(this);
    m_bottomRow = new QWidget(this);
    m_topRow->hide();
    m_bottomRow->hide();

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_topRow);
    outer->addWidget(m_bottomRow);

    m_btnDateLeft = namedButton(QStringLiteral("btnDateLeft"), m_topRow);
    m_btnDateRight = namedButton(QStringLiteral("btnDateRight"), m_topRow);
    m_btnDateLeft->setMaximumSize(32, 32);
    m_btnDateRight->setMaximumSize(32, 32);
    m_dates = new TimeDateLineWidget(m_topRow);
    m_btnTimeZoomIn = namedButton(QStringLiteral("btnTimeZoomIn"), m_topRow);
    m_btnTimeZoomOut = namedButton(QStringLiteral("btnTimeZoomOut"), m_topRow);
    m_btnTimeZoomIn->setText(QStringLiteral("+"));
    m_btnTimeZoomOut->setText(QStringLiteral("-"));
    for (QPushButton *zoom : {m_btnTimeZoomIn, m_btnTimeZoomOut}) {
        zoom->setMinimumSize(32, 32);
        zoom->setMaximumSize(32, 32);
    }
    QHBoxLayout *top = bareRow(m_topRow);
    top->addWidget(m_btnDateLeft);
    top->addWidget(m_dates);
    top->addWidget(m_btnDateRight);
    top->addStretch();
    top->addWidget(m_btnTimeZoomIn);
    top->addWidget(m_btnTimeZoomOut);

    m_btnTimeLeft = namedButton(QStringLiteral("btnTimeLeft"), m_bottomRow);
    m_btnTimeRight = namedButton(QStringLiteral("btnTimeRight"), m_bottomRow);
    m_ruler = new TimeLineWidget(m_bottomRow);
    m_ruler->setMinimumHeight(48);
    for (QPushButton *arrow : {m_btnTimeLeft, m_btnTimeRight}) {
        arrow->setMinimumHeight(48);
        arrow->setMaximumWidth(32);
    }
    QHBoxLayout *bottom = bareRow(m_bottomRow);
    bottom->addWidget(m_btnTimeLeft);
    bottom->addWidget(m_ruler);
    bottom->addWidget(m_btnTimeRight);

    appendStyleSheetFile(QStringLiteral(":/res/css/timeline.css"), this);
    // It takes the width its bar can spare and fits its buttons to it (fitWidth): the
    // rows' full width must not push the bar's other controls off the tile.
    setMinimumWidth(1);

    connect(m_btnDateLeft, &QPushButton::clicked, m_dates, &TimeDateLineWidget::goLeft);
    connect(m_btnDateRight, &QPushButton::clicked, m_dates, &TimeDateLineWidget::goRight);
    connect(m_btnTimeZoomIn, &QPushButton::clicked, this, &TimeLineToolsWidget::onBtnTimeZoomInClicked);
    connect(m_btnTimeZoomOut, &QPushButton::clicked, this, &TimeLineToolsWidget::onBtnTimeZoomOutClicked);
    connect(m_ruler, &TimeLineWidget::locationChanged, this, &TimeLineToolsWidget::locationChanged);
    connect(m_ruler, &TimeLineWidget::locationSelected, this, &TimeLineToolsWidget::onLocationSelected);
    connect(m_dates, &TimeDateLineWidget::dateChanged, m_ruler, &TimeLineWidget::updateCurrentDate);
    connect(m_btnTimeLeft, &QPushButton::clicked, m_ruler, &TimeLineWidget::goLeft);
    connect(m_btnTimeRight, &QPushButton::clicked, m_ruler, &TimeLineWidget::goRight);
}

TimeLineToolsWidget::~TimeLineToolsWidget() = default;

void TimeLineToolsWidget::setClock(std::function<qint64()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<qint64()>(monotonicMs);
}

uchar TimeLineToolsWidget::judgeColor(uchar motioned, uchar saved)
{
    if (saved == 1)
        return 2;
    if (motioned == 1)
        return 1;
    return 0;
}

void TimeLineToolsWidget::updateFileHeaders(QVector<RecordFileHeader> vec)
{
    m_topRow->setVisible(!vec.isEmpty());
    m_bottomRow->setVisible(!vec.isEmpty());
    if (vec.isEmpty())
        return;

    // The final entry is the one still being written.
    vec.removeLast();
    // The camera link passes the entries unsorted; the merge, the live test and the
    // gap walk of a seek all need them in time order.
    std::stable_sort(vec.begin(), vec.end(), [](const RecordFileHeader &a, const RecordFileHeader &b) {
        return a.startTime < b.startTime;
    });
    m_headers = vec;

    QVector<TimeAreaHeader> areas;
    QVector<QDate> days;
    bool haveRun = false;
    TimeAreaHeader run;
    QDate previousEndDate;
    for (const RecordFileHeader &entry : qAsConst(m_headers)) {
        if (entry.startTime == 0)
            continue;
        const QDateTime start = QDateTime::fromSecsSinceEpoch(entry.startTime);
        if (start.date() != previousEndDate && !days.contains(start.date()))
            days.append(start.date());
        const QDateTime end = QDateTime::fromSecsSinceEpoch(qint64(entry.startTime) + entry.length);
        previousEndDate = end.date();
        if (end.date() != start.date() && !days.contains(end.date()))
            days.append(end.date());

        const uchar colour = judgeColor(entry.motioned, entry.saved);
        if (!haveRun) {
            run = {entry.startTime, entry.length, colour};
            haveRun = true;
        } else if (colour == run.colour && qint64(run.start) + run.length == entry.startTime) {
            run.length += entry.length;
        } else {
            areas.append(run);
            run = {entry.startTime, entry.length, colour};
        }
    }
    if (haveRun)
        areas.append(run);

    m_dates->updateDates(days);
    m_ruler->updateTimeAreas(areas);
    // Other days, other date buttons: what fits beside them may differ.
    fitWidth(width());
}

void TimeLineToolsWidget::onBtnTimeZoomInClicked()
{
    m_ruler->setSecondsPerPixel(m_ruler->secondsPerPixel() - 1);
}

void TimeLineToolsWidget::onBtnTimeZoomOutClicked()
{
    m_ruler->setSecondsPerPixel(m_ruler->secondsPerPixel() + 1);
}

void TimeLineToolsWidget::startSeek(int target)
{
    m_seekTarget = target;
    m_seekStartedMs = m_clock();
}

void TimeLineToolsWidget::finishSeek()
{
    m_seekTarget = -1;
    emit locationSwitched();
}

void TimeLineToolsWidget::onLocationSelected(int locate_timestamp)
{
    if (m_headers.isEmpty())
        return;
    const qint64 t = locate_timestamp;
    const RecordFileHeader &last = m_headers.last();
    if (t >= qint64(last.startTime) + last.length) {
        startSeek(0);
        emit locationSelected(0, 0, 0);
        return;
    }
    int start = 0;
    int offset = 0;
    qint64 previousEnd = 0;
    for (const RecordFileHeader &header : qAsConst(m_headers)) {
        const qint64 end = qint64(header.startTime) + header.length;
        if (previousEnd <= t && t < header.startTime) {
            start = header.startTime;
            break;
        }
        if (header.startTime <= t && t < end) {
            start = header.startTime;
            offset = int(t - header.startTime);
            break;
        }
        previousEnd = end;
    }
    startSeek(start + offset);
    emit locationSelected(start, offset, 0);
}

void TimeLineToolsWidget::updateFrameInfo(FrameInfo frame_info)
{
    if (m_headers.isEmpty())
        return;
    const int time = int(frame_info.time);
    const bool playback = frame_info.playback;
    if (m_seekTarget >= 0) {
        // A seek the camera never carries out must not freeze the timeline for good.
        const bool givenUp = m_clock() - m_seekStartedMs >= kSeekGiveUpMs;
        if (m_seekTarget == 0) {
            if (!playback) {
                finishSeek();
                return;
            }
            if (!givenUp)
                return;
            finishSeek();
        } else {
            const qint64 distance = std::llabs(qint64(time) - m_seekTarget);
            // A floor, so that a seek to the time already shown can land at all.
            const qint64 tolerance =
                std::max<qint64>(kSeekMinTolerance, std::llabs((qint64(m_seekTarget) - m_lastFrameTime) / 2));
            if (distance > tolerance && !givenUp)
                return;
            finishSeek();
        }
    }
    m_dates->updateCurrentTimestamp(time, playback);
    m_ruler->updateCurrentTimestamp(time);
    m_lastFrameTime = time;
}

void TimeLineToolsWidget::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (event->size().width() == event->oldSize().width())
        return;
    fitWidth(event->size().width());
}

void TimeLineToolsWidget::fitWidth(int width)
{
    // A narrow tile keeps the date strip and the ruler and drops the buttons they can
    // do without, least needed first: the zoom pair, the date arrows (the strip is
    // dragged and clicked), the ruler's step arrows (the ruler is dragged). The buttons
    // are counted at their largest size: hidden, or squeezed by an earlier narrow bar,
    // their width says nothing of the room they take once shown.
    const int arrow = m_btnDateRight->maximumWidth();
    const int zoom = m_btnTimeZoomIn->maximumWidth();
    const int dates = m_dates->narrowestWidth();
    // The zoom pair goes before the strip is squeezed to one day and slivers of its
    // neighbours: with the pair, the strip keeps room for two whole days (or for all
    // it has, when fewer).
    const int datesWithZoom = qMin(m_dates->totalWidth(), 2 * dates);
    const bool withZoom = width >= 2 * arrow + 2 * zoom + qMax(dates, datesWithZoom);
    const bool withArrows = width >= 2 * arrow + dates;
    m_btnTimeZoomIn->setVisible(withZoom);
    m_btnTimeZoomOut->setVisible(withZoom);
    m_btnDateLeft->setVisible(withArrows);
    m_btnDateRight->setVisible(withArrows);
    const int rulerArrow = m_btnTimeLeft->maximumWidth();
    const bool withSteps = width >= 2 * rulerArrow + kRulerMinWidth;
    m_btnTimeLeft->setVisible(withSteps);
    m_btnTimeRight->setVisible(withSteps);
    m_dates->setAvailableWidth(width - (withArrows ? 2 * arrow : 0) - (withZoom ? 2 * zoom : 0));
}

void TimeLineToolsWidget::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The date strip remakes its buttons in another language, at other widths; it may
    // hear of the change after this widget.
    if (event->type() == QEvent::LanguageChange)
        QMetaObject::invokeMethod(this, [this] { fitWidth(width()); }, Qt::QueuedConnection);
}

void TimeLineToolsWidget::wheelEvent(QWheelEvent *event)
{
    emit signalWheelEvent(event);
    event->ignore();
}
