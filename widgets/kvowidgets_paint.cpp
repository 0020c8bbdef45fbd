/*
 * Draws the panels' shared background; call it from the widget's own paintEvent, where Qt allows
 * painting on a widget.
 */
#include "kvowidgets_paint.h"

#include <QPainter>
#include <QWidget>

namespace kvowidgets {

void paintDarkPanel(QWidget *widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QBrush(QColor(68, 68, 68)));
    painter.setPen(QColor(Qt::transparent));
    painter.drawRoundedRect(widget->rect(), 4.0, 4.0, Qt::AbsoluteSize);
}

} // namespace kvowidgets
