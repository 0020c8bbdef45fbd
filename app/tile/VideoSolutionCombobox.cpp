/*
 * Maps rows 0, 1 and 2 to qualities 2, 1 and 3 and back.
 */
#include "tile/VideoSolutionCombobox.h"

VideoSolutionCombobox::VideoSolutionCombobox(QWidget *parent, bool menuAbove)
    : StreamChooser(parent, menuAbove)
{
    buildMenu();
}

QString VideoSolutionCombobox::itemText(int index) const
{
    switch (index) {
    case 1:
        return tr("SD");
    case 2:
        return tr("HD");
    default:
        return tr("Auto");
    }
}

int VideoSolutionCombobox::valueToIndex(int value) const
{
    // An unlisted value such as 7 gives row 0, which maps back to 2, Auto.
    return value == 1 ? 1 : value == 3 ? 2 : 0;
}

int VideoSolutionCombobox::indexToValue(int index) const
{
    return index == 1 ? 1 : index == 2 ? 3 : 2;
}
