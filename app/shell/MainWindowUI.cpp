/*
 * Builds the main window's content and swaps its pages: a spinner, a network-error notice, a
 * no-camera notice and the camera grid. A loaded camera list becomes tiles in m_allTiles; the room
 * bar's selection narrows them to m_roomTiles, and the page mode and m_focusedTile pick the ones
 * in m_shownTiles, which placeCameraWidgets then sizes and moves. No page number is stored: the
 * current page is the one holding m_focusedTile. Page widgets exist only while their page is up,
 * so code that can run at other times checks m_page or a null pointer first. User choices that
 * concern the whole program leave as signals for the window to carry out.
 */
#include "shell/MainWindowUI.h"

#include <QAction>
#include <QDesktopServices>
#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "FramelessHelper.h"
#include "ImagesLabel.h"
#include "KVOToolTip.h"
#include "MLabel.h"
#include "MNavigateBar.h"
#include "PhotoSnapshot.h"
#include "core/AccountStore.h"
#include "core/AppInfo.h"
#include "core/FunctionTrace.h"
#include "core/Startup.h"
#include "core/Utility.h"
#include "core/VuStat.h"
#include "link/VuCameraClient.h"
#include "shell/FaceMenu.h"
#include "shell/MMessageBox.h"
#include "shell/ManageFilesWidget.h"
#include "shell/RoomListBar.h"
#include "shell/TitleBar.h"
#include "shell/ToolTipEventFilter.h"
#include "shell/ViewModeWidget.h"
#include "tile/RecordingCount.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "tile/ZoomMode.h"

namespace {
const QString kSettings = QStringLiteral("settings");
const QString kPageMode = QStringLiteral("page_mode");
// Camera ids joined by commas, in the local 8-bit encoding. MainWindow::applyCameraOrder writes it
// and onCameraListLoaded reads it, so the two must agree on the format.
const QString kSortFile = QStringLiteral("DevicesSort.txt");
// The partner brand's store, named by the no-camera page's text.
constexpr int kTileTopBar = 30;
// Counted on both sides of a tile, so neighbouring tiles stand 6 pixels apart.
constexpr int kCellMargin = 3;

// The first list of the process asks for the first-run guide; later lists do not.
bool initCompletedSent = false;

// The page states that share the spinner. A change from one of them to another keeps the same
// spinner widget instead of building it again.
bool needsLoadingPage(int page)
{
    return page == 1 || page == 3 || page == 4 || page == 8 || page == 9;
}
} // namespace

QFrameDeviceList::QFrameDeviceList(QWidget *parent)
    : QFrame(parent)
{
}

void QFrameDeviceList::wheelEvent(QWheelEvent *e)
{
    // The event lives only for this call, so a receiver must be connected directly, not queued.
    emit signalWheelEvent(e);
    QWidget::wheelEvent(e);
}

MainWindowUI::MainWindowUI(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::MainWindowUI"));
    // The title bar comes first: createUserPanel fills a panel that belongs to it.
    m_titleBar = new TitleBar(window, window);
    createUserPanel();

    auto *line = new QFrame(window);
    line->setObjectName(QStringLiteral("hort_line"));
    line->setFixedHeight(1);

    // Holds the title bar, the line and below them whichever page is up; each page's create method
    // adds itself here with stretch 1.
    m_layout = new QVBoxLayout(window);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_titleBar);
    m_layout->addWidget(line);

    const QRect geometry = calcInitialGeometry();
    window->resize(geometry.size());
    window->move(geometry.topLeft());
    window->setMinimumSize(660, 470);

    // Escape leaves a tile's full screen wherever the keyboard focus is in the window
    // (after the bar's button it is on no part of the tile).
    m_leaveFullScreenKey = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    m_leaveFullScreenKey->setContext(Qt::WindowShortcut);
    // Enabled only during full screen; otherwise this window-wide shortcut would take Escape from
    // the other widgets.
    m_leaveFullScreenKey->setEnabled(false);
    connect(m_leaveFullScreenKey, &QShortcut::activated, this, [this] {
        // Only the tile's own view is told here; the window's rectangle, bars and page mode come
        // back in leaveFullscreen.
        if (m_focusedTile && m_focusedTile->isFullScreenEx())
            m_focusedTile->view()->setFullScreen(false);
    });

    m_frameless = new FramelessHelper;
    m_frameless->activateOn(window);
    m_frameless->setWidgetResizable(true);
    m_frameless->setRubberBandOnMove(false);
    m_frameless->setRubberBandOnResize(true);
}

MainWindowUI::~MainWindowUI()
{
    // Created without a parent, so nothing else deletes it.
    delete m_frameless;
}

void MainWindowUI::createUserPanel()
{
    QWidget *panel = m_titleBar->userPanel();
    // Stays hidden until setPageStatus reaches the no-camera or the camera page.
    panel->hide();
    const int h = panel->height();

    m_userIcon = new MLabel(panel);
    m_userIcon->setFixedSize(26, 26);
    m_userIcon->setObjectName(QStringLiteral("user_icon_"));
    // The account menu's way for the keyboard: the badge is in the Tab order.
    m_userIcon->setFocusPolicy(Qt::TabFocus);
    // Brings the badge's key presses to eventFilter, which opens the account menu from the
    // keyboard.
    m_userIcon->installEventFilter(this);
    connect(m_userIcon, &MLabel::onEnterEvent, this, &MainWindowUI::showFaceMenu);
    connect(m_userIcon, &MLabel::onLeaveEvent, this, &MainWindowUI::hideFaceMenu);

    m_userName = new QLabel(panel);
    m_userName->setObjectName(QStringLiteral("user_name_"));
    m_userName->setFixedWidth(100);
    // The nick name comes from the cloud: never read as markup.
    m_userName->setTextFormat(Qt::PlainText);

    m_pageModeButton = new ViewModeWidget(panel);
    m_pageModeButton->setObjectName(QStringLiteral("page_mode_cbx_"));
    m_pageModeButton->setFixedSize(h, h);
    m_pageModeButton->setPopupParent(m_window);
    m_pageMode = AppInfo::instance().getInt(kSettings, kPageMode, 0);
    // The stored modes run from 1 to 4, and 0 means the user has not chosen yet. A value outside
    // that range counts as not chosen.
    if (m_pageMode < 0 || m_pageMode > 4)
        m_pageMode = 0;
    // The button counts from 0, so mode 2 is index 1, and an unset mode gives -1, no choice.
    m_pageModeButton->setCurrentIndex(m_pageMode - 1, false);
    // Connected after the stored index is set, so restoring it at start-up cannot write the
    // setting again.
    connect(m_pageModeButton, &ViewModeWidget::currentIndexChanged, this, &MainWindowUI::savePageMode);

    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(m_userIcon);
    row->addSpacing(6);
    row->addWidget(m_userName);
    row->addWidget(m_pageModeButton);

    connect(m_titleBar, &TitleBar::closeButtonClicked, this, &MainWindowUI::confirmCloseApp);
    // Needs both the icon and the name label, so it comes after they are created.
    setUserInfo(::userName(), ::userIcon());
}

