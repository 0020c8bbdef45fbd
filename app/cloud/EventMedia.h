#pragma once
// Records of the cloud event list and of a clip playlist, their parsers, and the
// names of the cached clip segments.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct CloudEvent {
    qint64 createTime = 0;
    bool cut = false;
    QString eventType;
    qint64 expireTime = 0;
    QString extraInfo;
    QString fileId;
    QString imgStoreId;
    bool isAlarm = false;
    bool isCloud = false;
    bool isRead = false;
    qint32 offset = 0;
    qint64 startDuration = 0;
    QString videoStoreId;
};

struct EventListPage {
    bool isContinue = false;
    qint64 nextTime = 0;
    QList<CloudEvent> events;
};

struct M3u8Segment {
    QString extInf;
    QString url;
};

struct M3u8Playlist {
    bool valid = false;
    QString version;
    QString allowCache;
    QString targetDuration;
    QString keyUri;
    QString iv;
    QList<M3u8Segment> segments;
};

EventListPage parseEventList(const QJsonObject &reply, bool &ok);
M3u8Playlist parseM3u8(const QByteArray &playlist, bool &ok);

// The cloud's file ids end up in file names: only letters, digits, "_" and "-" pass.
bool isSafeFileId(const QString &fileId);

// folder/<fileId>_<index>.ts; the separator keeps "7"+"71" apart from "77"+"1".
// Empty when the file id is not safe.
QString segmentFilePath(const QString &folder, const QString &fileId, int index);

Q_DECLARE_METATYPE(M3u8Playlist)
