#pragma once
// The partner cloud's HTTP transport for one request: signs and encrypts the JSON
// body, sends it with the session cookies, decrypts and parses the reply and
// reports one result code:
//   0 success (the reply decrypts to a JSON object), 1 network error (HTTP error
//   status, dropped connection, the asynchronous guard fired, reply too large),
//   2 invalid reply (not JSON, null, or not an object), 3 a synchronous time-out.

#include "CloudCrypto.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;

class CoreApi : public QObject
{
    Q_OBJECT
public:
    enum ResultCode { Success = 0, NetworkError = 1, InvalidReply = 2, TimedOut = 3 };
    // The asynchronous reply guard of the product.
    static constexpr int kReplyGuardMs = 10000;
    // Larger JSON replies are cut off and reported as a network error.
    static constexpr qint64 kMaxJsonReplyBytes = 16 * 1024 * 1024;
    // The same limit for plain fetches (icons, keys, playlists).
    static constexpr qint64 kMaxPlainReplyBytes = 64 * 1024 * 1024;

    explicit CoreApi(QObject *parent = nullptr);
    ~CoreApi() override;

    // Asynchronous: POST to the API base address + path; result by sendRequestFinished.
    // Unless guardFlag is -1 the reply is aborted after the guard time (code 1).
    void sendRequest(const QString &path, const QJsonObject &object, int guardFlag = 0);
    // Asynchronous GET of host + path with the signed query; sendRequestBusFinished.
    void sendRequestBus(const QString &host, const QString &path, const QJsonObject &object,
                        int guardFlag = 0);
    // Asynchronous POST to host + path; sendRequestPellumFinished.
    void sendRequestPellum(const QString &host, const QString &path, const QJsonObject &object,
                           int guardFlag = 0);
    // Synchronous POST to the API base address + path; no signal. A timeout of -1
    // waits without limit.
    int getResult(const QString &path, const QJsonObject &object, QJsonObject &out, int timeoutMs);
    // Synchronous GET of host + path; emits sendRequestVipFinished before returning.
    int getResultVip(const QString &host, const QString &path, const QJsonObject &object,
                     QJsonObject &out, int timeoutMs);
    // Synchronous plain GET of the address, without signing or decryption.
    int getUrlData(const QString &url, QByteArray &out, int timeoutMs);

    // The asynchronous guard's length (the product keeps kReplyGuardMs).
    void setReplyGuardMs(int milliseconds) { guardMs_ = milliseconds; }

signals:
    void sendRequestFinished(int ret_code, QJsonObject result);
    void sendRequestBusFinished(int ret_code, QJsonObject result);
    void sendRequestVipFinished(int ret_code, QJsonObject result);
    void sendRequestPellumFinished(int ret_code, QJsonObject result);

private:
    QNetworkReply *startSigned(const QString &base, const QString &path, const QJsonObject &object,
                               bool get);
    void finishAsync(QNetworkReply *reply, int guardFlag,
                     void (CoreApi::*signal)(int, QJsonObject));
    int waitSync(QNetworkReply *reply, int timeoutMs);
    int parseReply(QNetworkReply *reply, QJsonObject &out);

    QNetworkAccessManager *manager_;
    QNetworkCookieJar *cookieJar_;
    QNetworkRequest request_;
    CloudCrypto crypto_;
    int guardMs_ = kReplyGuardMs;
};
