#include "cloud/CoreApi.h"

#include "core/AccountStore.h"
#include "core/Deployment.h"
#include "core/GlobalConfig.h"
#include "core/HttpUtility.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace {

const char *const kOversize = "kvoReplyTooLarge";

// Aborts the reply once more than `limit` bytes are announced or have arrived.
void capReply(QNetworkReply *reply, qint64 limit)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, limit](qint64 received, qint64 total) {
                         if (received > limit || total > limit) {
                             reply->setProperty(kOversize, true);
                             if (reply->isRunning())
                                 reply->abort();
                         }
                     });
    reply->setProperty("kvoReplyLimit", limit);
}

bool tooLarge(QNetworkReply *reply)
{
    // A fast reply may be complete before its progress is seen: check what is buffered too.
    if (!reply->property(kOversize).toBool()
        && reply->bytesAvailable() <= reply->property("kvoReplyLimit").toLongLong())
        return false;
    qWarning("%s reply too large, dropped", qUtf8Printable(reply->objectName()));
    return true;
}

} // namespace

CoreApi::CoreApi(QObject *parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), cookieJar_(new QNetworkCookieJar)
{
    manager_->setCookieJar(cookieJar_); // the manager owns the jar from here on
    const QString domain = cloudCookieDomain();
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
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    const QByteArray form = crypto_.encryptRequest(body, path, get ? QStringLiteral("GET") : QStringLiteral("POST"));
    QNetworkReply *reply;
    if (get) {
        request_.setUrl(QUrl::fromEncoded((base + path).toUtf8() + '?' + form));
        reply = manager_->get(request_);
    } else {
        request_.setUrl(QUrl(base + path));
        reply = manager_->post(request_, form);
    }
    reply->setObjectName(path);
    capReply(reply, kMaxJsonReplyBytes);
    return reply;
}

int CoreApi::parseReply(QNetworkReply *reply, QJsonObject &out)
{
    const QByteArray plain = crypto_.decryptResponse(reply->readAll());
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

void CoreApi::finishAsync(QNetworkReply *reply, int guardFlag, void (CoreApi::*signal)(int, QJsonObject))
{
    if (guardFlag != -1)
        attachReplyTimeout(reply, guardMs_);
    connect(reply, &QNetworkReply::finished, this, [this, reply, signal] {
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        QJsonObject result;
        int code;
        if (tooLarge(reply)) {
            code = NetworkError;
        } else if (reply->error() != QNetworkReply::NoError) {
            qCritical("send request failed, %d, %s", int(reply->error()),
                      reply->errorString().toLocal8Bit().constData());
            code = NetworkError;
        } else {
            code = parseReply(reply, result);
        }
        reply->deleteLater();
        emit(this->*signal)(code, code == Success ? result : QJsonObject());
    });
}

int CoreApi::waitSync(QNetworkReply *reply, int timeoutMs, const char *failure)
{
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (timeoutMs != -1) {
        QTimer::singleShot(timeoutMs, reply, [reply] {
            if (reply->isRunning())
                reply->abort();
        });
    }
    if (!reply->isFinished())
        loop.exec();
    // The loop returns at once when this thread has been told to quit: a reply still
    // running then has no whole body and must not read as a success.
    if (reply->isRunning()) {
        reply->abort();
        qWarning("%s %sthe waiting thread is quitting", qUtf8Printable(reply->objectName()), failure);
        return NetworkError;
    }
    if (tooLarge(reply))
        return NetworkError;
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("%s %s%s", qUtf8Printable(reply->objectName()), failure,
                 reply->errorString().toLocal8Bit().constData());
        return reply->error() == QNetworkReply::OperationCanceledError ? TimedOut : NetworkError;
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
    int code = waitSync(reply, timeoutMs);
    if (code == Success)
        code = parseReply(reply, out);
    reply->deleteLater();
    return code;
}

int CoreApi::getResultVip(const QString &host, const QString &path, const QJsonObject &object,
                          QJsonObject &out, int timeoutMs)
{
    QNetworkReply *reply = startSigned(host, path, object, true);
    int code = waitSync(reply, timeoutMs);
    if (code == Success)
        code = parseReply(reply, out);
    reply->deleteLater();
    emit sendRequestVipFinished(code, code == Success ? out : QJsonObject());
    return code;
}

int CoreApi::getUrlData(const QString &url, QByteArray &out, int timeoutMs)
{
    QNetworkReply *reply = plainManager()->get(QNetworkRequest(QUrl(url)));
    reply->setObjectName(url);
    capReply(reply, kMaxPlainReplyBytes);
    const int code = waitSync(reply, timeoutMs);
    if (code == Success)
        out = reply->readAll();
    reply->deleteLater();
    return code;
}

QNetworkAccessManager *CoreApi::plainManager()
{
    if (!plainManager_)
        plainManager_ = new QNetworkAccessManager(this);
    return plainManager_;
}