// Sizes the window so that a 16:9 picture fits beside the fixed parts, 83 pixels of height and 5
// of width. On a 1920x1080 screen h is 810 and w is 727 * 1920 / 1080 + 5 = 1297, placed at (311,
// 125). A portrait screen of 1080x1920 gives the full width of 1080 and a height of 604 + 83 =
// 687.
QRect MainWindowUI::calcInitialGeometry(const QSize &screen)
{
    const int W = screen.width();
    const int H = screen.height();
    const int chrome = 48 + 30 + 5;
    const int side = 5;
    int w = 0;
    int h = 0;
    if (W > H) {
        h = 3 * H / 4;
        w = (h - chrome) * 1920 / 1080 + side;
        if (w <= 0) {
            h = H;
            w = W;
        }
        // Both sides are replaced together when either is too small: a 1366x768 screen would give
        // a height of 576, so the window becomes 1100x700.
        if (h < 700 || w < 1100) {
            w = 1100;
            h = 700;
        }
    } else {
        w = W;
        h = (W - side) * 1080 / 1920 + chrome;
        if (H < h)
            h = H;
    }
    const int x = (W - w) / 2;
    // Sits 10 pixels above the centre, but not above the screen's top edge.
    const int y = qMax(0, (H - h) / 2 - 10);
    return QRect(x, y, w, h);
}

QRect MainWindowUI::calcInitialGeometry() const
{
    const QScreen *screen = m_window->screen();
    return calcInitialGeometry(screen ? screen->geometry().size() : QSize(1920, 1080));
}

// Each block below creates its page when the new state needs it and drops it otherwise, so one
// page widget is up at a time. Asking for the current state does nothing; a caller that wants a
// page rebuilt has to go through another state first, as onCameraListLoaded does.
void MainWindowUI::setPageStatus(int page)
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::setPageStatus"));
    if (page == m_page)
        return;
    qInfo("main view page %d -> %d", m_page, page);
    m_titleBar->userPanel()->setVisible(page == PageNoCamera || page == PageCameras);

    if (needsLoadingPage(page)) {
        if (!m_loadingPage) {
            m_loadingPage = new QFrame(m_window);
            createLoadingPage();
        }
    } else if (m_loadingPage) {
        // deleteLater acts only when control is back in the event loop. Until then the hide takes
        // the old page out of the layout, and the null pointer lets a new one be created at once.
        m_loadingPage->hide();
        m_loadingPage->deleteLater();
        m_loadingPage = nullptr;
    }

    if (page == PageNoCamera) {
        if (!m_noDevicePage) {
            m_noDevicePage = new QFrame(m_window);
            createNoDevicePage();
        }
    } else if (m_noDevicePage) {
        m_noDevicePage->hide();
        m_noDevicePage->deleteLater();
        m_noDevicePage = nullptr;
        // The label and the button die with the page, and retranslateUi tests these pointers.
        m_noDeviceText = nullptr;
        m_storeButton = nullptr;
    }

    if (page == PageCameras) {
        if (!m_devicePage) {
            m_devicePage = new QFrameDeviceList(m_window);
            connect(m_devicePage, &QFrameDeviceList::signalWheelEvent, this,
                    &MainWindowUI::slotQFrameDeviceListWheelEvent);
            createDevicePage();
        }
    } else if (m_devicePage) {
        // A tile dying with the page must not leave its recording open.
        endRecordings();
        // Comes after endRecordings because it empties m_allTiles, the list that endRecordings
        // walks. The tiles themselves are deleted with the page, which is their ancestor.
        destroyDevicePage();
        m_devicePage->hide();
        m_devicePage->deleteLater();
        m_devicePage = nullptr;
    }

    if (page == PageNetError) {
        if (!m_netErrorPage) {
            m_netErrorPage = new QFrame(m_window);
            createNetErrorPage();
        }
    } else if (m_netErrorPage) {
        m_netErrorPage->hide();
        m_netErrorPage->deleteLater();
        m_netErrorPage = nullptr;
        m_netErrorText = nullptr;
        m_retryButton = nullptr;
    }
    // Set last, so whatever runs during the switch still sees the old state.
    m_page = page;
}

void MainWindowUI::createLoadingPage()
{
    m_loadingPage->setObjectName(QStringLiteral("loading_page_"));
    auto *spinner = new ImagesLabel(m_loadingPage);
    spinner->setFixedSize(162, 162);
    spinner->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(m_loadingPage);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    spinner->show(50, QStringLiteral(":/res/gif/state_sequencen_"), QStringLiteral(".png"), 26);
    m_layout->addWidget(m_loadingPage, 1, Qt::AlignCenter);
}

// The network-error and no-camera pages share one layout: a picture, a line of text
// and a button, centred.
void MainWindowUI::fillNoticePage(QFrame *page, const char *imageName, QLabel *text, QPushButton *button)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *image = new QLabel(page);
    image->setObjectName(QLatin1String(imageName));
    // The stretch gives the spare height to the picture; the text and the button keep their own.
    layout->addWidget(image, 1, Qt::AlignCenter);
    layout->addSpacing(26);
    layout->addWidget(text, 0, Qt::AlignCenter);
    layout->addSpacing(13);
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addSpacing(52);
    m_layout->addWidget(page, 1, Qt::AlignCenter);
}

