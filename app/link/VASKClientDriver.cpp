/*
 * Drives a camera through the vask session library, which answers by callbacks on its own terms
 * rather than by return values. Free callback functions find the driver through a registry keyed
 * by session and forward to its on... methods. connCamera() opens a session and sleeps on a
 * condition until onConnect(), onError(), an abort or the deadline ends the wait; play() then
 * starts the stream and onVideo() feeds frames to FrameRoad. Each kind of shared state has its own
 * mutex, for session, connect, frames, sound and timeline. stopPlay() ends all of it and closes
 * the session.
 */
#include "link/VASKClientDriver.h"

#include "cloud/DravoApi.h"
#include "core/DeviceProfile.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "media/sound/AudioFrame.h"
#include "media/frame/KVOVideoFrame.h"
#include "link/LinkCodes.h"
#include "media/sound/PlayAudioThread.h"
#include "link/TutkTimeline.h"
#include "media/video/VideoBuffer.h"
#include "link/VuCameraClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTextCodec>

#include <cstring>

namespace {

// From the start command to the timeline request of a play.
constexpr int kTimelineDelayMs = 500;
constexpr int kTimelineRetryMs = 1000;
// With the first request 500 ms after the start and one second between tries, the tenth goes out
// roughly 9.5 seconds into the play.
constexpr int kTimelineTries = 10;

// Guards g_registry, the only way from a library session back to its driver.
QMutex g_registryMutex;
QMap<vask_session_t *, VASKClientDriver *> g_registry;
// The library takes one set of callbacks for the whole process, so the first driver registers them
// and later ones skip it, under g_registerMutex.
bool g_callbacksRegistered = false;
QMutex g_registerMutex;
std::atomic<int> g_connectTimeoutMs{60000};
QMutex g_clockMutex;
std::function<QDateTime()> g_clock;
// The driver whose session is being opened on this thread: the library asks for its cloud
// request from inside the open, before the session is known to the registry.
thread_local VASKClientDriver *t_opening = nullptr;

// A pool apart from Qt's global one, so cloud answers do not compete with other tasks for threads.
// It is never deleted, so nothing is torn down at exit.
QThreadPool *pool()
{
    static QThreadPool *p = [] {
        auto *t = new QThreadPool;
        t->setMaxThreadCount(20);
        return t;
    }();
    return p;
}

// The clock can be replaced through setClock(); without one it is the local time. The timeline
// refresh is measured with it.
QDateTime now()
{
    QMutexLocker l(&g_clockMutex);
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

// Returns null, after logging the caller's text, for a session not yet registered or already
// removed. Callers drop the callback then.
VASKClientDriver *lookup(vask_session_t *session, const char *notContains)
{
    QMutexLocker l(&g_registryMutex);
    auto it = g_registry.find(session);
    if (it == g_registry.end()) {
        qWarning("%s", notContains);
        return nullptr;
    }
    return it.value();
}

// Compact JSON with sorted keys (QJsonObject keeps its keys sorted).
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Carries out a cloud request for the library. The answer does not go back by return value: it is
// handed in later through invoke_vask_rpc_process, from a pool thread, matched by the rpc id.
int cbRpcSend(void *rpcId, const char *method, const char *params)
{
    const QString path = QString::fromLatin1(method ? method : "");
    const QString body = QString::fromLatin1(params ? params : "");
    QJsonObject result;
    auto *api = new DravoApi;
    const int r = api->sendV2Request(0, path, body, result);
    api->deleteLater();
    // Starts as "no reply" and gets a text only when both the request and the cloud's own code are
    // 0. A failure is thus still answered, and the library is not left waiting for this id.
    VASKClientDriver::PendingReply reply{rpcId, QByteArray(), true};
    if (r != 0) {
        qCritical("rpc send callback handler failed, rpc_id:%d, method:%s", int(quintptr(rpcId)),
                  qPrintable(path));
    } else if (result.value(QStringLiteral("code")).toInt() != 0) {
        qCritical("vask rpc handle failed, %s, %s, %d", qPrintable(path),
                  qPrintable(result.value(QStringLiteral("message")).toString()),
                  result.value(QStringLiteral("code")).toInt());
    } else {
        // A result without a "code" field also gets here, because toInt() gives 0 for a missing
        // value.
        reply.text = QJsonDocument(result.value(QStringLiteral("result")).toObject())
                         .toJson(QJsonDocument::Indented);
        reply.noReply = false;
    }
    if (t_opening)
        t_opening->queueReply(reply); // handed in once the session is registered
    else
        pool()->start(new InvokeRPCProcessRunnable(reply.rpcId, reply.text, reply.noReply));
    // Failures travel in the reply, so the library always sees 0 here.
    return 0;
}

int cbOnConnect(vask_session_t *session, void **userData)
{
    // The registry is read under its lock only (lookup): other cameras' workers add and
    // remove sessions meanwhile, and it never holds a null driver.
    VASKClientDriver *d = lookup(session, "connect callback driver is not contains");
    if (!d)
        return 0;
    // Stored by the library for later callbacks; cbOnError uses it to tell an error before the
    // connect from one after it.
    if (userData)
        *userData = d;
    return d->onConnect();
}

int cbOnDisconnect(vask_session_t *session, vask_error_e error, void *)
{
    VASKClientDriver *d = lookup(session, "disconnect callback driver is not contains");
    if (d)
        d->onDisconnect(error);
    return 0;
}

void cbOnVideo(vask_session_t *session, vask_frame_header_t *header, void *data, void *)
{
    VASKClientDriver *d = lookup(session, "video callback driver is not contains");
    if (d && header)
        d->onVideo(header, data);
}

void cbOnAudio(vask_session_t *session, vask_frame_header_t *, void *, void *)
{
    // Sound comes through the video channel.
    lookup(session, "audio callback driver is not contains");
}

int cbOnError(vask_session_t *session, vask_error_e error, void *userData)
{
    VASKClientDriver *d = lookup(session, "error callback driver is not contains");
    if (!d)
        return 0;
    if (userData)
        qWarning("error callback is already connected error:%d", int(error));
    else
        qCritical("ms not init, but error callback has received error:%d", int(error));
    return d->onError(error);
}

void cbOnCmd(vask_session_t *session, vask_cmd_e cmd, void *params, unsigned int length, void *)
{
    VASKClientDriver *d = lookup(session, "cmd callback driver is not contains");
    // A null pointer is passed on with length 0, whatever length came with it.
    if (d)
        d->onCmd(int(cmd), params, params ? length : 0);
}

int cbStatistics(vask_session_t *session, void *, int)
{
    lookup(session, "statistic callback driver is not contains");
    return 0;
}

void cbOnRdt(vask_session_t *session, void *data, uint32_t length, void *)
{
    VASKClientDriver *d = lookup(session, "rdt callback driver is not contains");
    // Null data becomes length 0, which onRdtData refuses as too short where a header is due.
    if (d)
        d->onRdtData(data, data ? length : 0);
}

// Returns a new[] copy with a closing zero, which the caller frees with delete[]. The lengths
// passed beside such copies do not count the zero.
char *zeroCopy(const QByteArray &text)
{
    char *p = new char[size_t(text.size()) + 1];
    memset(p, 0, size_t(text.size()) + 1);
    memcpy(p, text.constData(), size_t(text.size()));
    return p;
}

// The session library's frame header in the link's own layout: the codec converted, the
// frame type, the low 32 bits of the time stamp, the playback bit (flags bit 11) and the
// stream time. The library's header carries no picture size.
DeviceFrameInfo deviceHeaderOf(const vask_frame_header_t &h, int codec)
{
    DeviceFrameInfo info;
    info.codec = uint16_t(codec);
    // Flags 0x801 give frame type 1, a key frame, from the lowest two bits, and playback 1 from
    // bit 11.
    info.flags = uint8_t(h.flags & 3);
    info.stamp = uint32_t(h.timestamp);
    info.mode = (h.flags >> 11) & 1;
    info.time = h.timestamp_s;
    return info;
}

// This driver's own log lines along the shared frame road.
FrameRoad::Texts vaskRoadTexts(const QString &did)
{
    FrameRoad::Texts t;
    t.prefix = "camera " + did.toLocal8Bit() + ' ';
    t.noSurfacePicture = "hardware decode H26X is null";
    t.noSurfacePictureIsWarning = true;
    t.noPixmap = "software decode H26X is null";
    t.created = "Create File Return:%d";
    t.previousClosed = "previous recording closed before the next: %d";
    t.writeVideoFailed = "Write Video Return:%d";
    t.saved = "Save File Return:%d";
    t.wallClockForUnsetTime = true;
    return t;
}

} // namespace

// Without a reply the text and length are left at their initial values, so run() tells the library
// only that the request is over.
InvokeRPCProcessRunnable::InvokeRPCProcessRunnable(void *rpcId, const QByteArray &text, bool noReply)
    : rpcId_(rpcId)
{
    setAutoDelete(true);
    if (!noReply) {
        text_ = zeroCopy(text);
        length_ = unsigned(text.size());
    }
}

// The pool deletes the object after run(), so the text lives no longer than the library call that
// gets it.
InvokeRPCProcessRunnable::~InvokeRPCProcessRunnable()
{
    qInfo("InvokeRPCProcessRunnable auto delete");
    delete[] text_;
}

void InvokeRPCProcessRunnable::run()
{
    invoke_vask_rpc_process(rpcId_, text_, length_);
}

VASKClientDriver::VASKClientDriver(VuCameraClient *client)
    : DeviceClientDriver(client),
      client_(client),
      road_(vaskRoadTexts(client ? client->getDid() : QString()),
            {[client](bool decoded, const QString &path, const QPixmap &picture) {
                 emit client->signalGetCurrentVideoFrame2Finish(decoded, path, picture);
             },
             [client] { emit client->updateOpenGL(); },
             [client](int seconds) { client->emitUpDateTimeTitle(seconds); }})
{
    // Counts as if a timeline had just been asked for. The refresh in onVideo() therefore waits
    // its full interval and leaves the first request to play().
    lastTimelineRequest_ = now();
    {
        QMutexLocker l(&g_registerMutex);
        if (!g_callbacksRegistered) {
            g_callbacksRegistered = true;
            // Creates the pool before the first callback can need it.
            pool();
            register_vask_client_callback(cbRpcSend, cbOnConnect, cbOnDisconnect, cbOnVideo, cbOnAudio,
                                          cbOnError, cbOnCmd, cbStatistics, cbOnRdt);
        }
    }
    const QByteArray did = client ? client->getDid().toLatin1() : QByteArray();
    const QByteArray model = client ? client->model().toLatin1() : QByteArray();
    // The session is opened with this block, so it and its strings are kept until the destructor.
    deviceInfo_ = new vask_device_info_t{};
    deviceInfo_->did = zeroCopy(did);
    deviceInfo_->did_len = uint32_t(did.size());
    deviceInfo_->model = zeroCopy(model);
    deviceInfo_->device_model_len = uint32_t(model.size());
    deviceInfo_->sdk_type = zeroCopy("pc");
    deviceInfo_->device_sdk_type_len = 2;
}

VASKClientDriver::~VASKClientDriver()
{
    // Must come before the deletes: it closes the session that was opened with deviceInfo_.
    stopPlay();
    delete[] deviceInfo_->did;
    delete[] deviceInfo_->model;
    delete[] deviceInfo_->sdk_type;
    delete deviceInfo_;
}

void VASKClientDriver::setConnectTimeoutMs(int ms) { g_connectTimeoutMs = ms; }

void VASKClientDriver::setClock(std::function<QDateTime()> clock)
{
    QMutexLocker l(&g_clockMutex);
    g_clock = std::move(clock);
}

// Maps the library's codec ids to the link's own, for example 4 to 78 and 1027 to 138. Unknown ids
// pass unchanged.
int VASKClientDriver::convertCodec(int c)
{
    switch (c) {
    case 1: return 76;
    case 4: return 78;
    case 5: return 80;
    case 1024: return 140;
    case 1026: return 137;
    case 1027: return 138;
    case 1029: return 142;
    case 1030: return 136;
    case 1032: return 144;
    default: return c;
    }
}

QString VASKClientDriver::did() const
{
    return client_ ? client_->getDid() : QString();
}

// Both tests are needed: disconnCamera() clears the session first and sets the status only after
// the close.
bool VASKClientDriver::isConnected()
{
    return hasSession() && linkStatus_ == LinkConnected;
}

// Needs no lock. It is reached only through the thread-local t_opening, hence on the thread that
// is inside connCamera().
void VASKClientDriver::queueReply(const PendingReply &reply)
{
    pendingReplies_.append(reply);
}

// Returns 0 when connected, otherwise a link code. A failed or timed-out connect does not close a
// session that was opened, so disconnCamera() has to follow before the next attempt.
int VASKClientDriver::connCamera()
{
    FunctionTrace trace(QStringLiteral("VASKClientDriver::connCamera"));
    if (linkStatus_ == LinkConnected) {
        qWarning("camera %s already connected!!!!!!!!!!!!!!!!!!!!!!!", qPrintable(did()));
        return 0;
    }
    {
        QMutexLocker l(&connectMutex_);
        // A stop that came before the connect began is used up here: this attempt fails without
        // opening a session and the next one is free to run.
        if (aborted_) {
            aborted_ = false;
            return linkcode::kConnectFailed;
        }
        // Set before the open, so that no callback result can be overwritten; the wait below only
        // looks for a change away from this value.
        linkStatus_ = LinkConnecting;
        lastError_ = 0;
    }
    damagedMessages_ = 0;
    endReported_ = false;
    pendingReplies_.clear();
    t_opening = this;
    vask_session_t *session = vask_client_session_open(deviceInfo_, nullptr);
    // Cleared right after the open. Later requests on this thread go straight to the pool.
    t_opening = nullptr;
    const QList<PendingReply> replies = pendingReplies_;
    pendingReplies_.clear();
    if (session) {
        {
            QMutexLocker s(&sessionMutex_);
            session_ = session;
        }
        {
            QMutexLocker l(&g_registryMutex);
            g_registry.insert(session, this);
        }
        // Only now may the library hear the cloud's answer: its connect and error
        // callbacks must find this session.
        for (const PendingReply &r : replies)
            pool()->start(new InvokeRPCProcessRunnable(r.rpcId, r.text, r.noReply));
        QMutexLocker l(&connectMutex_);
        QDeadlineTimer deadline(g_connectTimeoutMs.load());
        // Loops because a wakeup alone proves nothing. The deadline is fixed once, so repeated
        // wakeups do not stretch the 60 seconds. Callbacks change the status under the same mutex,
        // so none slips in between the test and the wait.
        while (linkStatus_ == LinkConnecting && !aborted_) {
            if (!connectCond_.wait(&connectMutex_, deadline))
                break;
        }
        if (aborted_ && linkStatus_ == LinkConnecting)
            qInfo("camera %s connect given up for a stop", qPrintable(did()));
        // Used up by this connect; left set, it would make the next one fail at its first check.
        aborted_ = false;
    } else {
        // The requests made during the failed open still get their answers, so no rpc id stays
        // open.
        for (const PendingReply &r : replies)
            pool()->start(new InvokeRPCProcessRunnable(r.rpcId, r.text, r.noReply));
        qCritical("camera %s open vask session failed", qPrintable(did()));
        linkStatus_ = LinkConnectFailed;
    }
    const int status = linkStatus_;
    if (status == LinkConnected)
        return 0;
    int err;
    {
        QMutexLocker l(&connectMutex_);
        err = lastError_;
    }
    // Still "connecting" here means the deadline passed or an abort came; with no error stored,
    // the result is kConnectFailed.
    if (status == LinkConnecting)
        qWarning("camera %s connCamera default status %d", qPrintable(did()), status);
    // A sleeping camera can be woken from the tile; a full camera is "no more viewers".
    if (err == VASK_ERR_SLEEPING)
        return linkcode::kAsleep;
    if (err == VASK_ERR_MAX_SESSION || err == VASK_ERROR_DEVICE_SESSION_MAX)
        return linkcode::kTooManyViewers;
    return linkcode::kConnectFailed;
}

void VASKClientDriver::disconnCamera()
{
    vask_session_t *session;
    {
        // Cleared before the close, under the lock every send takes: a command sent from
        // now on finds no session instead of a freed one.
        QMutexLocker s(&sessionMutex_);
        session = session_;
        session_ = nullptr;
    }
    if (session) {
        qInfo("camera %s disconn close begin", qPrintable(did()));
        // Called without sessionMutex_, so a callback that needs it is not blocked. The registry
        // entry goes only afterwards, so callbacks during the close still find the driver.
        const int r = vask_client_session_close(session);
        qInfo("camera %s disconn close %d", qPrintable(did()), r);
        QMutexLocker l(&g_registryMutex);
        g_registry.remove(session);
    } else {
        qInfo("camera %s disconn session is null or not connected", qPrintable(did()));
    }
    // Reads and clears in one step, so a message counted at the same moment is not lost between
    // the two.
    if (const int n = damagedMessages_.exchange(0))
        qWarning("camera %s: %d messages did not decrypt and were dropped", qPrintable(did()), n);
    linkStatus_ = LinkClosed;
}

void VASKClientDriver::abort()
{
    // A connect waiting for its callback gives up at once.
    QMutexLocker l(&connectMutex_);
    aborted_ = true;
    connectCond_.wakeAll();
}

// Drops an abort that met no waiting connect; otherwise the next connCamera() would fail on it.
void VASKClientDriver::clearAbort()
{
    QMutexLocker l(&connectMutex_);
    aborted_ = false;
}

bool VASKClientDriver::hasSession()
{
    QMutexLocker s(&sessionMutex_);
    return session_ != nullptr;
}

// The lock is held during the send. disconnCamera() needs it to take the session away, so the
// close cannot begin between the null test and the send. An empty body goes out as null with
// length 0.
int VASKClientDriver::sendCmd(int id, const QByteArray &body)
{
    QMutexLocker s(&sessionMutex_);
    if (!session_)
        return VASK_ERR_SESSION_HANDLE;
    return vask_cmd_send(session_, vask_cmd_e(id), body.isEmpty() ? nullptr : const_cast<char *>(body.constData()),
                         unsigned(body.size()));
}

// Ends recording, sound, stream and session in that order. The result is that of the video stop
// command, or 0 when nothing was connected.
int VASKClientDriver::stopPlay()
{
    FunctionTrace trace(QStringLiteral("VASKClientDriver::stopPlay"));
    // Makes timeline requests still waiting on a timer outdated: askTimelineAtPlay() compares its
    // own number with this one.
    ++playGeneration_;
    {
        QMutexLocker f(&frameMutex_);
        // The recording is closed first because stopAudio() below leaves the camera's sound on
        // while one is running.
        road_.closeRecording(videoBuffer_, "Save File Return:%d");
    }
    int result = 0;
    if (hasSession() && linkStatus_ == LinkConnected) {
        if (client_ && client_->isAudioOn())
            stopAudio();
        qInfo("camera %s video stop begin", qPrintable(did()));
        result = sendCmd(VASK_CMD_VIDEO_STOP, QByteArray());
        qInfo("camera %s video stop %d", qPrintable(did()), result);
    } else {
        qInfo("camera %s stop session is null or not connected", qPrintable(did()));
    }
    {
        // Local sound ends with the session whatever the client believed.
        QMutexLocker a(&audioMutex_);
        // Catches a sound thread that stopAudio() was not called for, for example when the link
        // had already dropped.
        if (audioThread_) {
            audioThread_->cancel();
            audioThread_->quit();
            audioThread_->wait();
            delete audioThread_;
            audioThread_ = nullptr;
        }
    }
    disconnCamera();
    // The buffer is let go last, under the lock onVideo() holds when it picks the pointer up.
    QMutexLocker f(&frameMutex_);
    videoBuffer_ = nullptr;
    return result;
}

// The caller holds rdtMutex_. After this the next piece received is read as the start of a new
// reply.
void VASKClientDriver::resetRdt()
{
    rdtHeaderSeen_ = false;
    rdtReceived_ = 0;
    rdtBuffer_.clear();
}

int VASKClientDriver::requestTimeline(const char *where)
{
    Q_UNUSED(where);
    QMutexLocker l(&rdtMutex_);
    // Drops a half-received earlier reply; its length would otherwise be applied to the new one.
    resetRdt();
    // Asks for the plain form of the reply, which is why deliverTimeline() parses the payload
    // without decrypting it.
    int32_t code = 6;
    int r;
    {
        // Taken while rdtMutex_ is held. Code that needs both has to keep this order, or two
        // threads could block each other.
        QMutexLocker s(&sessionMutex_);
        r = session_ ? vask_rdt_send(session_, &code, 4) : int(VASK_ERR_SESSION_HANDLE);
    }
    if (r != 0)
        qInfo("camera %s get record file failed %d", qPrintable(did()), r);
    // Set after a refused request as well, so the refresh in onVideo() does not ask again with
    // every frame.
    lastTimelineRequest_ = now();
    return r;
}

// Asks once and, if refused, sets a timer for the next try with one try fewer. Timers need the
// client's event loop, so on another thread the first try is also the last.
void VASKClientDriver::askTimelineAtPlay(int generation, int tries)
{
    // A stop or a newer play has changed the generation, so this request belongs to a play that is
    // over.
    if (generation != playGeneration_ || !isConnected())
        return;
    const int r = requestTimeline("play");
    qInfo("camera %s rdt", qPrintable(did()));
    // The reliable channel opens a moment after the session: a request it refused is asked
    // again shortly, not at the next refresh a minute and a half later.
    if (r != 0 && tries > 1 && client_ && client_->thread() == QThread::currentThread())
        QTimer::singleShot(kTimelineRetryMs, client_,
                           [this, generation, tries] { askTimelineAtPlay(generation, tries - 1); });
}

int VASKClientDriver::play(VideoBuffer *buffer, int quality, bool enableAudio)
{
    FunctionTrace trace(QStringLiteral("VASKClientDriver::play"));
    Q_UNUSED(quality);
    {
        // Buffer, key-frame wait and road are set before the start command, because the first
        // frame may arrive before the command returns.
        QMutexLocker f(&frameMutex_);
        videoBuffer_ = buffer;
        waitKeyFrame_ = true;
        road_.restart();
    }
    qInfo("camera %s video start begin", qPrintable(did()));
    const int r = sendCmd(VASK_CMD_VIDEO_START, QByteArray());
    if (r != 0) {
        qInfo("camera %s video start failed %d", qPrintable(did()), r);
        // No session is left to send on, so the status is corrected and the next connCamera() does
        // not take the camera for connected.
        if (r == VASK_ERR_SESSION_HANDLE)
            linkStatus_ = LinkClosed;
        return -1;
    }
    if (enableAudio)
        playAudio();
    // The timeline is asked for 500 ms after the start. The worker does not sleep through
    // that time: the play ends now, and the tile pulls pictures as soon as they decode.
    const int generation = ++playGeneration_;
    auto askTimeline = [this, generation] { askTimelineAtPlay(generation, kTimelineTries); };
    if (client_ && client_->thread() == QThread::currentThread()) {
        QTimer::singleShot(kTimelineDelayMs, client_, askTimeline);
    } else {
        // The caller is not on the client's thread, so there is no event loop to rely on for the
        // timer; the delay is slept through here instead.
        QThread::msleep(kTimelineDelayMs);
        askTimeline();
    }
    return 0;
}

// A result of -1 means not connected; a refused command is only logged. The camera's answer
// arrives in onCmd(), which then lets a waiting recording begin.
int VASKClientDriver::setVideoQuality(int quality)
{
    if (!hasSession() || linkStatus_ != LinkConnected) {
        qWarning("camera %s set video quality but is not connected", qPrintable(did()));
        return -1;
    }
    const int r = sendCmd(VASK_CMD_STREAM_CTRL_REQ, compact(QJsonObject{{"videoquality", quality}}));
    qInfo("camera %s stream ctrl", qPrintable(did()));
    if (r != 0)
        qCritical("camera %s send stream failed %d", qPrintable(did()), r);
    return 0;
}

void VASKClientDriver::setPlayTime(int startTime, int offsetTime, int endTime)
{
    FunctionTrace trace(QStringLiteral("VASKClientDriver::setPlayTime"));
    if (!hasSession() || linkStatus_ != LinkConnected) {
        qWarning("camera %s set video playtime but is not connected", qPrintable(did()));
        return;
    }
    // Start time 0 means live; anything else asks for recorded video from that time.
    if (startTime != 0) {
        qInfo("camera %s playback from %d to %d", qPrintable(did()), startTime, endTime);
        // The start time doubles as the session id. End time 0 means an open end, and only then is
        // the camera told to switch to live by itself.
        const QJsonObject body{{"autoswitchtolive", endTime == 0 ? 1 : 0},
                               {"endtime", endTime},
                               {"offset", offsetTime},
                               {"sessionid", startTime},
                               {"speed", client_ ? client_->playbackSpeed() : 1},
                               {"starttime", startTime}};
        const int r = sendCmd(VASK_CMD_PLAYBACK_REQ, compact(body));
        qInfo("camera %s playback video", qPrintable(did()));
        if (r != 0)
            qWarning("camera %s failed to switch playback video %d", qPrintable(did()), r);
    } else {
        qInfo("camera %s realtime play", qPrintable(did()));
        // Going back to live uses the same start command as play(), without a new connect.
        const int r = sendCmd(VASK_CMD_VIDEO_START, QByteArray());
        if (r != 0)
            qWarning("camera %s failed to switch realtime video %d", qPrintable(did()), r);
    }
}

// Takes effect on the playback named by sessionId. As with the quality, only a missing connection
// gives -1.
int VASKClientDriver::setVideoPlayBackSpeed(int sessionId, int speed)
{
    if (!hasSession() || linkStatus_ != LinkConnected) {
        qWarning("camera %s set video playback but is not connected", qPrintable(did()));
        return -1;
    }
    const QJsonObject body{{"sessionid", sessionId}, {"speed", speed}};
    qInfo("%s", QJsonDocument(body).toJson(QJsonDocument::Indented).constData());
    const int r = sendCmd(VASK_CMD_PLAYBACK_SET_SPEED, compact(body));
    qInfo("camera %s playback speed", qPrintable(did()));
    if (r != 0)
        qCritical("camera %s send speed failed %d", qPrintable(did()), r);
    return 0;
}

// Starts local playback and then the camera's sound. It returns 0 even if the camera refuses, and
// the local thread stays ready.
int VASKClientDriver::playAudio()
{
    FunctionTrace trace(QStringLiteral("VASKClientDriver::playAudio"));
    {
        QMutexLocker a(&audioMutex_);
        // One local sound thread: a second request keeps the running one.
        if (!audioThread_) {
            // The device profile decides the sample rate. Without one it is 16000 for models with
            // the prefix below and 8000 for the rest.
            int rate = 8000;
            if (const DeviceProfile *p = client_ ? client_->deviceProfile() : nullptr)
                rate = p->sampleRate;
            else if (client_ && client_->model().startsWith(QLatin1String("vantrel.camera.dome5")))
                rate = 16000;
            audioThread_ = new PlayAudioThread(rate);
            // Running before the start command, so the first sound frames already find a thread to
            // go to.
            audioThread_->start(QThread::InheritPriority);
        }
    }
    qInfo("camera %s audio start begin", qPrintable(did()));
    const int r = sendCmd(VASK_CMD_AUDIO_START, QByteArray());
    qInfo("camera %s audio start %d", qPrintable(did()), r);
    if (r != 0)
        qCritical("camera %s play audio failed %d", qPrintable(did()), r);
    return 0;
}

// Stops what is heard locally in any case, but leaves the camera sending while a recording runs,
// because the file takes its sound from the same stream.
int VASKClientDriver::stopAudio()
{
    FunctionTrace trace(QStringLiteral("VASKClientDriver::stopAudio"));
    bool recording;
    {
        QMutexLocker f(&frameMutex_);
        recording = FrameRoad::isRecording(videoBuffer_);
    }
    if (recording) {
        qInfo("camera %s is Recording, ignore audio stop", qPrintable(did()));
    } else if (linkStatus_ == LinkConnected) {
        qInfo("camera %s audio stop begin", qPrintable(did()));
        const int r = sendCmd(VASK_CMD_AUDIO_STOP, QByteArray());
        qInfo("camera %s audio stop %d", qPrintable(did()), r);
        if (r != 0)
            qCritical("camera %s audio stop failed %d", qPrintable(did()), r);
    }
    PlayAudioThread *t;
    {
        QMutexLocker a(&audioMutex_);
        // Only the pointer is taken under the lock. The wait happens outside it, so onVideo() is
        // not held up on audioMutex_ while the thread ends.
        t = audioThread_;
        audioThread_ = nullptr;
    }
    if (t) {
        t->cancel();
        t->quit();
        t->wait();
        delete t;
    }
    qInfo("camera %s stop audio finish", qPrintable(did()));
    return 0;
}

// Switches only the camera's sound and starts no local playback, so a recording can have sound
// while the tile is silent. Unlike playAudio() it returns the library's code.
int VASKClientDriver::cmdAudioStart()
{
    qInfo("camera %s cmd audio start begin", qPrintable(did()));
    const int r = sendCmd(VASK_CMD_AUDIO_START, QByteArray());
    if (r != 0)
        qCritical("camera %s cmd audio start failed %d", qPrintable(did()), r);
    qInfo("camera %s cmd audio start %d", qPrintable(did()), r);
    return r;
}

int VASKClientDriver::cmdAudioStop()
{
    qInfo("camera %s cmd audio stop begin", qPrintable(did()));
    const int r = sendCmd(VASK_CMD_AUDIO_STOP, QByteArray());
    if (r != 0)
        qCritical("camera %s cmd audio stop  failed %d", qPrintable(did()), r);
    qInfo("camera %s cmd audio stop %d", qPrintable(did()), r);
    return r;
}

void VASKClientDriver::controlMotor(int operation)
{
    if (!hasSession() || linkStatus_ != LinkConnected) {
        qWarning("camera %s set video control motor but is not connected", qPrintable(did()));
        return;
    }
    // The send says nothing about the movement itself; the answer comes back through onCmd().
    const int r = sendCmd(VASK_CMD_MOTOR_REQ, compact(QJsonObject{{"operation", operation}}));
    qInfo("camera %s cmd control motor %d", qPrintable(did()), r);
}

void VASKClientDriver::requestCurrentFrame() { road_.requestSnapshot(); }

void VASKClientDriver::snapPicture(QString path) { road_.requestSnapshot(path); }

int VASKClientDriver::onConnect()
{
    qInfo("camera %s ms connect callback", qPrintable(did()));
    // The status changes under the mutex the waiting connCamera() holds for its test, so the
    // wakeup cannot be missed.
    QMutexLocker l(&connectMutex_);
    linkStatus_ = LinkConnected;
    connectCond_.wakeAll();
    return 0;
}

int VASKClientDriver::onDisconnect(int error)
{
    qCritical("camera %s ms disconnect callback error %d ", qPrintable(did()), error);
    linkStatus_ = LinkClosed;
    // This end was asked for by disconnCamera() and is no failure; every other reason is reported.
    if (error == VASK_ERR_CLOSE_BY_LOCAL)
        return 0;
    reportSessionEnd();
    return 0;
}

void VASKClientDriver::reportSessionEnd()
{
    // Once per session: the error that ends it and the disconnect that follows are one end.
    if (endReported_.exchange(true))
        return;
    // connCamera() clears endReported_, so each new session can report its end once. A client
    // being destroyed is no longer told.
    if (client_ && !client_->isDestroying()) {
        // Sound is stopped on the client's worker, where the other sound requests run.
        client_->stopDriverAudio(0, true);
        emit failed(kSessionDropped);
    }
}

// Sorts errors by their weight: one damaged message is only counted, an error while connecting
// ends the wait with a reason, and an error on a live session ends the play.
int VASKClientDriver::onError(int error)
{
    if (!client_) {
        qInfo("camera is null");
        return 0;
    }
    if (client_->isDestroying()) {
        qInfo("camera %s is destory", qPrintable(did()));
        // A connect still waiting ends now.
        QMutexLocker l(&connectMutex_);
        if (linkStatus_ == LinkConnecting)
            linkStatus_ = LinkConnectFailed;
        connectCond_.wakeAll();
        return 0;
    }
    // Harmless only on a live session. While connecting, the same code falls through and fails the
    // connect.
    if (error == VASK_ERR_FRAME_DECRYPTO && linkStatus_ == LinkConnected) {
        // One message that did not decrypt: the library has dropped it and the session goes
        // on; the video waits for its next key frame. Logged once, counted for the close.
        if (damagedMessages_.fetch_add(1) == 0)
            qWarning("camera %s dropped a message that did not decrypt; the stream goes on", qPrintable(did()));
        return 0;
    }
    qWarning("camera %s status %d error callback %d", qPrintable(did()), int(linkStatus_), error);
    if (error == VASK_ERR_RPC_JSON_PARSE) {
        qInfo("camera %s error callback Null", qPrintable(did()));
        // No usable cloud answer: the connect cannot go on, so its wait ends now.
        QMutexLocker l(&connectMutex_);
        if (linkStatus_ == LinkConnecting) {
            linkStatus_ = LinkConnectFailed;
            lastError_ = error;
            connectCond_.wakeAll();
        }
        return 0;
    }
    {
        // Whatever follows, the stream is not expected to go on, so an open or stopping recording
        // is finished here, under the frame lock.
        QMutexLocker f(&frameMutex_);
        if (videoBuffer_ && (videoBuffer_->isRecordCreated() || videoBuffer_->isRecordStop()))
            road_.closeRecording(videoBuffer_, "error callback save file return:%d");
    }
    // Read once, so that both tests below judge the same value even if another callback changes
    // the status meanwhile.
    const int status = linkStatus_;
    if (status == LinkConnecting) {
        if (error == VASK_ERR_CLOSE_BY_TIMEOUT)
            qInfo("camera %s is connecting %d err close by timeout", qPrintable(did()), status);
        else
            qInfo("camera %s is connecting %d err default", qPrintable(did()), status);
        QMutexLocker l(&connectMutex_);
        linkStatus_ = error == VASK_ERR_CLOSE_BY_TIMEOUT ? LinkConnectTimedOut : LinkConnectFailed;
        // connCamera() reads this after the wait to tell a sleeping or a full camera from a plain
        // failure.
        lastError_ = error;
        connectCond_.wakeAll();
    } else if (status == LinkConnected) {
        linkStatus_ = LinkConnectFailed;
        if (error == VASK_ERR_CLOSE_BY_TIMEOUT)
            qInfo("camera %s is connnected %d err close by timeout", qPrintable(did()), status);
        else
            qInfo("camera %s is connected %d err default", qPrintable(did()), status);
        // The session is over for the client whether or not a disconnect follows: the play
        // ends with a failure rather than waiting on a session that sends nothing more.
        reportSessionEnd();
    } else {
        qInfo("camera %s is default %d err %d", qPrintable(did()), status, error);
    }
    return 0;
}

void VASKClientDriver::onCmd(int command, const void *params, unsigned int length)
{
    if (linkStatus_ != LinkConnected)
        return;
    if (!client_) {
        qCritical("cmd callback camera null");
        return;
    }
    if (client_->isDestroying()) {
        qInfo("camera %s cmd callback is destory", qPrintable(did()));
        return;
    }
    const QByteArray text = QByteArray(static_cast<const char *>(params), int(length));
    if (command == VASK_CMD_MOTOR_RESP) {
        // Reading the bytes as Latin-1 and writing them as UTF-8 makes any input valid for the
        // parser: a lone E9 becomes C3 A9 instead of failing the whole document.
        const QJsonDocument doc = QJsonDocument::fromJson(QString::fromLatin1(text).toUtf8());
        if (!doc.isObject())
            return;
        const QJsonObject o = doc.object();
        // Tested explicitly because toInt() would turn a missing or null "ret" into 0, which looks
        // like success.
        if (!o.contains(QStringLiteral("ret")) || o.value(QStringLiteral("ret")).isNull()) {
            qWarning("invalid json format:%s", doc.toJson(QJsonDocument::Compact).constData());
            return;
        }
        const int ret = o.value(QStringLiteral("ret")).toInt();
        // Results from -4 to -1 show the pan/tilt hint; 0 and anything below -4 pass without one.
        if (ret >= -4 && ret <= -1)
            client_->emitShowPTZTip();
    } else if (command == VASK_CMD_STREAM_CTRL_RESP) {
        // The answer to the command sent by setVideoQuality(). A recording that is switched on is
        // marked ready only now, once the camera has answered the change.
        QMutexLocker f(&frameMutex_);
        if (videoBuffer_ && videoBuffer_->isRecordOn())
            videoBuffer_->setRecordReady(true);
    }
}

// Takes both pictures and sound from the one stream. Sound is written and played at once; pictures
// wait for a key frame, are skipped while nobody uses them and otherwise go to the road.
void VASKClientDriver::onVideo(const vask_frame_header_t *header, const void *data)
{
    if (!client_) {
        qInfo("camera is null");
        return;
    }
    if (linkStatus_ != LinkConnected) {
        qInfo("camera %s is not connected status %d", qPrintable(did()), int(linkStatus_));
        return;
    }
    if (client_->isDestroying()) {
        qInfo("camera %s is destory", qPrintable(did()));
        return;
    }
    const int codec = convertCodec(int(header->codec_id));
    // Guards videoBuffer_ and waitKeyFrame_ against play() and stopPlay(), which run on another
    // thread than this callback.
    QMutexLocker f(&frameMutex_);
    VideoBuffer *buffer = videoBuffer_;
    if (!buffer) {
        qInfo("camera %s videoBuffer is null", qPrintable(did()));
        return;
    }
    // A recording turned off is closed at the next message, whether or not its picture is
    // shown or even decoded.
    road_.closeIfStopped(buffer);
    const DeviceFrameInfo info = deviceHeaderOf(*header, codec);
    // The library's codec ids from 1024 up are sound. The test uses its own id, not the converted
    // one.
    if (header->codec_id >= 1024) {
        const int r =
            FrameRoad::writeSound(buffer, static_cast<const uint8_t *>(data), header->length, info.codec, info.stamp);
        if (r != 0)
            qInfo("camera %s Write Audio Return:%d", qPrintable(did()), r);
        // Released before the sound lock is taken, so the two are never held together and their
        // order cannot clash with a stop.
        f.unlock();
        QMutexLocker a(&audioMutex_);
        if (audioThread_ && data)
            audioThread_->pushFrame(new AudioFrame(QByteArray(static_cast<const char *>(data), int(header->length)),
                                                   reinterpret_cast<const uint8_t *>(&info)));
        return;
    }

    buffer->addReceivedBytes(int(header->length));
    const int type = info.flags;
    // After a start or a gap, frames of type 0 are dropped until one arrives that decoding can
    // begin with.
    if (waitKeyFrame_) {
        if (type == 0)
            return;
        waitKeyFrame_ = false;
    }
    // Neither shown nor recorded: the frame is dropped to save decoding, and the gap makes a new
    // key frame necessary.
    if (!buffer->isShowVideo() && !buffer->isRecordCreated()) {
        waitKeyFrame_ = true;
        return;
    }
    KVOVideoFrame *frame = new (std::nothrow) KVOVideoFrame(static_cast<const uint8_t *>(data),
                                                            int32_t(header->length),
                                                            reinterpret_cast<const uint8_t *>(&info));
    if (!frame) {
        qWarning("camera %s new videoFrame failed.", qPrintable(did()));
        emit failed(linkcode::kNoMemory);
        return;
    }
    // The queue may wait for room: never while holding the frame lock, which a stop needs.
    f.unlock();
    FrameRoad::Received received;
    received.header = info;
    received.keyFrame = type == 1;
    // The type is two bits, 0 to 3. Types 2 and 3 are shown but kept out of the recording.
    received.recordable = type == 0 || type == 1;
    road_.deliver(buffer, frame, received, VuCameraClient::glModeActive(), client_->deviceProfile());

    if (client_->hasSdcard()) {
        // The lock covers only the time check. requestTimeline() takes the same mutex itself and
        // would block forever if it were still held.
        bool due;
        {
            QMutexLocker l(&rdtMutex_);
            // The refresh has no timer and rides on arriving frames: 90 seconds after the last
            // request nothing happens, from 91 on the next frame asks again.
            due = lastTimelineRequest_.secsTo(now()) >= 91;
        }
        if (due) {
            qInfo("camera %s rdt send start", qPrintable(did()));
            requestTimeline("refresh");
            qInfo("camera %s rdt send finish", qPrintable(did()));
        }
    }
}

// Puts a reply together from pieces. With 20000 bytes announced, a first piece of 1012 gives the
// header and 1000 bytes; further pieces are added until 20000 are there.
void VASKClientDriver::onRdtData(const void *data, uint32_t length)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    QByteArray done;
    {
        QMutexLocker l(&rdtMutex_);
        if (!rdtHeaderSeen_) {
            if (length < uint32_t(tutktimeline::kHeaderSize)) {
                qWarning("camera %s timeline piece of %u bytes has no header", qPrintable(did()), length);
                resetRdt();
                return;
            }
            rdtHeaderSeen_ = true;
            memcpy(rdtHeader_, p, tutktimeline::kHeaderSize);
            const uint32_t total = tutktimeline::payloadLength(rdtHeader_);
            // Checked before the buffer is allocated, so the announced length cannot ask for
            // unlimited memory. A length of 0 is an empty timeline and is dropped without a
            // warning.
            if (total == 0 || total > kMaxTimelineBytes) {
                if (total)
                    qWarning("camera %s timeline of %u bytes refused", qPrintable(did()), total);
                resetRdt();
                return;
            }
            rdtBuffer_ = QByteArray(int(total), '\0');
            rdtReceived_ = 0;
            const uint32_t rest = length - tutktimeline::kHeaderSize;
            // The first piece may hold no more payload than announced; the copy below relies on
            // it.
            if (rest > total) {
                qWarning("camera %s timeline piece longer than announced", qPrintable(did()));
                resetRdt();
                return;
            }
            memcpy(rdtBuffer_.data(), p + tutktimeline::kHeaderSize, rest);
            rdtReceived_ = rest;
        } else {
            if (rdtBuffer_.isEmpty()) {
                resetRdt();
                return;
            }
            const uint32_t total = uint32_t(rdtBuffer_.size());
            // rdtReceived_ never exceeds the total, so the subtraction cannot wrap below zero.
            if (length > total - rdtReceived_) {
                // A reply that does not add up is dropped whole, so the next starts clean.
                qInfo("BufferRemainSize is < 0");
                resetRdt();
                return;
            }
            memcpy(rdtBuffer_.data() + rdtReceived_, p, length);
            rdtReceived_ += length;
        }
        if (rdtReceived_ == uint32_t(rdtBuffer_.size())) {
            // Taken out before the reset, so that the signal is sent after the lock is released
            // and the next piece starts a new reply.
            done = rdtBuffer_;
            resetRdt();
        }
    }
    if (!done.isEmpty())
        deliverTimeline(done);
}

// Turns a complete payload into entries and announces them; a list left empty after filtering is
// not sent.
void VASKClientDriver::deliverTimeline(const QByteArray &payload)
{
    QVector<RecordFileHeader> list;
    tutktimeline::appendEntries(reinterpret_cast<const uint8_t *>(payload.constData()), size_t(payload.size()), &list);
    if (!list.isEmpty())
        emit timeLineReady(list);
}
