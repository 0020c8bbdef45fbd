/*
 * Sends power and state commands to cameras through the cloud and reduces each reply to an int,
 * where zero means success. makeDeviceAPI picks the subclass by model; the base class derives the
 * address and signing path from the device id once and passes every request through the one
 * requester it owns. Two of the families share a JSON request form, while the hub writes its own
 * text and has to read its camera list before it can switch a camera, because it addresses cameras
 * by mac. State is written to the caller's CamPropSet only after the reply has been accepted.
 */
#include "cloud/DeviceAPI.h"

#include "core/GlobalConfig.h"
#include "cloud/KVOHttpRequester.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>

namespace {

const char kRpcPath[] = "/home/rpc";

// Request ids of the hub's hand-written requests: one counter for the whole process.
std::atomic<int> g_hubRequestId{1};

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString indented(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}

// A missing code gives the caller's default, while one that is not a number gives -1. A code sent
// as the text "0" is thus a failure, not a success.
int codeOf(const QJsonObject &reply, int absent)
{
    if (!reply.contains("code"))
        return absent;
    const QJsonValue v = reply.value("code");
    return v.isDouble() ? v.toInt() : -1;
}

QString messageOf(const QJsonObject &reply, int code)
{
    // Falls back to the number, so a log line has something to show when the reply brings no
    // message.
    return reply.contains("message") ? reply.value("message").toString() : QString::number(code);
}

// A JSON string literal (quotes included) of the text: ordinary values are written as
// they are, quotes, backslashes and control characters escaped.
QByteArray jsonString(const QString &text)
{
    // QJsonDocument has to hold an array or object, so the text is wrapped in an array and the
    // brackets are cut off again. AB becomes ["AB"], six bytes, and mid(1, 4) leaves "AB" with its
    // quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

// Members are initialised in the order of their declaration, and url_ reads apiBase_, so apiBase_
// must stay declared before it. signPath_ is url_ without the base: for did 42 it is /home/rpc/42,
// and both have to change together.
AbstractDeviceAPI::AbstractDeviceAPI(const QString &did, QObject *parent)
    : QObject(parent)
    , did_(did)
    , apiBase_(apiBaseUrl())
    , url_(QStringLiteral("%1%2/%3").arg(apiBase_, QLatin1String(kRpcPath), did))
    , signPath_(QStringLiteral("%1/%2").arg(QLatin1String(kRpcPath), did))
    , requester_(new KVOHttpRequester(parent))
{
}

AbstractDeviceAPI::~AbstractDeviceAPI()
{
    // The requester was given this object's parent rather than this object, so it would not go
    // away with it unless deleted here.
    delete requester_;
}

int AbstractDeviceAPI::post(const QByteArray &body, QJsonObject &reply)
{
    return requester_->post(url_, signPath_, body, reply);
}

int AbstractDeviceAPI::callMethod(const QString &method, const QString &param, QJsonObject &reply)
{
    return post(compact(QJsonObject{{"id", did_}, {"method", method}, {"params", QJsonArray{param}}}), reply);
}

int AbstractDeviceAPI::callChecked(const QString &method, const QString &param,
                                   int (*check)(const QJsonObject &))
{
    QJsonObject reply;
    const int ret = callMethod(method, param, reply);
    // A request that failed has no reply worth judging, so its own code is returned and check is
    // not called.
    return ret != 0 ? ret : check(reply);
}

int AbstractDeviceAPI::callStatusMethod(QJsonObject &reply)
{
    return post(compact(QJsonObject{{"id", did_}, {"method", statusMethod()}, {"params", QJsonArray()}}),
                reply);
}

// Model names must match exactly, including case. Any other model gets the first family, so the
// result is never null; without a parent the caller has to delete it.
AbstractDeviceAPI *makeDeviceAPI(const QString &model, const QString &did, QObject *parent)
{
    if (model == QLatin1String("vantrel.camera.t3") || model == QLatin1String("vantrel.camera.dome2a"))
        return new DeviceAPIV2(did, parent);
    if (model == QLatin1String("vantrel.gateway.hub9"))
        return new Hub9DeviceAPI(did, parent);
    return new DeviceAPIV1(did, parent);
}

// ---- first family

int DeviceAPIV1::parseReply(const QJsonObject &reply)
{
    // The id must be present, but its value is not compared with did_.
    if (!reply.contains("code") || !reply.contains("id")) {
        qWarning("invalid json");
        return 2;
    }
    const int code = codeOf(reply, -1);
    if (code != 0) {
        qWarning("fail:ret=%d, msg=%s", code, qUtf8Printable(messageOf(reply, code)));
        return code;
    }
    return 0;
}

int DeviceAPIV1::powerOn()
{
    return callChecked(QStringLiteral("set_power"), QStringLiteral("on"), &DeviceAPIV1::parseReply);
}

int DeviceAPIV1::powerOff()
{
    return callChecked(QStringLiteral("set_power"), QStringLiteral("off"), &DeviceAPIV1::parseReply);
}

int DeviceAPIV1::getStatus(CamPropSet *out)
{
    // The reply lists values by position, without names. This order, the count of 9 and the
    // indexes t[0] to t[8] below form one contract and must be changed together.
    const QJsonArray names{"light", "motion_record", "flip", "watermark", "sdcard_status",
                           "power", "wdr", "night_mode", "max_client"};
    QJsonObject reply;
    const int ret = post(compact(QJsonObject{{"id", did_}, {"method", statusMethod()}, {"params", names}}),
                         reply);
    if (ret != 0)
        return ret;
    if (!reply.contains("code") || !reply.contains("id")) {
        qWarning("DeviceAPIV1 invalid, without code,id camera %s Result %s", qUtf8Printable(did_),
                 qUtf8Printable(indented(reply)));
        return 2;
    }
    const int code = codeOf(reply, -1);
    if (code != 0) {
        qWarning("fail:ret=%d, msg=%s did %s", code, qUtf8Printable(messageOf(reply, code)),
                 qUtf8Printable(did_));
        // Remote codes are not passed on: -3 becomes 3, every other failure such as -7 becomes 1,
        // and 2 is kept for replies of the wrong shape.
        return code == -3 ? 3 : 1;
    }
    if (!reply.contains("result")) {
        qWarning("DeviceAPIV1 reply of camera %s has no result field", qUtf8Printable(did_));
        return 2;
    }
    const QJsonArray result = reply.value("result").toArray();
    // Guards the fixed indexes below; a shorter list would be read past its end.
    if (result.size() != 9)
        return 2;
    QStringList t;
    for (const QJsonValue &v : result)
        t << v.toString();
    // A null out is allowed: the reply has been checked in full by then, and only the copying is
    // skipped.
    if (out) {
        out->light = parseOnOff(t[0]);
        out->motion_record = t[1];
        out->flip = parseOnOff(t[2]);
        out->watermark = parseOnOff(t[3]);
        out->sdcard_status = t[4].toInt();
        out->power = parseOnOff(t[5]);
        out->wdr = parseOnOff(t[6]);
        out->night_mode = t[7].toInt();
        out->max_client = t[8].toInt() == 1;
    }
    return 0;
}

// ---- second family

int DeviceAPIV2::parseWakeUpReply(const QJsonObject &reply)
{
    const int code = reply.value("code").toInt();
    if (code != 0) {
        qCritical("wakeup failed, %d", code);
        return 2;
    }
    const QString first = reply.value("result").toArray().at(0).toString();
    if (first != QLatin1String("ok")) {
        qCritical("wakeup failed, %s", qUtf8Printable(first));
        return 2;
    }
    return 0;
}

int DeviceAPIV2::powerOn()
{
    return callChecked(QStringLiteral("set_sysstatus"), QStringLiteral("normal"), &DeviceAPIV2::parseWakeUpReply);
}

int DeviceAPIV2::powerOff()
{
    return callChecked(QStringLiteral("set_sysstatus"), QStringLiteral("sleep"), &DeviceAPIV2::parseWakeUpReply);
}

int DeviceAPIV2::getStatus(CamPropSet *out)
{
    QJsonObject reply;
    const int ret = callStatusMethod(reply);
    if (ret != 0)
        return ret;
    // A refusal carries no state: it must not read as a camera that is on.
    const int code = reply.value("code").toInt();
    if (code != 0) {
        qCritical("get_devicestatus failed, %d", code);
        return 2;
    }
    if (!out)
        return 0;
    out->max_client = false;
    for (const QJsonValue &v : reply.value("result").toArray()) {
        const QJsonObject o = v.toObject();
        // Only "sleep" gives 2; any other state gives 1. The list is searched for the entry that
        // has sysstatus, so its position does not matter.
        if (v.isObject() && o.contains("sysstatus"))
            out->power = o.value("sysstatus").toString() == QLatin1String("sleep") ? 2 : 1;
    }
    return 0;
}

// ---- the hub

QByteArray Hub9DeviceAPI::cameraListBody()
{
    // fetch_add returns the value before the increment, so the first request carries id 1 and
    // concurrent callers never share one.
    const int id = g_hubRequestId.fetch_add(1);
    return "{\"id\":" + QByteArray::number(id) + ", \"method\":\"get_camera_list\",\"params\":[0]}";
}

QByteArray Hub9DeviceAPI::setPowerBody(const QString &mac, int on)
{
    const int id = g_hubRequestId.fetch_add(1);
    // jsonString brings its own quotes, so the template has none around the mac. With id 7, mac AB
    // and on 5 the text is {"id":7, "method":"set_power","params":["AB", 1]}, as any non-zero on
    // is sent as 1.
    return "{\"id\":" + QByteArray::number(id) + ", \"method\":\"set_power\",\"params\":[" + jsonString(mac)
        + ", " + QByteArray::number(on ? 1 : 0) + "]}";
}

// Hands over only the first camera of the list; an empty list is a failure, so callers can rely on
// an entry.
int Hub9DeviceAPI::readCameraList(QJsonObject &first)
{
    QJsonObject reply;
    const int ret = post(cameraListBody(), reply);
    if (ret != 0)
        return ret;
    const int code = reply.value("code").toInt();
    if (code != 0) {
        qCritical("get_camera_list failed, %d", code);
        return 2;
    }
    const QJsonValue result = reply.value("result");
    if (!result.isArray() || result.toArray().isEmpty())
        return 2;
    first = result.toArray().at(0).toObject();
    return 0;
}

int Hub9DeviceAPI::getStatus(CamPropSet *out)
{
    QJsonObject first;
    const int ret = readCameraList(first);
    if (ret != 0)
        return ret;
    if (out) {
        // Uses the same values as the second family: 1 for on, 2 for off.
        out->power = first.value("power").toInt() != 0 ? 1 : 2;
        out->mac = first.value("mac").toString();
    }
    return 0;
}

// Makes two requests, the list first, because the command needs the mac found there. Each takes an
// id of its own.
int Hub9DeviceAPI::setPower(int on)
{
    QJsonObject first;
    int ret = readCameraList(first);
    if (ret != 0)
        return ret;
    QJsonObject reply;
    ret = post(setPowerBody(first.value("mac").toString(), on), reply);
    if (ret != 0)
        return ret;
    const QJsonValue result = reply.value("result");
    if (!result.isArray() || result.toArray().isEmpty())
        return 2;
    const QString text = result.toArray().at(0).toString();
    // The hub answers in capitals, unlike the "ok" of the second family, and the comparison is
    // case-sensitive.
    if (text != QLatin1String("OK")) {
        qCritical("set_power failed, %s", qUtf8Printable(text));
        return 2;
    }
    return 0;
}
