/*
 * Posts the account name and password as a form to the configured account service and sorts the
 * answer into signed in, refused or unreachable. The extra CA certificates go in before the
 * request is sent, and a local event loop turns the asynchronous reply into a blocking call. The
 * HTTP status is judged before the network error, and the result stays Unreachable until a later
 * step changes it.
 */
#include "AccountCheck.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include "LoginDeployment.h"

namespace {
constexpr int kCheckTimeoutMs = 15000;
// The program's own user agent: the account service sees one client.
constexpr char kUserAgent[] = "xysbq_iw_g1";
}

AccountCheckResult checkAccount(const QString &account, const QString &password)
{
    AccountCheckResult result;
    installLoginCaCertificates();

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(loginDeployment().accountBaseUrl + QStringLiteral("/standin/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", kUserAgent);
    QUrlQuery form;
    // Encoded by hand first, because QUrlQuery leaves a plus sign alone and a form decoder reads
    // that as a space: "a+b&c" goes out as "a%2Bb%26c".
    form.addQueryItem(QStringLiteral("account"), QString::fromLatin1(QUrl::toPercentEncoding(account)));
    form.addQueryItem(QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));

    QNetworkReply *reply = manager.post(request, form.query(QUrl::FullyEncoded).toLatin1());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // abort() also emits finished, so a timeout ends the loop below through the same path as an
    // answer.
    QTimer::singleShot(kCheckTimeoutMs, reply, &QNetworkReply::abort);
    loop.exec();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();

    // Qt reports 401 and 403 as network errors too, so this test must come before the one on
    // error.
    if (status == 401 || status == 403) {
        result.outcome = AccountCheckResult::Refused;
        result.message = QCoreApplication::translate("AccountCheck", "The account name or the password is wrong.");
        return result;
    }
    const QString userId = body.value(QStringLiteral("userId")).toString();
    const QString token = body.value(QStringLiteral("passToken")).toString();
    // A reply without a user id or a token counts as unreachable, even when the transfer itself
    // succeeded.
    if (error != QNetworkReply::NoError || userId.isEmpty() || token.isEmpty()) {
        result.message = QCoreApplication::translate("AccountCheck", "The account service cannot be reached (%1).").arg(errorText);
        return result;
    }
    result.outcome = AccountCheckResult::SignedIn;
    result.userId = userId;
    result.passToken = token;
    return result;
}