void MainWindowUI::createNetErrorPage()
{
    m_netErrorPage->setObjectName(QStringLiteral("net_error_page_"));
    m_netErrorText = new QLabel(tr("net error,click to retry."), m_netErrorPage);
    m_netErrorText->setObjectName(QStringLiteral("net_err_label"));
    m_retryButton = new QPushButton(tr("Retry"), m_netErrorPage);
    m_retryButton->setObjectName(QStringLiteral("retry_login_btn_"));
    // Passed straight on to the window, which drops the list manager and starts a new one; its
    // init then replaces this page with the spinner.
    connect(m_retryButton, &QPushButton::clicked, this, &MainWindowUI::toRetryLogin);
    fillNoticePage(m_netErrorPage, "net_err_img", m_netErrorText, m_retryButton);
}

void MainWindowUI::createNoDevicePage()
{
    m_noDevicePage->setObjectName(QStringLiteral("no_dev_page_"));
    m_noDeviceText = new QLabel(tr("no camerar, please goto varnel."), m_noDevicePage);
    m_noDeviceText->setObjectName(QStringLiteral("no_dev_label_"));
    m_storeButton = new QPushButton(tr("VarnelStore"), m_noDevicePage);
    m_storeButton->setObjectName(QStringLiteral("goto_varnel_btn_"));
    connect(m_storeButton, &QPushButton::clicked, this, &MainWindowUI::openStorePage);
    fillNoticePage(m_noDevicePage, "no_dev_img_", m_noDeviceText, m_storeButton);
}

// An empty icon selects the built-in picture, so sign-out can clear the account by passing an
// empty name and icon.
void MainWindowUI::setUserInfo(const QString &name, const QByteArray &icon)
{
    QPixmap picture;
    if (icon.isEmpty())
        picture.load(QStringLiteral(":/res/imgs/default_user_icon.png"));
    else
        picture.loadFromData(icon);
    // Bytes that cannot be decoded leave the picture null, and scaling a null pixmap makes Qt log
    // a warning.
    if (!picture.isNull())
        picture = picture.scaled(26, 26, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A radius of 13 on a 26 pixel square makes a full circle.
    m_userIcon->setPixmap(QPixmapUtility::makeRounded(picture, 13, QPixmapUtility::AllCorners));
    // Cut to the label's fixed width of 100 pixels with an ellipsis at the end, so a long name
    // cannot widen the title bar.
    m_userName->setText(m_userName->fontMetrics().elidedText(name, Qt::ElideRight, m_userName->width()));
    m_userName->setToolTip(name);
}

bool MainWindowUI::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_userIcon && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const bool opens = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space || key == Qt::Key_Down;
        // With the menu already open the key is left alone and goes on to the normal handling.
        if (opens && !(m_faceMenu && m_faceMenu->isOpen())) {
            makeFaceMenu();
            m_faceMenu->popupFromKeyboard();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowUI::showFaceMenu()
{
    makeFaceMenu();
    m_faceMenu->popup();
}

// The menu is made on first use and then kept. The connections sit inside the check because
// connecting again at each opening would run a slot several times for one click.
void MainWindowUI::makeFaceMenu()
{
    if (!m_faceMenu) {
        m_faceMenu = new FaceMenu(m_userIcon);
        connect(m_faceMenu->actionManageRegions, &QAction::triggered, this,
                &MainWindowUI::slotFaceMenuManageRegionsClicked);
        connect(m_faceMenu->actionManageFiles, &QAction::triggered, this,
                &MainWindowUI::slotFaceMenuManageFilesClicked);
        connect(m_faceMenu->actionManageDevices, &QAction::triggered, this,
                &MainWindowUI::slotFaceMenuManageDevicesClicked);
        connect(m_faceMenu->actionManageGeneral, &QAction::triggered, this,
                &MainWindowUI::slotFaceMenuManageGeneralClicked);
        connect(m_faceMenu->actionAbout, &QAction::triggered, this, &MainWindowUI::slotFaceMenuAboutClicked);
        connect(m_faceMenu->actionLogout, &QAction::triggered, this, &MainWindowUI::confirmLogout);
    }
}

void MainWindowUI::hideFaceMenu()
{
    if (m_faceMenu)
        m_faceMenu->closeLater();
    m_window->activateWindow();
}

void MainWindowUI::slotFaceMenuAboutClicked()
{
    // Closed before the signal: the window answers with a modal dialog, and emit does not return
    // until that is closed, so the menu would stay up behind it. The other menu slots keep the
    // same order.
    m_faceMenu->closeMenu();
    emit showAbout();
}

void MainWindowUI::slotFaceMenuManageRegionsClicked()
{
    m_faceMenu->closeMenu();
    emit showManageRegions();
}

void MainWindowUI::slotFaceMenuManageFilesClicked()
{
    m_faceMenu->closeMenu();
    emit showManageFiles();
}

void MainWindowUI::slotFaceMenuManageDevicesClicked()
{
    m_faceMenu->closeMenu();
    emit showManageDevices();
}

void MainWindowUI::slotFaceMenuManageGeneralClicked()
{
    m_faceMenu->closeMenu();
    emit showManageGeneral();
}

// Returns 1 for OK and 0 for any other way out. exec runs a nested event loop, so timers and
// camera signals are still handled while the question is open, and the page may have changed by
// the time it returns.
int MainWindowUI::askQuestion(const QString &title, const QString &text)
{
    auto *box = new MMessageBox(mainWindow ? mainWindow : m_window);
    const int result = box->exec(title, text, false);
    delete box;
    return result;
}

void MainWindowUI::confirmCloseApp()
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::confirmCloseApp"));
    // The count is read before the question opens; a recording started or ended meanwhile does not
    // change the text.
    const QString text = recordingCount < 1 ? tr("Are you sure to close app?")
                                            : tr("Recording video,Are you sure to close app?");
    if (askQuestion(tr("Application Quit"), text) != 1)
        return;
    // Before the signal, so that camera lists and additions arriving during the stop are already
    // refused.
    beginClosing();
    emit toCloseApp();
}

// Also called by MainWindow::onQuitSignal, which asks no question. Nothing here clears m_closing
// again: from now on onCameraListLoaded and onCameraAdded return at once.
void MainWindowUI::beginClosing()
{
    m_closing = true;
    setPageStatus(PageClosing);
}

void MainWindowUI::confirmLogout()
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::confirmLogout"));
    if (m_faceMenu)
        m_faceMenu->closeLater();
    // Kept from before the question, so the log line below matches the text the user answered.
    const bool recording = recordingCount > 0;
    const QString text = recording ? tr("Recording video,Are you sure to quit current account?")
                                   : tr("Are you sure to quit current account?");
    if (askQuestion(tr("Account Quit"), text) != 1)
        return;
    // MainWindow::onLogout sets the same state again, which then does nothing.
    setPageStatus(PageSigningOut);
    qInfo(recording ? "Recording video click logout button" : "click logout button");
    emit toLogout();
}

