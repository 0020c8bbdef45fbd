#pragma once
// The program's only top-level window and the controller behind it: it owns the
// camera list manager, turns its failures into pages of the view and carries out
// retry, close and sign-out. Everything visible belongs to the view.

#include "shell/DeviceRow.h"

#include <QLabel>

#include <functional>
#include <vector>

class MainWindowUI;
class ManageFilesWidget;
class QShowEvent;
class VersionUpdater;
class VuCameraListMgr;

class MainWindow : public QLabel
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The start-up update check: reads what the last check stored (a new check may
    // run in the background), then prompts for a newer version when its policy asks
    // for it, and goes on to the window's initialisation.
    void checkVersion();

    // Ends the tiles' recordings, leaves the camera page (tiles go before their
    // clients) and stops the cameras, then calls `then` once: when the list manager
    // reports them stopped, or after at most 10 s when a camera hangs in its
    // teardown. Without a list manager `then` runs at once.
    void stopCameras(std::function<void()> then);

    MainWindowUI *view() const { return m_view; }
    VuCameraListMgr *cameraListMgr() const { return m_listMgr; }

signals:
    // Emitted once the window has first shown the account's camera list.
    void signalInitCompleted();

public slots:
    void onDeviceListMgrStopped();
    void onGotDevListFail(int err_code);
    void onRetryLogin();
    void onCloseApp();
    // SIGTERM or SIGINT: the close button's stop without its question, then the
    // program quits (every loop ends, a modal one included).
    void onQuitSignal(int signo);
    void onLogout();
    void onAbout();
    void onManageRegions();
    void onManageFiles();
    void onManageDevices();
    void onManageGeneral();
    void slotQPushButtonZoomClicked(bool canZoom);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Says once that the sign-in could not keep the account (no credential store).
    void tellAccountNotKept();

    void promptUpdate();
    void init();
    void releaseCameraListMgr();
    VuCameraListMgr *takeListMgr();
    bool canShowNetError() const;
    // The settings dialog on that page (0 to 4), modal; afterwards the grid takes the
    // camera order left on its devices page and "DevicesSort.txt" stores it.
    void showManageDialog(int page);
    // The region change's step before its restart: stopCameras, waited for.
    void stopCamerasAndWait();
    // Moves the tiles into the order of the rows and writes "DevicesSort.txt"; nothing
    // without tiles or rows.
    void applyCameraOrder(const DeviceRowList &order);

    bool m_zoom = false;
    MainWindowUI *m_view = nullptr;
    VersionUpdater *m_updater = nullptr;
    VuCameraListMgr *m_listMgr = nullptr;
    bool m_closing = false;
    bool m_quitting = false;
    // While a stop waits for the list manager, later stops wait for the same end.
    bool m_stopInFlight = false;
    std::vector<std::function<void()>> m_afterStop;
    ManageFilesWidget *m_settingsPage = nullptr;  // only while the settings dialog is open
};
