/*
 * Lays out the bar and turns its buttons and mouse events into window moves and resizes. The
 * minimise, maximise and restore slots act on m_window, if there is one, and then emit their
 * signal; close only emits. Dragging moves parentWidget() instead. In mode 1 the visibility of the
 * maximise button doubles as the state that double clicks and drags consult, so the maximise and
 * restore slots must keep swapping the two buttons.
 */
#include "shell/TitleBar.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "core/FunctionTrace.h"

TitleBar::TitleBar(QWidget *parent, QWidget *window)
    : QFrame(parent)
    , m_window(window)
{
    FunctionTrace trace(QStringLiteral("TitleBar::TitleBar"));
    setFixedHeight(48);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(0);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("app_icon_"));
    QPixmap icon(QStringLiteral(":/res/imgs/quenta.png"));
    if (!icon.isNull()) {
        // Scales the picture to a height of 28 px with its proportions kept: 64 x 56 gives a
        // factor of 0.5 and 32 x 28. The null check above also rules out a division by zero.
        const float factor = 28.0f / float(icon.height());
        const QSize size(qRound(icon.width() * factor), qRound(icon.height() * factor));
        icon = icon.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_icon->setFixedSize(icon.size());
        m_icon->setPixmap(icon);
    } else {
        qWarning("title bar: the program icon picture is missing");
    }

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("app_title_"));

    m_userPanel = new QWidget(this);
    m_userPanel->setFixedHeight(28);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("vert_line"));
    line->setFixedWidth(1);

    auto makeButton = [this](const char *name) {
        auto *button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(22, 22);
        return button;
    };
    m_minButton = makeButton("min_btn_");
    m_restoreButton = makeButton("restore_btn_");
    m_maxButton = makeButton("max_btn_");
    m_closeButton = makeButton("close_btn_");

    layout->addSpacing(5);
    layout->addWidget(m_icon);
    layout->addSpacing(8);
    layout->addWidget(m_title);
    layout->addStretch();
    layout->addWidget(m_userPanel);
    layout->addSpacing(30);
    layout->addWidget(line);
    layout->addSpacing(10);
    layout->addWidget(m_minButton);
    layout->addSpacing(3);
    // No spacing between these two: only one is meant to show at a time, so they appear to share
    // one place.
    layout->addWidget(m_restoreButton);
    layout->addWidget(m_maxButton);
    layout->addSpacing(3);
    layout->addWidget(m_closeButton);

    connect(m_minButton, &QPushButton::clicked, this, &TitleBar::onButtonMinClicked);
    connect(m_restoreButton, &QPushButton::clicked, this, &TitleBar::onButtonRestoreClicked);
    connect(m_maxButton, &QPushButton::clicked, this, &TitleBar::onButtonMaxClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &TitleBar::onButtonCloseClicked);

    retranslateUi();
    // Runs last because it hides buttons that must already exist; it is also what hides the
    // restore button at the start.
    setTitleBarMode(1);
}

void TitleBar::retranslateUi()
{
    m_title->setText(tr("Smart Camera"));
    m_minButton->setToolTip(tr("MinWindow"));
    m_restoreButton->setToolTip(tr("RestoreWindow"));
    m_maxButton->setToolTip(tr("MaxWindow"));
    m_closeButton->setToolTip(tr("CloseWindow"));
}

// Mode 0 leaves minimise and close, mode 2 only close, and any other value hides just the restore
// button. The mode also decides whether a double click has an effect.
void TitleBar::setTitleBarMode(int mode)
{
    m_mode = mode;
    switch (mode) {
    case 0:
        m_restoreButton->hide();
        m_maxButton->hide();
        break;
    case 2:
        m_minButton->hide();
        m_restoreButton->hide();
        m_maxButton->hide();
        break;
    default:
        m_restoreButton->hide();
        break;
    }
}

void TitleBar::onButtonMinClicked()
{
    if (m_window)
        m_window->showMinimized();
    emit minButtonClicked();
}

void TitleBar::onButtonMaxClicked()
{
    m_maximized = true;
    m_maxButton->hide();
    m_restoreButton->show();
    if (m_window) {
        // The geometry must be saved before the window is resized, or restoring would bring back
        // the enlarged one. pos() and setGeometry() agree here because the window has no frame.
        m_savedPos = m_window->pos();
        m_savedSize = QSize(m_window->width(), m_window->height());
        // The available area of the screen the window is on (the task bar stays visible).
        QScreen *screen = QGuiApplication::screenAt(m_window->pos());
        // The lookup uses the window's top left corner, which lies on no screen when the window
        // was dragged partly past an edge; the primary screen is used then.
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            m_window->setGeometry(screen->availableGeometry());
    }
    emit maxButtonClicked();
}

// Relies on a preceding onButtonMaxClicked(), which fills the saved position and size.
void TitleBar::onButtonRestoreClicked()
{
    m_maximized = false;
    m_restoreButton->hide();
    m_maxButton->show();
    if (m_window)
        m_window->setGeometry(QRect(m_savedPos, m_savedSize));
    emit restoreButtonClicked();
}

void TitleBar::onButtonCloseClicked()
{
    emit closeButtonClicked();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_mode == 1) {
        if (m_maxButton->isVisible())
            onButtonMaxClicked();
        else
            onButtonRestoreClicked();
    }
    // The base class passes a double click on to mousePressEvent(), so this comes after the
    // toggle: once maximised, the hidden maximise button keeps a drag from starting.
    QFrame::mouseDoubleClickEvent(event);
}

void TitleBar::mousePressEvent(QMouseEvent *event)
{
    // In mode 1 a maximised window cannot be dragged; in the other modes dragging is always
    // possible.
    if (m_mode != 1 || m_maxButton->isVisible()) {
        m_dragging = true;
        m_lastPointer = event->globalPos();
    }
    QFrame::mousePressEvent(event);
}

void TitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // Global positions are used because the bar moves along with the window, which would shift
        // local ones. A pointer going from (100, 50) to (108, 47) moves the window by (8, -3).
        const QPoint delta = event->globalPos() - m_lastPointer;
        // Stored at each step so that the next move adds only the new distance.
        m_lastPointer = event->globalPos();
        if (QWidget *target = parentWidget())
            target->move(target->pos() + delta);
    }
    QFrame::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QFrame::mouseReleaseEvent(event);
}
