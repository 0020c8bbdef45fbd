#pragma once
// Shared set-up of the shell-part tests: the program's resources and style sheet,
// English texts, and screenshots under build/screens/.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTranslator>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "resources/kvo_resources.h"
#include "core/StyleSheet.h"

inline void initShellParts(bool english = true)
{
    initKvoResources();
    appendAppStyleSheetFile(QStringLiteral(":/res/css/general.css"), qApp);
    if (english) {
        static QTranslator translator;
        if (translator.load(QStringLiteral(":/res/lang/vcam_en.qm")))
            QCoreApplication::installTranslator(&translator);
    }
}

inline void saveScreen(const QPixmap &picture, const QString &name)
{
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY2(picture.save(QDir(dir).filePath(name + QStringLiteral(".png"))), qPrintable(name));
}

inline void saveScreen(QWidget *widget, const QString &name)
{
    saveScreen(widget->grab(), name);
}

// The program's window grey behind a test window, through the palette: a style sheet
// on the window would cascade into the parts under test.
inline void darkWindow(QWidget *window)
{
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

// Moves the real pointer well away from every test window.
inline void parkPointer()
{
    QCursor::setPos(1900, 1060);
    QTest::qWait(1);
}

// These tests move the real pointer, which is one per X server: under a parallel test
// run on one shared display they would push each other's pointer around. Each one
// therefore starts an X server of its own (Xvfb picks a free display and reports it).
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

#define SHELL_GUI_TEST_MAIN(TestObject)                                                                      \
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
