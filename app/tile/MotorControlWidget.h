#pragma once
// The pan/tilt pad over a motor camera's video: arrow buttons that send a direction
// step every 300 ms while held and one more at the release. Which arrows exist comes
// from the model's profile: all four, left and right only, or none.

#include <QPointer>
#include <QPushButton>

#include "tile/CameraTileInfo.h"

class QTimer;

class MotorControlWidget : public QPushButton
{
    Q_OBJECT
public:
    explicit MotorControlWidget(const CameraTileInfo &info, QWidget *parent = nullptr);
    ~MotorControlWidget() override;

    static constexpr int kRepeatMs = 300;

signals:
    // 1 left, 2 right, 3 up, 4 down.
    void motorDirectionTiggered(int direction);

protected:
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private slots:
    void onBtnPressed();
    void onBtnReleased();
    void emitDirection();

private:
    QPushButton *addArrow(const char *name, int x, int y);
    // Ends a hold without a further step.
    void dropHold();

    QTimer *m_repeat = nullptr;
    QPointer<QPushButton> m_held;
};