void MainWindowUI::openStorePage()
{
    // The setting wins over the built-in address, which serves only as the default.
    const QString address = AppInfo::instance().getString(kSettings, QStringLiteral("store_url"),
                                                           QLatin1String(kStoreAddress));
    QDesktopServices::openUrl(QUrl(address));
    VuStat::reportAction(QStringLiteral("goto_varnel_btn"));
}

// Reached from the window's language change event. Only parts that exist are renewed; a page built
// later gets its texts in the new language when it is created.
void MainWindowUI::retranslateUi()
{
    if (m_faceMenu)
        m_faceMenu->retranslateUi();
    if (m_roomBar)
        m_roomBar->retranslateUi();
    m_titleBar->retranslateUi();
    if (m_page == PageNetError && m_netErrorText) {
        m_netErrorText->setText(tr("net error,click to retry."));
        m_retryButton->setText(tr("Retry"));
    }
    if (m_page == PageNoCamera && m_noDeviceText) {
        m_noDeviceText->setText(tr("no camerar, please goto varnel."));
        m_storeButton->setText(tr("VarnelStore"));
    }
    if (m_page == PageCameras && m_zoomButton)
        setZoomToolTipTexts();
}

// Covers tiles of rooms not shown as well. It can run twice in one stop, once from
// MainWindow::stopCameras and again when the camera page is left, and most often meets tiles that
// record nothing, so endRecording must accept an idle tile.
void MainWindowUI::endRecordings()
{
    for (VuCameraWidget *tile : qAsConst(m_allTiles))
        tile->endRecording();
}

// ---- camera page ----

void MainWindowUI::createDevicePage()
{
    // The room bar stands on the left; on the right the tile area fills the space above the bottom
    // bar with the zoom button and the pager. The tiles are created afterwards, by
    // onCameraListLoaded.
    FunctionTrace trace(QStringLiteral("MainWindowUI::createDevicePage"));
    m_devicePage->setObjectName(QStringLiteral("has_dev_page_"));

    m_leftBar = new QFrame(m_devicePage);
    m_leftBar->setObjectName(QStringLiteral("left_bar_"));
    // This width and the bottom bar's height are fixed because placeCameraWidgets subtracts the
    // same two members from the window's size.
    m_leftBar->setFixedWidth(m_leftBarWidth);
    m_roomBar = new RoomListBar(m_leftBar);
    auto *leftLayout = new QVBoxLayout(m_leftBar);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_roomBar, 1);
    connect(m_roomBar, &RoomListBar::roomAllSelected, this, &MainWindowUI::onRoomAllSelected);
    connect(m_roomBar, &RoomListBar::roomSelected, this, &MainWindowUI::onRoomSelected);
    connect(m_roomBar, &RoomListBar::roomDefaultSelected, this, &MainWindowUI::onRoomDefaultSelected);
    connect(m_roomBar, &RoomListBar::roomSharedSelected, this, &MainWindowUI::onRoomSharedSelected);

    m_bottomBar = new QFrame(m_devicePage);
    m_bottomBar->setObjectName(QStringLiteral("bottom_bar_"));
    m_bottomBar->setFixedHeight(m_bottomBarHeight);
    m_pager = new MNavigateBar(m_bottomBar);
    connect(m_pager, &MNavigateBar::onPageNumberChanged, this, &MainWindowUI::onPageViewChanged);

    m_zoomButton = new QPushButton(m_bottomBar);
    m_zoomButton->setObjectName(QStringLiteral("QPushButtonZoom"));
    m_zoomButton->setCheckable(true);
    // The zoom flag outlives a rebuilt page: the new button starts from it.
    m_zoomButton->setChecked(zoomModeEnabled);
    m_zoomToolTip = new KVOToolTip(m_zoomButton);
    setZoomToolTipTexts();
    tooltips::install(m_zoomButton, m_zoomToolTip);
    // The window is known here only as a QWidget, so the slot is looked up by name. Without the
    // check, a window lacking it would make connect log a warning.
    if (m_window->metaObject()->indexOfSlot("slotQPushButtonZoomClicked(bool)") >= 0)
        connect(m_zoomButton, SIGNAL(clicked(bool)), m_window, SLOT(slotQPushButtonZoomClicked(bool)));

    auto *bottomLayout = new QHBoxLayout(m_bottomBar);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(m_zoomButton);
    bottomLayout->addWidget(m_pager);

    auto *right = new QFrame(m_devicePage);
    right->setObjectName(QStringLiteral("right_frame"));
    // Has no layout of its own: placeCameraWidgets moves and resizes its children by hand.
    m_tileArea = new QFrame(right);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->addWidget(m_tileArea, 1);
    rightLayout->addWidget(m_bottomBar);

    auto *pageLayout = new QHBoxLayout(m_devicePage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(m_leftBar);
    pageLayout->addWidget(right, 1);
    m_layout->addWidget(m_devicePage, 1);
}

void MainWindowUI::setZoomToolTipTexts()
{
    m_zoomButton->setToolTip(tr("QPushButtonZoom"));
    m_zoomToolTip->setTitle(tr("KVOToolTipZoomTitle"));
    m_zoomToolTip->setContent(tr("KVOToolTipZoomContent"));
}

