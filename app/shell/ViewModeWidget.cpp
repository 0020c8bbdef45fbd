#include "shell/ViewModeWidget.h"

#include <QBitmap>
#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

#include "core/FunctionTrace.h"

ViewModeWidget::ViewModeWidget(QWidget *parent)
    : QPushButton(parent)
{
}

ViewModeWidget::~ViewModeWidget()
{
    // The pop-up lives in another parent; it must not outlive the button it calls.
    delete m_popup;
}

void ViewModeWidget::setCurrentIndex(int index, bool notify)
{
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    if (notify)
        emit currentIndexChanged(index);
}

void ViewModeWidget::enterEvent(QEvent *)
{
    if (m_popup)
        return;
    QWidget *parent = m_popupParent ? m_popupParent : window();
    m_popup = new ViewModeListWidget(this, parent);
    connect(m_popup, &ViewModeListWidget::onHide, this, &ViewModeWidget::closePopup, Qt::QueuedConnection);
    m_popup->showBelow();
}

void ViewModeWidget::leaveEvent(QEvent *)
{
    if (m_popup)
        m_popup->hideLater();
}

void ViewModeWidget::closePopup()
{
    if (!m_popup)
        return;
    ViewModeListWidget *popup = m_popup;
    m_popup = nullptr;
    disconnect(popup, &ViewModeListWidget::onHide, this, &ViewModeWidget::closePopup);
    popup->hide();
    // Its pending hide timer is its own and goes with it.
    delete popup;
}

namespace {
struct ModeButton
{
    const char *objectName;
    const char *text;
    const char *icon;
};
} // namespace

ViewModeListWidget::ViewModeListWidget(ViewModeWidget *owner, QWidget *parent)
    : QLabel(parent)
    , m_owner(owner)
{
    FunctionTrace trace(QStringLiteral("ViewModeListWidget::ViewModeListWidget"));
    // A window of its own rather than a child of the main window: a child under the
    // title bar is drawn beneath the tiles' video surfaces, which it overlaps. Like the
    // account menu no window manager manages it and it never takes the keyboard.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint
                   | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_Hover);
    const QPixmap background(QStringLiteral(":/res/imgs/tooltip_bg.png"));
    if (!background.isNull()) {
        setFixedSize(background.size());
        setPixmap(background);
        // The window takes the picture's shape: without a compositor its see-through
        // corners would show black.
        setMask(background.mask());
    }

    auto *grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(13, 13, 13, 13);

    auto makeButton = [this](const char *name, const QString &text) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(20, 20));
        // Hover moves are needed for the hover icons, whatever the style does.
        button->setAttribute(Qt::WA_Hover);
        button->installEventFilter(this);
        connect(button, &QToolButton::clicked, this, &ViewModeListWidget::onModeButtonClicked);
        return button;
    };
    m_one = makeButton("grid_mode_1_", tr("1Window"));
    m_four = makeButton("grid_mode_4_", tr("4Windows"));
    m_nine = makeButton("grid_mode_9_", tr("9Windows"));
    m_six = makeButton("grid_mode_6_", tr("6Windows"));
    setNormalIcons();
    grid->addWidget(m_one, 0, 0, Qt::AlignCenter);
    grid->addWidget(m_four, 0, 1, Qt::AlignCenter);
    grid->addWidget(m_six, 0, 2, Qt::AlignCenter);
    grid->addWidget(m_nine, 0, 3, Qt::AlignCenter);
}

QIcon ViewModeListWidget::modeIcon(const QString &path)
{
    const QPixmap picture(path);
    if (picture.isNull())
        return QIcon();
    return QIcon(picture.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ViewModeListWidget::setNormalIcons()
{
    m_one->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_1_2x.png")));
    m_four->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_4_2x.png")));
    m_six->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_6_2x.png")));
    m_nine->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_9_2x.png")));
}

void ViewModeListWidget::showBelow()
{
    QWidget *parent = parentWidget();
    const QPoint a = m_owner->mapToGlobal(QPoint(m_owner->width() / 2, 0));
    if (parent) {
        const QPoint p = parent->mapToGlobal(QPoint(parent->width(), 0));
        move(parent->mapToGlobal(QPoint(parent->width() + a.x() - p.x() - width() + 25, 48)));
    } else {
        move(a.x() - width() + 25, m_owner->mapToGlobal(QPoint(0, m_owner->height())).y());
    }
    show();
    // Shown again a window keeps its old place in the stack without a window manager.
    raise();
}

void ViewModeListWidget::hideLater()
{
    if (m_pointerOver)
        return;
    // Bound to the pop-up: a pop-up deleted meanwhile is never called.
    QTimer::singleShot(200, this, &ViewModeListWidget::onHideTimeout);
}

void ViewModeListWidget::onHideTimeout()
{
    if (!m_pointerOver && isVisible())
        emit onHide();
}

void ViewModeListWidget::enterEvent(QEvent *)
{
    m_pointerOver = true;
}

void ViewModeListWidget::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    m_pointerOver = false;
    emit onHide();
}

bool ViewModeListWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        setNormalIcons();
        if (watched == m_one)
            m_one->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_1_2x_hover.png")));
        else if (watched == m_four)
            m_four->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_4_2x_hover.png")));
        else if (watched == m_six)
            m_six->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_6_2x_hover.png")));
        else if (watched == m_nine)
            m_nine->setIcon(modeIcon(QStringLiteral(":/res/btns/grid_9_2x_hover.png")));
    }
    return false;
}

void ViewModeListWidget::onModeButtonClicked()
{
    QObject *button = sender();
    int index = 0;
    if (button == m_four)
        index = 1;
    else if (button == m_nine)
        index = 2;
    else if (button == m_six)
        index = 3;
    m_owner->setCurrentIndex(index, true);
    hideLater();
}
