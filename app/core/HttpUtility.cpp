#include "core/HttpUtility.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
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
        address.setQuery(query);
    }

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(address));
    // Without a limit a silent server would keep the caller (start-up) waiting for ever.
    attachReplyTimeout(reply, timeoutMs > 0 ? timeoutMs : kTimeoutMs);
    bool oversize = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, &oversize](qint64 received, qint64 total) {
                         if (received > kMaxBodyBytes || total > kMaxBodyBytes) {
                             oversize = true;
                             if (reply->isRunning())
                                 reply->abort();
                         }
                     });

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (reply->isRunning())
        loop.exec(QEventLoop::AllEvents);
    // The loop also returns at once when this thread has been told to quit; a reply
    // still running then has no whole body, so it must not count as a success.
    if (reply->isRunning())
        reply->abort();

    // A fast reply may be complete before its progress is seen: check what is buffered too.
    if (oversize || reply->bytesAvailable() > kMaxBodyBytes) {
        qCritical("send get request failed, uri = %s, the body is larger than %lld bytes",
                  url.toLocal8Bit().constData(), kMaxBodyBytes);
        reply->deleteLater();
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCritical("send get request failed, uri = %s, code = %d, statusCode = %d, %s",
                  url.toLocal8Bit().constData(), int(reply->error()), status,
                  reply->errorString().toLocal8Bit().constData());
        reply->deleteLater();
        return false;
    }
    body = reply->readAll();
    reply->deleteLater();
    return true;
}

void setUserAgent(QNetworkRequest &request)
{
    request.setRawHeader("User-Agent", "xysbq_iw_g1");
}

MNetworkReply::MNetworkReply(QNetworkReply *reply, int milliseconds)
    : QObject(reply), m_reply(reply)
{
    if (reply && reply->isRunning())
        QTimer::singleShot(milliseconds, this, [this] { onTimeout(); });
}

void MNetworkReply::onTimeout()
{
    if (!m_reply || !m_reply->isRunning())
        return;
    qWarning("reply timeout, and abort it");
    m_reply->abort();
    emit timeout();
}

MNetworkReply *attachReplyTimeout(QNetworkReply *reply, int milliseconds)
{
    return new MNetworkReply(reply, milliseconds);
}
