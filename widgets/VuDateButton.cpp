#include "VuDateButton.h"

#include <QMouseEvent>

VuDateButton::VuDateButton(QWidget *parent)
    : QPushButton(parent)
{
}

VuDateButton::~VuDateButton() = default;

void VuDateButton::mousePressEvent(QMouseEvent *e)
{
    emit mousePressed(e);
    m_clickWithoutMove = true;
}

void VuDateButton::mouseMoveEvent(QMouseEvent *e)
{
    emit mouseMoved(e);
    // Any move, however short, makes this a drag rather than a click.
    m_clickWithoutMove = false;
}

void VuDateButton::mouseReleaseEvent(QMouseEvent *e)
{
    emit mouseReleased(e);
    if (m_clickWithoutMove)
        click();
}
