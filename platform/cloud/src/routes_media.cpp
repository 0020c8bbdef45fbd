// Business, processor, media and file-storage routes: cloud-storage status, the
// event list with paging, clip playlists with their keys and AES-128-CBC segments,
// encrypted thumbnails, the sub-brand's media and the device-profile file.
#include "routes_common.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace standin {

namespace {

// 24 * 60 * 60 * 1000 milliseconds; eventList adds seven of them, 604800000, to an event's
// creation time to get its expiry.
constexpr qint64 kDayMs = 86400000;

// Counterpart of jsonOk for bodies that are not JSON: the raw flag marks rawBody as the content.
// Unlike the JSON replies, these report errors through the HTTP status.
SignedReply rawReply(int status, const QByteArray &body)
{
    SignedReply r;
    r.status = status;
    r.raw = true;
    r.rawBody = body;
    return r;
}

// A known camera without vip data still succeeds, with a zeroed record in place of the missing
// one. This host's envelope carries a textual result and a description next to code, so the ok()
// and failure() helpers of the API routes do not fit.
SignedReply vipStatus(const SignedCall &call)
{
    const QJsonObject cam = findCamera(call.account.snapshot(), call.body.value("did").toString());
    if (cam.isEmpty())
        return jsonOk(QJsonObject{{"result", "fail"}, {"code", -2}, {"description", "device not found"}});
    QJsonObject data = cam.value("vip").toObject();
    if (data.isEmpty())
        data = QJsonObject{{"startTime", 0}, {"endTime", 0}, {"vip", false}, {"rollingSaveInterval", 0},
                           {"closeWindow", false}, {"status", 0}};
    return jsonOk(QJsonObject{{"result", "ok"}, {"code", 0}, {"description", ""}, {"data", data}});
}

// Newest first inside [beginTime, endTime]; a full page says where the next one ends.
SignedReply eventList(const SignedCall &call)
{
    // One snapshot serves both the camera check and the event scan, so an update in between cannot
    // make them disagree.
    const QJsonObject doc = call.account.snapshot();
    const QString did = call.body.value("did").toString();
    // Read as double because millisecond times do not fit in an int, while a double holds them
    // exactly. A missing bound becomes 0, so leaving out endTime excludes every event with a
    // positive time.
    const qint64 begin = qint64(call.body.value("beginTime").toDouble());
    const qint64 end = qint64(call.body.value("endTime").toDouble());
    // At least one event per page is needed for paging to advance: with a limit of 0, oldest would
    // stay 0 and nextTime would come out as -1.
    const int limit = std::max(1, call.body.value("limit").toInt(8));
    const QString type = call.body.value("eventType").toString(QStringLiteral("Default"));
    if (findCamera(doc, did).isEmpty())
        return jsonOk(QJsonObject{{"result", "fail"}, {"code", -2}, {"description", "device not found"}});

    QList<QJsonObject> matches;
    for (const QJsonValue &v : doc.value("events").toArray()) {
        const QJsonObject e = v.toObject();
        // The fixture stores seconds, while the request bounds and the reply use milliseconds.
        const qint64 created = qint64(e.value("time").toDouble()) * 1000;
        if (e.value("did").toString() != did || created < begin || created > end)
            continue;
        // eventType may name several types separated by colons: "A:B" keeps events whose type is
        // exactly A or B. "Default", also used when the member is missing, keeps all types.
        if (type != QLatin1String("Default") && !type.split(':').contains(e.value("type").toString()))
            continue;
        matches.append(e);
    }
    // Sorting has to come before the cut to limit, or a page could leave out newer events than the
    // ones it contains.
    std::sort(matches.begin(), matches.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("time").toDouble() > b.value("time").toDouble();
    });
    QJsonArray units;
    qint64 oldest = 0;
    for (int i = 0; i < matches.size() && i < limit; ++i) {
        const QJsonObject &e = matches[i];
        const qint64 created = qint64(e.value("time").toDouble()) * 1000;
        oldest = created;
        units.append(QJsonObject{
            {"createTime", double(created)}, {"cut", e.value("cut").toBool(false)}, {"eventType", e.value("type")},
            {"expireTime", double(created + 7 * kDayMs)}, {"extraInfo", ""}, {"fileId", e.value("fileId")},
            {"imgStoreId", e.value("imgStoreId")}, {"isAlarm", true}, {"isCloud", true}, {"isRead", false},
            {"offset", e.value("offset").toInt(0)}, {"startDuration", e.value("startDuration").toDouble(0)}, {"videoStoreId", e.value("fileId")}});
    }
    // The end bound is inclusive, so the next page must end one millisecond earlier or it would
    // repeat the last event. With event times 100, 90 and 80 s and a limit of 2, the page holds
    // 100 and 90, nextTime is 89999, and the following page starts at 80.
    const bool more = matches.size() > limit;
    return jsonOk(QJsonObject{{"result", "ok"}, {"code", 0},
                              {"data", QJsonObject{{"isContinue", more},
                                                   {"nextTime", more ? double(oldest - 1) : 0.0},
                                                   {"thirdPartPlayUnits", units}}}});
}

