#pragma once
#include "kvowidgets_global.h"

#include <QLabel>

// A label that reports every mouse release as a click and the pointer entering and
// leaving it.
class KVOWIDGETS_EXPORT MLabel : public QLabel
{
    Q_OBJECT
public:
    explicit MLabel(QWidget *parent = nullptr);
    ~MLabel() override;

signals:
    void Clicked(MLabel *clicked);
    void onEnterEvent();
    void onLeaveEvent();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    void enterEvent(QEvent *e) override;
    void leaveEvent(QEvent *e) override;
};
