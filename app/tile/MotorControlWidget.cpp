/*
 * Turns holding an arrow into a series of direction steps. A press records the button and starts
 * the timer, each timeout sends that button's direction, and the release sends one last step
 * before the hold is cleared. Hiding, disabling or destroying the pad ends the hold through
 * dropHold instead, which sends nothing.
 */
#include "tile/MotorControlWidget.h"

#include <QEvent>
#include <QTimer>

#include "core/FunctionTrace.h"

namespace {
struct Arrow
{
    const char *name;
    int direction;
};
// Compared in this order.
const Arrow kArrows[] = {{"yuntai_left_btn", 1}, {"yuntai_up_btn", 3}, {"yuntai_right_btn", 2}, {"yuntai_down_btn", 4}};
} // namespace

MotorControlWidget::MotorControlWidget(const CameraTileInfo &info, QWidget *parent)
    : QPushButton(parent)
{
    FunctionTrace trace("MotorControlWidget::MotorControlWidget");
    setFixedSize(70, 70);

    // 1 gives all four arrows, 2 left and right; any other value leaves the pad without arrows.
    const int value = info.profile.ptz_direction;
    if (value == 1 || value == 2) {
        addArrow("yuntai_left_btn", 2, 23);
        addArrow("yuntai_right_btn", 46, 23);
    }
    if (value == 1) {
        addArrow("yuntai_up_btn", 25, 2);
        addArrow("yuntai_down_btn", 25, 47);
    }

    m_repeat = new QTimer(this);
    m_repeat->setInterval(kRepeatMs);
    connect(m_repeat, &QTimer::timeout, this, &MotorControlWidget::emitDirection);
}

MotorControlWidget::~MotorControlWidget()
{
    dropHold();
}

QPushButton *MotorControlWidget::addArrow(const char *name, int x, int y)
{
    auto *button = new QPushButton(this);
    // emitDirection finds the direction by this name: without a matching entry in kArrows the
    // button sends nothing.
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(22, 19);
    button->move(x, y);
    connect(button, &QPushButton::pressed, this, &MotorControlWidget::onBtnPressed);
    connect(button, &QPushButton::released, this, &MotorControlWidget::onBtnReleased);
    return button;
}

void MotorControlWidget::onBtnPressed()
{
    FunctionTrace trace("MotorControlWidget::onBtnPressed");
    m_held = qobject_cast<QPushButton *>(sender());
    // The first timeout comes only after 300 ms: a short click sends just the release step, a hold
    // of one second three timed steps and the release one.
    m_repeat->start();
}

void MotorControlWidget::onBtnReleased()
{
    FunctionTrace trace("MotorControlWidget::onBtnReleased");
    // A button let go because it was disabled sends no step: the pad is closing.
    const auto *button = qobject_cast<QPushButton *>(sender());
    // Sent while m_held is still set, since emitDirection reads the button from it.
    if (button && button->isEnabled() && isEnabled())
        emitDirection();
    m_repeat->stop();
    m_held = nullptr;
}

void MotorControlWidget::emitDirection()
{
    if (!m_held)
        return;
    const QString name = m_held->objectName();
    for (const Arrow &arrow : kArrows) {
        if (name == QLatin1String(arrow.name)) {
            emit motorDirectionTiggered(arrow.direction);
            return;
        }
    }
}

void MotorControlWidget::dropHold()
{
    // setDown emits no released signal, so onBtnReleased does not run and no last step goes out.
    m_repeat->stop();
    // Hidden while pressed, a button would stay down and never report its release.
    if (m_held)
        m_held->setDown(false);
    m_held = nullptr;
}

void MotorControlWidget::hideEvent(QHideEvent *event)
{
    FunctionTrace trace("MotorControlWidget::hideEvent");
    dropHold();
    QPushButton::hideEvent(event);
}

void MotorControlWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        dropHold();
    QPushButton::changeEvent(event);
}
