#include "cloud/KVOHttpRequester.h"

#include "core/AccountStore.h"
#include "cloud/CloudCrypto.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>


KVOHttpRequester::KVOHttpRequester(QObject *parent)
    : QObject(parent)
{
}

void KVOHttpRequester::setSessionCookies(QNetworkCookieJar *jar)
{
    const QString domain = cloudCookieDomain();
    for (const auto &pair : {qMakePair(QByteArray("userId"), userId().toLatin1()),
                             qMakePair(QByteArray("serviceToken"), serviceToken().toLatin1())}) {
        QNetworkCookie cookie(pair.first, pair.second);
        cookie.setDomain(domain);
        cookie.setPath(QStringLiteral("/"));
        jar->insertCookie(cookie);
    }
}

int KVOHttpRequester::post(const QString &url, const QString &signPath, const QByteArray &body,
                           QJsonObject &reply)
{
    CloudCrypto crypto;
    const QByteArray form = crypto.encryptRequest(body, signPath, QStringLiteral("POST"));

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    setUserAgent(request);

    QNetworkAccessManager manager;
    auto *jar = new QNetworkCookieJar(&manager);
    setSessionCookies(jar);
    manager.setCookieJar(jar);

    QNetworkReply *netReply = manager.post(request, form);
    bool oversize = false;
    connect(netReply, &QNetworkReply::downloadProgress, netReply,
            [netReply, &oversize](qint64 received, qint64 total) {
                if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
                    oversize = true;
                    if (netReply->isRunning())
                        netReply->abort();
                }
            });
    QEventLoop loop;
    connect(netReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs, netReply, &QNetworkReply::abort);
    if (!netReply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    int result;
    // A fast reply may be complete before its progress is seen: check what is buffered too.
    if (netReply->isRunning()) {
        // The loop returned at once because this thread is quitting: no whole reply.
        netReply->abort();
        result = 1;
        qWarning("device command %s failed: the waiting thread is quitting", qUtf8Printable(signPath));
    } else if (oversize || netReply->bytesAvailable() > kMaxReplyBytes) {
        result = 1;
        qWarning("device command %s: reply too large, dropped", qUtf8Printable(signPath));
    } else if (netReply->error() != QNetworkReply::NoError) {
        result = netReply->error() == QNetworkReply::OperationCanceledError ? 3 : 1;
        qWarning("device command %s failed: %s", qUtf8Printable(signPath),
                 qUtf8Printable(netReply->errorString()));
    } else {
        const QByteArray plain = crypto.decryptResponse(netReply->readAll());
        const QJsonDocument doc = QJsonDocument::fromJson(plain);
        if (doc.isNull()) {
            qCritical("response isNull");
            result = 2;
        } else if (!doc.isObject()) {
            qCritical("responseJson is not a object");
            result = 2;
        } else {
            reply = doc.object();
            result = 0;
        }
    }
    // The reply is the manager's child and ends with it when this call returns.
    return result;
}
