/*
 * Draws recorded areas and five-minute ticks around a fixed middle marker, and turns drags, steps
 * and day choices into requested times. Everything is placed from m_centre, the time under the
 * marker, and m_secondsPerPixel. A drag reports locationChanged as it goes; its release, or a
 * step, starts a timer that sends one locationSelected after 500 ms of rest, while a chosen day is
 * sent at once. From the press until that timer has fired, playing times are ignored so that they
 * cannot pull the ruler back.
 */
#include "tile/TimeLineWidget.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>
#include <algorithm>
#include <climits>

TimeLineWidget::TimeLineWidget(QWidget *parent) : QFrame(parent)
{
    qRegisterMetaType<TimeAreaHeader>("TimeAreaHeader");
    qRegisterMetaType<QVector<TimeAreaHeader>>("QVector<TimeAreaHeader>");
}

TimeLineWidget::~TimeLineWidget()
{
    if (m_settleTimer) {
        m_settleTimer->stop();
        delete m_settleTimer;
        m_settleTimer = nullptr;
    }
}

void TimeLineWidget::setSecondsPerPixel(int seconds)
{
    // Kept from 1 to 30. The zoom buttons step by one, so they go past a limit only from the limit
    // itself and the early returns have nothing new to paint.
    m_secondsPerPixel = seconds;
    if (m_secondsPerPixel <= 0) {
        m_secondsPerPixel = 1;
        return;
    }
    if (m_secondsPerPixel > 30) {
        m_secondsPerPixel = 30;
        return;
    }
    update();
}

int TimeLineWidget::lastAreaEnd() const
{
    // Callers check first that there are areas. The last one is the latest because
    // TimeLineToolsWidget sorts the recordings before it builds them.
    const TimeAreaHeader &last = m_areas.last();
    return int(int64_t(last.start) + last.length);
}

void TimeLineWidget::updateTimeAreas(QVector<TimeAreaHeader> vec_time)
{
    m_areas = std::move(vec_time);
    // -1 means no button is held; during a drag the new areas must not move the centre away from
    // the pointer.
    if (!m_areas.isEmpty() && m_pressX == -1) {
        m_centre = lastAreaEnd();
        update();
    }
}

void TimeLineWidget::updateCurrentDate(QDate date)
{
    if (m_areas.isEmpty())
        return;
    m_live = date.isNull();
    // The end of the last area is what TimeLineToolsWidget::onLocationSelected takes as a request
    // for live view; a day starts at its local midnight instead.
    if (m_live)
        m_centre = lastAreaEnd();
    else
        m_centre = int(QDateTime(date, QTime(0, 0)).toSecsSinceEpoch());
    emit locationSelected(m_centre);
    update();
}

void TimeLineWidget::updateCurrentTimestamp(int timestamp)
{
    if (m_pressX != -1 || m_settling || timestamp == m_centre)
        return;
    m_centre = timestamp;
    update();
}

void TimeLineWidget::goLeft()
{
    // 300 seconds is one tick. Quick clicks add up, as each restarts the timer and only the last
    // centre is sent.
    m_centre -= 300;
    startSettleTimer();
    update();
}

void TimeLineWidget::goRight()
{
    if (m_areas.isEmpty())
        return;
    m_centre += 300;
    startSettleTimer();
    update();
}

int TimeLineWidget::firstTickOffset(int leftTime)
{
    const QTime local = QDateTime::fromSecsSinceEpoch(leftTime).time();
    // Seconds to the next five-minute mark in local time, from 1 to 300: at 10:07:20 it is 3 * 60
    // - 20 = 160, which gives 10:10:00. An edge exactly on a mark gives 300.
    return (5 - local.minute() % 5) * 60 - local.second();
}

int TimeLineWidget::leftEdgeTime() const
{
    // At 10 seconds per pixel, a width of 600 and a centre of 100000 put the left edge at 97000.
    return m_centre - (width() * m_secondsPerPixel) / 2;
}

void TimeLineWidget::paintEvent(QPaintEvent *)
{
    if (m_areas.isEmpty())
        return;
    paintAreas();
    paintRuler();
}

void TimeLineWidget::paintAreas()
{
    QPainter painter(this);
    const int w = width();
    const int left = leftEdgeTime();
    int x1 = 0;
    for (const TimeAreaHeader &area : qAsConst(m_areas)) {
        // In 64 bits: an area years away from the view must not wrap into it.
        int64_t x0 = (int64_t(area.start) - left) / m_secondsPerPixel;
        // Taken before x0 is cut to 0, or the part left of the view would be added on the right.
        // With the edge at 97000 and 10 seconds per pixel, an area of 4000 seconds from 96000 runs
        // from -100 to 300 and is drawn from 0 to 300.
        const int64_t right = x0 + area.length / uint32_t(m_secondsPerPixel);
        if (x0 < 0)
            x0 = 0;
        x1 = int(std::max<int64_t>(std::min<int64_t>(right, w), INT_MIN));
        // Drops areas outside the view and those shorter than one pixel.
        if (x0 >= x1)
            continue;
        // The numbers come from TimeLineToolsWidget::judgeColor, where saved wins over motion.
        switch (area.colour) {
        case 0: fillArea(painter, m_normalColour, int(x0), x1 - int(x0)); break;
        case 1: fillArea(painter, m_motionColour, int(x0), x1 - int(x0)); break;
        case 2: fillArea(painter, m_savedColour, int(x0), x1 - int(x0)); break;
        default: break;
        }
    }
    // In live view the stretch from the last recording to the present counts as recorded.
    const uint32_t now = uint32_t(QDateTime::currentSecsSinceEpoch());
    // x1 still holds the end of the last area, drawn or not. The fill reaches to the marker,
    // unless the centre is more than 30 seconds ahead of the clock.
    if (m_live && x1 > 0 && x1 < w / 2 && uint32_t(m_centre) <= now + 30)
        fillArea(painter, m_normalColour, x1, w / 2 - x1);
}

