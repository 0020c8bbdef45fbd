// The program's entry: start-up in a fixed order, the event loop, then the
// teardown in reverse. The pieces live in app/core and app/shell.

#include <QApplication>
#include <QPointer>
#include <QNetworkAccessManager>
#include <QScopedPointer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/AppInfo.h"
#include "cloud/DravoApi.h"
#include "core/GlobalConfig.h"
#include "shell/GuideLauncher.h"
#include "core/LanguagePack.h"
#include "core/LogFile.h"
#include "core/MemoryPolicy.h"
#include "shell/MainWindow.h"
#include "core/QBreakpadHandler.h"
#include "core/QuitSignals.h"
#include "cloud/SignIn.h"
#include "core/SingleInstance.h"
#include "core/Startup.h"
#include "core/storage_paths.h"
#include "link/LibTutk.h"
#include "link/MetaTypes.h"
#include "media/routines/kvomedia.h"
#include "core/StyleSheet.h"
#include "resources/kvo_resources.h"

namespace {

// An exit() from inside a library (Qt's X plugin when the X server has gone) would run the
// static destructors while camera threads still read what they free: it ends as main does.
// Nothing was closed then, so nothing is checked for leaks.
void endOnLibraryExit(int exitCode, void *)
{
    std::fflush(nullptr);
    _exit(exitCode);
}

// Name of the current language pack, empty when none is current.
QString currentLanguagePackName()
{
    const LanguagePack *pack = currentLanguagePack();
    return pack ? pack->name : QString();
}

int runProgram(int argc, char *argv[])
{
    if (checkSingleInstance(argc, argv))
        return 0;
    applyMemoryPolicy();

    QScopedPointer<QApplication> app(new QApplication(argc, argv));
    registerMetaTypes();
    registerCloudMetaTypes();
    initKvoResources();
    applyApplicationIdentity();
    appendAppStyleSheetFile(QStringLiteral(":/res/css/general.css"), app.data());

    LogFile logFile;
    logFile.openLogFile(QStringLiteral("log.txt"));
    qInfo("start...............................................................................");

    // SIGTERM and SIGINT quit through the close button's stop once the window is up;
    // before that they end the waits of the start-up and the program returns.
    QuitSignals quitSignals;
    QPointer<MainWindow> window;
    QObject::connect(&quitSignals, &QuitSignals::quitRequestedBy, app.data(), [&window](int signo) {
        if (window)
            window->onQuitSignal(signo);
        else
            quitApplication();
    });

    const QString dumpFolder = makeCrashDumpDir();
    if (dumpFolder.isEmpty())
        qWarning("create CrashDump failed");
    QBreakpadHandler *crashHandler = QBreakpadHandler::instance();
    crashHandler->setLogFilePath(QStringLiteral("log.txt"));
    crashHandler->setDumpPath(dumpFolder.isEmpty() ? QStringLiteral("CrashDump") : dumpFolder);

    StartupSplash splash;
    splash.show();

    appInfo = &AppInfo::instance();

    loadGlobalConfig();
    installTranslators();

    qInfo("Wait");
    qInfo("Wait...");

    // A quit signal during the start-up so far (the profile fetch, say) ends it here;
    // a cancelled sign-in ends quietly; a failed one has offered a restart.
    const bool signedIn = !quitSignalArrived() && signInAtStartup();
    if (quitSignals.quitRequested()) {
        qInfo("quit----------------------------------------------------------------------------------");
        return 0;
    }
    if (!signedIn)
        return 0;

    sharedNetworkManager = new QNetworkAccessManager;

    kvomp4_init_ffmpeg();
    LibTutk::initialize();

    window = new MainWindow;
    window->show();
    splash.finish(window);
    mainWindow = window;

    auto *initCompleted = new InitCompletedHandler(currentLanguagePackName, app.data());
    QObject::connect(window, &MainWindow::signalInitCompleted, initCompleted,
                     &InitCompletedHandler::onInitCompleted);

    window->checkVersion();
    window->setFocus();
    window->activateWindow();
    armStartupTestHooks();

    // Registered last, so that it runs before the destructors of everything made so far.
    on_exit(endOnLibraryExit, nullptr);
    const int exitCode = app->exec();

    mainWindow = nullptr;
    delete window.data();
    LibTutk::deInitialize();
    delete sharedNetworkManager;
    sharedNetworkManager = nullptr;
    qInfo("quit----------------------------------------------------------------------------------");

    // Leaving the scope destroys the splash, closes the log, then deletes the application.
    return exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    const int exitCode = runProgram(argc, argv);
    // Everything of ours is closed by now. The libraries' static destructors are left
    // out: Qt's audio-server plugin tears its server connection down in one of them
    // without the connection's lock while the connection's own thread still runs, and
    // can abort a program that played sound at its very end.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(exitCode);
}
