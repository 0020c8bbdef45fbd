#include "core/DeviceProfile.h"

#include "core/Deployment.h"
#include "core/HttpUtility.h"
#include "core/OwnedList.h"
#include "core/Utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QUuid>
#include <QtDebug>

#include <cmath>
#include <memory>
#include <unordered_map>

namespace {

// 64-bit values come as numbers or as decimal text; either may be negative (-1 means
// "never") or beyond the int range, so neither may be squeezed through an int. Some
// lists write the values as unsigned texts ("18446744073709551615" for -1): a text
// above the signed range keeps its bit pattern, as the unsigned comparisons of the
// camera client read it.
qint64 toInt64(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (ok)
            return n;
        const quint64 u = text.toULongLong(&ok);
        return ok ? qint64(u) : 0;
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 2^63 is exactly representable; anything from there on does not fit.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0
            && d < 9223372036854775808.0)
            return qint64(d);
    }
    return 0;
}

DeviceProfile defaultProfile(const QString &model)
{
    DeviceProfile p;
    p.model = model;
    p.vask_version = 0;
    p.full_encrypt = 300;
    p.videoCodec = 1;
    p.audioCodec = 2;
    p.sampleRate = 16000;
    p.sampleSize = 16;
    p.channelCount = 1;
    p.ptz_direction = 1;
    p.version = 1;
    if (!model.contains(QLatin1String("quenta.camera"))
        && !model.contains(QLatin1String("vantrel.camera"))) {
        p.ptz_direction = 0;
        p.sampleRate = 8000;
    }
    return p;
}

bool hasDefaultProfile(const QString &model)
{
    return model.contains(QLatin1String("quenta.camera"))
        || model.contains(QLatin1String("vantrel.camera"))
        || model.contains(QLatin1String("ostra.camera.pano8"));
}

} // namespace

DeviceProfileList &deviceProfileList()
{
    static OwnedList<DeviceProfile> profiles;
    return profiles.list;
}

bool parseDeviceProfiles(const QByteArray &bytes, QJsonArray &devices, QString &problem)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull() || error.error != QJsonParseError::NoError) {
        problem = bytes.isEmpty() ? QStringLiteral("no data") : error.errorString();
        return false;
    }
    const QJsonValue list = doc.object().value(QLatin1String("devices"));
    if (!doc.isObject() || !list.isArray()) {
        problem = QStringLiteral("no \"devices\" array");
        return false;
    }
    devices = list.toArray();
    return true;
}

DeviceProfile deviceProfileFromJson(const QJsonValue &element)
{
    const QJsonObject o = element.toObject();
    const QJsonObject video = o.value(QLatin1String("video_encoding")).toObject();
    const QJsonObject audio = o.value(QLatin1String("audio_encoding")).toObject();
    DeviceProfile p;
    p.model = o.value(QLatin1String("model")).toString();
    p.vask_version = toInt64(o.value(QLatin1String("vask_version")));
    p.full_encrypt = toInt64(o.value(QLatin1String("full_encrypt")));
    p.videoCodec = video.value(QLatin1String("codec")).toInt(0);
    p.audioCodec = audio.value(QLatin1String("codec")).toInt(0);
    p.sampleRate = audio.value(QLatin1String("sampleRate")).toInt(0);
    p.sampleSize = audio.value(QLatin1String("sampleSize")).toInt(0);
    p.channelCount = audio.value(QLatin1String("channelCount")).toInt(0);
    p.ptz_direction = o.value(QLatin1String("ptz_direction")).toInt(0);
    p.version = o.value(QLatin1String("version")).toInt(0);
    return p;
}

bool fetchDeviceProfiles(QByteArray &bytes)
{
    QMap<QString, QString> query;
    query.insert(QStringLiteral("guid"), QUuid::createUuid().toString());
    return HttpUtility::get(fileStorageBaseUrl() + QStringLiteral("/desktop-client-config/p2p_type_pc.conf"),
                            bytes, &query);
}

bool readCachedDeviceProfiles(QByteArray &bytes)
{
    bytes = readFileBytes(QLatin1String(kDeviceProfileCacheFile));
    return !bytes.isEmpty();
}

void loadDeviceProfiles(DeviceProfileList &list)
{
    qDeleteAll(list);
    list.clear();

    QByteArray bytes;
    QJsonArray devices;
    QString problem;
    const bool fetched = fetchDeviceProfiles(bytes);
    if (fetched && parseDeviceProfiles(bytes, devices, problem)) {
        // Only a download that is a profile list may replace the last good cache.
        if (!writeFileBytes(QLatin1String(kDeviceProfileCacheFile), bytes))
            qWarning("cannot write %s", kDeviceProfileCacheFile);
    } else {
        if (fetched)
            qCritical("invalid device profile bytes, %s (download ignored, using the cached copy)",
                      problem.toLocal8Bit().constData());
        bytes.clear();
        readCachedDeviceProfiles(bytes);
        if (!parseDeviceProfiles(bytes, devices, problem)) {
            qCritical("invalid device profile bytes, %s", problem.toLocal8Bit().constData());
            return;
        }
    }

    for (const QJsonValue &element : qAsConst(devices))
        list.append(new DeviceProfile(deviceProfileFromJson(element)));
    qInfo("there are %d devices in p2p_type", int(devices.size()));
}

const DeviceProfile *findDeviceProfile(const QString &model)
{
    for (const DeviceProfile *p : qAsConst(deviceProfileList())) {
        if (p->model == model)
            return p;
    }
    if (!hasDefaultProfile(model))
        return nullptr;

    // Polls look the same models up again and again, from several threads: one
    // shared default record per model id instead of a new one on every miss.
    // Never destroyed: camera threads may still look up while the process ends.
    static auto *mutex = new QMutex;
    static auto *defaults = new std::unordered_map<QString, std::unique_ptr<const DeviceProfile>>;
    QMutexLocker lock(mutex);
    std::unique_ptr<const DeviceProfile> &slot = (*defaults)[model];
    if (!slot)
        slot = std::make_unique<const DeviceProfile>(defaultProfile(model));
    return slot.get();
}

bool hasDeviceProfile(const QString &model)
{
    return findDeviceProfile(model) != nullptr;
}
