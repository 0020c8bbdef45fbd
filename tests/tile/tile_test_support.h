#pragma once
// Shared set-up of the tile-control tests: the program's resources, style sheet and
// English texts, a private X server per test, screenshots under build/screens/, and
// input handed to the window system interface as the platform hands it on.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTranslator>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Utility.h"
#include "resources/kvo_resources.h"

inline void initTileControls(bool english = true)
{
    initKvoResources();
    qApp->setStyleSheet(readFileText(QStringLiteral(":/res/css/general.css")));
    if (english) {
        static QTranslator translator;
        if (translator.load(QStringLiteral(":/res/lang/vcam_en.qm")))
            QCoreApplication::installTranslator(&translator);
    }
}

inline QString screensDir()
{
    // Run by ctest the binary folder is named; run by hand, the build folder.
    const QString bin = qEnvironmentVariable("KVO_TEST_BIN_DIR");
    const QString dir = bin.isEmpty() ? QStringLiteral(QT_TESTCASE_BUILDDIR "/screens")
                                      : QDir(bin).filePath(QStringLiteral("../screens"));
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

inline void saveScreen(QWidget *widget, const QString &name)
{
    const QPixmap picture = widget->grab();
    QVERIFY(!picture.isNull());
    QVERIFY2(picture.save(screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")), qPrintable(name));
}

// A camera-like picture to lay the controls over: a dusk sky, a lawn and a house.
inline QPixmap videoPicture(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const double t = double(y) / size.height();
        for (int x = 0; x < size.width(); ++x) {
            QColor c;
            if (t < 0.6)
                c = QColor::fromRgbF(0.25 + 0.3 * t, 0.35 + 0.3 * t, 0.55 + 0.2 * t);
            else
                c = QColor::fromRgbF(0.18, 0.32 + 0.2 * (t - 0.6), 0.16);
            image.setPixel(x, y, c.rgb());
        }
    }
    const int w = size.width(), h = size.height();
    for (int y = int(h * 0.38); y < int(h * 0.7); ++y)
        for (int x = int(w * 0.08); x < int(w * 0.3); ++x)
            image.setPixel(x, y, qRgb(150, 120, 100));
    for (int y = int(h * 0.5); y < int(h * 0.7); ++y)
        for (int x = int(w * 0.16); x < int(w * 0.22); ++x)
            image.setPixel(x, y, qRgb(70, 50, 40));
    return QPixmap::fromImage(image);
}

inline QWindow *handleOf(QWidget *w)
{
    return w->window()->windowHandle();
}

// Qt's window system interface is private API (its header is not installed); these
// are the two functions of it that a platform plugin calls for a wheel turn.
class QWindowSystemInterface
{
public:
    static bool handleWheelEvent(QWindow *window, const QPointF &local, const QPointF &global, QPoint pixelDelta,
                                 QPoint angleDelta, Qt::KeyboardModifiers mods, Qt::ScrollPhase phase,
                                 Qt::MouseEventSource source);
    static bool flushWindowSystemEvents(QEventLoop::ProcessEventsFlags flags);
};

// A wheel turn at a point of the widget, handed in as the platform hands it on: the
// window finds the widget under the point, and an unaccepted turn goes on to its parents.
inline void wheelAt(QWidget *w, const QPoint &local, const QPoint &angleDelta,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow *window = handleOf(w);
    const QPoint inWindow = w->mapTo(w->window(), local);
    QWindowSystemInterface::handleWheelEvent(window, QPointF(inWindow), QPointF(window->mapToGlobal(inWindow)),
                                             QPoint(), angleDelta, modifiers, Qt::NoScrollPhase,
                                             Qt::MouseEventNotSynthesized);
    QWindowSystemInterface::flushWindowSystemEvents(QEventLoop::AllEvents);
}

// Mouse input through the window system interface, as the platform delivers it
// (QTest's own pointer functions carry no modifiers on a move).
inline void mouseAt(QWidget *w, QEvent::Type type, const QPoint &local, Qt::MouseButtons buttons,
                    Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    static int timestamp = 0;
    QWindow *window = handleOf(w);
    const QPoint inWindow = w->mapTo(w->window(), local);
    qt_handleMouseEvent(window, inWindow, window->mapToGlobal(inWindow), buttons, button, type, modifiers,
                        timestamp += 500); // never a double click
}

inline void pressAt(QWidget *w, const QPoint &local, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouseAt(w, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, modifiers);
}

inline void moveTo(QWidget *w, const QPoint &local, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouseAt(w, QEvent::MouseMove, local, Qt::LeftButton, Qt::NoButton, modifiers);
}

inline void releaseAt(QWidget *w, const QPoint &local, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    mouseAt(w, QEvent::MouseButtonRelease, local, Qt::NoButton, Qt::LeftButton, modifiers);
}

// These tests need keyboard focus and pop-up menus, which follow the one pointer and
// the one active window of an X server; under a parallel run on one shared display
// other tests would take them away. Each test therefore starts an X server of its own.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The server goes with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (m_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            setenv("DISPLAY", (":" + number).c_str(), 1);
        else
            std::fprintf(stderr, "no private X server; using DISPLAY as it is\n");
    }
    ~PrivateDisplay()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

#define TILE_GUI_TEST_MAIN(TestObject)                                                                       \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        PrivateDisplay display;                                                                              \
        int rc = 0;                                                                                          \
        {                                                                                                    \
            QApplication app(argc, argv);                                                                    \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                                         \
            TestObject tc;                                                                                   \
            QTEST_SET_MAIN_SOURCE_PATH                                                                       \
            rc = QTest::qExec(&tc, argc, argv);                                                              \
        }                                                                                                    \
        return rc;                                                                                           \
    }
