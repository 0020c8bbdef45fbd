#include "shell/ToolTipEventFilter.h"

#include <QEvent>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <cstdio>

namespace tooltips {
namespace {

constexpr int kBelowControl = 2;

struct Entry
{
    QPointer<QWidget> toolTip;  // not owned; the pointer only notices its deletion
    int placement = kBelowControl;
};

// Made before main and kept until exit: entries are never removed.
QMap<QObject *, Entry> toolTipMap;
ToolTipEventFilter theFilter;

} // namespace

ToolTipEventFilter *filter()
{
    return &theFilter;
}

void install(QWidget *control, QWidget *toolTip)
{
    if (!control)
        return;
    toolTipMap.insert(control, Entry{toolTip, kBelowControl});
    control->installEventFilter(&theFilter);
}

bool ToolTipEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    auto it = toolTipMap.find(watched);
    if (it == toolTipMap.end()) {
        watched->removeEventFilter(this);
        return false;
    }
    QWidget *toolTip = it->toolTip;
    switch (event->type()) {
    case QEvent::Enter: {
        std::fputs("mouse enter\n", stdout);
        std::fflush(stdout);
        auto *control = qobject_cast<QWidget *>(watched);
        if (toolTip && control) {
            if (it->placement == kBelowControl) {
                const QPoint topLeft = control->mapToGlobal(QPoint(0, 0));
                toolTip->move(topLeft.x(), topLeft.y() + control->height() + 2);
            }
            toolTip->show();
            // Shown again it keeps its old place in the window stack, which the main
            // window may have moved above since.
            toolTip->raise();
        }
        break;
    }
    case QEvent::Leave:
        std::fputs("mouse leave\n", stdout);
        std::fflush(stdout);
        if (toolTip)
            toolTip->close();
        break;
    default:
        break;
    }
    return false;
}

} // namespace tooltips
