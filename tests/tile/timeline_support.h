#pragma once
// Shared pieces of the timeline tests: local times, recording lists, screenshots and
// mouse steps through the shown window.
#include "media/frame/FrameRecords.h"

#include <QDateTime>
#include <QDir>
#include <QPixmap>
#include <QVector>
#include <QWidget>
#include <QWindow>
#include <QtTest>

inline int localTime(const QDate &date, int h, int m, int s = 0)
{
    return int(QDateTime(date, QTime(h, m, s)).toSecsSinceEpoch());
}

inline RecordFileHeader entry(int start, int length, int motion = 0, int saved = 0)
{
    RecordFileHeader h;
    h.startTime = start;
    h.length = uint8_t(length);
    h.motioned = uint8_t(motion);
    h.saved = uint8_t(saved);
    return h;
}

inline FrameInfo frame(int time, bool playback = true)
{
    FrameInfo f;
    f.time = uint32_t(time);
    f.playback = playback;
    return f;
}

inline QString screensDir()
{
    const QString bin = qEnvironmentVariable("KVO_TEST_BIN_DIR");
    const QString dir = bin.isEmpty() ? QStringLiteral(QT_TESTCASE_BUILDDIR "/screens")
                                      : QDir(bin).filePath(QStringLiteral("../screens"));
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

inline void saveScreen(const QPixmap &picture, const QString &name)
{
    QVERIFY(!picture.isNull());
    QVERIFY2(picture.save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")), qPrintable(name));
}

// Mouse steps through the window system path, so the widget under the pointer (and
// the implicit grab of a press) are found as for a user.
inline QPoint inWindow(QWidget *w, QPoint p)
{
    return w->mapTo(w->window(), p);
}
inline void press(QWidget *w, QPoint p)
{
    QTest::mouseMove(w->window()->windowHandle(), inWindow(w, p));
    QTest::mousePress(w->window()->windowHandle(), Qt::LeftButton, {}, inWindow(w, p));
}
inline void moveTo(QWidget *w, QPoint p)
{
    QTest::mouseMove(w->window()->windowHandle(), inWindow(w, p));
}
inline void release(QWidget *w, QPoint p)
{
    QTest::mouseRelease(w->window()->windowHandle(), Qt::LeftButton, {}, inWindow(w, p));
}
// The same at fixed window points: a dragged button moves under the pointer.
inline void pressAt(QWidget *window, QPoint p)
{
    // The pointer gets there first, with no button held, as under a hand.
    QTest::mouseMove(window->windowHandle(), p);
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, p);
}
inline void moveAt(QWidget *window, QPoint p)
{
    QTest::mouseMove(window->windowHandle(), p);
}
inline void releaseAt(QWidget *window, QPoint p)
{
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, p);
}
inline void click(QWidget *w, QPoint p)
{
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, inWindow(w, p));
}

inline bool near(QColor a, int r, int g, int b, int tolerance = 4)
{
    return qAbs(a.red() - r) <= tolerance && qAbs(a.green() - g) <= tolerance && qAbs(a.blue() - b) <= tolerance;
}
// A colour of the ruler (alpha 220) over the black test window.
inline bool nearOverBlack(QColor a, int r, int g, int b)
{
    return near(a, r * 220 / 255, g * 220 / 255, b * 220 / 255);
}
