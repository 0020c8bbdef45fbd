/*
 * Reads decrypted cloud replies into plain records. The parsers first check the envelope, the
 * fields that show the reply is of the expected kind, and report a bad one through ok or a false
 * return, so that an empty list can be told from a failed request. Inside a good envelope they are
 * lenient: missing or wrongly typed fields fall back to defaults, and unsuitable camera or event
 * entries are skipped without failing the whole list. Rooms and cameras are linked only by the
 * did, which findRoomOfCamera looks up.
 */
#include "cloud/CloudRecords.h"

#include "core/DeviceProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtGlobal>

namespace {

QString compactText(const QJsonObject &obj)
{
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

// Drops the first and the last character ("[...]" or "\"...\""); shorter texts become empty.
QString stripEnds(const QString &s)
{
    // The text ["a"] becomes "a" with its quotes, and a second call on that gives the bare a.
    return s.size() >= 2 ? s.mid(1, s.size() - 2) : QString();
}

// A number past the range of qint64 reads as 0, like a missing one: converting it would
// be undefined.
qint64 toInt64(const QJsonValue &v)
{
    const double d = v.toDouble();
    // The upper bound is exclusive because 2^63 is exact as a double but one more than the largest
    // qint64. NaN fails both comparisons and gives 0 too; fractions are cut towards zero.
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<qint64>(d) : 0;
}

} // namespace

QJsonObject makeEmptyRequest()
{
    return QJsonObject();
}

// Only fields present in obj are written, and dids are appended to those already in out, so a
// fresh Room is needed for an independent result. The return value is true for any object.
bool parseRoom(Room &out, const QJsonObject &obj)
{
    if (obj.contains("bssid"))
        out.bssid = obj.value("bssid").toString();
    if (obj.contains("desc"))
        out.desc = obj.value("desc").toString();
    if (obj.contains("id"))
        out.id = obj.value("id").toString();
    if (obj.contains("name"))
        out.name = obj.value("name").toString();
    if (obj.contains("parentid"))
        out.parentid = obj.value("parentid").toString();
    if (obj.contains("shareflag"))
        out.shareflag = obj.value("shareflag").toInt();
    if (obj.contains("icon"))
        out.icon = obj.value("icon").toString();
    if (obj.contains("dids")) {
        const QJsonArray dids = obj.value("dids").toArray();
        for (const QJsonValue &v : dids) {
            const QString did = v.toString();
            if (!did.isEmpty())
                out.dids.append(did);
        }
    }
    return true;
}

bool parseRoomList(RoomList &out, const QJsonObject &reply)
{
    if (!reply.contains("result"))
        return false;
    // Rooms are added behind those already in out. A "result" that is not an array reads as an
    // empty one, which still counts as success.
    const QJsonArray rooms = reply.value("result").toArray();
    for (const QJsonValue &v : rooms) {
        Room room;
        parseRoom(room, v.toObject());
        out.append(room);
    }
    return true;
}

// The pointer leads into the caller's list and is valid only while that list lives unchanged. If
// several rooms hold the did, the first one wins; nullptr means the camera is in no room.
const Room *findRoomOfCamera(const RoomList &rooms, const DravoCameraStat &camera)
{
    for (const Room &room : rooms) {
        if (room.dids.contains(camera.did, Qt::CaseSensitive))
            return &room;
    }
    return nullptr;
}

bool acceptCameraModel(const QString &model)
{
    // A model with its own profile is accepted whatever its name; others need one of the family
    // names somewhere in the text.
    if (hasDeviceProfile(model))
        return true;
    return model.contains("vantrel.camera") || model.contains("quenta.camera")
        || model.contains("ostra.camera.pano8");
}

QList<DravoCameraStat> parseDeviceList(const QJsonObject &reply, bool &ok)
{
    ok = false;
    QList<DravoCameraStat> cameras;
    QJsonArray list;
    if (reply.contains("result")) {
        const QJsonObject result = reply.value("result").toObject();
        if (result.contains("list")) {
            const QJsonValue l = result.value("list");
            // A null list is a valid answer that means no cameras. A missing list, or one of
            // another type, leaves ok false.
            if (l.isNull()) {
                ok = true;
            } else if (l.isArray()) {
                ok = true;
                list = l.toArray();
            }
        }
    }
    if (!ok) {
        qWarning("invalid json: %s", qUtf8Printable(compactText(reply)));
        return cameras;
    }

    for (const QJsonValue &v : list) {
        if (!v.isObject())
            continue;
        const QJsonObject e = v.toObject();
        if (!e.contains("model"))
            continue;
        const QString model = e.value("model").toString();
        // An unknown model drops only its own entry, with a log line; the cameras after it are
        // still read.
        if (!acceptCameraModel(model)) {
            qWarning("ignore model: %s", qUtf8Printable(model));
            continue;
        }
        DravoCameraStat cam;
        cam.did = e.value("did").toString();
        cam.name = e.value("name").toString();
        cam.model = model;
        cam.isOnline = e.value("isOnline").toBool();
        cam.ssid = e.value("ssid").toString();
        if (e.contains("extra")) {
            const QJsonObject extra = e.value("extra").toObject();
            // The flag is read as a number: 1 gives true, 0 or a missing field gives false.
            cam.isSetPincode = extra.value("isSetPincode").toInt() != 0;
            cam.fw_version = extra.value("fw_version").toString();
        }
        cam.shareFlag = e.value("shareFlag").toInt();
        cam.adminFlag = e.value("adminFlag").toInt();
        cam.permitLevel = e.value("permitLevel").toInt();
        if (e.contains("owner")) {
            const QJsonObject owner = e.value("owner").toObject();
            cam.nickname = owner.value("nickname").toString();
            cam.userid = owner.value("userid").toString();
            cam.icon = owner.value("icon").toString();
        }
        cameras.append(cam);
    }
    return cameras;
}

AppVipStatus parseAppVipStatus(const QJsonObject &reply, bool &ok)
{
    ok = false;
    AppVipStatus st;
    // All three envelope fields must be there, with result "ok" and code 0, before data is read;
    // otherwise the caller gets a default record and ok false.
    if (!reply.contains("result") || !reply.contains("code") || !reply.contains("data"))
        return st;
    const QJsonValue result = reply.value("result");
    const QJsonValue code = reply.value("code");
    if (result.isNull() || result.toString() != QLatin1String("ok"))
        return st;
    if (code.isNull() || code.toInt() != 0)
        return st;
    const QJsonObject data = reply.value("data").toObject();
    // toInt would return its default, 0, for a number beyond 32 bits, so these fields go through
    // toInt64.
    st.startTime = toInt64(data.value("startTime"));
    st.endTime = toInt64(data.value("endTime"));
    st.vip = data.value("vip").toBool();
    st.rollingSaveInterval = toInt64(data.value("rollingSaveInterval"));
    st.closeWindow = data.value("closeWindow").toBool();
    st.status = data.value("status").toInt();
    ok = true;
    return st;
}

QList<eventPellum> parseEventListPellum(const QJsonObject &reply, bool &ok)
{
    ok = false;
    QList<eventPellum> events;
    if (!reply.contains("code") || !reply.contains("result"))
        return events;
    // From here on ok stays true: the presence of both fields decides it, and entries that are
    // skipped below do not change it.
    ok = true;
    const QJsonArray arr = reply.value("result").toArray();
    for (const QJsonValue &v : arr) {
        if (!v.isObject())
            continue;
        const QJsonObject e = v.toObject();
        if (!e.contains("value"))
            continue;
        eventPellum ev;
        ev.time = e.value("time").toInt();
        ev.time2 = ev.time;
        ev.did = e.value("did").toString();
        ev.key = e.value("key").toString();
        ev.type = e.value("type").toString();
        ev.uid = e.value("uid").toString();
        // "value" is a bracketed list of quoted texts; missing parts stay empty.
        const QStringList parts = stripEnds(e.value("value").toString()).split(',');
        QString *fields[4] = {&ev.value1, &ev.value2, &ev.value3, &ev.value4};
        // The loop stops at the shorter of the two, so parts after the fourth are ignored.
        for (int i = 0; i < 4 && i < parts.size(); ++i)
            *fields[i] = stripEnds(parts.at(i));
        events.append(ev);
    }
    return events;
}