// Forgets the widgets but does not delete them; they go with m_devicePage. The null pointers are
// what applyPageMode, layoutCurrentPage and the wheel handler test. m_pageMode is kept for the
// next camera page.
void MainWindowUI::destroyDevicePage()
{
    m_leftBar = nullptr;
    m_roomBar = nullptr;
    m_bottomBar = nullptr;
    m_pager = nullptr;
    m_zoomButton = nullptr;
    m_zoomToolTip = nullptr;
    m_tileArea = nullptr;
    m_allTiles.clear();
    m_roomTiles.clear();
    m_shownTiles.clear();
    m_placeholders.clear();
    m_focusedTile = nullptr;
}

// Needs the camera page, since the tile becomes a child of m_tileArea. Layout and counters are
// left to the caller, so a whole list can be added before either is done once.
VuCameraWidget *MainWindowUI::createCameraWidget(VuCameraClient *camera)
{
    auto *tile = new VuCameraWidget(camera, m_tileArea);
    m_allTiles.append(tile);
    // Queued, so the window is resized only after the tile's own code has returned from its
    // signal. The handlers therefore check that the tile still exists.
    connect(tile, &VuCameraWidget::enterFullscreen, this, &MainWindowUI::onCameraEnterFullscreen,
            Qt::QueuedConnection);
    connect(tile, &VuCameraWidget::leaveFullscreen, this, &MainWindowUI::onCameraLeaveFullscreen,
            Qt::QueuedConnection);
    // Without an explicit hide Qt would show the tile together with its parent. layoutCurrentPage
    // shows those of the current page.
    tile->hide();
    return tile;
}

VuCameraWidget *MainWindowUI::findTile(VuCameraClient *camera) const
{
    for (VuCameraWidget *tile : m_allTiles)
        if (tile->cameraClient() == camera)
            return tile;
    return nullptr;
}

void MainWindowUI::onCameraListLoaded(QList<VuCameraClient *> cameras)
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::onCameraListLoaded"));
    // A list that arrives late, during sign-out or on the network-error page, must not bring the
    // cameras back.
    if (m_closing || (m_page != PageLoading && m_page != PageNoCamera && m_page != PageCameras))
        return;
    if (cameras.isEmpty()) {
        setPageStatus(PageNoCamera);
        return;
    }
    if (m_page == PageCameras) {
        // A whole new list while tiles are shown: start the page afresh, never twice a tile.
        setPageStatus(PageLoading);
    }
    setPageStatus(PageCameras);

    QStringList names;
    QStringList icons;
    bool hasDefault = false;
    bool hasShared = false;
    // Collects the room names in the order they are first met, with the icon of the first camera
    // in each; names and icons stay parallel. Cameras without a room name only set one of the two
    // flags.
    for (VuCameraClient *camera : qAsConst(cameras)) {
        createCameraWidget(camera);
        const QString room = camera->roomName();
        if (room.isEmpty()) {
            if (camera->isShared())
                hasShared = true;
            else
                hasDefault = true;
        } else if (!names.contains(room)) {
            names << room;
            icons << camera->roomIcon();
        }
    }

    // Read once the tiles exist, because the order is applied by moving them within m_allTiles. A
    // missing or empty file leaves the order of the list.
    const QByteArray order = readFileBytes(kSortFile);
    if (!order.isEmpty())
        applyCameraOrder(QString::fromLocal8Bit(order).split(QLatin1Char(',')));

    m_roomBar->setRooms(names, icons, hasDefault, hasShared);
    updateRoomCounters();
    // Runs for the first list at most, since the mode is no longer unset afterwards. One camera
    // gets the single view, two or more the view of four.
    if (m_pageMode == PageModeUnset) {
        // The default is shown, not stored: the settings keep 0 until the user picks.
        m_pageMode = cameras.size() < 2 ? PageModeOne : PageModeFour;
        m_pageModeButton->setCurrentIndex(m_pageMode - 1, false);
    }
    applyPageMode(m_pageMode);

    if (!initCompletedSent) {
        initCompletedSent = true;
        // Delayed by 200 ms so that this slot returns and the new page can be painted first.
        QTimer::singleShot(200, this, &MainWindowUI::singalInitCompleted);
    }
}

QString MainWindowUI::sortFileName()
{
    return kSortFile;
}

// Only the list changes; nothing is laid out. With tiles A B C D and the ids C,A, first A moves to
// the front, then C, which gives C A B D: tiles not named follow in their former order. An id
// without a tile is skipped.
void MainWindowUI::applyCameraOrder(const QStringList &dids)
{
    if (m_allTiles.isEmpty() || dids.isEmpty())
        return;
    // From the last to the first, each to the front: the named ones end up in order.
    for (int i = dids.size() - 1; i >= 0; --i) {
        for (int j = 0; j < m_allTiles.size(); ++j) {
            if (m_allTiles.at(j)->cameraClient()->did() == dids.at(i)) {
                m_allTiles.move(j, 0);
                break;
            }
        }
    }
}

// m_roomTiles is a copy in the old order, so the room bar is made to announce its current room
// again, which rebuilds the copy and the grid.
void MainWindowUI::reorderCameras(const QStringList &dids)
{
    if (m_allTiles.isEmpty() || dids.isEmpty())
        return;
    applyCameraOrder(dids);
    if (m_roomBar)
        m_roomBar->emitCurrentRoom();
}

void MainWindowUI::onCameraAdded(VuCameraClient *camera)
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::onCameraAdded"));
    if (m_closing || m_page != PageCameras)
        return;
    // The room gets its button before the counters are set, so that the new room has one to show
    // its count on.
    if (!m_roomBar->hasRoomButton(camera->roomName(), camera->isShared())) {
        qInfo("camera:%s added and it's room:%s not visibile", qUtf8Printable(camera->did()),
              qUtf8Printable(camera->roomName()));
        m_roomBar->addRoom(camera->roomName(), camera->roomIcon(), camera->isShared());
    }
    // The tile goes to the end of m_allTiles; the stored order is applied only when a whole list
    // is loaded.
    createCameraWidget(camera);
    updateRoomCounters();
    m_roomBar->emitCurrentRoom();
}

// To be called while the tile is still in the lists, because leaving full screen lays the page out
// around m_focusedTile. Only then is the pointer cleared, after which the grid falls back to its
// first page.
void MainWindowUI::leaveFocusedTile(VuCameraWidget *tile, const char *warning)
{
    if (tile != m_focusedTile)
        return;
    if (tile->isFullScreenEx()) {
        qWarning("%s", warning);
        leaveFullscreen();
    }
    m_focusedTile = nullptr;
}

