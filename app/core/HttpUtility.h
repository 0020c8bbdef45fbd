#pragma once
// Blocking HTTP GET, the program's User-Agent, and a time-out guard for replies.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include "core/BlockingRequest.h"

class QNetworkRequest;

class HttpUtility
{
public:
    // How long get() waits for a reply before it gives up.
    static constexpr int kTimeoutMs = 10000;
    // The largest body get() hands back (profiles, user cards and icons are small); a
    // larger one is a failure rather than memory held for the whole time-out.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    // GET the address, waiting in a local event loop (the caller's thread keeps
    // handling its events meanwhile). Given query items replace any query of the
    // address and are sent in key order. True when the reply finished without a
    // network error (HTTP error statuses count as errors); the body is then the whole
    // reply. On failure, when no reply came within the time limit (kTimeoutMs unless
    // `timeoutMs` is positive) or the body grows beyond kMaxBodyBytes, false is
    // returned, a line is logged and the body is left as it was.
    static bool get(const QString &url, QByteArray &body,
                    const QMap<QString, QString> *queryItems = nullptr, int timeoutMs = 0);
};

// Gives the request the program's fixed "User-Agent" header.
void setUserAgent(QNetworkRequest &request);
