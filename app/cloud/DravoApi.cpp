/*
 * Starts cloud requests and passes their results on as signals. A typical request creates its own
 * CoreApi, connects that transport's finishing signal to a slot here and starts it; the slot
 * releases the transport, parses the reply where a typed result is wanted and emits the public
 * signal. A reply that does not parse turns Success into InvalidReply, so receivers have one code
 * to check for transport and content. The device-pass calls and sendV2Request instead block and
 * return their outcome. The clip download differs too: its transport reports once per segment and
 * belongs to the call that runs it.
 */
#include "cloud/DravoApi.h"

#include "cloud/CamPropSet.h"
#include "cloud/CoreApi.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/LogFile.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTextCodec>

#include <memory>

namespace {
constexpr int kTimeoutMs = 10000;
// The transport applies this limit to the address request and to the file fetch separately, so one
// image can take up to twice as long.
constexpr int kPellumImageTimeoutMs = 15000;
// Asynchronous requests pass this as the transport's guard flag: the 10-second guard.
constexpr int kGuard = 10000;

// A device-pass reply as it may be logged: the camera's password stays out.
QString passReplyForLog(const QJsonObject &reply)
{
    QJsonObject shown = reply;
    // toObject() gives a copy, so the changed result has to be inserted back into shown. The
    // caller's reply keeps the real password.
    QJsonObject result = shown.value("result").toObject();
    // Without this test a reply that has no password would be logged as if it had one.
    if (result.contains("password")) {
        result.insert("password", QStringLiteral("<redacted>"));
        shown.insert("result", result);
    }
    return jsonToString(shown);
}
} // namespace

// Has to run before any of these types crosses threads in a signal: a queued connection copies its
// arguments by registered type, and Qt drops the call if a type is unknown. Running it again does
// no harm.
void registerCloudMetaTypes()
{
    qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
    qRegisterMetaType<CamPropSet>("CamPropSet");
    qRegisterMetaType<RoomList>("RoomList");
    qRegisterMetaType<AppVipStatus>("AppVipStatus");
    qRegisterMetaType<M3u8Playlist>("M3u8Playlist");
    qRegisterMetaType<QList<DravoCameraStat>>("QList<DravoCameraStat>");
    qRegisterMetaType<QList<eventPellum>>("QList<eventPellum>");
}

DravoApi::DravoApi(QObject *parent)
    : QObject(parent)
{
}

// Works only from within a slot, where sender() names the transport that emitted; called directly
// it finds nothing and does nothing. The delete is deferred because the transport is often still
// inside its own method, which goes on to return a code after the emit.
void DravoApi::releaseSender()
{
    if (QObject *s = sender())
        s->deleteLater();
}

// ---- requests

void DravoApi::getRoomList()
{
    // With this object as parent, a transport that has not finished goes away together with it.
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestFinished, this, &DravoApi::onGetRoomListFinished);
    api->sendRequest(QStringLiteral("/homeroom/getroom"), makeEmptyRequest(), kGuard);
}

void DravoApi::getDeviceList(const QString &ssid, const QString &bssid, bool getVirtualModel,
                             int getTervoDevices)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getDeviceList"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestFinished, this, &DravoApi::onGetDeviceListFinished);
    const QJsonObject body{{"ssid", ssid}, {"bssid", bssid}, {"getVirtualModel", getVirtualModel},
                           {"getTervoDevices", getTervoDevices}};
    api->sendRequest(QStringLiteral("/v2/home/device_list_page"), body, kGuard);
}

// The request shared by both device-pass variants. It leaves the reply unparsed for them, and it
// folds every transport failure into NetworkError; the original code appears only in the log.
int DravoApi::requestDevicePass(const QString &did, const QString &pincode, CameraPassport &pass,
                                QJsonObject &reply)
{
    auto *api = new CoreApi(this);
    const QJsonObject body = pass.toRequestJson(did, pincode);
    const int ret = api->getResult(QStringLiteral("/device/devicepass"), body, reply, kTimeoutMs);
    // No slot is connected here, so the transport has to be released by hand.
    api->deleteLater();
    if (ret != CoreApi::Success) {
        qWarning("get pass failed: %d, %s", ret, qUtf8Printable(jsonToString(reply)));
        return CoreApi::NetworkError;
    }
    return CoreApi::Success;
}

