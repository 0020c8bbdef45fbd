/*
 * Filters the mouse and hover events of registered widgets and turns edge drags into geometry
 * changes. activateOn creates one state per widget and installs the filter; eventFilter finds the
 * state by the watched object and hands it the event. A press freezes which edges were hit, moves
 * resize the widget or a rubber band, and the release ends the drag and applies a visible band.
 * The states read their options through a shared settings pointer, so a changed option counts from
 * the next event.
 */
#include "FramelessHelper.h"

#include <QEvent>
#include <QHash>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWidget>

namespace {

// One edge width for the whole process.
unsigned int g_borderWidth = 5;

struct EdgeHit
{
    bool onEdges = false;
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool topLeft = false;
    bool bottomLeft = false;
    bool topRight = false;
    bool bottomRight = false;

    void clear() { *this = EdgeHit(); }

    // Ranges include both ends, so the column just past the right edge still counts.
    void compute(const QPoint &p, const QRect &r)
    {
        // The cast keeps the sums signed, which matters on screens left of or above the primary
        // one. With a left edge at -2 and the pointer at -1, unsigned arithmetic would compare
        // 4294967295 with 3 and miss the edge.
        const int b = int(g_borderWidth);
        // With a border of 5, x 100 and width 200, left covers 100 to 105 and right covers 295 to
        // 300. A very narrow rectangle can set both.
        left = r.x() <= p.x() && p.x() <= r.x() + b;
        right = r.x() + r.width() - b <= p.x() && p.x() <= r.x() + r.width();
        top = r.y() <= p.y() && p.y() <= r.y() + b;
        bottom = r.y() + r.height() - b <= p.y() && p.y() <= r.y() + r.height();
        topLeft = top && left;
        bottomLeft = bottom && left;
        topRight = top && right;
        bottomRight = bottom && right;
        onEdges = left || right || top || bottom;
    }
};

class FramedWidgetState;

} // namespace

struct FramelessSettings
{
    // Keyed by the widget as a QObject: a widget being destroyed is only a QObject
    // by the time it is dropped.
    QHash<QObject *, FramedWidgetState *> widgets;
    bool widgetResizable = true;
    bool rubberBandOnResize = false;
    bool rubberBandOnMove = false;
};

namespace {

class FramedWidgetState
{
public:
    FramedWidgetState(FramelessSettings *settings, QWidget *widget)
        : m_settings(settings), m_widget(widget), m_savedFlags(widget->windowFlags())
    {
        // Qt sends moves without a pressed button only under mouse tracking, and HoverMove only
        // under WA_Hover; the cursor feedback needs these events.
        widget->setMouseTracking(true);
        widget->setAttribute(Qt::WA_Hover, true);
        updateRubberBand();
    }

    ~FramedWidgetState()
    {
        if (m_widget) {
            m_widget->setMouseTracking(false);
            // Changing window flags hides a window in Qt, so they are written only when they
            // differ from the saved ones.
            if (m_widget->windowFlags() != m_savedFlags)
                m_widget->setWindowFlags(m_savedFlags);
            m_widget->setAttribute(Qt::WA_Hover, false);
        }
        delete m_rubberBand;
    }

    // The widget is being destroyed: never touch it again.
    void widgetGone() { m_widget = nullptr; }

    // Keeps one rule: the band exists exactly while at least one of the two options is on. Its
    // users test the pointer, since it can vanish during a drag.
    void updateRubberBand()
    {
        if (!m_settings->rubberBandOnResize && !m_settings->rubberBandOnMove) {
            delete m_rubberBand;
            m_rubberBand = nullptr;
        } else if (!m_rubberBand) {
            // A free top-level band, in screen coordinates.
            m_rubberBand = new QRubberBand(QRubberBand::Rectangle);
        }
    }

