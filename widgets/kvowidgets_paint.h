#pragma once
// Drawing shared by the library's dark panels (not exported).
class QWidget;

namespace kvowidgets {

// Fills the widget with the dark rounded panel (rgb 68,68,68, 4-pixel corners). With a
// translucent window background the corners outside the panel stay see-through.
void paintDarkPanel(QWidget *widget);

} // namespace kvowidgets
