#pragma once
// The one facade through which the program asks the partner cloud for data. One
// object serves one request; the caller deletes it (deleteLater) in its result slot,
// or right after a synchronous request without a signal.

#include "cloud/CameraPassport.h"
#include "cloud/CloudRecords.h"
#include "cloud/EventMedia.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class CoreApi;

class DravoApi : public QObject {
    Q_OBJECT
public:
    // Cloud answers besides the transport's 0..3.
    static constexpr int kPassRefused = -20009;

    explicit DravoApi(QObject *parent = nullptr);

    void getRoomList();
    void getDeviceList(const QString &ssid, const QString &bssid, bool getVirtualModel, int getTervoDevices);
    int getDevicePassSync(const QString &did, const QString &pincode, CameraPassport &pass);
    int getDevicePassSyncVask(const QString &did, const QString &pincode, CameraPassport &pass);
    int sendV2Request(int rpcId, const QString &path, const QString &body, QJsonObject &result);
    // Ends every request of this object still waiting for its reply (on its thread, for
    // example from inside a synchronous request's wait): each ends as a network error.
    void abortRequests();

    void getEventVip(const QJsonObject &params);
    void getEventList(const QJsonObject &params);
    void getEventImgWithImgStoreId(const QString &imgStoreId, const QJsonObject &params);
    void getEventM3u8WithFileId(const QString &fileId, const QString &date, const QJsonObject &params);
    void getEventM3u8PlayListFileId(const QString &fileId, const QString &date, const M3u8Playlist &playlist,
                                    const QString &folder);
    // Ends a running getEventM3u8PlayListFileId: no later segment is fetched or reported.
    void cancelDownload();
    void getEventM3u8PlayFileId(const QString &fileId, const QString &keyUri, const QString &ivHex,
                                const QString &segmentUrl, const QString &extInf, int index, int count,
                                const QString &path, double playSeek);
    void getEventListPellum(const QJsonObject &params);
    void getEventImgPellum(const QString &id, const QString &key, const QJsonObject &params);
    void getEventVideoPellum(const QString &id, const QString &key, const QJsonObject &params);

signals:
    void getRoomListFinished(int ret, RoomList room_list);
    void getDeviceListFinished(int ret, QList<DravoCameraStat> cameras);
    void eventVipReady(int ret, AppVipStatus appVipStatus);
    void eventListReady(int ret, QJsonObject data);
    void eventImgReady(int ret, QString fileId, QByteArray result);
    void eventM3u8Ready(int ret, QString fileId, QString date, QByteArray result);
    void eventM3u8PlayListReady(int ret, QString fileId, QString date, QString path, int index, int count);
    void eventM3u8PlayReady(int ret, QString fileId, QString extInf, QString path, int index, int count,
                            int playSeek = 0);
    void eventListReadyPellum(int ret, QList<eventPellum> eventlist);
    void eventImgReadyPellum(int ret, QString fileId, QByteArray result);
    void eventVideoReadyPellum(int ret, QString fileId, QByteArray result);

private slots:
    void onGetRoomListFinished(int ret, QJsonObject result);
    void onGetDeviceListFinished(int ret, QJsonObject result);
    void onGetEventVipFinished(int ret, QJsonObject result);
    void onGetEventListFinished(int ret, QJsonObject result);
    void onGetEventImgFinished(int ret, QString imgStoreId, QByteArray result);
    void onGetEventM3u8Finished(int ret, QString fileId, QString date, QByteArray result);
    void onGetEventM3u8PlayListFinished(int ret, QString fileId, QString date, QString path, int index,
                                        int count);
    void onGetEventM3u8PlayFinished(int ret, QString fileId, QString extInf, QString path, int index,
                                    int count, double playSeek = 0);
    void onGetEventListPellumFinished(int ret, QJsonObject result);
    void onGetEventImgPellumFinished(int ret, QString imgStoreId, QByteArray result);
    void onGetEventVideoPellumFinished(int ret, QString imgStoreId, QByteArray result);

private:
    QPointer<CoreApi> download_; // the transport of a running clip download
    int requestDevicePass(const QString &did, const QString &pincode, CameraPassport &pass,
                          QJsonObject &reply);
    void releaseSender();
};

// Registers the cloud records that travel in queued signals, each under its own name;
// called once at start-up.
void registerCloudMetaTypes();

Q_DECLARE_METATYPE(QList<DravoCameraStat>)
Q_DECLARE_METATYPE(QList<eventPellum>)
