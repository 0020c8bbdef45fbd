#pragma once
// What the screen shows of a window, and acting from inside the nested loop of a dialog
// or question: shared by the tests that drive the main window through the X server.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <functional>

// The share of a window's own opaque pixels that the screen shows at their place: near
// 1 when the window lies on top, low when another window covers it.
inline double shownShare(QWidget *w)
{
    const QImage own = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, at.x(), at.y(), own.width(), own.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    int opaque = 0;
    int same = 0;
    for (int y = 0; y < own.height() && y < screen.height(); y += 2)
        for (int x = 0; x < own.width() && x < screen.width(); x += 2) {
            const QRgb o = own.pixel(x, y);
            if (qAlpha(o) < 255)
                continue;
            ++opaque;
            const QRgb s = screen.pixel(x, y);
            same += qAbs(qRed(o) - qRed(s)) + qAbs(qGreen(o) - qGreen(s)) + qAbs(qBlue(o) - qBlue(s)) <= 24;
        }
    return opaque ? double(same) / opaque : 0.0;
}

inline bool shown(QWidget *w)
{
    return w && w->isVisible() && shownShare(w) > 0.8;
}

// The first shown top-level window of that class, or null.
template <typename T> T *visibleTopLevel()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w))
            if (t->isVisible())
                return t;
    return nullptr;
}

// Runs act once the condition holds, from whatever event loop runs then (a dialog's or
// a question's own); gives up after triesLeft looks, 20 ms apart.
inline void whenTrue(std::function<bool()> condition, std::function<void()> act, int triesLeft = 1500)
{
    QTimer::singleShot(20, [=] {
        if (condition())
            act();
        else if (triesLeft > 0)
            whenTrue(condition, act, triesLeft - 1);
    });
}
