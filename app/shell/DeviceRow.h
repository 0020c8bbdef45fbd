#pragma once
// One camera as the settings dialog's camera-order table shows it: five display texts
// in column order. The main window builds the rows in its grid order and reads them
// back in the order the user left.

#include <QList>
#include <QString>

struct DeviceRow
{
    QString name;
    QString id;      // the camera's did; rows are matched to cameras by it
    QString status;  // the main window's "online" or "offline"
    QString room;
    QString model;
};

using DeviceRowList = QList<DeviceRow>;

// A row with the main window's texts: "online"/"offline" by the flag, "Shared" for a
// shared camera, else the room name or "Default Room" when it has none.
DeviceRow makeDeviceRow(const QString &name, const QString &did, bool online, bool shared,
                        const QString &roomName, const QString &model);

// The settings window's title, the main window's "Settings".
QString settingsWindowTitle();
