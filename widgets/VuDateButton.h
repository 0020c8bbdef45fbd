#pragma once
#include "kvowidgets_global.h"

#include <QPushButton>

class QMouseEvent;

// A push button that reports its mouse press, move and release, and counts as
// clicked only when the pointer did not move in between (the date strip can be
// dragged by its buttons).
class KVOWIDGETS_EXPORT VuDateButton : public QPushButton
{
    Q_OBJECT
public:
    explicit VuDateButton(QWidget *parent = nullptr);
    ~VuDateButton() override;

signals:
    void mousePressed(QMouseEvent *e);
    void mouseMoved(QMouseEvent *e);
    void mouseReleased(QMouseEvent *e);

private:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

    bool m_clickWithoutMove = false;
};