// Three media files serve clips of any length by rotation: indexes 1, 2 and 3 give segments 1, 2
// and 3, and index 4 gives segment 1 again. The index starts at 1.
QString segmentName(int index)
{
    return QStringLiteral("segment%1.ts").arg((index - 1) % 3 + 1);
}

SignedReply playlist(const SignedCall &call)
{
    const QString fileId = call.body.value("fileId").toString();
    const QJsonObject clip = findClip(call.account.snapshot(), fileId);
    if (clip.isEmpty())
        return rawReply(404, "no such clip\n");
    const QString media = serverBaseUrl(Host::Media);
    // The default of 3 must equal the one in clipSegment, or the playlist would list segments
    // which that route refuses.
    const int count = clip.value("segments").toInt(3);
    const int seconds = clip.value("segmentSeconds").toInt(2);
    // CRLF line ends when the fixture asks for them: such playlists exist in the wild.
    const QString eol = clip.value("crlf").toBool() ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // Like the cloud's, the addresses carry a signature that alone lets anyone fetch the
    // key or the segment while it is valid (the routes here do not check it).
    const QString sign = QStringLiteral("?expires=%1&sign=")
                             .arg(QDateTime::currentSecsSinceEpoch() + 3600)
        + QString::fromLatin1(QCryptographicHash::hash((fileId + clip.value("key").toString()).toUtf8(),
                                                        QCryptographicHash::Md5)
                                  .toHex());
    // The key address leads to clipKey and the IV is written as the stored hex text. With a single
    // key line at the top, the same key and IV apply to all segments, as clipSegment encrypts
    // them.
    QString text = QStringLiteral("#EXTM3U") + eol + "#EXT-X-VERSION:3" + eol + "#EXT-X-ALLOW-CACHE:NO" + eol
        + "#EXT-X-TARGETDURATION:" + QString::number(seconds) + eol + "#EXT-X-MEDIA-SEQUENCE:0" + eol
        + "#EXT-X-KEY:METHOD=AES-128,URI=\"" + media + "/key/" + fileId + sign + "\",IV=0x"
        + clip.value("iv").toString() + eol;
    // Numbers run from 1 to count, the range clipSegment accepts. Each entry is a duration line
    // followed by its address, both with the chosen line end.
    for (int i = 1; i <= count; ++i)
        text += "#EXTINF:" + QString::number(seconds) + ".000," + eol + media + "/segment/" + fileId + "/"
            + QString::number(i) + ".ts" + sign + eol;
    text += "#EXT-X-ENDLIST" + eol;
    return rawReply(200, text.toUtf8());
}

SignedReply thumbnail(const SignedCall &call)
{
    const QJsonObject doc = call.account.snapshot();
    const QString sto = call.body.value("stoId").toString();
    bool known = false;
    // The emptiness test keeps an event without an imgStoreId from matching an empty request id.
    for (const QJsonValue &v : doc.value("events").toArray())
        known = known || (!sto.isEmpty() && v.toObject().value("imgStoreId").toString() == sto);
    const QByteArray jpeg = mediaFile(QStringLiteral("thumbnail.jpg"));
    if (!known || jpeg.isEmpty())
        return rawReply(404, "no such image\n");
    // The thumbnail is encrypted under the account's ssecurity, not a clip key; 16 bytes is the
    // key size of AES-128. The client has to decrypt with the same IV of 16 zero bytes.
    const QByteArray key = base64Key(doc.value("user").toObject().value("ssecurity").toString(), 16);
    return rawReply(200, evpEncrypt("AES-128-CBC", jpeg, key, QByteArray(16, '\0')));
}

// Returns void so that handlers can write an error and leave with one return statement.
void plainBytes(httplib::Response &res, int status, const QByteArray &body)
{
    res.status = status;
    res.set_content(body.toStdString(), "application/octet-stream");
}

// Addresses handed out in replies are plain fetches: they must not carry the session.
bool carriesSession(const httplib::Request &req)
{
    // Searches the whole header text for the two names, so a single one of them is enough,
    // wherever it stands. A request without cookies gives empty text and passes.
    const std::string cookies = req.get_header_value("Cookie");
    return cookies.find("serviceToken") != std::string::npos || cookies.find("userId") != std::string::npos;
}

