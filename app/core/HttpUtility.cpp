/*
 * Runs a blocking GET: it builds the address, hands the reply to waitForReply with a time and a
 * size limit, and assigns the caller's body only once the size and error checks have both passed.
 */
#include "core/HttpUtility.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

bool HttpUtility::get(const QString &url, QByteArray &body, const QMap<QString, QString> *queryItems,
                      int timeoutMs)
{
    QUrl address(url, QUrl::TolerantMode);
    if (queryItems) {
        QUrlQuery query;
        for (auto it = queryItems->constBegin(); it != queryItems->constEnd(); ++it)
            query.addQueryItem(it.key(), it.value());
        // A map that is given but empty also counts: it strips whatever query the address already
        // had.
        address.setQuery(query);
    }

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(address));
    // Without a limit a silent server would keep the caller (start-up) waiting for ever.
    const RequestResult r = waitForReply(reply, {timeoutMs > 0 ? timeoutMs : kTimeoutMs, kMaxBodyBytes});
    // The reply is the manager's child and goes with it.
    if (r.timedOut)
        qWarning("reply timeout, and abort it");
    // Tested ahead of ok() so that an oversized body gets its own log line, naming the limit.
    if (r.tooLarge) {
        qCritical("send get request failed, uri = %s, the body is larger than %lld bytes",
                  url.toLocal8Bit().constData(), kMaxBodyBytes);
        return false;
    }
    if (!r.ok()) {
        qCritical("send get request failed, uri = %s, code = %d, statusCode = %d, %s",
                  url.toLocal8Bit().constData(), int(r.error), r.httpStatus,
                  r.errorString.toLocal8Bit().constData());
        return false;
    }
    body = r.body;
    return true;
}

// For callers that build their own request; get() sends its requests without calling this.
void setUserAgent(QNetworkRequest &request)
{
    request.setRawHeader("User-Agent", "xysbq_iw_g1");
}
