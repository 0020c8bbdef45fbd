#pragma once
// Waiting for one request on the calling thread. A local event loop serves the thread
// meanwhile; the wait ends when the request has finished, when its time is up, when a
// reply's body grows past its cap, or at once when the thread has been told to quit
// (a reply still running then has no whole body and never counts as a success).
// Every blocking request of the program and the credential-store waits go through
// here, so a limit or a fix is made in one place. The asynchronous requests take the
// same time-out and cap through guardReply.

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>

// One wait for a signal. Connect it before starting the work whose end it waits for:
// work that ends at once (inside its start call) is seen too.
class BlockingWait
{
public:
    enum End { Finished, TimedOut, Quitting };

    template <typename Sender, typename Signal>
    BlockingWait(const Sender *sender, Signal finished)
    {
        QObject::connect(sender, finished, &m_loop, [this] {
            m_done = true;
            m_loop.quit();
        });
    }
    BlockingWait(const BlockingWait &) = delete;
    BlockingWait &operator=(const BlockingWait &) = delete;

    // For work that had ended before the wait was set up.
    void setDone() { m_done = true; }
    bool done() const { return m_done; }

    // Waits until the signal came, `timeoutMs` passed (0 or less: no limit) or the
    // thread quits. On the time-out `onTimeout` runs first (it may end the work, whose
    // signal then comes too late to count); the end is TimedOut all the same.
    End wait(int timeoutMs, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents,
             const std::function<void()> &onTimeout = {});

private:
    QEventLoop m_loop;
    bool m_done = false;
};

// The limits of one blocking request.
struct RequestLimits
{
    int timeoutMs = 0;       // 0 or less: no time limit
    qint64 maxBytes = 0;     // the largest body accepted
    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents;
};

// What one blocking request brought.
struct RequestResult
{
    // The codes of the cloud transport: 1 for every failure but the time-out.
    enum Code { Success = 0, Failed = 1, TimedOut = 3 };

    Code code = Failed;
    bool timedOut = false;   // aborted at the time limit
    bool tooLarge = false;   // the body went past the cap (no body then)
    bool quitting = false;   // the waiting thread was told to quit (no body then)
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int httpStatus = 0;
    // The whole body of a reply that ended within its limits, HTTP error statuses
    // included; empty otherwise.
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // raw, as received
    QVariant setCookies;     // the parsed Set-Cookie header; invalid when absent

    bool ok() const { return code == Success; }
    bool hasHeader(const QByteArray &name) const;
    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
};

// Aborts the reply once more than `maxBytes` are announced or have arrived.
void capReplyBody(QNetworkReply *reply, qint64 maxBytes);
// True when a capped reply went past its cap; counts what is buffered too (a fast
// reply may be complete before its progress is seen).
bool replyBodyTooLarge(const QNetworkReply *reply);

// For a request that nobody waits for: caps the body and aborts the reply at the
// time limit (through MNetworkReply, which logs it).
void guardReply(QNetworkReply *reply, int timeoutMs, qint64 maxBytes);

// Waits for the (running or finished) reply within the limits and reads what it
// brought. Logs nothing: the caller knows what the request was. A reply capped before
// by capReplyBody keeps that cap. The reply stays the caller's; a reply still running
// at the end is aborted.
RequestResult waitForReply(QNetworkReply *reply, const RequestLimits &limits);

// Aborts its reply when it is still running after the given time and then emits
// timeout(); lives as a child of the reply, so a reply deleted earlier takes the
// guard and its pending timer with it.
class MNetworkReply : public QObject
{
    Q_OBJECT
public:
    MNetworkReply(QNetworkReply *reply, int milliseconds);

signals:
    void timeout();

private:
    void onTimeout();

    QNetworkReply *m_reply;
};

// Guards the reply with an MNetworkReply of that time; returns the guard.
MNetworkReply *attachReplyTimeout(QNetworkReply *reply, int milliseconds);