bool MainWindowUI::roomHasTiles(const QString &room, bool shared) const
{
    // A named room holds its cameras shared or not; only the unnamed split by the flag.
    for (VuCameraWidget *tile : m_allTiles) {
        VuCameraClient *c = tile->cameraClient();
        if (c->roomName() != room)
            continue;
        if (!room.isEmpty() || c->isShared() == shared)
            return true;
    }
    return false;
}

// The guard set up below destroys the client at each return, the early ones included, and at the
// normal end only after the code here has last read its id and room.
void MainWindowUI::onCameraRemoved(VuCameraClient *camera)
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::onCameraRemoved"));
    // The list manager waits for every removed client: it goes whatever the page shows.
    auto destroyCamera = qScopeGuard([camera] { camera->destroy(); });
    if (m_page != PageCameras)
        return;
    VuCameraWidget *tile = findTile(camera);
    if (!tile) {
        qWarning("camera widget not found:%s", qUtf8Printable(camera->did()));
        return;
    }
    leaveFocusedTile(tile, "camera wa removed! that it is fullscreen now");
    tile->endRecording();
    // The tile has to leave all three lists: layoutCurrentPage walks m_shownTiles and would
    // otherwise touch a deleted widget.
    m_shownTiles.removeAll(tile);
    m_roomTiles.removeAll(tile);
    m_allTiles.removeAll(tile);
    // Asked after the tile has left m_allTiles, or the tile itself would keep its room's button
    // alive.
    if (!roomHasTiles(camera->roomName(), camera->isShared()))
        m_roomBar->removeRoom(camera->roomName(), camera->isShared());
    tile->hide();
    tile->deleteLater();
    updateRoomCounters();
    m_roomBar->emitCurrentRoom();
}

// The client already reports its new room, so the old one comes as oriRoom. The tile is kept; only
// the buttons, the counters and the room selection are brought up to date.
void MainWindowUI::onCameraRoomChanged(VuCameraClient *camera, Room oriRoom)
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::onCameraRoomChanged"));
    if (m_page != PageCameras)
        return;
    VuCameraWidget *tile = findTile(camera);
    if (!tile) {
        qWarning("camera widget not found:%s", qUtf8Printable(camera->did()));
        return;
    }
    leaveFocusedTile(tile, "camera wa room moded! that it is fullscreen now");
    // The moved camera no longer counts for the old name, so this tells whether others are left
    // there.
    if (!roomHasTiles(oriRoom.name, camera->isShared()))
        m_roomBar->removeRoom(oriRoom.name, camera->isShared());
    if (!m_roomBar->hasRoomButton(camera->roomName(), camera->isShared())) {
        qInfo("camera:%s added and it's room:%s not visibile", qUtf8Printable(camera->did()),
              qUtf8Printable(camera->roomName()));
        m_roomBar->addRoom(camera->roomName(), camera->roomIcon(), camera->isShared());
    }
    updateRoomCounters();
    m_roomBar->emitCurrentRoom();
}

// Counts afresh in one pass instead of adjusting old numbers. Two cameras in a named room with one
// online, an own unnamed one online and a shared unnamed one offline give 1 of 2 for the room, 1
// of 1 for unnamed, 0 of 1 for shared and 2 of 4 for all.
void MainWindowUI::updateRoomCounters()
{
    RoomCount all;
    RoomCount shared;
    RoomCount unnamed;
    QList<RoomCount> rooms;
    for (VuCameraWidget *tile : qAsConst(m_allTiles)) {
        VuCameraClient *c = tile->cameraClient();
        const int online = c->isOnline() ? 1 : 0;
        ++all.total;
        all.online += online;
        const QString room = c->roomName();
        if (room.isEmpty()) {
            // A reference, so the additions below reach the outer counter. The shared flag matters
            // only here: a shared camera with a room name counts for its room.
            RoomCount &count = c->isShared() ? shared : unnamed;
            ++count.total;
            count.online += online;
            continue;
        }
        int i = 0;
        while (i < rooms.size() && rooms.at(i).name != room)
            ++i;
        if (i == rooms.size()) {
            RoomCount fresh;
            fresh.name = room;
            rooms.append(fresh);
        }
        ++rooms[i].total;
        rooms[i].online += online;
    }
    m_roomBar->setRoomCounts(rooms);
    m_roomBar->setDefaultRoomCounts(unnamed);
    m_roomBar->setSharedCounts(shared);
    m_roomBar->setAllRoomsCounts(all);
}

// The room slots end here. A focused tile that is not in the new room is dropped, so the room
// opens on its first page; one that is keeps its page.
void MainWindowUI::setRoomTiles(const QList<VuCameraWidget *> &tiles)
{
    m_roomTiles = tiles;
    if (m_focusedTile && !m_roomTiles.contains(m_focusedTile))
        m_focusedTile = nullptr;
    applyPageMode(m_pageMode);
}

void MainWindowUI::onRoomAllSelected()
{
    setRoomTiles(m_allTiles);
}

void MainWindowUI::onRoomSelected(const QString &room)
{
    QList<VuCameraWidget *> tiles;
    // Shared cameras are included, as in roomHasTiles and the room's counter.
    for (VuCameraWidget *tile : qAsConst(m_allTiles))
        if (tile->cameraClient()->roomName() == room)
            tiles << tile;
    setRoomTiles(tiles);
}

void MainWindowUI::onRoomDefaultSelected()
{
    QList<VuCameraWidget *> tiles;
    for (VuCameraWidget *tile : qAsConst(m_allTiles))
        if (tile->cameraClient()->roomName().isEmpty() && !tile->cameraClient()->isShared())
            tiles << tile;
    setRoomTiles(tiles);
}

void MainWindowUI::onRoomSharedSelected()
{
    // The shared cameras without a room name: those the Shared counter counts.
    QList<VuCameraWidget *> tiles;
    for (VuCameraWidget *tile : qAsConst(m_allTiles))
        if (tile->cameraClient()->roomName().isEmpty() && tile->cameraClient()->isShared())
            tiles << tile;
    setRoomTiles(tiles);
}

