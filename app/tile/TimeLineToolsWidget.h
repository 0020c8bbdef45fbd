#pragma once
// The playback timeline of a camera tile: recorded areas and days from the memory-card
// recording list, seeks from the ruler, and the watch for the seek to take effect.

#include "media/frame/FrameRecords.h"
#include "tile/TimeLineWidget.h"

#include <QFrame>
#include <QVector>
#include <cstdint>
#include <functional>

class QPushButton;
class QWheelEvent;
class TimeDateLineWidget;

class TimeLineToolsWidget : public QFrame
{
    Q_OBJECT
public:
    explicit TimeLineToolsWidget(QWidget *parent = nullptr);
    ~TimeLineToolsWidget() override;

    TimeLineWidget *ruler() const { return m_ruler; }
    // The ruler keeps this much room before its step arrows are shown.
    static constexpr int kRulerMinWidth = 120;
    TimeDateLineWidget *dateStrip() const { return m_dates; }
    QWidget *topRow() const { return m_topRow; }
    QWidget *bottomRow() const { return m_bottomRow; }
    const QVector<RecordFileHeader> &headers() const { return m_headers; }
    int seekTarget() const { return m_seekTarget; }
    int lastFrameTime() const { return m_lastFrameTime; }

    // Monotonic milliseconds for the give-up of a seek that never lands; tests inject one.
    void setClock(std::function<qint64()> clock);

    static constexpr int kSeekGiveUpMs = 10000;
    static constexpr int kSeekMinTolerance = 2;

signals:
    void locationChanged(int timestamp);
    void locationSelected(int startTime, int offsetTime, int endTime = 0);
    void locationSwitched();
    void signalWheelEvent(QWheelEvent *e);

public slots:
    void updateFileHeaders(QVector<RecordFileHeader> vec);
    void updateFrameInfo(FrameInfo frame_info);
    void onBtnTimeZoomInClicked();
    void onBtnTimeZoomOutClicked();
    void onLocationSelected(int locate_timestamp);
    uchar judgeColor(uchar motioned, uchar saved);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void startSeek(int target);
    // Shows the row buttons that fit the width beside the date strip and the ruler.
    void fitWidth(int width);
    void finishSeek();

    QWidget *m_topRow = nullptr;
    QWidget *m_bottomRow = nullptr;
    TimeDateLineWidget *m_dates = nullptr;
    TimeLineWidget *m_ruler = nullptr;
    QPushButton *m_btnDateLeft = nullptr;
    QPushButton *m_btnDateRight = nullptr;
    QPushButton *m_btnTimeZoomIn = nullptr;
    QPushButton *m_btnTimeZoomOut = nullptr;
    QPushButton *m_btnTimeLeft = nullptr;
    QPushButton *m_btnTimeRight = nullptr;
    QVector<RecordFileHeader> m_headers;
    int32_t m_lastFrameTime = 0;
    int32_t m_seekTarget = -1;
    qint64 m_seekStartedMs = 0;
    std::function<qint64()> m_clock;
};
