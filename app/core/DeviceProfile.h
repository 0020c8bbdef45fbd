#pragma once
// Per-model camera profiles: downloaded from the file-storage host at start-up,
// cached in "device_profile.dll", with built-in defaults for the known model lines.

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

struct DeviceProfile
{
    QString model;
    qint64 vask_version = 0;  // lowest firmware build for the session library; -1 never
    qint64 full_encrypt = 0;  // lowest firmware build that encrypts whole video frames
    int videoCodec = 0;       // 1: the camera can send H.265
    int audioCodec = 0;
    int sampleRate = 0;
    int sampleSize = 0;
    int channelCount = 0;
    int ptz_direction = 0;    // 0 none, 1 all four directions, 2 left and right
    int version = 0;
};

using DeviceProfileList = QList<DeviceProfile *>;

// The process-wide list (owns its records); filled once by loadGlobalConfig.
DeviceProfileList &deviceProfileList();

// Downloads the list; a valid download replaces the cache, otherwise the last good
// cache is used. Replaces the list's records.
void loadDeviceProfiles(DeviceProfileList &list);

// GET of the remote profile file with a fresh "guid" query item.
bool fetchDeviceProfiles(QByteArray &bytes);

// The cached copy; true when there is one.
bool readCachedDeviceProfiles(QByteArray &bytes);

// The list's record for the model, else the built-in default of its model line (one
// shared record per model id, valid for the life of the process), else null. Safe
// on any thread once the list is loaded.
const DeviceProfile *findDeviceProfile(const QString &model);
bool hasDeviceProfile(const QString &model);

// Checks that the bytes are a profile document (a JSON object with a "devices"
// array) and hands out the array; `problem` says what is wrong otherwise.
bool parseDeviceProfiles(const QByteArray &bytes, QJsonArray &devices, QString &problem);

// One element of "devices" as a record (missing or mistyped values are 0).
DeviceProfile deviceProfileFromJson(const QJsonValue &element);

// The cache file, in the working folder.
inline constexpr char kDeviceProfileCacheFile[] = "device_profile.dll";