int DravoApi::getDevicePassSync(const QString &did, const QString &pincode, CameraPassport &pass)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getDevicePassSync"));
    QJsonObject reply;
    if (requestDevicePass(did, pincode, pass, reply) != CoreApi::Success)
        return CoreApi::NetworkError;
    pass.parseReply(reply);
    // Comes before the p2p_id test, so an unusable key is reported as InvalidReply even when the
    // id is missing as well.
    if (pass.unusableCameraKey)
        return CoreApi::InvalidReply;
    // In this variant the id decides: a reply that arrived but names no p2p_id counts as a
    // refusal.
    if (pass.p2p_id.isEmpty()) {
        qWarning("get pass failed: %d, %s", 0, qUtf8Printable(passReplyForLog(reply)));
        return kPassRefused;
    }
    return CoreApi::Success;
}

int DravoApi::getDevicePassSyncVask(const QString &did, const QString &pincode, CameraPassport &pass)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getDevicePassSyncVask"));
    QJsonObject reply;
    if (requestDevicePass(did, pincode, pass, reply) != CoreApi::Success)
        return CoreApi::NetworkError;
    pass.parseReply(reply);
    if (pass.unusableCameraKey)
        return CoreApi::InvalidReply;
    // Here the reply's ret field decides instead of p2p_id. A reply without that field counts as
    // success; one with a non-zero ret is a refusal.
    return pass.hasRet && pass.ret != 0 ? kPassRefused : CoreApi::Success;
}

// findChildren searches the whole tree below this object, so replies held by parented transports
// are within reach. Transports created without a parent, those of the two image requests and of
// the clip download, lie outside it; the download is stopped through cancelDownload.
void DravoApi::abortRequests()
{
    for (QNetworkReply *reply : findChildren<QNetworkReply *>())
        if (reply->isRunning())
            reply->abort();
}

int DravoApi::sendV2Request(int, const QString &path, const QString &body, QJsonObject &result)
{
    FunctionTrace trace(QStringLiteral("DravoApi::sendV2Request"));
    const QByteArray local = QTextCodec::codecForLocale()->fromUnicode(body);
    // Text that is not a JSON object gives an empty object, and the request is sent with that.
    const QJsonObject object = QJsonDocument::fromJson(local).object();
    auto *api = new CoreApi(this);
    // Blocks until the reply or the time limit, so result is filled when the method returns and no
    // signal is involved.
    const int ret = api->getResult(path, object, result, kTimeoutMs);
    api->deleteLater();
    if (ret != CoreApi::Success) {
        qWarning("sendV2Request %s failed: %d, %s", qUtf8Printable(path), ret,
                 qUtf8Printable(jsonToString(result)));
        return CoreApi::NetworkError;
    }
    return CoreApi::Success;
}

void DravoApi::getEventVip(const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventVip"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestVipFinished, this, &DravoApi::onGetEventVipFinished);
    // Needed for the call only; the slot gets its result from the signal.
    QJsonObject out;
    api->getResultVip(businessApiBaseUrl(), QStringLiteral("/common/app/vip/status"), params, out, kTimeoutMs);
}

void DravoApi::getEventList(const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventList"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestBusFinished, this, &DravoApi::onGetEventListFinished);
    api->sendRequestBus(businessApiBaseUrl(), QStringLiteral("/common/app/get/eventlist"), params, kGuard);
}

void DravoApi::getEventImgWithImgStoreId(const QString &imgStoreId, const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventImgWithImgStoreId"));
    // Runs on pool threads: the transport has no parent and goes with its signal.
    auto *api = new CoreApi(nullptr);
    // The connection must be in place before the call below: getResultImg waits and emits before
    // it returns, so a later connect would miss its only signal.
    connect(api, &CoreApi::sendRequestImgFinished, this, &DravoApi::onGetEventImgFinished);
    api->getResultImg(imgStoreId, processorApiBaseUrl(), QStringLiteral("/common/app/v1/img"), params,
                      kTimeoutMs);
}

