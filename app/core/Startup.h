#pragma once
// The pieces of the program's start-up and shutdown that main strings
// together, and the process-wide pointers it publishes.

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class AppInfo;
class QApplication;
class QMovie;
class QNetworkAccessManager;
class QSplashScreen;
class QWidget;

// Set by main: the per-user settings store (after the splash), the shared
// network access manager (after sign-in; deleted after the event loop) and
// the main window (once shown).
extern AppInfo *appInfo;
extern QNetworkAccessManager *sharedNetworkManager;
extern QWidget *mainWindow;

// Application and organization names, the UTF-8 locale codec and the window icon.
void applyApplicationIdentity();

// Starts the program again (detached, with the single argument
// "ignore_runonce") and quits this instance. A failed start still quits.
void restartApplication();

// Ends the event loops with 0 and closes every window.
void quitApplication();

// How restartApplication starts the new process. Tests route it so that no
// stray program is left running; an empty function restores the default
// (QProcess::startDetached).
using RestartLauncher = std::function<void(const QString &program, const QStringList &arguments)>;
void setRestartLauncher(RestartLauncher launcher);

// The splash screen: the first frame of the waiting animation with the
// animation playing on top, shown until the main window is up.
class StartupSplash
{
public:
    StartupSplash();
    ~StartupSplash();
    StartupSplash(const StartupSplash &) = delete;
    StartupSplash &operator=(const StartupSplash &) = delete;

    // Shows it and lets it paint before start-up goes on.
    void show();
    // Closes it once the window is shown.
    void finish(QWidget *window);

private:
    QPixmap m_pixmap;
    QSplashScreen *m_splash = nullptr;
    QMovie *m_movie = nullptr;
};

// Hooks for tests that start the whole program, read from the environment
// once the main window is shown; a normal start sets none of them.
//   KVO_TEST_QUIT_AFTER_MS=n     quit n ms after start-up
//   KVO_TEST_QUIT_FILE=path      quit once that file exists (polled)
//   KVO_TEST_EXIT_CODE=n         quit with exit code n instead of 0
//   KVO_TEST_RESTART_AFTER_MS=n  call restartApplication after n ms (the
//                                variable is removed first, so the new
//                                instance does not restart again)
// When a hook fires it prints "main window shown: 0|1" on standard output.
void armStartupTestHooks();