// An unset mode counts as one tile per page. The result is at least 1, which pageCount and
// currentPageIndex rely on when they divide by it.
int MainWindowUI::camerasPerPage() const
{
    switch (m_pageMode) {
    case PageModeFour:
        return 4;
    case PageModeNine:
        return 9;
    case PageModeSix:
        return 6;
    default:
        return 1;
    }
}

int MainWindowUI::pageCount() const
{
    const int per = camerasPerPage();
    // Rounds up: 10 tiles at 4 per page give 13 / 4 = 3 pages. An empty room gives 0.
    return (m_roomTiles.size() + per - 1) / per;
}

// Counts from 0 and follows the focused tile: at index 5 with 4 per page it is page 1. After a
// change to 9 per page the same tile is on page 0, so it stays in view whatever the mode. Without
// a focused tile it is the first page.
int MainWindowUI::currentPageIndex() const
{
    const int at = m_focusedTile ? m_roomTiles.indexOf(m_focusedTile) : -1;
    return at < 0 ? 0 : at / camerasPerPage();
}

void MainWindowUI::applyPageMode(int mode)
{
    m_pageMode = mode;
    // Without the camera page only the mode is kept; onCameraListLoaded applies it later.
    if (!m_pager)
        return;
    const int pages = pageCount();
    m_pager->reset(pages, false);
    // The pager counts from 1, currentPageIndex from 0.
    m_pager->select(currentPageIndex() + 1, false);
    layoutCurrentPage();
    m_pager->setVisible(pages > 1);
}

void MainWindowUI::savePageMode(int index)
{
    // The button's index 0 to 3 is stored as mode 1 to 4, which leaves 0 for a user who has not
    // chosen.
    AppInfo::instance().setInt(kSettings, kPageMode, index + 1);
    if (m_devicePage)
        applyPageMode(index + 1);
    else
        m_pageMode = index + 1;
}

void MainWindowUI::onPageViewChanged(int page)
{
    // Stops when the pager merely reports the page already shown, which would lay the grid out for
    // nothing.
    if (page - 1 == currentPageIndex())
        return;
    const int first = (page - 1) * camerasPerPage();
    if (first >= 0 && first < m_roomTiles.size()) {
        // Turning to a page means focusing its first tile: page 3 at 4 per page starts at index 8,
        // and currentPageIndex then finds that page again.
        m_focusedTile = m_roomTiles.at(first);
        layoutCurrentPage();
    } else {
        qWarning("MainWindowUI::onPageViewChanged should never enter");
    }
}

void MainWindowUI::slotQFrameDeviceListWheelEvent(QWheelEvent *e)
{
    // In zoom mode the wheel does not turn pages; without the camera page there is no pager.
    if (zoomModeEnabled || !m_pager)
        return;
    const int n = pageCount();
    const int k = currentPageIndex();
    // A negative y means the wheel was turned towards the user, which goes forward. The paging
    // stops at the first and the last page and does not wrap round.
    if (e->angleDelta().y() < 0) {
        if (k + 1 != n)
            m_pager->on_click_next();
    } else if (k != 0) {
        m_pager->on_click_pre();
    }
}

void MainWindowUI::layoutCurrentPage()
{
    if (!m_tileArea)
        return;
    // The focused tile is left visible, since the page is the one that holds it: hiding it and
    // showing it again would make it flicker.
    for (VuCameraWidget *tile : qAsConst(m_shownTiles))
        if (tile != m_focusedTile)
            tile->hide();
    m_shownTiles.clear();
    for (QFrame *placeholder : qAsConst(m_placeholders)) {
        placeholder->hide();
        placeholder->deleteLater();
    }
    m_placeholders.clear();

    const int per = camerasPerPage();
    const int first = currentPageIndex() * per;
    // Fills the page up with placeholders: with 5 tiles at 4 per page, the second page starts at
    // index 4 and holds one tile and three empty frames.
    for (int i = first; i < first + per; ++i) {
        if (i < m_roomTiles.size())
            m_shownTiles << m_roomTiles.at(i);
        else
            m_placeholders << createEmptyCameraWidget();
    }
    for (VuCameraWidget *tile : qAsConst(m_shownTiles))
        if (tile->isHidden())
            tile->show();
    for (QFrame *placeholder : qAsConst(m_placeholders))
        placeholder->show();
    placeCameraWidgets();
}

