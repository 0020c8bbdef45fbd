#include "shell/MainWindow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

#include "cloud/SignIn.h"
#include "cloud/VersionUpdater.h"
#include "core/AccountStore.h"
#include "core/AppInfo.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "core/Utility.h"
#include "core/VuStat.h"
#include "core/storage_paths.h"
#include "link/VuCameraClient.h"
#include "link/VuCameraListMgr.h"
#include "shell/MMessageBox.h"
#include "shell/MainWindowUI.h"
#include "shell/ManageFilesWidget.h"
#include "tile/VuCameraWidget.h"
#include "tile/ZoomMode.h"

#include "KVOChildWindow2.h"

namespace {
// How long close, sign-out and a region change wait for the cameras before going on anyway.
constexpr int kStopCamerasMs = 10000;
}

MainWindow::MainWindow(QWidget *parent)
    : QLabel(parent)
{
    FunctionTrace trace(QStringLiteral("MainWindow::MainWindow"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("KVO Camera"));
    // Qt shows tool tips only in the active window; without a window manager nothing
    // makes this window active until it is clicked.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    m_view = new MainWindowUI(this);
    connect(m_view, &MainWindowUI::toCloseApp, this, &MainWindow::onCloseApp);
    connect(m_view, &MainWindowUI::toLogout, this, &MainWindow::onLogout);
    connect(m_view, &MainWindowUI::toRetryLogin, this, &MainWindow::onRetryLogin);
    connect(m_view, &MainWindowUI::showManageRegions, this, &MainWindow::onManageRegions);
    connect(m_view, &MainWindowUI::showManageFiles, this, &MainWindow::onManageFiles);
    connect(m_view, &MainWindowUI::showManageDevices, this, &MainWindow::onManageDevices);
    connect(m_view, &MainWindowUI::showManageGeneral, this, &MainWindow::onManageGeneral);
    connect(m_view, &MainWindowUI::showAbout, this, &MainWindow::onAbout);
    connect(m_view, &MainWindowUI::singalInitCompleted, this, &MainWindow::signalInitCompleted);
}

MainWindow::~MainWindow()
{
    FunctionTrace trace(QStringLiteral("MainWindow::~MainWindow"));
    // A quit that did not come through the close button (the desktop's close, the
    // application quitting) still stops the cameras, bounded as a close is, so no
    // client thread outlives the window and every client is freed.
    if (!m_listMgr)
        return;
    QEventLoop loop;
    auto done = std::make_shared<bool>(false);
    stopCameras([done, &loop] {
        *done = true;
        loop.quit();
    });
    if (!*done)
        loop.exec();
    // The clients and the manager are deleted later; run those deletes now, while
    // the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MainWindow::checkVersion()
{
    FunctionTrace trace(QStringLiteral("MainWindow::checkVersion"));
    m_updater = new VersionUpdater(this);
    m_updater->checkVersion();
    if (accountNotKept())
        QTimer::singleShot(0, this, &MainWindow::tellAccountNotKept);
    VuStat::setAppVersion(m_updater->currentVersion().toString());

    if (QVersionNumber::compare(m_updater->latestVersion(), m_updater->currentVersion()) > 0
        && m_updater->promptPolicy() == 2) {
        QTimer::singleShot(10, this, &MainWindow::promptUpdate);
        m_view->setPageStatus(PageUpdatePrompt);
        return;
    }
    init();
}

void MainWindow::tellAccountNotKept()
{
    // Once per user: later starts say nothing more (the sign-in window keeps the name).
    // Told means the user closed the notice; a start that ended before tells again.
    const QString told = QStringLiteral("account_not_kept_told");
    if (AppInfo::instance().getBool(QStringLiteral("settings"), told, false))
        return;
    qInfo("the user is told that this computer cannot remember the account");
    QPointer<MainWindow> self(this);
    QPointer<MMessageBox> box = new MMessageBox(mainWindow ? mainWindow : this);
    box->exec(tr("Account"),
              tr("This computer has no credential store (keyring), so the account cannot be remembered: "
                 "sign in again at each start. The sign-in window keeps your account name."),
              true);
    if (!self || !box)
        return;
    if (box->answered()) {
        AppInfo::instance().setBool(QStringLiteral("settings"), told, true);
        qInfo("the user closed the notice that the account cannot be remembered");
    }
    delete box;
}

void MainWindow::promptUpdate()
{
    FunctionTrace trace(QStringLiteral("MainWindow::promptUpdate"));
    const QString text = tr("current_version:%1, new version:%2, update it?")
                             .arg(m_updater->currentVersion().toString(), m_updater->latestVersion().toString());
    auto *box = new MMessageBox(mainWindow ? mainWindow : this);
    const int result = box->exec(tr("Current Version"), text, false);
    delete box;
    if (result == 1) {
        // The address comes from the network: only web addresses go to the URL handler.
        if (isWebAddress(m_updater->downloadUrl()))
            QDesktopServices::openUrl(QUrl(m_updater->downloadUrl(), QUrl::StrictMode));
        else
            qWarning("update address refused: %s", qUtf8Printable(m_updater->downloadUrl()));
        VuStat::reportAction(QStringLiteral("accept_updates"));
    } else {
        VuStat::reportAction(QStringLiteral("ignore_updates"));
    }
    init();
}

void MainWindow::init()
{
    FunctionTrace trace(QStringLiteral("MainWindow::init"));
    m_listMgr = new VuCameraListMgr(this);
    connect(m_listMgr, &VuCameraListMgr::startFailed, this, &MainWindow::onGotDevListFail);
    connect(m_listMgr, &VuCameraListMgr::stopped, this, &MainWindow::onDeviceListMgrStopped);
    connect(m_listMgr, &VuCameraListMgr::cameraAdded, m_view, &MainWindowUI::onCameraAdded);
    connect(m_listMgr, &VuCameraListMgr::cameraRemoved, m_view, &MainWindowUI::onCameraRemoved);
    connect(m_listMgr, &VuCameraListMgr::cameraModed, m_view, &MainWindowUI::onCameraRoomChanged);
    connect(m_listMgr, &VuCameraListMgr::deviceListLoaded, m_view, &MainWindowUI::onCameraListLoaded);
    m_view->setPageStatus(PageLoading);
    m_listMgr->start();

    const QString storage = fileStorageDir();
    if (storage.isEmpty() || QDir(storage).exists()) {
        qInfo("file storage is null or exists %s", qUtf8Printable(storage));
        return;
    }
    makePath(storage);
    if (QDir(storage).exists())
        qInfo("Succeed to create folder file storage");
    else
        qInfo("Failed to create folder file storage");
}

void MainWindow::onGotDevListFail(int err_code)
{
    FunctionTrace trace(QStringLiteral("MainWindow::onGotDevListFail"));
    if (m_closing)
        return;
    qWarning("device list got fail");
    VuStat::reportError(QStringLiteral("load_camera_list"), err_code);
    if (!canShowNetError()) {
        qWarning("ignore dev list error event for invalid status:%d", m_view->pageStatus());
        return;
    }
    m_view->setPageStatus(PageNetError);
}

bool MainWindow::canShowNetError() const
{
    const int page = m_view->pageStatus();
    return !m_closing && (page == PageLoading || page == PageNoCamera || page == PageCameras);
}

void MainWindow::onRetryLogin()
{
    FunctionTrace trace(QStringLiteral("MainWindow::onRetryLogin"));
    qInfo("retry login");
    VuStat::reportAction(QStringLiteral("retry_login"));
    releaseCameraListMgr();
    init();
}

void MainWindow::releaseCameraListMgr()
{
    if (m_listMgr)
        takeListMgr()->stop();
}

// The manager on its way out: its reports no longer reach the camera page.
VuCameraListMgr *MainWindow::takeListMgr()
{
    VuCameraListMgr *mgr = m_listMgr;
    m_listMgr = nullptr;
    disconnect(mgr, &VuCameraListMgr::cameraAdded, m_view, &MainWindowUI::onCameraAdded);
    disconnect(mgr, &VuCameraListMgr::cameraRemoved, m_view, &MainWindowUI::onCameraRemoved);
    disconnect(mgr, &VuCameraListMgr::cameraModed, m_view, &MainWindowUI::onCameraRoomChanged);
    disconnect(mgr, &VuCameraListMgr::deviceListLoaded, m_view, &MainWindowUI::onCameraListLoaded);
    return mgr;
}

void MainWindow::stopCameras(std::function<void()> then)
{
    FunctionTrace trace(QStringLiteral("MainWindow::stopCameras"));
    m_view->endRecordings();
    // The tiles go before their clients do.
    const int page = m_view->pageStatus();
    if (page == PageCameras || page == PageNoCamera)
        m_view->setPageStatus(PageLoading);
    if (!m_listMgr) {
        // The cameras are stopping already: go on when they are stopped.
        if (m_stopInFlight)
            m_afterStop.push_back(std::move(then));
        else
            then();
        return;
    }
    VuCameraListMgr *mgr = takeListMgr();
    m_stopInFlight = true;

    // Whichever comes first, the stop or the time limit, goes on; the other finds
    // the guard gone.
    auto *guard = new QTimer(this);
    guard->setSingleShot(true);
    // A stop reported just after the time limit is already queued on the guard.
    auto once = std::make_shared<bool>(false);
    auto finish = [this, guard, then, once](bool stopped) {
        if (std::exchange(*once, true))
            return;
        if (!stopped)
            qWarning("cameras did not stop within %d ms, going on", kStopCamerasMs);
        guard->stop();
        guard->deleteLater();
        guard->disconnect();
        m_stopInFlight = false;
        const std::vector<std::function<void()>> waiting = std::exchange(m_afterStop, {});
        then();
        for (const std::function<void()> &next : waiting)
            next();
    };
    connect(guard, &QTimer::timeout, guard, [finish] { finish(false); });
    connect(mgr, &VuCameraListMgr::stopped, guard, [finish] { finish(true); });
    guard->start(kStopCamerasMs);
    mgr->stop();
}

void MainWindow::onCloseApp()
{
    FunctionTrace trace(QStringLiteral("MainWindow::onCloseApp"));
    m_closing = true;
    VuStat::reportAction(QStringLiteral("click_quit_btn"));
    stopCameras([this] { close(); });
}

void MainWindow::onQuitSignal(int signo)
{
    FunctionTrace trace(QStringLiteral("MainWindow::onQuitSignal"));
    if (m_quitting) {
        qInfo("quit on signal %d: already stopping", signo);
        return;
    }
    m_quitting = true;
    m_closing = true;
    m_view->beginClosing();
    qInfo("quit on signal %d: stopping the cameras", signo);
    stopCameras([] { quitApplication(); });
}

void MainWindow::onDeviceListMgrStopped()
{
    FunctionTrace trace(QStringLiteral("MainWindow::onDeviceListMgrStopped"));
    if (QObject *mgr = sender())
        mgr->deleteLater();
}

void MainWindow::onLogout()
{
    FunctionTrace trace(QStringLiteral("MainWindow::onLogout"));
    VuStat::reportAction(QStringLiteral("click_logout_btn"));
    m_view->setPageStatus(PageSigningOut);
    if (AppInfo::instance().getBool(QStringLiteral("settings"), QStringLiteral("remember"), true)) {
        qInfo("disable auto login policy");
        AppInfo::instance().setBool(QStringLiteral("settings"), QStringLiteral("remember"), false);
        keychainDelete(QStringLiteral("account"));
    }
    m_view->setUserInfo(QString(), QByteArray());
    // Recordings end and the cameras stop before the program starts again.
    stopCameras([] { restartApplication(); });
}

void MainWindow::onAbout()
{
    showManageDialog(4);
}

void MainWindow::onManageRegions()
{
    showManageDialog(0);
}

void MainWindow::onManageFiles()
{
    showManageDialog(1);
}

void MainWindow::onManageDevices()
{
    showManageDialog(2);
}

void MainWindow::onManageGeneral()
{
    showManageDialog(3);
}

void MainWindow::showManageDialog(int page)
{
    FunctionTrace trace(QStringLiteral("MainWindow::showManageDialog"));
    if (m_settingsPage)
        return;

    // Every tile, not only the room shown, in the grid's order.
    DeviceRowList rows;
    for (VuCameraWidget *tile : m_view->allTiles()) {
        const VuCameraClient *camera = tile->cameraClient();
        rows << makeDeviceRow(camera->name(), camera->did(), camera->isOnline(), camera->isShared(),
                              camera->roomName(), camera->model());
    }

    auto *window = new KVOChildWindow2(nullptr, 50);
    auto *settings = new ManageFilesWidget(nullptr, page);
    m_settingsPage = settings;
    settings->setDevices(rows);
    settings->setBeforeRegionRestart([self = QPointer<MainWindow>(this),
                                      page = QPointer<ManageFilesWidget>(settings)] {
        if (!self)
            return;
        // The stop empties the grid: the order left on the devices page goes to the grid
        // and the file first, or it is lost with the restart.
        if (page)
            self->applyCameraOrder(page->deviceOrder());
        self->stopCamerasAndWait();
    });
    window->setContent(settings);
    window->setTitle(settingsWindowTitle());
    window->getLabelTitle()->setAlignment(Qt::AlignHCenter);
    // Without a parent nothing places it over the program (some desktops put it in
    // a corner), so it starts centred on the main window.
    window->move(frameGeometry().center() - window->rect().center());

    // The dialog runs a nested loop: the window may be gone when it returns.
    QPointer<MainWindow> self(this);
    window->showDialog();
    if (!self) {
        delete settings;
        delete window;
        return;
    }

    applyCameraOrder(settings->deviceOrder());

    m_settingsPage = nullptr;
    delete settings;
    delete window;
}

void MainWindow::applyCameraOrder(const DeviceRowList &order)
{
    // Cameras that left the list meanwhile have no tile and are skipped here, but
    // the file keeps them in their place.
    if (m_view->allTiles().isEmpty() || order.isEmpty())
        return;
    QStringList dids;
    for (const DeviceRow &row : order)
        dids << row.id;
    m_view->reorderCameras(dids);
    writeFileBytes(MainWindowUI::sortFileName(), dids.join(QLatin1Char(',')).toLocal8Bit());
}

void MainWindow::stopCamerasAndWait()
{
    FunctionTrace trace(QStringLiteral("MainWindow::stopCamerasAndWait"));
    // The restart follows as soon as this returns, so the stop is waited for here.
    // stopCameras bounds itself; the extra limit covers a window destroyed meanwhile,
    // which takes stopCameras' timer with it.
    QPointer<ManageFilesWidget> settings = m_settingsPage;
    if (settings)
        settings->setEnabled(false);
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    auto done = std::make_shared<bool>(false);
    QPointer<MainWindow> self(this);
    stopCameras([done, waiting] {
        *done = true;
        if (waiting)
            waiting->quit();
    });
    if (!*done && self) {
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(kStopCamerasMs + 2000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!*done)
        qWarning("cameras not reported stopped before the restart");
    if (settings)
        settings->setEnabled(true);
}

void MainWindow::slotQPushButtonZoomClicked(bool canZoom)
{
    FunctionTrace trace(QStringLiteral("MainWindow::slotQPushButtonZoomClicked"));
    zoomModeEnabled = canZoom;
    m_zoom = canZoom;
}

void MainWindow::resizeEvent(QResizeEvent *)
{
    m_view->relayoutCameras();
}

void MainWindow::showEvent(QShowEvent *event)
{
    setAttribute(Qt::WA_Mapped);
    QLabel::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent *)
{
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        m_view->retranslateUi();
    QLabel::changeEvent(event);
}
