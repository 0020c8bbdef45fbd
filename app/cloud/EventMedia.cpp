/*
 * Turns a cloud event list in JSON and a clip playlist in m3u8 text into plain records, and builds
 * the file path of a clip segment. The parsers keep no state between calls and report through
 * `ok`, which starts false and turns true once the outer shape of the input is recognised. Damaged
 * or unknown parts inside that shape are skipped. The key line of a playlist goes through
 * parseAttributes, and segmentFilePath builds a path only after isSafeFileId has accepted the id.
 */
#include "cloud/EventMedia.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

namespace {

// A number past the range of qint64 reads as 0, like a missing one: converting it would
// be undefined.
qint64 toInt64(const QJsonValue &v)
{
    // The upper bound is exclusive because 2^63 is exactly a double but one more than the largest
    // qint64.
    const double d = v.isDouble() ? v.toDouble() : 0.0;
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<qint64>(d) : 0;
}

// Attributes of a tag line ("A=1,B=\"x,y\",C=0x12"), by name; quoted values may hold commas.
QList<QPair<QString, QString>> parseAttributes(const QString &text)
{
    // For A=1,B="x,y" the result is (A, 1) and (B, x,y), in the order of the text; a repeated name
    // stays as a second pair.
    QList<QPair<QString, QString>> attrs;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        // The name ends at '=' or ','. When a comma comes first, the attribute is kept with an
        // empty value.
        int eq = i;
        while (eq < n && text.at(eq) != '=' && text.at(eq) != ',')
            ++eq;
        const QString name = text.mid(i, eq - i).trimmed();
        QString value;
        int next = eq;
        if (eq < n && text.at(eq) == '=') {
            int v = eq + 1;
            if (v < n && text.at(v) == '"') {
                const int close = text.indexOf('"', v + 1);
                // An unclosed quote takes the rest of the text as its value and ends the loop.
                if (close < 0) {
                    value = text.mid(v + 1);
                    next = n;
                } else {
                    value = text.mid(v + 1, close - v - 1);
                    next = close + 1;
                    while (next < n && text.at(next) != ',')
                        ++next;
                }
            } else {
                next = v;
                while (next < n && text.at(next) != ',')
                    ++next;
                value = text.mid(v, next - v).trimmed();
            }
        }
        if (!name.isEmpty())
            attrs.append(qMakePair(name, value));
        // `next` stands on a comma or at the end, so this step moves forward even when the name
        // was empty.
        i = next + 1;
    }
    return attrs;
}

} // namespace

EventListPage parseEventList(const QJsonObject &reply, bool &ok)
{
    ok = false;
    EventListPage page;
    if (!reply.contains("data"))
        return page;
    const QJsonObject data = reply.value("data").toObject();
    page.isContinue = data.value("isContinue").toBool();
    page.nextTime = toInt64(data.value("nextTime"));
    const QJsonValue units = data.value("thirdPartPlayUnits");
    // isContinue and nextTime are already filled here although `ok` stays false, so callers must
    // look at `ok` first.
    if (!units.isArray())
        return page;
    // Set before the loop: an empty array is a valid page, and a skipped entry does not fail the
    // others.
    ok = true;
    for (const QJsonValue &v : units.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject e = v.toObject();
        // createTime is the one field an event must have; other missing fields read as false, 0 or
        // empty text.
        if (!e.contains("createTime"))
            continue;
        CloudEvent ev;
        ev.createTime = toInt64(e.value("createTime"));
        ev.cut = e.value("cut").toBool();
        ev.eventType = e.value("eventType").toString();
        ev.expireTime = toInt64(e.value("expireTime"));
        ev.extraInfo = e.value("extraInfo").toString();
        ev.fileId = e.value("fileId").toString();
        ev.imgStoreId = e.value("imgStoreId").toString();
        ev.isAlarm = e.value("isAlarm").toBool();
        ev.isCloud = e.value("isCloud").toBool();
        ev.isRead = e.value("isRead").toBool();
        ev.offset = e.value("offset").toInt();
        ev.startDuration = toInt64(e.value("startDuration"));
        ev.videoStoreId = e.value("videoStoreId").toString();
        page.events.append(ev);
    }
    return page;
}

M3u8Playlist parseM3u8(const QByteArray &playlist, bool &ok)
{
    ok = false;
    M3u8Playlist pl;
    // Holds the text of the latest #EXTINF line until an address line appends both as one segment.
    M3u8Segment working;
    const QStringList lines = QString::fromUtf8(playlist).split('\n');
    for (QString line : lines) {
        // Playlists written with CRLF must not leave "\r" in addresses, IVs or durations.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("#EXTM3U")) {
            pl.valid = true;
            ok = true;
        } else if (line.startsWith("#EXT-X-VERSION:")) {
            pl.version = line.mid(15);
        } else if (line.startsWith("#EXT-X-ALLOW-CACHE")) {
            // The matched prefix has 18 characters without its colon, so 19 skips the colon too;
            // the target duration line below does the same with 21 and 22.
            pl.allowCache = line.mid(19);
        } else if (line.startsWith("#EXT-X-TARGETDURATION")) {
            pl.targetDuration = line.mid(22);
        } else if (line.startsWith("#EXT-X-KEY:")) {
            const auto attrs = parseAttributes(line.mid(11));
            for (const auto &a : attrs) {
                if (a.first == QLatin1String("URI")) {
                    pl.keyUri = a.second;
                } else if (a.first == QLatin1String("IV")) {
                    QString iv = a.second;
                    // Without the prefix only the digits remain, the form MediaCipher::decodeHex
                    // accepts: 0x12 becomes 12.
                    if (iv.startsWith("0x") || iv.startsWith("0X"))
                        iv = iv.mid(2);
                    pl.iv = iv;
                }
            }
        } else if (line.startsWith("#EXTINF:")) {
            working.extInf = line.mid(8);
        } else if (line.startsWith("http")) {
            working.url = line;
            pl.segments.append(working);
        }
    }
    return pl;
}

bool isSafeFileId(const QString &fileId)
{
    if (fileId.isEmpty())
        return false;
    for (const QChar c : fileId) {
        // Comparing code units with ASCII ranges refuses accented letters as well as '.', '/' and
        // '\', so an id cannot name another folder.
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

QString segmentFilePath(const QString &folder, const QString &fileId, int index)
{
    // The index is a number, so the last underscore separates it from the id even when the id
    // holds underscores: "7_1" with index 2 gives 7_1_2.ts.
    if (!isSafeFileId(fileId))
        return QString();
    return folder + QLatin1Char('/') + fileId + QLatin1Char('_') + QString::number(index)
        + QLatin1String(".ts");
}