QFrame *MainWindowUI::createEmptyCameraWidget()
{
    auto *frame = new QFrame(m_tileArea);
    frame->setObjectName(QStringLiteral("empty_camera"));
    auto *layout = new QGridLayout(frame);
    auto *label = new QLabel(frame);
    QPixmap mark(QStringLiteral(":/res/imgs/quenta_gray.png"));
    if (!mark.isNull())
        mark = mark.scaled(mark.size() * 0.5, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    label->setPixmap(mark);
    layout->addWidget(label, 0, 0, Qt::AlignCenter);
    return frame;
}

// Modes 1 to 3 are also the number of columns and rows, mode 4 lies on a 3x3 grid and 0 counts as
// 1. For an area of 1303x792 in mode 2 a cell is 651x396, which leaves 645x360 for the picture. If
// that is fitted to 640x360, the tile is 640x390 and the grid 1292x792, with 5 pixels left over on
// the left and 6 on the right.
GridCellGeometry MainWindowUI::calcCellSize(const QSize &area, int mode)
{
    GridCellGeometry g;
    const int n = mode == 0 ? 1 : (mode == 4 ? 3 : mode);
    const int m = kCellMargin;
    const int W = area.width();
    const int H = area.height();
    const QSize cell(W / n, H / n);
    g.video = fitSizeToRatio(QSize(cell.width() - 2 * m, cell.height() - kTileTopBar - 2 * m), 16, 9);
    g.tile = QSize(g.video.width(), g.video.height() + kTileTopBar);
    const int gridW = n * (g.tile.width() + 2 * m);
    const int gridH = n * (g.tile.height() + 2 * m);
    g.left = (W - gridW) / 2;
    // Taken as the remainder, not as half, so that left, grid and right add up to the full width
    // when the spare pixels are odd.
    g.right = W - gridW - g.left;
    g.top = (H - gridH) / 2;
    g.bottom = H - gridH - g.top;
    g.margin = m;
    return g;
}

void MainWindowUI::placeCameraWidgets()
{
    if (!m_tileArea)
        return;
    // Measured from the window and not from m_tileArea: during a resize the window already has its
    // new size, while the layouts inside it may not have passed it on yet.
    QSize area = m_window->size();
    // A hidden title bar stands for full screen, where setChromeVisible has hidden the side and
    // bottom bars too and the tiles get the whole window.
    if (!m_titleBar->isHidden())
        area -= QSize(m_leftBarWidth, m_bottomBarHeight + m_titleBarHeight);
    const GridCellGeometry g = calcCellSize(area, m_pageMode);
    // The same rule as in calcCellSize; the two must change together or the tiles miss their
    // cells.
    const int n = m_pageMode == 0 ? 1 : (m_pageMode == 4 ? 3 : m_pageMode);
    const int stepX = g.tile.width() + 2 * g.margin;
    const int stepY = g.tile.height() + 2 * g.margin;
    auto cellPos = [&](int r, int c) { return QPoint(g.left + stepX * c, g.top + stepY * r); };

    // Tiles come before placeholders, so the empty frames take the last cells.
    QList<QWidget *> cells;
    for (VuCameraWidget *tile : qAsConst(m_shownTiles))
        cells << tile;
    for (QFrame *placeholder : qAsConst(m_placeholders))
        cells << placeholder;

    // The first tile is twice the size at the top left; the other five run down the right column
    // and then along the bottom row.
    if (m_pageMode == PageModeSix) {
        static const QPoint small[] = {{2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};  // (column, row)
        for (int i = 0; i < cells.size() && i < 6; ++i) {
            if (i == 0) {
                cells.at(0)->move(cellPos(0, 0));
                cells.at(0)->resize(g.tile * 2);
            } else {
                // The table gives the column first but cellPos takes the row first, hence y before
                // x. For i = 3 the entry is (0, 2), the bottom left cell.
                const QPoint cr = small[i - 1];
                cells.at(i)->move(cellPos(cr.y(), cr.x()));
                cells.at(i)->resize(g.tile);
            }
        }
        return;
    }
    for (int i = 0; i < cells.size() && i < n * n; ++i) {
        // Row by row: with n = 3, index 5 goes to row 1, column 2.
        cells.at(i)->move(cellPos(i / n, i % n));
        cells.at(i)->resize(g.tile);
    }
}

void MainWindowUI::relayoutCameras()
{
    // m_busy is set while the window moves into or out of full screen. The resize event of that
    // move arrives before the bars and the mode have changed, and the callers lay the tiles out
    // themselves afterwards.
    if (m_page == PageCameras && !m_busy)
        placeCameraWidgets();
}

void MainWindowUI::setFullScreenGeometry(bool on)
{
    m_busy = true;
    if (on) {
        // Must be called with true only from the normal state, since a second call would save the
        // full-screen rectangle over the one to return to.
        m_savedGeometry = m_window->geometry();
        const QScreen *shown = m_window->screen();
        QRect screen = shown ? shown->geometry() : QRect(0, 0, 1920, 1080);
        // Moves only the top edge, so the window also grows by one pixel: a 1920x1080 screen at
        // the origin gives y = -1 and a height of 1081.
        screen.setTop(screen.top() - 1);
        m_window->setGeometry(screen);
    } else {
        // The rectangle itself: restoring saved geometry moves a window whose top lies
        // on the screen's top edge down by a guessed title-bar height, which a frameless
        // window does not have.
        m_window->setGeometry(m_savedGeometry);
        if (m_titleBar->isMaximized())
            m_window->move(0, 0);
    }
    m_busy = false;
}

void MainWindowUI::setChromeVisible(bool visible)
{
    m_titleBar->setVisible(visible);
    // The two bars exist only with the camera page; the title bar lives as long as the window.
    if (m_bottomBar)
        m_bottomBar->setVisible(visible);
    if (m_leftBar)
        m_leftBar->setVisible(visible);
}

void MainWindowUI::onCameraEnterFullscreen()
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::onCameraEnterFullscreen"));
    // Queued: the tile may have gone since it asked.
    auto *tile = qobject_cast<VuCameraWidget *>(sender());
    if (!tile || !m_allTiles.contains(tile)) {
        qWarning("full screen asked by a tile that is gone");
        return;
    }
    // The order matters: placeCameraWidgets reads the window's size and whether the title bar is
    // hidden, so both are settled before the tiles are placed below.
    setFullScreenGeometry(true);
    setChromeVisible(false);
    m_leaveFullScreenKey->setEnabled(true);
    m_savedMode = m_pageMode;
    // Set before the mode changes, because the single view shows whichever tile is focused.
    m_focusedTile = tile;
    // In the single view this tile already is the whole page, so it only needs its new size.
    // Otherwise the single view is applied for the time being, and m_savedMode brings the former
    // one back.
    if (m_pageMode == PageModeOne) {
        placeCameraWidgets();
    } else {
        m_pageModeButton->setCurrentIndex(0, false);
        applyPageMode(PageModeOne);
    }
}

void MainWindowUI::onCameraLeaveFullscreen()
{
    FunctionTrace trace(QStringLiteral("MainWindowUI::onCameraLeaveFullscreen"));
    // Queued: the tile may have gone since it asked.
    auto *tile = qobject_cast<VuCameraWidget *>(sender());
    if (!tile || !m_allTiles.contains(tile)) {
        qWarning("full screen left by a tile that is gone");
        return;
    }
    leaveFullscreen();
}

// Undoes onCameraEnterFullscreen in the same order: window, bars, then tiles. It is reached from
// the tile's own signal and from leaveFocusedTile, when the tile is removed or changes its room.
void MainWindowUI::leaveFullscreen()
{
    m_leaveFullScreenKey->setEnabled(false);
    setFullScreenGeometry(false);
    setChromeVisible(true);
    if (m_savedMode == m_pageMode) {
        placeCameraWidgets();
    } else {
        m_pageModeButton->setCurrentIndex(m_savedMode - 1, false);
        // m_focusedTile is still set, so the grid returns to the page that holds this tile and not
        // to the first one.
        applyPageMode(m_savedMode);
    }
}