void TimeLineWidget::fillArea(QPainter &painter, const QColor &colour, int x, int w)
{
    if (x > width())
        return;
    if (w > width())
        w = width();
    if (x < 0)
        x = 0;
    if (w <= 0)
        w = 1;
    QColor outline = colour;
    outline.setAlpha(20);
    painter.setPen(QPen(outline));
    painter.setBrush(QBrush(colour, Qt::SolidPattern));
    painter.drawRect(QRect(x, 0, w, height()));
}

void TimeLineWidget::paintRuler()
{
    const int w = width();
    const int h = height();
    const int left = leftEdgeTime();
    {
        QPainter painter(this);
        int offset = firstTickOffset(left);
        QVector<Label> labels;
        painter.setPen(QPen(m_tickColour, 1, Qt::SolidLine));
        // The offset counts seconds from the left edge: at 10 seconds per pixel the ticks stand 30
        // pixels apart. The labels are kept for later so that no tick is drawn over their plates.
        for (int x = 0; x < w; offset += 300) {
            x = offset / m_secondsPerPixel;
            const QDateTime tick = QDateTime::fromSecsSinceEpoch(int64_t(left) + offset);
            const int minute = tick.time().minute();
            const int hour = tick.time().hour();
            if (minute == 0 || minute == 30)
                painter.drawLine(x, 5, x, h - 5);
            else
                painter.drawLine(x, 20, x, h - 20);
            if (minute % 30 == 0)
                labels.append({QPoint(x + 3, h - 5), tick.toString(QStringLiteral("hh:mm"))});
            // True for hours 0 and 23, so the date stands at midnight and at 23:00.
            if (hour % 23 == 0 && minute == 0)
                labels.append({QPoint(x + 3, 12),
                               QString::asprintf("%02d/%02d", tick.date().month(), tick.date().day())});
        }
        painter.setPen(QPen(m_markerColour, 2));
        painter.drawLine(w / 2, 0, w / 2, h - 7);
        paintLabels(painter, labels);
    }
    // A widget takes one active painter at a time; the block above ends the first before this one
    // begins.
    QPainter foot(this);
    QColor edge = m_markerColour;
    edge.setAlpha(30);
    foot.setPen(QPen(edge));
    foot.setBrush(QBrush(m_markerColour, Qt::SolidPattern));
    QPolygon triangle;
    triangle << QPoint(w / 2, h - 7) << QPoint(w / 2 + 6, h) << QPoint(w / 2 - 6, h);
    foot.drawPolygon(triangle, Qt::WindingFill);
}

void TimeLineWidget::paintLabels(QPainter &painter, const QVector<Label> &labels)
{
    // The tick grey on the recording colours could hardly be read: each label gets a
    // dark plate and light text. One the centre marker would cross is left out, as the
    // marker's time is what the status overlay shows while dragging.
    const QFontMetrics metrics = painter.fontMetrics();
    const int centre = width() / 2;
    for (const Label &label : labels) {
        // boundingRect is relative to the start of the baseline, the same point drawText is given.
        const QRect text = metrics.boundingRect(label.text).translated(label.baseline);
        const QRect plate = text.adjusted(-1, -1, 2, 1);
        // Nor one cut by the ruler's ends: a clipped time reads as a wrong one.
        if ((text.left() <= centre + 1 && text.right() >= centre - 1) || plate.right() >= width() || plate.left() < 0)
            continue;
        painter.fillRect(plate, m_labelPlateColour);
        painter.setPen(m_labelColour);
        painter.drawText(label.baseline, label.text);
    }
}

void TimeLineWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressX = event->x();
    event->accept();
}

void TimeLineWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_pressX == -1)
        return;
    // Dragging left leads to later times: from 300 to 280 at 10 seconds per pixel adds 200
    // seconds. m_pressX follows the pointer, so each event adds only its own part.
    m_centre += (m_pressX - event->x()) * m_secondsPerPixel;
    m_pressX = event->x();
    emit locationChanged(m_centre);
    update();
    event->accept();
}

void TimeLineWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_pressX == -1)
        return;
    m_centre += (m_pressX - event->x()) * m_secondsPerPixel;
    m_pressX = -1;
    // Comes after the last move of m_centre, which it copies. A click without a drag also ends
    // here and selects the centre time again.
    startSettleTimer();
    update();
    event->accept();
}

void TimeLineWidget::startSettleTimer()
{
    m_settling = true;
    if (!m_settleTimer) {
        m_settleTimer = new QTimer(this);
        m_settleTimer->setSingleShot(true);
        m_settleTimer->setInterval(500);
        connect(m_settleTimer, &QTimer::timeout, this, &TimeLineWidget::onSettleTimeout);
    }
    // Starts the 500 ms afresh, so a new step or release replaces the time still waiting.
    m_settleTimer->stop();
    m_settleTimer->start();
    m_pendingTime = m_centre;
}

void TimeLineWidget::onSettleTimeout()
{
    emit locationSelected(m_pendingTime);
    // Cleared after the signal: by then TimeLineToolsWidget has noted its seek and holds back
    // frame times itself until the seek lands or is given up.
    m_settling = false;
}
