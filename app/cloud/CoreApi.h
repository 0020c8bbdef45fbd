#pragma once
// The partner cloud's HTTP transport for one request: signs and encrypts the JSON
// body, sends it with the session cookies, decrypts and parses the reply and
// reports one result code:
//   0 success (the reply decrypts to a JSON object), 1 network error (HTTP error
//   status, dropped connection, the asynchronous guard fired, reply too large),
//   2 invalid reply (not JSON, null, or not an object), 3 a synchronous time-out.

#include "cloud/CloudCrypto.h"
#include "cloud/EventMedia.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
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

    // One signed request at a time: while one is pending (sent, its reply not yet
    // read), another is refused with a log line and fails with code 1 (the
    // asynchronous ones by their signal, after the call has returned).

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

    // Event media (CoreApiMedia.cpp). All synchronous; each emits its signal before it
    // returns and returns the same code.
    // Signed GET of an event thumbnail, decrypted with the session key.
    int getResultImg(const QString &imgStoreId, const QString &host, const QString &path,
                     const QJsonObject &object, int timeoutMs);
    // Signed GET of a clip playlist; the body as it came.
    int getResultM3u8(const QString &fileId, const QString &host, const QString &path,
                      const QJsonObject &object, const QString &date, int timeoutMs);
    // Downloads and decrypts every segment of a playlist into folder; one signal per
    // segment. It works on its own copies of the arguments: the caller's may change in
    // the waits between segments.
    int getResultM3u8PlayList(const QString &fileId, const QString &date, const M3u8Playlist &playlist,
                              const QString &folder);
    // Ends a running clip download: the fetch under way is aborted, no later segment is
    // fetched and no further signal comes.
    void cancel();
    // Downloads and decrypts one segment into path.
    int getResultM3u8Play(const QString &fileId, const QString &keyUri, const QString &ivHex,
                          const QString &segmentUrl, const QString &extInf, const QString &path, int index,
                          int count, double playSeek);
    // Sub-brand media: a signed POST for the file's address, then the file, decrypted.
    int getResultImgPellum(const QString &fileId, const QString &key, const QString &host,
                           const QString &path, const QJsonObject &object, QJsonObject &out, int timeoutMs);
    int getResultVideoPellum(const QString &fileId, const QString &key, const QString &host,
                             const QString &path, const QJsonObject &object, QJsonObject &out,
                             int timeoutMs);
    int getPellumUrl(const QJsonObject &reply, const QString &unused, int timeoutMs, QByteArray &out);

    // The asynchronous guard's length (the product keeps kReplyGuardMs).
    void setReplyGuardMs(int milliseconds) { guardMs_ = milliseconds; }

signals:
    void sendRequestFinished(int ret_code, QJsonObject result);
    void sendRequestBusFinished(int ret_code, QJsonObject result);
    void sendRequestVipFinished(int ret_code, QJsonObject result);
    void sendRequestPellumFinished(int ret_code, QJsonObject result);
    void sendRequestImgFinished(int ret_code, QString imgStoreId, QByteArray result);
    void sendRequestM3u8Finished(int ret_code, QString fileId, QString date, QByteArray result);
    void sendRequestM3u8PlayListFinished(int ret_code, QString fileId, QString date, QString path,
                                         int index, int count);
    void sendRequestM3u8PlayFinished(int ret_code, QString fileId, QString extInf, QString path,
                                     int index, int count, double playSeek);
    void sendRequestImgPellumFinished(int ret_code, QString imgStoreId, QByteArray result);
    void sendRequestVideoPellumFinished(int ret_code, QString imgStoreId, QByteArray result);

private:
    // Null (and a log line) while another signed request of this object is pending.
    QNetworkReply *startSigned(const QString &base, const QString &path, const QJsonObject &object,
                               bool get);
    void finishAsync(QNetworkReply *reply, int guardFlag,
                     void (CoreApi::*signal)(int, QJsonObject));
    // `failure` heads the warning of a failed reply.
    // Waits for the reply (-1: without limit); `body` gets what it brought.
    int waitSync(QNetworkReply *reply, int timeoutMs, QByteArray &body,
                 const char *failure = "send request failed:");
    // Decrypts and parses a signed request's reply; the request is no longer pending.
    int parseReply(const QByteArray &body, QJsonObject &out);
    // For replies that are not decrypted under the nonce: the request is done.
    void releasePending(QNetworkReply *reply);
    int fetchSubBrandMedia(const QString &key, const QString &host, const QString &path,
                           const QJsonObject &object, QJsonObject &out, int timeoutMs, bool video,
                           QByteArray &media);
    // An address as the log may show it: scheme, host, port and path. The query of a
    // media address is its signature, which alone fetches the file while it is valid.
    static QString addressForLog(const QString &url);
    // Addresses that replies and playlists hand out are fetched without the session
    // cookies: they are not the cloud's own hosts.
    QNetworkAccessManager *plainManager();

    QNetworkAccessManager *manager_;
    QNetworkCookieJar *cookieJar_;
    QNetworkAccessManager *plainManager_ = nullptr;
    QNetworkRequest request_;
    CloudCrypto crypto_;
    int guardMs_ = kReplyGuardMs;
    // The signed request whose reply the crypto object's nonce belongs to.
    QPointer<QNetworkReply> pending_;
    // The plain fetch under way, and whether the caller has given up on the download.
    QPointer<QNetworkReply> plainReply_;
    bool cancelled_ = false;
};
