/*
 * Turns the label's mouse release, enter and leave handlers into signals, without calling the
 * QLabel handlers.
 */
#include "MLabel.h"

MLabel::MLabel(QWidget *parent)
    : QLabel(parent)
{
}

MLabel::~MLabel() = default;

void MLabel::mouseReleaseEvent(QMouseEvent *)
{
    // Any button counts.
    emit Clicked(this);
}

void MLabel::enterEvent(QEvent *)
{
    emit onEnterEvent();
}

void MLabel::leaveEvent(QEvent *)
{
    emit onLeaveEvent();
}
