/*
 * Turns Qt's asynchronous work into calls that wait, and limits replies in time and size.
 * waitForReply caps the body, runs a BlockingWait until the reply ends, and then sorts the outcome
 * into one RequestResult. The cap's state is kept as properties on the reply itself, so the signal
 * handlers and the later checks share it without another object.
 */
#include "core/BlockingRequest.h"

#include <QNetworkRequest>
#include <QtDebug>

namespace {

const char *const kOversize = "kvoReplyTooLarge";
const char *const kLimit = "kvoReplyLimit";

} // namespace

BlockingWait::End BlockingWait::wait(int timeoutMs, QEventLoop::ProcessEventsFlags flags,
                                     const std::function<void()> &onTimeout)
{
    bool timedOut = false;
    QTimer timer;
    if (timeoutMs > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &m_loop, [&] {
            // Set before onTimeout, because aborting a reply emits finished inside that call and
            // so sets m_done too. The check after the loop looks at timedOut first for the same
            // reason.
            timedOut = true;
            if (onTimeout)
                onTimeout();
            m_loop.quit();
        });
        timer.start(timeoutMs);
    }
    // A signal that has already come will not come again, so entering the loop then could wait
    // forever.
    if (!m_done)
        m_loop.exec(flags);
    // The loop also returns at once when this thread has been told to quit.
    if (timedOut)
        return TimedOut;
    return m_done ? Finished : Quitting;
}

bool RequestResult::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray RequestResult::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

void capReplyBody(QNetworkReply *reply, qint64 maxBytes)
{
    // A limit of 0 does not mean unlimited: it refuses every body that is not empty.
    reply->setProperty(kLimit, maxBytes);
    const auto refuse = [reply] {
        // Marked before the abort, since abort emits finished at once and its slots may already
        // ask replyBodyTooLarge.
        reply->setProperty(kOversize, true);
        if (reply->isRunning())
            reply->abort();
    };
    // A body whose announced length is over the limit is refused with its headers,
    // before any of it is taken in.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, refuse] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxBytes)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [maxBytes, refuse](qint64 received, qint64 total) {
                         // An unknown total arrives as -1 and never exceeds the limit. With a
                         // limit of 1000, a body of 1000 bytes passes and one of 1001 is refused.
                         if (received > maxBytes || total > maxBytes)
                             refuse();
                     });
}

bool replyBodyTooLarge(const QNetworkReply *reply)
{
    const QVariant limit = reply->property(kLimit);
    if (!limit.isValid())
        return false;
    // bytesAvailable counts only unread bytes, so this must be asked before the body is read.
    return reply->property(kOversize).toBool() || reply->bytesAvailable() > limit.toLongLong();
}

void guardReply(QNetworkReply *reply, int timeoutMs, qint64 maxBytes)
{
    capReplyBody(reply, maxBytes);
    attachReplyTimeout(reply, timeoutMs);
}

RequestResult waitForReply(QNetworkReply *reply, const RequestLimits &limits)
{
    RequestResult r;
    if (!reply->property(kLimit).isValid())
        capReplyBody(reply, limits.maxBytes);
    BlockingWait wait(reply, &QNetworkReply::finished);
    // A finished reply emits no further signal, so the wait has to be told.
    if (reply->isFinished())
        wait.setDone();
    const BlockingWait::End end = wait.wait(limits.timeoutMs, limits.flags, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    // After a quit the reply may still be running; it is aborted here, and its partial body is
    // never read.
    if (end == BlockingWait::Quitting || reply->isRunning()) {
        r.quitting = true;
        if (reply->isRunning())
            reply->abort();
    }
    // A reply that finished just before its time was up counts as finished.
    r.timedOut = end == BlockingWait::TimedOut && reply->error() == QNetworkReply::OperationCanceledError;
    r.tooLarge = !r.quitting && replyBodyTooLarge(reply);
    r.error = reply->error();
    r.errorString = reply->errorString();
    r.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.headers = reply->rawHeaderPairs();
    r.setCookies = reply->header(QNetworkRequest::SetCookieHeader);
    if (!r.quitting && !r.tooLarge && !r.timedOut && reply->isOpen()) // an aborted reply is closed
        r.body = reply->readAll();
    // An oversized reply is also ended by abort, but the wait then reports Finished, so it counts
    // as Failed and not as TimedOut.
    if (r.quitting || r.tooLarge)
        r.code = RequestResult::Failed;
    else if (r.timedOut)
        r.code = RequestResult::TimedOut;
    else
        r.code = r.error == QNetworkReply::NoError ? RequestResult::Success : RequestResult::Failed;
    return r;
}

MNetworkReply::MNetworkReply(QNetworkReply *reply, int milliseconds)
    : QObject(reply), m_reply(reply)
{
    // A time of 0 fires on the next pass of the event loop, unlike in BlockingWait::wait, where 0
    // means no limit.
    if (reply && reply->isRunning())
        QTimer::singleShot(milliseconds, this, [this] { onTimeout(); });
}

void MNetworkReply::onTimeout()
{
    if (!m_reply || !m_reply->isRunning())
        return;
    qWarning("reply timeout, and abort it");
    // finished is emitted inside abort, before timeout. Its slots must release the reply with
    // deleteLater: deleting it directly would destroy this guard, its child, in the middle of the
    // call.
    m_reply->abort();
    emit timeout();
}

MNetworkReply *attachReplyTimeout(QNetworkReply *reply, int milliseconds)
{
    return new MNetworkReply(reply, milliseconds);
}
