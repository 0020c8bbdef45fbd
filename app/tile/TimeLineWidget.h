/*
 * Keeps the moment at the middle of a ruler and a scale in seconds per pixel, which together tie a
 * horizontal position to a time. Recorded spans arrive through updateTimeAreas and the date and
 * time through the other two update slots; the signals carry times out as plain integers.
 */
#pragma once
// The painted, draggable time ruler of a tile's playback timeline.

#include <QColor>
#include <QDate>
#include <QFrame>
#include <QMetaType>
#include <QPoint>
#include <QString>
#include <QVector>
#include <cstdint>

class QTimer;

// One merged, coloured span of memory-card recording time.
struct TimeAreaHeader {
    int32_t start = 0;     // Unix seconds
    // Being unsigned, it makes start + length an unsigned sum where int is 32 bits; convert before
    // comparing with a signed time.
    uint32_t length = 0;   // seconds
    uint8_t colour = 0;    // 0 normal, 1 motion, 2 saved
};
// Lets a QVariant hold the struct; it must follow the full definition.
Q_DECLARE_METATYPE(TimeAreaHeader)

class TimeLineWidget : public QFrame
{
    Q_OBJECT
public:
    explicit TimeLineWidget(QWidget *parent = nullptr);
    ~TimeLineWidget() override;

    int secondsPerPixel() const { return m_secondsPerPixel; }
    void setSecondsPerPixel(int seconds);

    int centreTime() const { return m_centre; }
    // Refers to the widget's own list, so copy it if it must outlast a later change or the widget.
    const QVector<TimeAreaHeader> &timeAreas() const { return m_areas; }

    // Seconds from a left-edge time to the first five-minute tick after it (local time).
    static int firstTickOffset(int leftTime);

signals:
    void locationChanged(int timestamp);
    void locationSelected(int locate_timestamp);

public slots:
    void updateTimeAreas(QVector<TimeAreaHeader> vec_time);
    void updateCurrentDate(QDate date);
    void updateCurrentTimestamp(int timestamp);
    void goLeft();
    void goRight();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int leftEdgeTime() const;
    int lastAreaEnd() const;
    void paintAreas();
    void paintRuler();
    void fillArea(QPainter &painter, const QColor &colour, int x, int w);
    // Lets labels be gathered first and handed to paintLabels as one list.
    struct Label {
        QPoint baseline;
        QString text;
    };
    void paintLabels(QPainter &painter, const QVector<Label> &labels);
    void startSettleTimer();
    void onSettleTimeout();

    int32_t m_centre = 0;
    // At 5, five minutes span 60 pixels and an hour 720.
    int32_t m_secondsPerPixel = 5;
    QVector<TimeAreaHeader> m_areas;
    int32_t m_pressX = -1;
    // The fourth number is alpha: at 220 of 255 a little of what lies beneath shows through.
    QColor m_motionColour{152, 76, 19, 220};
    QColor m_normalColour{101, 50, 12, 220};
    QColor m_savedColour{12, 63, 101, 220};
    QColor m_markerColour{254, 77, 0, 240};
    QColor m_tickColour{128, 127, 126, 255};
    QColor m_labelColour{235, 235, 235, 255};
    QColor m_labelPlateColour{20, 20, 20, 230};
    QTimer *m_settleTimer = nullptr;
    int32_t m_pendingTime = 0;
    bool m_live = true;
    bool m_settling = false;
};
