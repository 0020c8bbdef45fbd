#pragma once
// Blocking signed POST of one device command through the cloud's device RPC.

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkCookieJar;

class KVOHttpRequester : public QObject {
    Q_OBJECT
public:
    // How long a command may take before it is abandoned.
    static constexpr int kTimeoutMs = 5000;
    // A command reply is a small JSON object; anything beyond this is refused as a
    // network failure rather than held in memory.
    static constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

    explicit KVOHttpRequester(QObject *parent = nullptr);

    // 0 success (reply filled), 1 network or HTTP failure (or a reply above
    // kMaxReplyBytes), 2 undecodable reply, 3 no
    // answer within kTimeoutMs. Blocks the calling thread in a local event loop.
    int post(const QString &url, const QString &signPath, const QByteArray &body, QJsonObject &reply);

    // The session cookies "userId" and "serviceToken" for the cloud's cookie domain.
    static void setSessionCookies(QNetworkCookieJar *jar);
};
