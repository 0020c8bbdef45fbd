/*
 * Carries requests to the cloud and delivers their replies, asynchronously by signal or
 * synchronously by return value. Signed requests pass through startSigned, which encrypts the body
 * and marks the reply as pending; then finishAsync or waitSync waits for it, and parseReply
 * decrypts it. The pending mark protects the single nonce in crypto_, so each way out of a request
 * has to clear it, or the object would refuse all later signed requests. Plain fetches use a
 * separate network manager and no nonce, and cancel() acts on them alone.
 */
#include "cloud/CoreApi.h"

#include "core/AccountStore.h"
#include "core/BlockingRequest.h"
#include "core/Deployment.h"
#include "core/GlobalConfig.h"
#include "core/HttpUtility.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QUrl>

namespace {

// Tells which request a log line is about.
QString requestName(const QNetworkReply *reply)
{
    return reply->objectName();
}

} // namespace

CoreApi::CoreApi(QObject *parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), cookieJar_(new QNetworkCookieJar)
{
    manager_->setCookieJar(cookieJar_); // the manager owns the jar from here on
    const QString domain = cloudCookieDomain();
    // The cookies are read from the account once, here; an object built before a change of session
    // keeps sending the old ones.
    for (const auto &pair : {qMakePair(QByteArrayLiteral("userId"), userId()),
                             qMakePair(QByteArrayLiteral("serviceToken"), serviceToken())}) {
        QNetworkCookie cookie(pair.first, pair.second.toLatin1());
        cookie.setDomain(domain);
        cookie.setPath(QStringLiteral("/"));
        cookieJar_->insertCookie(cookie);
    }
    request_.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    setUserAgent(request_);
}

CoreApi::~CoreApi() = default;

QNetworkReply *CoreApi::startSigned(const QString &base, const QString &path, const QJsonObject &object,
                                    bool get)
{
    // The reply of a signed request decrypts under the nonce of its own request, which
    // the crypto object keeps for one request at a time: a second request would replace
    // it and make the first reply unreadable.
    if (pending_) {
        qWarning("%s refused: %s is still pending on the same transport object", qUtf8Printable(path),
                 qUtf8Printable(requestName(pending_)));
        return nullptr;
    }
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QByteArray form = crypto_.encryptRequest(body, path, get ? QStringLiteral("GET") : QStringLiteral("POST"));
    QNetworkReply *reply;
    if (get) {
        // The form is already percent-encoded, so the address is built with fromEncoded, which
        // takes it as encoded text.
        request_.setUrl(QUrl::fromEncoded((base + path).toUtf8() + '?' + form));
        reply = manager_->get(request_);
    } else {
        request_.setUrl(QUrl(base + path));
        reply = manager_->post(request_, form);
    }
    // The path serves as the reply's name, which requestName puts into later log lines.
    reply->setObjectName(path);
    capReplyBody(reply, kMaxJsonReplyBytes);
    // A QPointer becomes null by itself when the reply is destroyed, so a deleted reply cannot
    // block the object.
    pending_ = reply;
    return reply;
}

// Clears the pending mark whatever the outcome; the nonce itself stays in crypto_, so decryption
// still works afterwards. out is written only on success.
int CoreApi::parseReply(const QByteArray &body, QJsonObject &out)
{
    pending_ = nullptr; // the nonce has served its reply
    const QByteArray plain = crypto_.decryptResponse(body);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
    if (doc.isNull() || error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Its length only: a damaged reply may still carry device passwords and keys.
        qWarning("invalid format:(%d bytes)", int(plain.size()));
        return InvalidReply;
    }
    out = doc.object();
    return Success;
}

void CoreApi::releasePending(QNetworkReply *reply)
{
    // The comparison keeps the end of one reply, a plain fetch for instance, from releasing
    // another request that is still pending.
    if (pending_ == reply)
        pending_ = nullptr;
}

void CoreApi::finishAsync(QNetworkReply *reply, int guardFlag, void (CoreApi::*signal)(int, QJsonObject))
{
    if (!reply) {
        // Refused: the caller still hears of it, but not before this call returns.
        QMetaObject::invokeMethod(this, [this, signal] { emit(this->*signal)(NetworkError, QJsonObject()); },
                                  Qt::QueuedConnection);
        return;
    }
    if (guardFlag != -1)
        attachReplyTimeout(reply, guardMs_);
    // With this object as context, the handler no longer runs once the object is gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply, signal] {
        QJsonObject result;
        int code;
        if (replyBodyTooLarge(reply)) {
            qWarning("%s reply too large, dropped", qUtf8Printable(requestName(reply)));
            code = NetworkError;
        } else if (reply->error() != QNetworkReply::NoError) {
            qCritical("send request failed, %d, %s", int(reply->error()),
                      reply->errorString().toLocal8Bit().constData());
            code = NetworkError;
        } else {
            code = parseReply(reply->readAll(), result);
        }
        // Released before the signal, so that a connected slot can start the next request on this
        // object at once. After parseReply this changes nothing, but the two failure branches
        // depend on it.
        releasePending(reply);
        // The reply is still emitting finished here, so it must not be deleted directly.
        reply->deleteLater();
        emit(this->*signal)(code, code == Success ? result : QJsonObject());
    });
}

