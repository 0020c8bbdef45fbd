#pragma once
// Pointer events at fixed screen positions, handed to the window system interface as
// the platform hands them on. A window that moves or resizes during a drag reports
// its new place asynchronously; naming screen points keeps press, moves and release
// where a real pointer would be, whichever place the window currently believes in.
#include <QPoint>
#include <QWidget>
#include <QWindow>
#include <QtTest>

inline QWindow *handleOf(QWidget *w)
{
    return w->window()->windowHandle();
}

inline void pressAt(QWidget *w, const QPoint &global, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(handleOf(w), button, Qt::NoModifier, handleOf(w)->mapFromGlobal(global));
}

inline void moveTo(QWidget *w, const QPoint &global)
{
    QTest::mouseMove(handleOf(w), handleOf(w)->mapFromGlobal(global));
}

inline void releaseAt(QWidget *w, const QPoint &global, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(handleOf(w), button, Qt::NoModifier, handleOf(w)->mapFromGlobal(global));
}
