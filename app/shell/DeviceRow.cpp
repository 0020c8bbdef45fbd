/*
 * Builds the translated texts for the settings dialog; they are looked up at the call, so a
 * finished row keeps its language until it is made again.
 */
#include "shell/DeviceRow.h"

#include <QCoreApplication>

DeviceRow makeDeviceRow(const QString &name, const QString &did, bool online, bool shared,
                        const QString &roomName, const QString &model)
{
    DeviceRow row;
    row.name = name;
    row.id = did;
    row.status = online ? QCoreApplication::translate("MainWindow", "online")
                        : QCoreApplication::translate("MainWindow", "offline");
    // Tested first, so a shared camera's room name is ignored even when given.
    if (shared)
        row.room = QCoreApplication::translate("MainWindow", "Shared");
    else if (roomName.isEmpty())
        row.room = QCoreApplication::translate("MainWindow", "Default Room");
    else
        row.room = roomName;
    row.model = model;
    return row;
}

QString settingsWindowTitle()
{
    return QCoreApplication::translate("MainWindow", "Settings");
}
