#pragma once
// The view of the main window: title bar, user badge, the pages below the title bar
// (loading, network error, no camera, cameras) and the camera grid with its rooms,
// grid modes, pages and full-screen tile. It reports the user's requests to the
// window through its signals. GUI thread only.

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "cloud/CloudRecords.h"

class FaceMenu;
class FramelessHelper;
class KVOToolTip;
class MLabel;
class MNavigateBar;
class QLabel;
class QPushButton;
class QShortcut;
class QVBoxLayout;
class QWheelEvent;
class RoomListBar;
class TitleBar;
class ViewModeWidget;
class VuCameraClient;
class VuCameraWidget;

// The page shown below the title bar.
enum PageStatus {
    PageUpdatePrompt = 1,
    PageLoading = 4,
    PageNetError = 5,
    PageNoCamera = 6,
    PageCameras = 7,
    PageSigningOut = 8,
    PageClosing = 9,
};

// The grid layout, stored as "page_mode" (grid-mode index + 1).
enum PageMode { PageModeUnset = 0, PageModeOne = 1, PageModeFour = 2, PageModeNine = 3, PageModeSix = 4 };

// The camera page: reports wheel turns that reach it outside the tiles.
class QFrameDeviceList : public QFrame
{
    Q_OBJECT

public:
    explicit QFrameDeviceList(QWidget *parent = nullptr);

signals:
    void signalWheelEvent(QWheelEvent *e);

protected:
    void wheelEvent(QWheelEvent *e) override;
};

// Where the tiles of one grid mode go in an area.
struct GridCellGeometry
{
    QSize tile;    // a cell's tile: the video with the tile's top bar above it
    QSize video;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int margin = 3;
};

class MainWindowUI : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowUI(QWidget *window);
    ~MainWindowUI() override;

    void setPageStatus(int page);
    int pageStatus() const { return m_page; }
    void setUserInfo(const QString &name, const QByteArray &icon);
    void retranslateUi();
    void relayoutCameras();

    // The first window geometry on a screen of that size.
    static QRect calcInitialGeometry(const QSize &screen);
    QRect calcInitialGeometry() const;
    // The cells of a grid mode in an area of that size.
    static GridCellGeometry calcCellSize(const QSize &area, int mode);

    // Ends every running recording of the tiles (close, sign-out, region change).
    void endRecordings();

    // The camera-order file the grid reads when the list first loads.
    static QString sortFileName();
    // Puts the tiles into that order of dids (a did without a tile is skipped, a tile
    // not named keeps its place after the named ones) and lays out the room shown.
    void reorderCameras(const QStringList &dids);

    // For the window and tests.
    TitleBar *titleBar() const { return m_titleBar; }
    ViewModeWidget *pageModeButton() const { return m_pageModeButton; }
    QLabel *userNameLabel() const { return m_userName; }
    MLabel *userIcon() const { return m_userIcon; }
    QFrameDeviceList *devicePage() const { return m_devicePage; }
    RoomListBar *roomBar() const { return m_roomBar; }
    MNavigateBar *pager() const { return m_pager; }
    QPushButton *zoomButton() const { return m_zoomButton; }
    KVOToolTip *zoomToolTip() const { return m_zoomToolTip; }
    FaceMenu *faceMenu() const { return m_faceMenu; }
    QFrame *tileArea() const { return m_tileArea; }
    const QList<VuCameraWidget *> &allTiles() const { return m_allTiles; }
    const QList<VuCameraWidget *> &roomTiles() const { return m_roomTiles; }
    const QList<VuCameraWidget *> &shownTiles() const { return m_shownTiles; }
    const QList<QFrame *> &placeholders() const { return m_placeholders; }
    int pageMode() const { return m_pageMode; }
    int camerasPerPage() const;
    int pageCount() const;
    int currentPageIndex() const;
    bool isClosing() const { return m_closing; }

signals:
    void toCloseApp();
    void toLogout();
    void toRetryLogin();
    void showAbout();
    void showManageRegions();
    void showManageFiles();
    void showManageDevices();
    void showManageGeneral();
    void singalInitCompleted();