int CoreApi::waitSync(QNetworkReply *reply, int timeoutMs, QByteArray &body, const char *failure)
{
    // -1 waits without limit; any other time, 0 included, is a limit. Every reply here
    // was capped when it was sent; that cap stays.
    const int limitMs = timeoutMs == -1 ? 0 : qMax(timeoutMs, 1);
    const RequestResult r = waitForReply(reply, {limitMs, kMaxJsonReplyBytes});
    // After a success the request stays pending, because its nonce is still needed; parseReply or
    // the caller releases it.
    if (!r.ok())
        releasePending(reply);
    body = r.body;
    if (r.quitting) {
        qWarning("%s %sthe waiting thread is quitting", qUtf8Printable(requestName(reply)), failure);
        return NetworkError;
    }
    if (r.tooLarge) {
        qWarning("%s reply too large, dropped", qUtf8Printable(requestName(reply)));
        return NetworkError;
    }
    if (!r.ok()) {
        // Qt's error text names the whole address, signature and all.
        QString error = r.errorString;
        const QUrl url = reply->url();
        const QString shown = addressForLog(url.toString());
        // The address can appear in the error text in several spellings, so each one is replaced
        // by the short form. The query is then masked on its own, in case it appears without the
        // rest of the address.
        for (const QString &full : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
            error.replace(full, shown);
        for (const QString &query : {url.query(QUrl::FullyEncoded), url.query(QUrl::PrettyDecoded)})
            if (!query.isEmpty())
                error.replace(query, QStringLiteral("..."));
        qWarning("%s %s%s", qUtf8Printable(requestName(reply)), failure, error.toLocal8Bit().constData());
        return r.timedOut ? TimedOut : NetworkError;
    }
    return Success;
}

void CoreApi::sendRequest(const QString &path, const QJsonObject &object, int guardFlag)
{
    finishAsync(startSigned(apiBaseUrl(), path, object, false), guardFlag, &CoreApi::sendRequestFinished);
}

void CoreApi::sendRequestBus(const QString &host, const QString &path, const QJsonObject &object,
                             int guardFlag)
{
    finishAsync(startSigned(host, path, object, true), guardFlag, &CoreApi::sendRequestBusFinished);
}

void CoreApi::sendRequestPellum(const QString &host, const QString &path, const QJsonObject &object,
                                int guardFlag)
{
    finishAsync(startSigned(host, path, object, false), guardFlag, &CoreApi::sendRequestPellumFinished);
}

int CoreApi::getResult(const QString &path, const QJsonObject &object, QJsonObject &out, int timeoutMs)
{
    QNetworkReply *reply = startSigned(apiBaseUrl(), path, object, false);
    if (!reply)
        return NetworkError;
    QByteArray body;
    int code = waitSync(reply, timeoutMs, body);
    // Only a complete body is decrypted; after a failed wait, out keeps what the caller had in it.
    if (code == Success)
        code = parseReply(body, out);
    reply->deleteLater();
    return code;
}

int CoreApi::getResultVip(const QString &host, const QString &path, const QJsonObject &object,
                          QJsonObject &out, int timeoutMs)
{
    QNetworkReply *reply = startSigned(host, path, object, true);
    int code = NetworkError;
    if (reply) {
        QByteArray body;
        code = waitSync(reply, timeoutMs, body);
        if (code == Success)
            code = parseReply(body, out);
        reply->deleteLater();
    }
    // The signal is sent for a refused request as well, and directly connected slots run before
    // the caller gets the code.
    emit sendRequestVipFinished(code, code == Success ? out : QJsonObject());
    return code;
}

int CoreApi::getUrlData(const QString &url, QByteArray &out, int timeoutMs)
{
    // After cancel() no further fetch is started, which also ends a caller's loop over several
    // addresses at its next fetch.
    if (cancelled_)
        return NetworkError;
    QNetworkReply *reply = plainManager()->get(QNetworkRequest(QUrl(url)));
    // The name is the shortened address, so the warnings in waitSync do not show the query.
    reply->setObjectName(addressForLog(url));
    capReplyBody(reply, kMaxPlainReplyBytes);
    // Kept while waitSync waits, so that cancel() can reach the running reply.
    plainReply_ = reply;
    QByteArray body;
    const int code = waitSync(reply, timeoutMs, body);
    plainReply_ = nullptr;
    if (code == Success)
        out = body;
    reply->deleteLater();
    return code;
}

QString CoreApi::addressForLog(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid())
        return QStringLiteral("(an invalid address)");
    // An address ending in "/a?sig=1#x" is shown ending in "/a"; a user name and password before
    // the host are dropped too.
    return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

void CoreApi::cancel()
{
    // Set before abort(), which emits finished at once: code that runs in response must already
    // see the cancellation.
    cancelled_ = true;
    if (plainReply_ && plainReply_->isRunning())
        plainReply_->abort();
}

QNetworkAccessManager *CoreApi::plainManager()
{
    // Created at the first plain fetch and then reused; as a child of this object it is deleted
    // with it.
    if (!plainManager_)
        plainManager_ = new QNetworkAccessManager(this);
    return plainManager_;
}
