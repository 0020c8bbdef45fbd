#include "shell/MainWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "KVOMessageBox.h"
#include "cloud/VersionUpdater.h"
#include "core/VuStat.h"
#include "core/storage_paths.h"

MainWindow::MainWindow(QWidget *parent)
    : QLabel(parent)
{
    FunctionTrace trace("MainWindow::MainWindow");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("KVO Camera"));

    auto *title = new QLabel(QStringLiteral("KVO Camera"), this);
    title->setObjectName(QStringLiteral("QLabelTitle"));
    m_zoomButton = new QPushButton(tr("Zoom"), this);
    m_zoomButton->setObjectName(QStringLiteral("QPushButtonZoom"));
    m_zoomButton->setCheckable(true);
    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("QPushButtonClose"));

    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(m_zoomButton);
    titleRow->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(titleRow);
    layout->addStretch(1);

    connect(m_zoomButton, &QPushButton::clicked, this, &MainWindow::slotQPushButtonZoomClicked);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    resize(1280, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow()
{
    FunctionTrace trace("MainWindow::~MainWindow");
}

void MainWindow::checkVersion()
{
    FunctionTrace trace("MainWindow::checkVersion");
    m_updater = new VersionUpdater(this);
    m_updater->checkVersion();
    VuStat::setAppVersion(m_updater->currentVersion().toString());

    if (QVersionNumber::compare(m_updater->latestVersion(), m_updater->currentVersion()) > 0
        && m_updater->promptPolicy() == 2) {
        QTimer::singleShot(10, this, &MainWindow::promptUpdate);
        return;
    }
    init();
}

void MainWindow::promptUpdate()
{
    FunctionTrace trace("MainWindow::promptUpdate");
    const QString text = tr("current_version:%1, new version:%2, update it?")
                             .arg(m_updater->currentVersion().toString(),
                                  m_updater->latestVersion().toString());
    // The shell's own message box comes with the main view; until then the library's
    // box asks the same question.
    if (KVOMessageBox::showMessage(tr("Current Version"), text, this)) {
        QDesktopServices::openUrl(QUrl(m_updater->downloadUrl()));
        VuStat::reportAction(QStringLiteral("accept_updates"));
    } else {
        VuStat::reportAction(QStringLiteral("ignore_updates"));
    }
    init();
}

void MainWindow::init()
{
    FunctionTrace trace("MainWindow::init");
    // The camera list manager starts here once the camera list exists.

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

void MainWindow::slotQPushButtonZoomClicked(bool canZoom)
{
    FunctionTrace trace("MainWindow::slotQPushButtonZoomClicked");
    zoomModeEnabled = canZoom;
    m_zoom = canZoom;
}

void MainWindow::showEvent(QShowEvent *event)
{
    setAttribute(Qt::WA_Mapped);
    QLabel::showEvent(event);
}
