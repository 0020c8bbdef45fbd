#pragma once
// What the files of the tile view (VuCameraWidgetUI*.cpp, TileView*.cpp) share.

#include <QString>

class QPushButton;
class QWidget;

namespace tileview {
// A fixed-size button with its style-sheet name and the pointing hand.
QPushButton *makeButton(QWidget *parent, const char *name, int w, int h);
// The path names a file with something in it.
bool fileWritten(const QString &path);
} // namespace tileview
