/*
 * Sends one device command as an encrypted form and waits for its JSON reply. The network manager,
 * cookie jar and CloudCrypto object live for a single post, so no connection or cookie carries
 * over to the next command. The session cookies are read from the account at that moment, which
 * means the account must be signed in before a command is sent.
 */
#include "cloud/KVOHttpRequester.h"

#include "core/AccountStore.h"
#include "core/BlockingRequest.h"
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
        // The path "/" makes the cookie go with requests to every path of the domain.
        cookie.setPath(QStringLiteral("/"));
        jar->insertCookie(cookie);
    }
}

int KVOHttpRequester::post(const QString &url, const QString &signPath, const QByteArray &body,
                           QJsonObject &reply)
{
    // One object serves both directions: it encrypts the form here and decrypts the reply below.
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
    // User input stays queued during the wait, so a click cannot start another action from inside
    // this call; other events are still served.
    const RequestResult r =
        waitForReply(netReply, {kTimeoutMs, kMaxReplyBytes, QEventLoop::ExcludeUserInputEvents});

    int result;
    if (r.quitting) {
        result = 1;
        qWarning("device command %s failed: the waiting thread is quitting", qUtf8Printable(signPath));
    } else if (r.tooLarge) {
        result = 1;
        qWarning("device command %s: reply too large, dropped", qUtf8Printable(signPath));
    } else if (!r.ok()) {
        result = r.code;
        qWarning("device command %s failed: %s", qUtf8Printable(signPath), qUtf8Printable(r.errorString));
    } else {
        const QByteArray plain = crypto.decryptResponse(r.body);
        const QJsonDocument doc = QJsonDocument::fromJson(plain);
        // A null document means the decrypted text was not JSON. An array is JSON but is refused
        // below with the same result, and `reply` stays untouched in both cases.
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