void clipKey(const PlainCall &call, httplib::Response &res)
{
    if (carriesSession(call.request))
        return plainBytes(res, 400, "session cookies sent with a plain fetch\n");
    // Everything after "/key/" is taken as the file id, so call.path has to come without the query
    // that playlist appends to the address.
    const QString fileId = QString::fromStdString(call.path.substr(std::string("/key/").size()));
    // An unknown clip, a missing key and malformed hex all end as an array that is not 16 bytes
    // long, so one size test answers 404 for each of them.
    const QByteArray key = hexBytes(findClip(call.account.snapshot(), fileId).value("key").toString());
    if (key.size() != 16)
        return plainBytes(res, 404, "no such key\n");
    plainBytes(res, 200, key);
}

void clipSegment(const PlainCall &call, httplib::Response &res)
{
    if (carriesSession(call.request))
        return plainBytes(res, 400, "session cookies sent with a plain fetch\n");
    // /segment/<fileId>/<index>.ts
    const QStringList parts = QString::fromStdString(call.path).split('/');
    // The leading slash makes the first part empty: "/segment/abc/2.ts" splits into "", "segment",
    // "abc" and "2.ts", so a valid path has four parts with the file id at index 2.
    const QJsonObject clip = parts.size() == 4 ? findClip(call.account.snapshot(), parts[2]) : QJsonObject();
    // "2.ts" loses its last three characters and gives 2. Text that is not a number gives 0, as
    // does a wrong ending, and the range test below rejects it.
    const int index = parts.size() == 4 && parts[3].endsWith(".ts") ? parts[3].chopped(3).toInt() : 0;
    if (clip.isEmpty() || index < 1 || index > clip.value("segments").toInt(3))
        return plainBytes(res, 404, "no such segment\n");
    const QByteArray plain = mediaFile(segmentName(index));
    if (plain.isEmpty())
        return plainBytes(res, 404, "segment media not generated\n");
    // Each segment is encrypted on its own, starting again from the clip's IV, so a player can
    // decrypt any of them without its predecessor.
    plainBytes(res, 200, evpEncrypt("AES-128-CBC", plain, hexBytes(clip.value("key").toString()),
                                    hexBytes(clip.value("iv").toString())));
}

// Sub-brand media: triple DES (EDE3-CBC) under the first 24 characters of the MD5
// text of the event key, IV of 8 zero bytes.
void subBrandMedia(const PlainCall &call, httplib::Response &res)
{
    if (carriesSession(call.request))
        return plainBytes(res, 400, "session cookies sent with a plain fetch\n");
    const QStringList parts = QString::fromStdString(call.path).split('/'); // /subbrand/<kind>/<key>
    if (parts.size() != 4)
        return plainBytes(res, 404, "no such file\n");
    // The kind "video" is served the first segment and any other kind the thumbnail, matching the
    // two kinds that subBrandFileUrl writes.
    const QByteArray plain = mediaFile(parts[2] == QLatin1String("video") ? segmentName(1)
                                                                          : QStringLiteral("thumbnail.jpg"));
    // The digest is used as text: 16 bytes become 32 hex characters, and the first 24 of those, as
    // ASCII, are the 24 key bytes that triple DES needs.
    const QByteArray keyText = QCryptographicHash::hash(parts[3].toLatin1(), QCryptographicHash::Md5).toHex();
    if (plain.isEmpty())
        return plainBytes(res, 404, "media not generated\n");
    plainBytes(res, 200, evpEncrypt("DES-EDE3-CBC", plain, keyText.left(24), QByteArray(8, '\0')));
}

// An account without profiles is answered with an empty JSON object and status 200, not with an
// error.
void deviceProfiles(const PlainCall &call, httplib::Response &res)
{
    const QJsonObject profiles = call.account.snapshot().value("deviceProfiles").toObject();
    res.status = 200;
    res.set_content(QJsonDocument(profiles).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

} // namespace

// Signed routes return a SignedReply, while plain ones write the response themselves. The key,
// segment and sub-brand routes must stay plain, since their handlers refuse requests that carry
// session cookies.
void registerMediaRoutes(RouteTable &table)
{
    table.addSigned(Host::Business, "GET", "/common/app/vip/status", vipStatus);
    table.addSigned(Host::Business, "GET", "/common/app/get/eventlist", eventList);
    table.addSigned(Host::Business, "GET", "/common/app/m3u8", playlist);
    table.addSigned(Host::Processor, "GET", "/common/app/v1/img", thumbnail);
    table.addPlain(Host::Media, "GET", "/key/*", clipKey);
    table.addPlain(Host::Media, "GET", "/segment/*", clipSegment);
    table.addPlain(Host::Media, "GET", "/subbrand/*", subBrandMedia);
    table.addPlain(Host::Files, "GET", "/desktop-client-config/p2p_type_pc.conf", deviceProfiles);
}

} // namespace standin
