/*
 * Provides a title bar drawn by the application, with a title, a flag label and a close button,
 * that also lets the user drag the window. A press stores the pointer's position, each move shifts
 * the parent widget by the distance since the last one, and a release ends the drag. Closing is
 * not done here: the button's click is passed on as a signal for the owner to act on.
 */
#include "history/HouseKeepingTitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

HouseKeepingTitleBar::HouseKeepingTitleBar(QWidget *parent, QWidget *window)
    : QFrame(parent)
    , m_window(window)
{
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("housekeeping_title_"));

    m_flag = new QLabel(this);
    m_flag->setObjectName(QStringLiteral("housekeeping_flag_"));
    m_flag->setFixedHeight(14);

    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("close_btn_"));
    m_close->setFixedSize(22, 22);
    m_close->setToolTip(tr("CloseWindow"));

    // Created for the style sheet's sake; it is not part of the layout.
    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("vert_line"));
    line->setFixedWidth(1);
    line->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 0, 10, 0);
    layout->setSpacing(0);
    layout->addSpacing(5);
    layout->addSpacing(8);
    layout->addWidget(m_title);
    layout->addSpacing(10);
    layout->addWidget(m_flag);
    // The stretch takes the spare width, keeping title and flag at the left and the close button
    // at the right.
    layout->addStretch();
    layout->addSpacing(30);
    layout->addSpacing(3);
    layout->addSpacing(3);
    layout->addWidget(m_close);

    setFixedHeight(48);
    setStyleSheet(QStringLiteral("background-color: rgba(255,255,255);opacity: 1;"));

    connect(m_close, SIGNAL(clicked()), this, SLOT(onButtonCloseClicked()));
}

void HouseKeepingTitleBar::setTitleText(const QString &text)
{
    m_title->setText(text);
}

void HouseKeepingTitleBar::setFlagText(const QString &text)
{
    m_flag->setText(text);
}

void HouseKeepingTitleBar::setFlagStyleSheet(const QString &styleSheet)
{
    m_flag->setStyleSheet(styleSheet);
}

void HouseKeepingTitleBar::onButtonCloseClicked()
{
    emit closeButtonClicked();
}

// Positions are kept in global coordinates, because the bar moves along with the window and local
// ones would shift under the pointer.
void HouseKeepingTitleBar::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    m_pressPos = event->globalPos();
    QWidget::mousePressEvent(event);
}

void HouseKeepingTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed) {
        const QPoint delta = event->globalPos() - m_pressPos;
        // The start point moves along, so each delta covers one step: from (100,100) to (110,105)
        // shifts by (10,5), and a further move to (112,105) by (2,0).
        m_pressPos = event->globalPos();
        if (QWidget *target = parentWidget())
            target->move(target->pos() + delta);
    }
    QWidget::mouseMoveEvent(event);
}

void HouseKeepingTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
}

void HouseKeepingTitleBar::mouseDoubleClickEvent(QMouseEvent *)
{
    // Neither maximises nor restores: the event stops here.
}
