/*
 * Shows the start-up splash, quits or restarts the program, and lets tests trigger both from
 * outside. A restart passes the program path to a replaceable launcher and then takes the ordinary
 * quit path. The test hooks fire from timers, so they need the application object and a running
 * event loop.
 */
#include "core/Startup.h"
#include "core/LanguagePack.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QMovie>
#include <QProcess>
#include <QSplashScreen>
#include <QTextCodec>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <cstdio>


AppInfo *appInfo = nullptr;
QNetworkAccessManager *sharedNetworkManager = nullptr;
QWidget *mainWindow = nullptr;

namespace {

RestartLauncher &restartLauncher()
{
    static RestartLauncher launcher;
    return launcher;
}

const char kWaitingAnimation[] = ":/res/imgs/dot_waiting.gif";

} // namespace

void applyApplicationIdentity()
{
    // QSettings and QStandardPaths build default paths from these two names, so they must be set
    // before such a path is asked for.
    QCoreApplication::setApplicationName(QStringLiteral("KVO Camera"));
    QCoreApplication::setOrganizationName(QStringLiteral("tessaro"));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icons/VuCamera.ico")));
}

void setRestartLauncher(RestartLauncher launcher)
{
    restartLauncher() = std::move(launcher);
}

void restartApplication()
{
    const QString program = QCoreApplication::applicationFilePath();
    const QStringList arguments{QStringLiteral("ignore_runonce")};
    // This process may still hold the single-instance lock here; the argument makes the new one
    // wait for it instead of ending.
    if (restartLauncher())
        restartLauncher()(program, arguments);
    else
        QProcess::startDetached(program, arguments);
    quitApplication();
}

void quitApplication()
{
    // The loops are told to end first, so a window that refuses to close does not keep them
    // running.
    QCoreApplication::exit(0);
    QApplication::closeAllWindows();
}

StartupSplash::StartupSplash()
    : m_pixmap(QString::fromLatin1(kWaitingAnimation))
{
}

StartupSplash::~StartupSplash()
{
    delete m_splash; // the movie and its label are its children
}

void StartupSplash::show()
{
    if (m_splash)
        return;
    m_splash = new QSplashScreen(m_pixmap);
    m_movie = new QMovie(QString::fromLatin1(kWaitingAnimation), QByteArray(), m_splash);
    auto *label = new QLabel(m_splash);
    label->setMovie(m_movie);
    label->resize(m_pixmap.size());
    m_movie->start();
    m_splash->show();
    // Start-up code is still running here, so pending events are handled by hand to get the splash
    // painted.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(1);
    }
}

void StartupSplash::finish(QWidget *window)
{
    // QSplashScreen waits for the window to appear, then closes. The object lives on until the
    // destructor, so a later show() does nothing.
    if (m_splash)
        m_splash->finish(window);
}

namespace {

void reportWindowAndQuit()
{
    std::printf("main window shown: %d\n", mainWindow && mainWindow->isVisible() ? 1 : 0);
    std::fflush(stdout);
    bool ok = false;
    const int code = qEnvironmentVariableIntValue("KVO_TEST_EXIT_CODE", &ok);
    // Unset, not a number or 0 takes the normal quit; 3 ends the loops with code 3 without closing
    // the windows here.
    if (ok && code != 0)
        QCoreApplication::exit(code);
    else
        quitApplication();
}

} // namespace

void armStartupTestHooks()
{
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("KVO_TEST_QUIT_AFTER_MS", &ok);
    if (ok)
        QTimer::singleShot(quitAfter, qApp, reportWindowAndQuit);

    const QString quitFile = qEnvironmentVariable("KVO_TEST_QUIT_FILE");
    if (!quitFile.isEmpty()) {
        auto *poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, qApp, [poll, quitFile] {
            if (QFile::exists(quitFile)) {
                poll->stop();
                reportWindowAndQuit();
            }
        });
        poll->start(50);
    }

    const int restartAfter = qEnvironmentVariableIntValue("KVO_TEST_RESTART_AFTER_MS", &ok);
    if (ok) {
        qunsetenv("KVO_TEST_RESTART_AFTER_MS");
        QTimer::singleShot(restartAfter, qApp, [] {
            std::printf("main window shown: %d\n", mainWindow && mainWindow->isVisible() ? 1 : 0);
            std::fflush(stdout);
            restartApplication();
        });
    }
}
