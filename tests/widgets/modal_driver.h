#pragma once
// Drives a window that waits in its own event loop (showMessage, showDialog): the
// test schedules what to do, then makes the blocking call.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// The first visible top-level widget that matches, or null.
inline QWidget *visibleTopLevel(const std::function<bool(QWidget *)> &matches)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && matches(w))
            return w;
    }
    return nullptr;
}

// Once a matching window is on screen, runs act on it from inside its event loop.
// When a check inside act fails, or the window never shows, the window is closed so
// that a broken loop fails the test instead of hanging it.
inline void whenShown(std::function<bool(QWidget *)> matches, std::function<void(QWidget *)> act,
                      int triesLeft = 500)
{
    QTimer::singleShot(10, [matches, act, triesLeft] {
        QWidget *w = visibleTopLevel(matches);
        if (w && QTest::qWaitForWindowExposed(w)) {
            act(w);
            if (QTest::currentTestFailed() && w->isVisible())
                w->close();
        } else if (triesLeft > 0) {
            whenShown(matches, act, triesLeft - 1);
        } else if (w) {
            w->close();
        }
    });
}
