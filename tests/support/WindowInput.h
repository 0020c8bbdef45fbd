#pragma once
// Input through the window system at a point on the screen: the window under the point
// takes the event as one from the X server, and Qt finds the widget under it (enter,
// leave, popups and modality included). Nothing here moves the real pointer, whose
// crossing events reach the program late or not at all on a busy machine.
#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace windowinput {

// The top-level window the program shows at the global point, or null.
inline QWindow *windowAt(const QPoint &global)
{
    QWidget *top = QApplication::topLevelAt(global);
    return top ? top->windowHandle() : nullptr;
}

// The widget a click at the global point reaches, or null.
inline QWidget *widgetAt(const QPoint &global)
{
    return QApplication::widgetAt(global);
}

inline QPoint centreOf(const QWidget *w)
{
    return w->mapToGlobal(w->rect().center());
}

// The pointer arrives at the point: the widget under it gets the move at once, and its
// enter when the pointer comes from another of the program's widgets (Qt's rule: the
// first move the program sees only tells it where the pointer is).
inline bool moveTo(const QPoint &global)
{
    QWindow *window = windowAt(global);
    if (!window)
        return false;
    QTest::mouseMove(window, window->mapFromGlobal(global));
    return true;
}

// A press and a release of the button at the point.
inline bool clickAt(const QPoint &global, Qt::MouseButton button = Qt::LeftButton)
{
    QPointer<QWindow> window = windowAt(global);
    if (!window)
        return false;
    const QPoint local = window->mapFromGlobal(global);
    QTest::mouseMove(window, local);
    // The press may run a nested loop that ends with the window gone.
    QTest::mousePress(window, button, {}, local);
    if (window)
        QTest::mouseRelease(window, button, {}, local);
    return true;
}

// The widget, or a child of it, lies on top where it shows: a click there reaches it.
inline bool onTop(QWidget *w)
{
    QWidget *hit = widgetAt(centreOf(w));
    return hit == w || w->isAncestorOf(hit);
}

// A click where the shown widget shows, made only when it lies on top there; otherwise
// a warning names what the click would land on.
inline bool clickOnTop(QWidget *w)
{
    if (!w || !w->isVisible())
        return false;
    if (!onTop(w)) {
        QWidget *hit = widgetAt(centreOf(w));
        qWarning("click on %s lands on %s", qPrintable(w->objectName()),
                 hit ? qPrintable(hit->objectName()) : "nothing");
        return false;
    }
    return clickAt(centreOf(w));
}

// A key pressed and released in the window that shows the widget.
inline void keyTo(QWidget *widget, Qt::Key key)
{
    QTest::keyClick(widget->window()->windowHandle(), key);
}

} // namespace windowinput
