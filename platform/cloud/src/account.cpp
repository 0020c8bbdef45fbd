/*
 * Keeps one JSON document in memory and lets several threads read and change it, with every access
 * to the document and its folder under one mutex. Loading fills both; readers get copies, so what
 * they hold doesn't follow later changes. Qt's JSON types are values, so an edit copies the nested
 * array out, changes the copy and inserts it back into its parent. The static helpers take no lock
 * themselves and, where they work on the stored document, rely on the calling method holding it.
 */
#include "account.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace standin {

bool AccountStore::load(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open fixture %1").arg(path);
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("fixture %1 is not a JSON object: %2").arg(path, pe.errorString());
        return false;
    }
    // Locked only once the file has parsed, so a failed load leaves the earlier document and
    // folder in place.
    std::lock_guard<std::mutex> lock(mutex_);
    doc_ = doc.object();
    dir_ = QFileInfo(path).absolutePath();
    return true;
}

// The folder stays as it was, so file names in the new document still resolve against the last
// loaded fixture.
void AccountStore::replace(const QJsonObject &doc)
{
    std::lock_guard<std::mutex> lock(mutex_);
    doc_ = doc;
}

QJsonObject AccountStore::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return doc_;
}

QJsonObject AccountStore::user() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return doc_.value(QStringLiteral("user")).toObject();
}

QString AccountStore::fixtureDir() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dir_;
}

// The callback runs with the mutex held and must not call back into this store: std::mutex is not
// recursive, so that would deadlock.
void AccountStore::update(const std::function<void(QJsonObject &)> &change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    change(doc_);
}

// Index of the first camera with this did, or -1. An entry without a did reads as an empty string.
static int cameraIndex(const QJsonArray &cams, const QString &did)
{
    for (int n = 0; n < cams.size(); ++n)
        if (cams[n].toObject().value(QStringLiteral("did")).toString() == did)
            return n;
    return -1;
}

static bool roomExists(const QJsonObject &doc, const QString &roomId)
{
    for (const auto &r : doc.value(QStringLiteral("rooms")).toArray())
        if (r.toObject().value(QStringLiteral("id")).toString() == roomId)
            return true;
    return false;
}

// Takes the did out of every room, then puts it into `roomId` (when not empty).
static void placeInRoom(QJsonObject &doc, const QString &did, const QString &roomId)
{
    QJsonArray rooms = doc.value(QStringLiteral("rooms")).toArray();
    for (int n = 0; n < rooms.size(); ++n) {
        QJsonObject room = rooms[n].toObject();
        // With rooms A [1, 2] and B [3], placing 1 into B gives A [2] and B [3, 1]. Filtering
        // before appending keeps a did from appearing twice when it is already in the target room.
        QJsonArray dids = room.value(QStringLiteral("dids")).toArray(), kept;
        for (const auto &d : dids)
            if (d.toString() != did)
                kept.append(d);
        if (!roomId.isEmpty() && room.value(QStringLiteral("id")).toString() == roomId)
            kept.append(did);
        room.insert(QStringLiteral("dids"), kept);
        rooms[n] = room;
    }
    doc.insert(QStringLiteral("rooms"), rooms);
}

bool AccountStore::addCamera(const QJsonObject &camera, const QString &roomId)
{
    const QString did = camera.value(QStringLiteral("did")).toString();
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray cams = doc_.value(QStringLiteral("cameras")).toArray();
    // Everything is checked before the first write, so a refused camera changes nothing.
    if (did.isEmpty() || cameraIndex(cams, did) >= 0
        || (!roomId.isEmpty() && !roomExists(doc_, roomId)))
        return false;
    cams.append(camera);
    doc_.insert(QStringLiteral("cameras"), cams);
    placeInRoom(doc_, did, roomId);
    return true;
}

bool AccountStore::removeCamera(const QString &did)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray cams = doc_.value(QStringLiteral("cameras")).toArray();
    const int at = cameraIndex(cams, did);
    if (at < 0)
        return false;
    cams.removeAt(at);
    doc_.insert(QStringLiteral("cameras"), cams);
    // An empty room id only removes, so no room goes on listing a camera that is gone.
    placeInRoom(doc_, did, QString());
    return true;
}

bool AccountStore::moveCamera(const QString &did, const QString &roomId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown room would silently take the camera out of every room.
    if (cameraIndex(doc_.value(QStringLiteral("cameras")).toArray(), did) < 0
        || (!roomId.isEmpty() && !roomExists(doc_, roomId)))
        return false;
    placeInRoom(doc_, did, roomId);
    return true;
}

bool AccountStore::updateCamera(const QString &did, const QJsonObject &fields)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray cams = doc_.value(QStringLiteral("cameras")).toArray();
    const int at = cameraIndex(cams, did);
    if (at < 0)
        return false;
    QJsonObject cam = cams[at].toObject();
    // Merges: fields not named keep their values. The did is skipped because rooms refer to the
    // camera by it.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        if (it.key() != QLatin1String("did"))
            cam.insert(it.key(), it.value());
    cams[at] = cam;
    doc_.insert(QStringLiteral("cameras"), cams);
    return true;
}

} // namespace standin
