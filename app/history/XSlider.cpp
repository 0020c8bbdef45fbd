/*
 * Maps the pointer's x to a slider value on press and move, sets it after the base class has
 * handled the event, and then tells the parent synchronously.
 */
#include "history/XSlider.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>

#include <cmath>

XSlider::XSlider(QWidget *parent)
    : QSlider(parent)
{
}

int XSlider::valueAt(int x) const
{
    // With a range of 0 to 60 and a width of 200, x = 53 gives 15.9 and so 16; a slider without
    // width gives the minimum.
    const double fraction = width() > 0 ? double(x) / double(width()) : 0.0;
    double value = minimum() + double(maximum() - minimum()) * fraction;
    if (value > maximum())
        value = maximum();
    if (value < minimum())
        value = minimum();
    return int(std::floor(value + 0.5));
}

void XSlider::notifyParent()
{
    if (QWidget *p = parentWidget()) {
        QEvent event(static_cast<QEvent::Type>(kPositionEvent));
        QCoreApplication::sendEvent(p, &event);
    }
}

void XSlider::mousePressEvent(QMouseEvent *event)
{
    QSlider::mousePressEvent(event);
    m_pressed = true;
    m_releasedValue = valueAt(event->pos().x());
    setValue(m_releasedValue);
    notifyParent();
}

void XSlider::mouseMoveEvent(QMouseEvent *event)
{
    QSlider::mouseMoveEvent(event);
    const int value = valueAt(event->pos().x());
    if (m_pressed)
        m_releasedValue = value;
    setValue(value);
    notifyParent();
}

void XSlider::mouseReleaseEvent(QMouseEvent *event)
{
    QSlider::mouseReleaseEvent(event);
    m_pressed = false;
    // Carries the value of the last press or move, not one taken from the release position.
    emit sliderReleasedAt(m_releasedValue);
}