public slots:
    void slotQFrameDeviceListWheelEvent(QWheelEvent *e);
    void slotFaceMenuAboutClicked();
    void slotFaceMenuManageRegionsClicked();
    void slotFaceMenuManageFilesClicked();
    void slotFaceMenuManageDevicesClicked();
    void slotFaceMenuManageGeneralClicked();

    void showFaceMenu();
    void hideFaceMenu();
    void confirmCloseApp();
    // The closing page without the question: a quit the user asked for elsewhere.
    void beginClosing();
    void confirmLogout();
    void openStorePage();

    void onCameraListLoaded(QList<VuCameraClient *> cameras);
    void onCameraAdded(VuCameraClient *camera);
    void onCameraRemoved(VuCameraClient *camera);
    void onCameraRoomChanged(VuCameraClient *camera, Room oriRoom);

    void onRoomAllSelected();
    void onRoomSelected(const QString &room);
    void onRoomDefaultSelected();
    void onRoomSharedSelected();

    void onPageViewChanged(int page);
    void savePageMode(int index);
    void onCameraEnterFullscreen();
    void onCameraLeaveFullscreen();

protected:
    // The badge's keys: Enter, Space or Down open the account menu for the keyboard.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createUserPanel();
    void makeFaceMenu();
    void createLoadingPage();
    void createNetErrorPage();
    void createNoDevicePage();
    void fillNoticePage(QFrame *page, const char *imageName, QLabel *text, QPushButton *button);
    void createDevicePage();
    void destroyDevicePage();
    void setZoomToolTipTexts();
    VuCameraWidget *createCameraWidget(VuCameraClient *camera);
    VuCameraWidget *findTile(VuCameraClient *camera) const;
    void leaveFocusedTile(VuCameraWidget *tile, const char *warning);
    bool roomHasTiles(const QString &room, bool shared) const;
    void updateRoomCounters();
    void setRoomTiles(const QList<VuCameraWidget *> &tiles);
    void applyPageMode(int mode);
    void applyCameraOrder(const QStringList &dids);
    void layoutCurrentPage();
    QFrame *createEmptyCameraWidget();
    void placeCameraWidgets();
    void setFullScreenGeometry(bool on);
    void setChromeVisible(bool visible);
    void leaveFullscreen();
    int askQuestion(const QString &title, const QString &text);

    QWidget *m_window = nullptr;
    int m_page = 0;
    int m_titleBarHeight = 48;
    int m_leftBarWidth = 120;
    int m_bottomBarHeight = 30;
    TitleBar *m_titleBar = nullptr;
    QVBoxLayout *m_layout = nullptr;
    FramelessHelper *m_frameless = nullptr;
    MLabel *m_userIcon = nullptr;
    QLabel *m_userName = nullptr;
    FaceMenu *m_faceMenu = nullptr;
    ViewModeWidget *m_pageModeButton = nullptr;
    QFrame *m_loadingPage = nullptr;
    QFrame *m_netErrorPage = nullptr;
    QFrame *m_noDevicePage = nullptr;
    QFrameDeviceList *m_devicePage = nullptr;
    QLabel *m_netErrorText = nullptr;
    QPushButton *m_retryButton = nullptr;
    QLabel *m_noDeviceText = nullptr;
    QPushButton *m_storeButton = nullptr;
    bool m_closing = false;

    // The camera page.
    QFrame *m_leftBar = nullptr;
    RoomListBar *m_roomBar = nullptr;
    QFrame *m_bottomBar = nullptr;
    MNavigateBar *m_pager = nullptr;
    QPushButton *m_zoomButton = nullptr;
    KVOToolTip *m_zoomToolTip = nullptr;
    QFrame *m_tileArea = nullptr;
    int m_pageMode = 0;
    QList<VuCameraWidget *> m_allTiles;
    QList<VuCameraWidget *> m_roomTiles;
    QList<VuCameraWidget *> m_shownTiles;
    QList<QFrame *> m_placeholders;
    VuCameraWidget *m_focusedTile = nullptr;
    QShortcut *m_leaveFullScreenKey = nullptr;  // enabled while a tile is full screen
    QRect m_savedGeometry;
    int m_savedMode = 0;
    bool m_busy = false;
};
