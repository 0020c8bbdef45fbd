#pragma once
#include "kvowidgets_global.h"

#include <QObject>

class QWidget;
struct FramelessSettings;

// Gives frameless top-level widgets resizable edges: an event filter that shows a
// resize cursor near the edges and resizes the widget (live, or through a rubber
// band applied on release) when the user drags there with the left button. It never
// moves a window.
class KVOWIDGETS_EXPORT FramelessHelper : public QObject
{
    Q_OBJECT
public:
    explicit FramelessHelper(QObject *parent = nullptr);
    // Restores every widget still registered.
    ~FramelessHelper() override;

    // Registers the widget once; a second call changes nothing.
    void activateOn(QWidget *widget);
    // Restores the widget and forgets it; an unregistered widget is ignored.
    void removeFrom(QWidget *widget);

    void setWidgetResizable(bool resizable);
    bool widgetResizable() const;
    void setRubberBandOnResize(bool enable);
    bool rubberBandOnResisze() const;
    void setRubberBandOnMove(bool enable);
    bool rubberBandOnMove() const;

    // The edge width in pixels, shared by every helper in the process; 0 is ignored.
    void setBorderWidth(unsigned int width);
    unsigned int borderWidth() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void forget(QObject *widget);

    FramelessSettings *d = nullptr;
};
