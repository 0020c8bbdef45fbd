#pragma once
// Records the cloud's room list, camera list, cloud-storage status and sub-brand
// event list are read into, with their parsers.

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct Room {
    QString bssid;
    QString desc;
    QString id;
    QString name;
    QString icon;
    QString parentid;
    int shareflag = 0;
    QStringList dids;
};

using RoomList = QList<Room>;

struct DravoCameraStat {
    QString did;
    QString name;
    QString model;
    bool isOnline = false;
    QString ssid;
    bool isSetPincode = false;
    QString fw_version;
    int shareFlag = 0;
    int adminFlag = 0;
    int permitLevel = 0;
    QString nickname;
    QString userid;
    QString icon;
};

struct AppVipStatus {
    qint64 startTime = 0;
    qint64 endTime = 0;
    bool vip = false;
    qint64 rollingSaveInterval = 0;
    bool closeWindow = false;
    int status = 0;
};

// One event of the sub-brand's event service; "time" is kept twice on purpose.
struct eventPellum {
    int time = 0;
    int time2 = 0;
    QString did;
    QString key;
    QString type;
    QString uid;
    QString value1;
    QString value2;
    QString value3;
    QString value4;
};

QJsonObject makeEmptyRequest();

bool parseRoom(Room &out, const QJsonObject &obj);
bool parseRoomList(RoomList &out, const QJsonObject &reply);
const Room *findRoomOfCamera(const RoomList &rooms, const DravoCameraStat &camera);

// True when the model belongs to a family the program shows.
bool acceptCameraModel(const QString &model);
QList<DravoCameraStat> parseDeviceList(const QJsonObject &reply, bool &ok);

AppVipStatus parseAppVipStatus(const QJsonObject &reply, bool &ok);
QList<eventPellum> parseEventListPellum(const QJsonObject &reply, bool &ok);

Q_DECLARE_METATYPE(DravoCameraStat)
Q_DECLARE_METATYPE(RoomList)
Q_DECLARE_METATYPE(AppVipStatus)
