/*
 * Maps menu rows 0, 1 and 2 to speeds 1, 4 and 16 and back.
 */
#include "tile/VideoPlayBackSpeedCombobox.h"

VideoPlayBackSpeedCombobox::VideoPlayBackSpeedCombobox(QWidget *parent, bool menuAbove)
    : StreamChooser(parent, menuAbove)
{
    // Run here because virtual calls made in the base constructor would not reach these overrides.
    buildMenu();
}

QString VideoPlayBackSpeedCombobox::itemText(int index) const
{
    switch (index) {
    case 1:
        return tr("x4");
    case 2:
        return tr("x16");
    default:
        return tr("x1");
    }
}

int VideoPlayBackSpeedCombobox::valueToIndex(int value) const
{
    return value == 4 ? 1 : value == 16 ? 2 : 0;
}

int VideoPlayBackSpeedCombobox::indexToValue(int index) const
{
    return index == 1 ? 4 : index == 2 ? 16 : 1;
}
