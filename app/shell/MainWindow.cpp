#include "MainWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include "FunctionTrace.h"

bool zoomModeEnabled = false;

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
    init();
}

void MainWindow::init()
{
    FunctionTrace trace("MainWindow::init");
    // The camera list manager starts here once the cloud services exist.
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