// Fetches only the playlist text. The segments need a second step, getEventM3u8PlayListFileId,
// which takes the playlist already parsed.
void DravoApi::getEventM3u8WithFileId(const QString &fileId, const QString &date, const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventM3u8WithFileId"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestM3u8Finished, this, &DravoApi::onGetEventM3u8Finished);
    api->getResultM3u8(fileId, businessApiBaseUrl(), QStringLiteral("/common/app/m3u8"), params, date,
                       kTimeoutMs);
}

void DravoApi::getEventM3u8PlayListFileId(const QString &fileId, const QString &date,
                                          const M3u8Playlist &playlist, const QString &folder)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventM3u8PlayListFileId"));
    // The transport runs on after each segment's signal, and a deferred delete of this
    // object (its receivers release it per segment) can be taken up by the next segment's
    // wait: so the transport belongs to this call, not to this object, and ends with it.
    std::unique_ptr<CoreApi> api(new CoreApi(nullptr));
    // Qt removes this connection when the receiver is destroyed. If this object goes during the
    // download, the remaining segments are still fetched but no longer reported from here.
    connect(api.get(), &CoreApi::sendRequestM3u8PlayListFinished, this,
            &DravoApi::onGetEventM3u8PlayListFinished);
    // Set before the blocking call, as that is the only time a cancel can be of use.
    download_ = api.get();
    // This object may be gone when the call returns, so nothing after it may touch a member.
    api->getResultM3u8PlayList(fileId, date, playlist, folder);
}

// The download loop emits nothing once it sees the cancel flag, so do not wait for a closing
// signal after this.
void DravoApi::cancelDownload()
{
    if (download_)
        download_->cancel();
}

void DravoApi::getEventM3u8PlayFileId(const QString &fileId, const QString &keyUri, const QString &ivHex,
                                      const QString &segmentUrl, const QString &extInf, int index, int count,
                                      const QString &path, double playSeek)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventM3u8PlayFileId"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestM3u8PlayFinished, this, &DravoApi::onGetEventM3u8PlayFinished);
    // The file at path serves as the cache: if it exists, the segment is not fetched again. The
    // position values come back unchanged in the signal.
    api->getResultM3u8Play(fileId, keyUri, ivHex, segmentUrl, extInf, path, index, count, playSeek);
}

void DravoApi::getEventListPellum(const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventListPellum"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestPellumFinished, this, &DravoApi::onGetEventListPellumFinished);
    api->sendRequestPellum(apiBaseUrl(), QStringLiteral("/user/get_user_device_data"), params, kGuard);
}

void DravoApi::getEventImgPellum(const QString &id, const QString &key, const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventImgPellum"));
    // Without a parent the transport depends on its slot for release, which holds because
    // getResultImgPellum emits on failure too.
    auto *api = new CoreApi(nullptr);
    connect(api, &CoreApi::sendRequestImgPellumFinished, this, &DravoApi::onGetEventImgPellumFinished);
    QJsonObject out;
    api->getResultImgPellum(id, key, apiBaseUrl(), QStringLiteral("/home/getfileurl"), params, out,
                            kPellumImageTimeoutMs);
}

// Uses the same address service as the images, but with the shorter limit and a transport that
// belongs to this object.
void DravoApi::getEventVideoPellum(const QString &id, const QString &key, const QJsonObject &params)
{
    FunctionTrace trace(QStringLiteral("DravoApi::getEventVideoPellum"));
    auto *api = new CoreApi(this);
    connect(api, &CoreApi::sendRequestVideoPellumFinished, this, &DravoApi::onGetEventVideoPellumFinished);
    QJsonObject out;
    api->getResultVideoPellum(id, key, apiBaseUrl(), QStringLiteral("/home/getfileurl"), params, out,
                              kTimeoutMs);
}

// ---- transport results