    // Hover events carry a widget position and need mapToGlobal, while the mouse handlers read
    // globalPos, so all edge tests run in screen coordinates.
    void handle(QEvent *event)
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            mousePress(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            mouseRelease(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            mouseMove(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::Leave:
            if (!m_leftPressed)
                m_widget->unsetCursor();
            break;
        case QEvent::HoverMove:
            if (m_settings->widgetResizable)
                updateCursor(m_widget->mapToGlobal(static_cast<QHoverEvent *>(event)->pos()));
            break;
        default:
            break;
        }
    }

private:
    void updateCursor(const QPoint &globalPos)
    {
        if (m_widget->isFullScreen() || m_widget->isMaximized()) {
            if (m_cursorChanged)
                m_widget->unsetCursor();
            return;
        }
        m_hoverHit.compute(globalPos, m_widget->frameGeometry());
        // Corners go first because a corner hit also sets two side flags, and the left or right
        // test would win.
        if (m_hoverHit.topLeft || m_hoverHit.bottomRight) {
            m_widget->setCursor(Qt::SizeFDiagCursor);
            m_cursorChanged = true;
        } else if (m_hoverHit.topRight || m_hoverHit.bottomLeft) {
            m_widget->setCursor(Qt::SizeBDiagCursor);
            m_cursorChanged = true;
        } else if (m_hoverHit.left || m_hoverHit.right) {
            m_widget->setCursor(Qt::SizeHorCursor);
            m_cursorChanged = true;
        } else if (m_hoverHit.top || m_hoverHit.bottom) {
            m_widget->setCursor(Qt::SizeVerCursor);
            m_cursorChanged = true;
        } else if (m_cursorChanged) {
            m_widget->unsetCursor();
            m_cursorChanged = false;
        }
    }

    void mousePress(QMouseEvent *e)
    {
        if (e->button() != Qt::LeftButton)
            return;
        m_leftPressed = true;
        // The edges are fixed here for the whole drag. Live resizing changes the geometry, so
        // testing again on later moves could pick another edge.
        m_pressHit.compute(e->globalPos(), m_widget->frameGeometry());
        const bool showBand = m_pressHit.onEdges ? m_settings->rubberBandOnResize : m_settings->rubberBandOnMove;
        if (showBand && m_rubberBand) {
            m_rubberBand->setGeometry(m_widget->frameGeometry());
            m_rubberBand->show();
        }
    }

    void mouseMove(QMouseEvent *e)
    {
        if (m_leftPressed) {
            if (m_settings->widgetResizable && m_pressHit.onEdges)
                resizeTo(e->globalPos());
        } else if (m_settings->widgetResizable) {
            updateCursor(e->globalPos());
        }
    }

    void mouseRelease(QMouseEvent *e)
    {
        if (e->button() != Qt::LeftButton)
            return;
        m_leftPressed = false;
        m_pressHit.clear();
        // Visibility tells whether this drag used the band; the widget takes over its geometry
        // only now, in one step.
        if (m_rubberBand && m_rubberBand->isVisible()) {
            m_rubberBand->hide();
            m_widget->setGeometry(m_rubberBand->geometry());
        }
    }

    // Moves the edges caught by the press to p and leaves the others in place. Reading
    // frameGeometry and writing setGeometry agree only for windows without a native frame.
    void resizeTo(const QPoint &p)
    {
        const bool onBand = m_settings->rubberBandOnResize && m_rubberBand;
        // While a band is in use the widget keeps its old size, so progress is read from the band.
        const QRect origin = onBand ? m_rubberBand->frameGeometry() : m_widget->frameGeometry();
        int left = origin.left();
        int top = origin.top();
        int right = origin.right();
        int bottom = origin.bottom();

        const EdgeHit &h = m_pressHit;
        if (h.topLeft) {
            left = p.x();
            top = p.y();
        } else if (h.bottomLeft) {
            left = p.x();
            bottom = p.y();
        } else if (h.topRight) {
            right = p.x();
            top = p.y();
        } else if (h.bottomRight) {
            right = p.x();
            bottom = p.y();
        } else if (h.left) {
            left = p.x();
        } else if (h.right) {
            right = p.x();
        } else if (h.top) {
            top = p.y();
        } else if (h.bottom) {
            bottom = p.y();
        }

        QRect next(QPoint(left, top), QPoint(right, bottom));
        // Dragged past the opposite edge, as with left 310 and right 299, the rectangle is invalid
        // and this move is dropped.
        if (!next.isValid())
            return;
        // An edge move that would make the widget too small is cancelled, not clamped.
        if (next.width() < m_widget->minimumWidth()) {
            // The edge that differs from origin is the one being dragged, and it goes back. With
            // minimum width 150 and origin 100 to 299, dragging the left edge to 200 gives width
            // 100, so left returns to 100.
            if (next.left() == origin.left())
                next.setRight(origin.right());
            else
                next.setLeft(origin.left());
        }
        if (next.height() < m_widget->minimumHeight()) {
            if (next.top() == origin.top())
                next.setBottom(origin.bottom());
            else
                next.setTop(origin.top());
        }
        if (onBand)
            m_rubberBand->setGeometry(next);
        else
            m_widget->setGeometry(next);
    }

    FramelessSettings *m_settings;
    QRubberBand *m_rubberBand = nullptr;
    QWidget *m_widget;
    // Kept apart from m_hoverHit, since hover events during a drag would overwrite the edges being
    // dragged.
    EdgeHit m_pressHit;
    EdgeHit m_hoverHit;
    bool m_leftPressed = false;
    bool m_cursorChanged = false;
    Qt::WindowFlags m_savedFlags;
};

} // namespace

FramelessHelper::FramelessHelper(QObject *parent)
    : QObject(parent), d(new FramelessSettings)
{
}

FramelessHelper::~FramelessHelper()
{
    const auto widgets = d->widgets.keys();
    for (QObject *w : widgets) {
        disconnect(w, &QObject::destroyed, this, nullptr);
        // Restoring the widget can send events back through eventFilter; with the entry already
        // taken, they find no half-deleted state.
        delete d->widgets.take(w);
    }
    delete d;
}

void FramelessHelper::activateOn(QWidget *widget)
{
    if (!widget || d->widgets.contains(widget))
        return;
    d->widgets.insert(widget, new FramedWidgetState(d, widget));
    // A widget destroyed before the helper takes its state with it, untouched.
    connect(widget, &QObject::destroyed, this, &FramelessHelper::forget);
    widget->installEventFilter(this);
}

void FramelessHelper::removeFrom(QWidget *widget)
{
    FramedWidgetState *state = d->widgets.take(widget);
    if (!state)
        return;
    disconnect(widget, &QObject::destroyed, this, nullptr);
    widget->removeEventFilter(this);
    delete state;
}

void FramelessHelper::forget(QObject *widget)
{
    // Only the pointer's value is used: the widget is half destroyed by now.
    FramedWidgetState *state = d->widgets.take(widget);
    if (!state)
        return;
    // Must precede the delete: the state's destructor would otherwise call QWidget functions on an
    // object that is no longer one.
    state->widgetGone();
    delete state;
}

void FramelessHelper::setWidgetResizable(bool resizable)
{
    d->widgetResizable = resizable;
}

bool FramelessHelper::widgetResizable() const
{
    return d->widgetResizable;
}

void FramelessHelper::setRubberBandOnResize(bool enable)
{
    d->rubberBandOnResize = enable;
    // Existing states create or drop their band at once, because a press shows a band only if it
    // already exists.
    for (FramedWidgetState *state : qAsConst(d->widgets))
        state->updateRubberBand();
}

bool FramelessHelper::rubberBandOnResisze() const
{
    return d->rubberBandOnResize;
}

void FramelessHelper::setRubberBandOnMove(bool enable)
{
    d->rubberBandOnMove = enable;
    for (FramedWidgetState *state : qAsConst(d->widgets))
        state->updateRubberBand();
}

bool FramelessHelper::rubberBandOnMove() const
{
    return d->rubberBandOnMove;
}

void FramelessHelper::setBorderWidth(unsigned int width)
{
    if (width > 0)
        g_borderWidth = width;
}

unsigned int FramelessHelper::borderWidth() const
{
    return g_borderWidth;
}

bool FramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Leave:
    case QEvent::HoverMove: {
        FramedWidgetState *state = d->widgets.value(watched);
        if (state) {
            state->handle(event);
            // The event is consumed whether or not handle used it, so a registered widget's own
            // handlers do not receive these five kinds.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
