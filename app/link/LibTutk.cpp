/*
 * Starts and ends the TUTK libraries and wraps the calls made over them. connectByUID() puts a
 * time limit on a blocking connect: a DelayProcessHandler on a helper thread stops the attempt
 * from outside. recvIOCtrl() passes what it receives to parseIOCtrlPayload(), which needs no SDK.
 */
#include "link/LibTutk.h"

#include "core/FunctionTrace.h"

#include "tutk_api.h"

#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <cstring>
#include <new>

int LibTutk::initialize()
{
    FunctionTrace trace(QStringLiteral("LibTutk::initialize"));
    // ffmpeg 5 registers its codecs by itself; nothing to do for the first step.
    avClientSetMaxBufSize(5000);
    int r = IOTC_Initialize2(0);
    if (r != 0) {
        qWarning("IOTCAPIs_Device exit[%d]...", r);
        return r;
    }
    r = avInitialize(128);
    if (r < 0) {
        qWarning("avInitialize err[%d]...", r);
        return r;
    }
    // Success is a value above zero here, and it becomes the result of initialize(): a caller must
    // not test for 0.
    r = RDT_Initialize();
    if (r <= 0)
        qWarning("RDT_Initialize err[%d]...", r);
    return r;
}

int LibTutk::deInitialize()
{
    FunctionTrace trace(QStringLiteral("LibTutk::deInitialize"));
    // Taken down in the reverse order of initialize(), as RDT and AV run over IOTC sessions.
    RDT_DeInitialize();
    avDeInitialize();
    return IOTC_DeInitialize();
}

int LibTutk::sendIOCtrl(int avIndex, unsigned type, const QByteArray &payload)
{
    FunctionTrace trace(QStringLiteral("LibTutk::sendIOCtrl"));
    const int r = avSendIOCtrl(avIndex, type, payload.isEmpty() ? "" : payload.constData(), payload.size());
    if (r < 0)
        qWarning("avSendIOCtrl error(%d)", r);
    return r;
}

int LibTutk::connectByUID(const QString &uid, int sessionId, int timeoutSeconds)
{
    FunctionTrace trace(QStringLiteral("LibTutk::connectByUID"));
    // This thread blocks in the connect and cannot serve a timer, so the limit runs on a thread
    // with its own event loop; 30 seconds become 30000 ms.
    auto *timerThread = new QThread;
    auto *handler = new DelayProcessHandler(sessionId, timeoutSeconds * 1000, timerThread);
    timerThread->start(QThread::InheritPriority);
    int r = IOTC_Connect_ByUID_Parallel(uid.toLatin1().constData(), sessionId);
    // The handler and a timer that has not fired go on the thread they live on.
    QMetaObject::invokeMethod(handler, [handler] { delete handler; }, Qt::BlockingQueuedConnection);
    // The handler is gone by now, so no late timeout can hit a later connect that reuses this
    // session id.
    timerThread->quit();
    timerThread->wait();
    delete timerThread;
    // The driver's abort() stops a connect with the same SDK call as the time limit, so both come
    // back as a timeout.
    if (r == IOTC_ER_CONNECT_IS_STOPPED)
        r = IOTC_ER_TIMEOUT;
    return r;
}

bool LibTutk::parseIOCtrlPayload(const char *buffer, int received, QJsonObject *data)
{
    if (!buffer || received <= 0)
        return false;
    // The text ends at the first zero byte or at `received`, so a payload that fills the buffer
    // needs no terminator.
    const int n = int(strnlen(buffer, size_t(received)));
    const QString text = QString::fromUtf8(buffer, n);
    if (text.isEmpty())
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toLatin1());
    if (!doc.isObject())
        return false;
    if (data)
        *data = doc.object();
    return true;
}

int LibTutk::recvIOCtrl(int avIndex, unsigned *type, QJsonObject *data, unsigned timeout)
{
    FunctionTrace trace(QStringLiteral("LibTutk::recvIOCtrl"));
    constexpr int kSize = 2048;
    char *buffer = new (std::nothrow) char[kSize];
    if (!buffer) {
        qWarning("fail to malloc: %d bytes", kSize);
        return -1;
    }
    memset(buffer, 0, kSize);
    unsigned int got = type ? *type : 0;
    const int r = avRecvIOCtrl(avIndex, &got, buffer, kSize, timeout);
    if (type)
        *type = got;
    // A payload that is no JSON object leaves *data untouched, and r is still returned.
    if (r >= 0)
        parseIOCtrlPayload(buffer, r, data);
    delete[] buffer;
    return r;
}

DelayProcessHandler::DelayProcessHandler(int sessionId, int intervalMs, QThread *thread, QObject *parent)
    : QObject(parent), sessionId_(sessionId), timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    timer_->setInterval(intervalMs);
    connect(timer_, &QTimer::timeout, this, &DelayProcessHandler::onTimeout);
    // timer_ is a child and moves along. Qt refuses to move an object that has a parent, so
    // `parent` must be null.
    moveToThread(thread);
    // Armed from the timer thread's own event loop, where the timer runs.
    QMetaObject::invokeMethod(timer_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

void DelayProcessHandler::onTimeout()
{
    FunctionTrace trace(QStringLiteral("DelayProcessHandler::onTimeout"));
    IOTC_Connect_Stop_BySID(sessionId_);
    qInfo("timeout,called function IOTC_Connect_Stop_BySID.");
}
