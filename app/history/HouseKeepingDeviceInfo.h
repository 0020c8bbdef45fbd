#pragma once
// The camera whose cloud event history a dialog shows; filled by the tile.

#include <QString>

struct HouseKeepingDeviceInfo {
    QString name;     // title text and the base of saved file names
    QString model;    // sent with the list and clip requests
    QString did;      // sent with every request
    int offline = 0;  // 1 when the tile opened the dialog from its offline state
};
