#pragma once
// The cloud-relayed command sets of the three device families: wake, sleep and
// state read. All calls block the calling thread for at most five seconds.

#include "cloud/CamPropSet.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class KVOHttpRequester;

class AbstractDeviceAPI : public QObject {
    Q_OBJECT
public:
    AbstractDeviceAPI(const QString &did, QObject *parent = nullptr);
    ~AbstractDeviceAPI() override;

    virtual int getStatus(CamPropSet *out) = 0;
    virtual int powerOn() = 0;
    virtual int powerOff() = 0;
    virtual QString statusMethod() = 0;

    // {"id": did, "method": method, "params": [param]}
    int callMethod(const QString &method, const QString &param, QJsonObject &reply);
    // {"id": did, "method": statusMethod(), "params": []}
    int callStatusMethod(QJsonObject &reply);

    const QString &url() const { return url_; }
    const QString &signPath() const { return signPath_; }

protected:
    int post(const QByteArray &body, QJsonObject &reply);
    // callMethod, then the reply judged by `check` unless the request itself failed.
    int callChecked(const QString &method, const QString &param, int (*check)(const QJsonObject &));

    QString did_;
    QString apiBase_;
    QString url_;
    QString signPath_;
    KVOHttpRequester *requester_ = nullptr;
};

class DeviceAPIV1 : public AbstractDeviceAPI {
    Q_OBJECT
public:
    using AbstractDeviceAPI::AbstractDeviceAPI;
    int getStatus(CamPropSet *out) override;
    int powerOn() override;
    int powerOff() override;
    QString statusMethod() override { return QStringLiteral("get_prop"); }
    static int parseReply(const QJsonObject &reply);
};

class DeviceAPIV2 : public AbstractDeviceAPI {
    Q_OBJECT
public:
    using AbstractDeviceAPI::AbstractDeviceAPI;
    int getStatus(CamPropSet *out) override;
    int powerOn() override;
    int powerOff() override;
    QString statusMethod() override { return QStringLiteral("get_devicestatus"); }
    static int parseWakeUpReply(const QJsonObject &reply);
};

class Hub9DeviceAPI : public AbstractDeviceAPI {
    Q_OBJECT
public:
    using AbstractDeviceAPI::AbstractDeviceAPI;
    int getStatus(CamPropSet *out) override;
    int powerOn() override { return setPower(1); }
    int powerOff() override { return setPower(0); }
    QString statusMethod() override { return QStringLiteral("get_camera_prop"); }
    int setPower(int on);

    // The hand-written request texts; each takes the next process-wide request id.
    static QByteArray cameraListBody();
    static QByteArray setPowerBody(const QString &mac, int on);

private:
    int readCameraList(QJsonObject &first);
};

// The command set of a model: the second family, the hub, or the first family.
AbstractDeviceAPI *makeDeviceAPI(const QString &model, const QString &did, QObject *parent = nullptr);