void DravoApi::onGetRoomListFinished(int ret, QJsonObject result)
{
    // Done before the emit, so nothing is left to do afterwards if a receiver releases this
    // object.
    releaseSender();
    RoomList rooms;
    // Parsing is tried only after a successful request, so a transport error keeps its own code.
    // Receivers must check ret before they use rooms.
    if (ret == CoreApi::Success && !parseRoomList(rooms, result)) {
        qCritical("cannot parse room list: %s", qUtf8Printable(jsonToString(result)));
        ret = CoreApi::InvalidReply;
    }
    emit getRoomListFinished(ret, rooms);
}

void DravoApi::onGetDeviceListFinished(int ret, QJsonObject result)
{
    releaseSender();
    QList<DravoCameraStat> cameras;
    if (ret == CoreApi::Success) {
        bool ok = false;
        cameras = parseDeviceList(result, ok);
        // The flag decides, not the length of the list, so an empty list is not taken for a parse
        // error by itself.
        if (!ok) {
            qWarning("parseDeviceList err: %s", qUtf8Printable(jsonToString(result)));
            ret = CoreApi::InvalidReply;
        }
    }
    emit getDeviceListFinished(ret, cameras);
}

void DravoApi::onGetEventVipFinished(int ret, QJsonObject result)
{
    releaseSender();
    // Stays at its default when the request failed, and goes out with the error code.
    AppVipStatus status;
    if (ret == CoreApi::Success) {
        bool ok = false;
        status = parseAppVipStatus(result, ok);
        if (!ok) {
            qWarning("parse appVipStatus err: %s", qUtf8Printable(jsonToString(result)));
            ret = CoreApi::InvalidReply;
        }
    }
    emit eventVipReady(ret, status);
}

void DravoApi::onGetEventListFinished(int ret, QJsonObject result)
{
    releaseSender();
    // This list is passed on as raw JSON, while the sub-brand's list is parsed here first.
    emit eventListReady(ret, result);
}

void DravoApi::onGetEventImgFinished(int ret, QString imgStoreId, QByteArray result)
{
    releaseSender();
    // The transport has already decrypted the image, so the bytes can go straight on.
    emit eventImgReady(ret, imgStoreId, result);
}

void DravoApi::onGetEventM3u8Finished(int ret, QString fileId, QString date, QByteArray result)
{
    releaseSender();
    emit eventM3u8Ready(ret, fileId, date, result);
}

// Must not call releaseSender: the slot runs once per segment, and the transport is held by the
// unique_ptr in getEventM3u8PlayListFileId. Releasing it here could delete it in the middle of the
// download and then a second time at the end.
void DravoApi::onGetEventM3u8PlayListFinished(int ret, QString fileId, QString date, QString path, int index,
                                              int count)
{
    emit eventM3u8PlayListReady(ret, fileId, date, path, index, count);
}

void DravoApi::onGetEventM3u8PlayFinished(int ret, QString fileId, QString extInf, QString path, int index,
                                          int count, double playSeek)
{
    releaseSender();
    // The cast drops the fraction, so a playSeek of 12.9 arrives as 12.
    emit eventM3u8PlayReady(ret, fileId, extInf, path, index, count, static_cast<int>(playSeek));
}

void DravoApi::onGetEventListPellumFinished(int ret, QJsonObject result)
{
    releaseSender();
    QList<eventPellum> events;
    if (ret == CoreApi::Success) {
        bool ok = false;
        // A reply that does not parse may still leave entries in events, so ret is what receivers
        // have to go by.
        events = parseEventListPellum(result, ok);
        if (!ok) {
            qWarning("parseEventList Pellum err: %s", qUtf8Printable(jsonToString(result)));
            ret = CoreApi::InvalidReply;
        }
    }
    emit eventListReadyPellum(ret, events);
}

void DravoApi::onGetEventImgPellumFinished(int ret, QString imgStoreId, QByteArray result)
{
    releaseSender();
    emit eventImgReadyPellum(ret, imgStoreId, result);
}

void DravoApi::onGetEventVideoPellumFinished(int ret, QString imgStoreId, QByteArray result)
{
    releaseSender();
    // On failure result is empty, because fetchSubBrandMedia hands out bytes only after a
    // successful decryption.
    emit eventVideoReadyPellum(ret, imgStoreId, result);
}
