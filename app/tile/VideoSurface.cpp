#include "tile/VideoSurface.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include "core/FunctionTrace.h"
#include "tile/ZoomMode.h"

namespace {
constexpr double kZoomFactor = 1.4;
// The share of the pointer's offset the top-left corner moves by (written out: 1.4 - 1.0
// in doubles falls just below 0.4 and truncates a pixel short).
constexpr double kShift = 0.4;
} // namespace

VideoSurface::VideoSurface(QWidget *parent)
    : QLabel(parent)
{
    FunctionTrace trace("VideoSurface::VideoSurface");
}

void VideoSurface::zoomIn(const QPoint &pos)
{
    FunctionTrace trace("VideoSurface::zoomIn");
    const QPoint topLeft = this->pos();
    const int w = width();
    const int h = height();
    if (m_level >= kMaxZoomLevel)
        return;
    // Back to the whole surface from the first step; above that, to what the previous
    // step produced, whatever happened since.
    m_geometries.append(m_level == 0 ? QRect(0, 0, w, h) : m_lastZoomGeometry);
    const int newWidth = static_cast<int>(w * kZoomFactor);
    const int newHeight = static_cast<int>(h * kZoomFactor);
    resize(newWidth, newHeight);
    // The point under the pointer stays where it is on the screen.
    const int x = static_cast<int>(topLeft.x() - pos.x() * kShift);
    const int y = static_cast<int>(topLeft.y() - pos.y() * kShift);
    move(x, y);
    m_lastZoomGeometry = QRect(x, y, newWidth, newHeight);
    ++m_level;
}

void VideoSurface::zoomOut()
{
    FunctionTrace trace("VideoSurface::zoomOut");
    if (m_level <= 0 || m_geometries.isEmpty())
        return;
    const QRect back = m_geometries.takeLast();
    resize(back.size());
    move(back.topLeft());
    --m_level;
}

void VideoSurface::resetZoom()
{
    FunctionTrace trace("VideoSurface::resetZoom");
    m_level = 0;
}

bool VideoSurface::isZoomMode() const
{
    return zoomModeEnabled;
}

void VideoSurface::wheelEvent(QWheelEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool zooming = ctrl || isZoomMode();
    const QPoint delta = event->angleDelta();
    const bool vertical = qAbs(delta.x()) <= qAbs(delta.y());
    if (vertical && zooming) {
        if (delta.y() > 0)
            zoomIn(event->position().toPoint());
        else
            zoomOut();
    }
    // Unaccepted, the wheel goes on to the grid, which pages with it.
    event->setAccepted(zooming);
}

void VideoSurface::mousePressEvent(QMouseEvent *event)
{
    QLabel::mousePressEvent(event);
    m_pressed = true;
    m_pressGlobalPos = event->globalPos();
    m_pressWidgetPos = pos();
}

void VideoSurface::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !(isZoomMode() || (event->modifiers() & Qt::ControlModifier)))
        return;
    const QWidget *parent = parentWidget();
    if (!parent)
        return;
    const QRect bounds = parent->rect();
    const QPoint d = event->globalPos() - m_pressGlobalPos;
    const int ew = width() - bounds.width();
    const int eh = height() - bounds.height();
    if (ew <= 0 || eh <= 0)
        return;
    const QPoint at = pos();
    // A move that would pull an edge away from the parent's is dropped whole.
    if ((at.x() >= 0 && d.x() >= 0) || (at.y() >= 0 && d.y() >= 0))
        return;
    if ((at.x() <= -ew && d.x() <= 0) || (at.y() <= -eh && d.y() <= 0))
        return;
    // A fast drag can jump past the edge in one event; stop it at the edge so the
    // surface always covers its parent.
    const QPoint target = m_pressWidgetPos + d;
    move(qBound(-ew, target.x(), 0), qBound(-eh, target.y(), 0));
}

void VideoSurface::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
}

// The surface reacts to neither hovering nor keys; the tile around it does.
void VideoSurface::enterEvent(QEvent *) {}
void VideoSurface::leaveEvent(QEvent *) {}
void VideoSurface::keyPressEvent(QKeyEvent *) {}
void VideoSurface::keyReleaseEvent(QKeyEvent *) {}
