#pragma once
#include "kvowidgets_global.h"

#include <QFrame>
#include <QString>

class QWheelEvent;

// Base of the library's skinned frames: knows which style sheet belongs to it
// (getCSSUri) and applies it (loadCSSFile).
class KVOWIDGETS_EXPORT KVOWidget : public QFrame
{
    Q_OBJECT
public:
    explicit KVOWidget(QWidget *parent = nullptr);
    ~KVOWidget() override;

signals:
    void signalMouseWheelEvent(QWheelEvent *e);

protected:
    void wheelEvent(QWheelEvent *e) override;

    // Resource path of this frame's style sheet; empty in the base.
    virtual QString getCSSUri();
    // Applies the sheet that getCSSUri names. Call it from the subclass constructor so
    // the subclass's getCSSUri is the one used.
    void loadCSSFile();

private:
    QString m_cssUri;
};
