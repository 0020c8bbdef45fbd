#pragma once
// Shared set-up of the tile-control tests: the program's resources, style sheet and
// English texts, a private X server per test, a control shown alone in a window,
// screenshots under build/screens/, input handed to the window system interface as the
// platform hands it on, and a PIN typed into the entry.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/PrivateDisplay.h"
#include "../support/WindowInput.h"
#include "core/Utility.h"
#include "resources/kvo_resources.h"
#include "tile/PinCodeLineEdit.h"
#include "tile/PinCodeWidget.h"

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

// The whole X screen as it shows, tool tips, toasts and other windows included
// (ImageMagick's import of the root window).
inline void saveRootScreen(const QString &name)
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                            screensDir() + QLatin1Char('/') + name + QStringLiteral(".png")});
    QVERIFY2(import.waitForFinished(60000) && import.exitCode() == 0, qPrintable(name));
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

// A fresh window of `size` holding the one widget `make(window)` returns, with `margin`
// around it (where the pointer comes from), shown and exposed.
template <typename Make>
auto showInWindow(std::unique_ptr<QWidget> &window, const QSize &size, int margin, Make make)
{
    window.reset(new QWidget);
    window->resize(size);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(margin, margin, margin, margin);
    auto *content = make(window.get());
    layout->addWidget(content);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get(), 10000);
    return content;
}

// The digits typed into the PIN entry as a user would: a click on its first box once it
// takes input, then the keys.
inline void typePinInto(PinCodeWidget *entry, const QString &digits)
{
    const QList<PinCodeLineEdit *> boxes = entry->findChildren<PinCodeLineEdit *>();
    QVERIFY(!boxes.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(boxes.first()->isVisible() && boxes.first()->isEnabled(), 10000);
    QVERIFY(windowinput::clickOnTop(boxes.first()));
    for (QChar d : digits)
        QTest::keyClick(entry->window()->windowHandle(), d.toLatin1());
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


// A click at a screen point as a user's would land: the top-level window under the
// point gets the press and the release, and routes them to whatever widget lies on
// top there. Returns that widget (the hit test), or null when no window is there.
inline QWidget *clickAtScreen(const QPoint &global)
{
    QWidget *top = QApplication::topLevelAt(global);
    if (!top || !top->windowHandle())
        return nullptr;
    QWidget *hit = QApplication::widgetAt(global);
    QWindow *window = top->windowHandle();
    const QPoint local = window->mapFromGlobal(global);
    static int timestamp = 1000000;
    qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, timestamp += 500);
    qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, timestamp += 500);
    return hit;
}
