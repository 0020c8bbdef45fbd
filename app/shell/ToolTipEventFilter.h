#pragma once
// Rich tool-tip widgets shown just below their control while the pointer is over it.
// One process-wide filter serves every control; a process-wide map remembers which
// tool-tip widget belongs to which control.

#include <QObject>

class QWidget;

namespace tooltips {

class ToolTipEventFilter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Attaches the tool-tip widget (a top-level window, kept by the caller) to the
// control, replacing an earlier one of that control.
void install(QWidget *control, QWidget *toolTip);

// The one filter object (for tests).
ToolTipEventFilter *filter();

} // namespace tooltips
