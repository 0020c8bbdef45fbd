#pragma once
// The label a tile shows its video on, with a digital zoom: the wheel enlarges it
// 1.4 times around the pointer, up to five steps, and shrinks it back step by step;
// a zoomed surface can be dragged about inside its parent. Both only while Ctrl is
// held or the grid's zoom mode is on.

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QVector>

class VideoSurface : public QLabel
{
    Q_OBJECT
public:
    explicit VideoSurface(QWidget *parent = nullptr);

    // One step around pos, in the surface's own coordinates.
    void zoomIn(const QPoint &pos);
    void zoomOut();
    // Level 0; the caller lays the surface out again itself.
    void resetZoom();
    bool isZoomMode() const;
    int zoomLevel() const { return m_level; }

    static constexpr int kMaxZoomLevel = 5;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    int m_level = 0;
    QVector<QRect> m_geometries;   // one pushed per zoom step
    QRect m_lastZoomGeometry;      // what the last zoomIn produced
    bool m_pressed = false;
    QPoint m_pressWidgetPos;
    QPoint m_pressGlobalPos;
};
