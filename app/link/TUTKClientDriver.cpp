/*
 * Drives one TUTK camera from connect to stop. connCamera() obtains a session and an AV channel on
 * it, play() sends the start command and sets up the receive threads and the sound player, and
 * stopPlay() takes it all down. Commands go out over avIndex_ through send(); a negative avIndex_
 * or sessionId_ means not connected. Answers to motor and stream commands come back through an
 * event thread, started on first need, and end in onIoctrlEvent(). abort() may come from another
 * thread, so it shares its flag and session id with connCamera() under abortMutex_.
 */
#include "link/TUTKClientDriver.h"

#include "cloud/CameraPassport.h"
#include "core/FunctionTrace.h"
#include "media/sound/AudioPlayer.h"
#include "link/LibTutk.h"
#include "link/TutkRecvThreads.h"
#include "media/video/VideoBuffer.h"
#include "link/VuCameraClient.h"

#include "tutk_api.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <atomic>

namespace {
// One limit for all drivers of the process. It is read as a connect begins, so a change does not
// affect an attempt already running.
std::atomic<int> g_connectTimeoutSeconds{30};
// Body of the commands that carry no fields: plain start and stop, sound on and sound off.
const QByteArray kZeros(8, '\0');

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
} // namespace

// The pointer lives only until the end of the full expression, so use DID directly as a log
// argument and do not store it.
#define DID qPrintable(did())

TUTKClientDriver::TUTKClientDriver(VuCameraClient *client) : DeviceClientDriver(client), client_(client)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::TUTKClientDriver"));
}

// stopPlay() passes over null threads and indexes of -1, so a driver that was not connected or
// played can be destroyed too.
TUTKClientDriver::~TUTKClientDriver()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::~TUTKClientDriver"));
    stopPlay();
}

void TUTKClientDriver::setConnectTimeoutSeconds(int seconds) { g_connectTimeoutSeconds = seconds; }

QString TUTKClientDriver::did() const { return client_ ? client_->did() : QString(); }

bool TUTKClientDriver::isConnected() { return avIndex_ >= 0 && sessionId_ >= 0; }

// avIndex_ is passed on unchecked. Callers that need a connection ask isConnected() first; the
// others handle the negative result.
int TUTKClientDriver::send(unsigned type, const QByteArray &payload)
{
    return LibTutk::sendIOCtrl(avIndex_, type, payload);
}

// These models take the 16-byte pan/tilt command instead of JSON, and a fixed RDT channel with the
// shared key. The match is exact, so another model name gets the JSON controls.
bool TUTKClientDriver::usesLegacyControls(const QString &model)
{
    return model == QLatin1String("vantrel.camera.t3") || model == QLatin1String("vantrel.camera.dome2a");
}

// Without a shared key the account goes out as plain text; with one, a JSON object takes its place
// and adds the public key in hex and the signature.
QByteArray TUTKClientDriver::viewAccount(const CameraPassport &passport)
{
    if (passport.sharedKey.isEmpty())
        return passport.account.toLatin1();
    QJsonObject o;
    o.insert(QStringLiteral("account"), passport.account);
    o.insert(QStringLiteral("public_key"), QString::fromLatin1(passport.publicKey.toHex()));
    o.insert(QStringLiteral("sign"), passport.signForAppData);
    return compact(o);
}

// Only the first byte carries the direction: operation 3 gives 1 followed by 15 zeros. An
// operation outside 1 to 4 gives 16 zeros, which controlMotor() still sends.
QByteArray TUTKClientDriver::motorCommand(int operation)
{
    QByteArray bytes(16, '\0');
    switch (operation) {
    case 1: bytes[0] = 3; break; // left
    case 2: bytes[0] = 6; break; // right
    case 3: bytes[0] = 1; break; // up
    case 4: bytes[0] = 2; break; // down
    default: break;
    }
    return bytes;
}

QByteArray TUTKClientDriver::startBody(bool enableAudio, const QString &mac, int quality)
{
    QJsonObject o;
    o.insert(QStringLiteral("enableaudio"), enableAudio ? 1 : 0);
    o.insert(QStringLiteral("mac"), mac);
    o.insert(QStringLiteral("videoquality"), quality);
    return compact(o);
}

// The start time doubles as the playback's `sessionid`. An end time of 0 asks for the switch to
// live: start 1000 and end 0 give sessionid 1000, endtime 0 and autoswitchtolive 1.
QByteArray TUTKClientDriver::playbackBody(int startTime, int offsetTime, int endTime, int speed)
{
    QJsonObject o;
    o.insert(QStringLiteral("autoswitchtolive"), endTime == 0 ? 1 : 0);
    o.insert(QStringLiteral("endtime"), endTime);
    o.insert(QStringLiteral("offset"), offsetTime);
    o.insert(QStringLiteral("sessionid"), startTime);
    o.insert(QStringLiteral("speed"), speed);
    o.insert(QStringLiteral("starttime"), startTime);
    return compact(o);
}

// Turns hundredths of a full circle into degrees: 25 gives 90 and 100 gives 360. A missing angle
// gives -1.
double TUTKClientDriver::motorAngle(const QJsonObject &reply)
{
    const QJsonValue angle = reply.value(QStringLiteral("angle"));
    if (angle.isUndefined() || angle.isNull())
        return -1;
    return angle.toInt() * 3.6;
}

// Blocks until connected or failed. 0 means connected, also when it already was; each failure
// closes what the earlier steps opened, so the next attempt starts from nothing. Besides the SDK's
// negative codes it returns kConnectFailed for a stop before the connect, 5 for a full camera and
// -5 when resend is not available.
int TUTKClientDriver::connCamera()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::connCamera"));
    if (isConnected()) {
        qWarning("camera %s already connected!!!!!!!!!!!!!!!!!!!!!!!", DID);
        return 0;
    }
    const CameraPassport &passport = client_->passport();
    sessionId_ = IOTC_Get_SessionID();
    if (sessionId_ < 0) {
        // The code is saved before the reset: stopPlay() closes any session whose id is not
        // exactly -1, so an error code must not stay in sessionId_.
        const int r = sessionId_;
        qWarning("camera %s IOTC_Get_Session error code [%d]", DID, r);
        sessionId_ = -1;
        return r;
    }
    qInfo("camera %s connecting on session %d", DID, sessionId_.load());
    {
        // Testing aborted_ and publishing connectingSid_ happen under one lock, so an abort() is
        // either seen here or finds a session id to stop. Between two separate locks it could do
        // neither, and the connect would run to its time limit.
        std::lock_guard<std::mutex> l(abortMutex_);
        if (aborted_) {
            aborted_ = false;
            qInfo("camera %s connect given up for a stop", DID);
            IOTC_Session_Close(sessionId_);
            sessionId_ = -1;
            return linkcode::kConnectFailed;
        }
        connectingSid_ = sessionId_;
    }
    int r = LibTutk::connectByUID(passport.p2p_id, sessionId_, g_connectTimeoutSeconds);
    {
        // The id is withdrawn before the session can be closed, so a later abort() does not stop a
        // session that is no longer connecting. The flag is cleared even after a successful
        // connect, or it would cancel the next attempt.
        std::lock_guard<std::mutex> l(abortMutex_);
        connectingSid_ = -1;
        if (aborted_ && r < 0)
            qInfo("camera %s connect given up for a stop", DID);
        aborted_ = false;
    }
    if (r < 0) {
        qWarning("camera %s IOTC_Connect_ByUID_Parallel error[%d]", DID, r);
        IOTC_Session_Close(sessionId_);
        sessionId_ = -1;
        // No free session on the camera: "no more viewers" to the tile, not a retry.
        return r == IOTC_ER_EXCEED_MAX_SESSION ? 5 : r;
    }
    // Read for the log alone; the connect does not depend on it. The zeroed struct keeps the
    // logged values defined if the check fills nothing in.
    st_SInfo info = {};
    IOTC_Session_Check(sessionId_, &info);
    static const char *const kModes[] = {"P2P", "RLY", "LAN"};
    // Mode indexes the three names, so a value above 2 has to skip this log.
    if (info.Mode <= 2)
        qInfo("camera %s device is from %s:%d[%s] Mode=%s", DID, info.RemoteIP, int(info.RemotePort), info.UID,
              kModes[info.Mode]);
    qInfo("camera %s device info VER[%X] NAT[%d]", DID, info.IOTCVersion, int(info.NatType));

    const QByteArray account = viewAccount(passport);
    const QByteArray password = passport.password.toLatin1();
    unsigned int servType = 0;
    int resend = -1;
    avIndex_ = avClientStart2(sessionId_, account.constData(), password.constData(), 10, &servType, 0, &resend);
    // avIndex_ keeps the negative code, which isConnected() reads as not connected just like -1.
    if (avIndex_ < 0) {
        IOTC_Session_Close(sessionId_);
        sessionId_ = -1;
        qWarning("camera %s avClientStart failed[%d]", DID, avIndex_);
        return avIndex_;
    }
    // resend starts at -1, so the connection counts only if the SDK has set it to 1. Otherwise the
    // AV client is stopped first and then the session it runs on.
    if (resend == 1)
        return 0;
    qWarning("camera %s Resend disenable[%d]", DID, resend);
    avClientStop(avIndex_);
    avIndex_ = -1;
    IOTC_Session_Close(sessionId_);
    sessionId_ = -1;
    return -5;
}

// The stop command needs the AV channel, so it goes out before the channel and then the session
// are closed. A failed send is logged and does not hold up the closing. The receive threads are
// not touched here; they end in stopPlay().
void TUTKClientDriver::disconnCamera()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::disconnCamera"));
    const int r = send(IOTYPE_USER_IPCAM_STOP, kZeros);
    if (r < 0)
        qWarning("camera %s IPCAM stop failed %d", DID, r);
    if (avIndex_ >= 0) {
        avClientStop(avIndex_);
        avIndex_ = -1;
    }
    IOTC_Session_Close(sessionId_);
    sessionId_ = -1;
}

void TUTKClientDriver::abort()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::abort"));
    // Called from another thread while connCamera may block in the connect (or not have
    // begun it: the connect then gives up before it starts).
    std::lock_guard<std::mutex> l(abortMutex_);
    // With no connect under way the flag stays set, and the next connCamera() gives up with
    // kConnectFailed unless clearAbort() comes first.
    aborted_ = true;
    if (connectingSid_ >= 0) {
        qInfo("camera %s stop connection for session", DID);
        IOTC_Connect_Stop_BySID(connectingSid_);
    }
}

void TUTKClientDriver::clearAbort()
{
    std::lock_guard<std::mutex> l(abortMutex_);
    aborted_ = false;
}

// Needs the AV channel of a successful connCamera(). The start command goes first, so if it fails
// no thread or player has been made. A second call during a play returns 4 and sends nothing.
int TUTKClientDriver::play(VideoBuffer *buffer, int quality, bool enableAudio)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::play"));
    if (videoThread_) {
        qWarning("camera %s video recv thread is alreay running", DID);
        return 4;
    }
    videoBuffer_ = buffer;
    const int r = send(IOTYPE_USER_IPCAM_START, startBody(enableAudio, deviceProps_.mac, quality));
    if (r < 0) {
        qWarning("send io cmd failed:%d", r);
        return r;
    }
    // A client without a device profile leaves profile_ as it was.
    if (const DeviceProfile *p = client_->deviceProfile())
        profile_ = *p;
    const QByteArray key = client_->passport().sharedKey;
    // Made even when sound is off: the video thread takes the player as an argument, and
    // playAudio() can start it later in the play.
    audioPlayer_ = new AudioPlayer(key, profile_);
    videoThread_ = new AvframeRecvThread(avIndex_, videoBuffer_, audioPlayer_, profile_);
    // The signals are connected before the thread starts, so that none is lost. With `this` as the
    // context, the lambdas run on the driver's thread, not on the receiving one.
    connect(videoThread_, &AvframeRecvThread::failed, this, &DeviceClientDriver::failed);
    connect(videoThread_, &AvframeRecvThread::signalGetCurrentVideoFrameAsync, this,
            &DeviceClientDriver::signalGetCurrentVideoFrameAsync);
    VuCameraClient *client = client_;
    connect(videoThread_, &AvframeRecvThread::avf_upDateTime, this, [client](int t) {
        if (client)
            client->emitUpDateTimeTitle(t);
    });
    connect(videoThread_, &AvframeRecvThread::avf_signalGetCurrentVideoFrame2Finish, this,
            [client](bool decoded, QString path, QPixmap picture) {
                if (client)
                    emit client->signalGetCurrentVideoFrame2Finish(decoded, path, picture);
            });
    // A queued notice can still arrive after stopPlay() has cleared videoBuffer_, hence the tests.
    connect(videoThread_, &AvframeRecvThread::avf_updateOpenGL, this, [this] {
        if (videoBuffer_ && videoBuffer_->hasWidget() && client_)
            emit client_->updateOpenGL();
        else
            qWarning("tk update GL but is null");
    });
    if (enableAudio) {
        audioThread_ = new AudioRecvthread(avIndex_, videoBuffer_, key, audioPlayer_);
        audioThread_->start(QThread::InheritPriority);
        audioPlayer_->start();
    }
    videoThread_->start(QThread::InheritPriority);
    return 0;
}

// A start time of 0 means live, and the offset and end time are then ignored; sound is asked for
// again as well. Any other start time asks for playback at the client's current speed. Failures
// are only logged.
void TUTKClientDriver::setPlayTime(int startTime, int offsetTime, int endTime)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::setPlayTime"));
    if (!isConnected()) {
        qWarning("camera %s set video playtime but is not connected", DID);
        return;
    }
    if (startTime == 0) {
        qInfo("camera %s: realtime play", DID);
        int r = send(IOTYPE_USER_IPCAM_START, kZeros);
        if (r < 0)
            qWarning("camera %s failed to switch realtime video:%d", DID, r);
        r = send(IOTYPE_USER_IPCAM_AUDIOSTART, kZeros);
        if (r < 0)
            qWarning("camera %s start device audio failed:%d", DID, r);
        return;
    }
    qInfo("camera %s: playback from %d to %d", DID, startTime, endTime);
    const int r = send(IOTYPE_USER_IPCAM_PLAYBACK_CTRL_REQ,
                       playbackBody(startTime, offsetTime, endTime, client_->playbackSpeed()));
    if (r < 0)
        qWarning("camera %s failed to switch playback video:", DID);
}

int TUTKClientDriver::setVideoQuality(int quality)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::setVideoQuality"));
    if (!isConnected()) {
        qWarning("camera %s set video quality but is not connected", DID);
        return -1;
    }
    // The receiver is up before the request goes out, so the camera's answer, which can mark a
    // recording as ready, finds a reader.
    startEventReceiver();
    QJsonObject o;
    o.insert(QStringLiteral("videoquality"), quality);
    const int r = send(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ, compact(o));
    if (r < 0)
        qWarning("camera %s failed to set video quality:%d", DID, r);
    return r;
}

// `sessionId` is the playback's own number, which playbackBody() sets to the start time, and not
// the TUTK session in sessionId_. The message type is the one setVideoQuality() uses; the JSON
// keys tell the two apart.
int TUTKClientDriver::setVideoPlayBackSpeed(int sessionId, int speed)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::setVideoPlayBackSpeed"));
    if (!isConnected()) {
        qWarning("camera %s set video playback but is not connected", DID);
        return -1;
    }
    QJsonObject o;
    o.insert(QStringLiteral("sessionid"), sessionId);
    o.insert(QStringLiteral("speed"), speed);
    const int r = send(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ, compact(o));
    if (r < 0)
        qWarning("camera %s failed to set video quality:%d", DID, r);
    return r;
}

// Blocks the caller for 50 ms to give the reader time to end. The cleared pointer lets playAudio()
// and cmdAudioStart() make a new reader.
void TUTKClientDriver::deleteAudioThread()
{
    if (!audioThread_)
        return;
    audioThread_->stop();
    QThread::msleep(50);
    delete audioThread_;
    audioThread_ = nullptr;
}

// Also returns 0 when it does nothing: before a play, or while the player is already running.
int TUTKClientDriver::playAudio()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::playAudio"));
    if (!audioPlayer_) {
        qWarning("audio_player already destroyed");
        return 0;
    }
    if (audioPlayer_->status()) {
        qWarning("audio_player is still running now");
        return 0;
    }
    const int r = send(IOTYPE_USER_IPCAM_AUDIOSTART, kZeros);
    if (r < 0) {
        qWarning("camera %s start device audio failed:%d", DID, r);
        return r;
    }
    // A reader may be left from cmdAudioStart(), or from a stopAudio() during a recording. It is
    // kept, since a second one would read the same channel.
    if (!audioThread_) {
        audioThread_ = new AudioRecvthread(avIndex_, videoBuffer_, client_->passport().sharedKey, audioPlayer_);
        audioThread_->start(QThread::InheritPriority);
    }
    audioPlayer_->start();
    return 0;
}

int TUTKClientDriver::stopAudio()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::stopAudio"));
    if (!audioPlayer_) {
        qWarning("audio player already destroyed..");
        return 0;
    }
    // The player drops what the receive threads push from now on.
    if (audioPlayer_->status())
        audioPlayer_->stop();
    // The recording takes its sound from the reader, so reader and camera sound go on while a file
    // is open; the sound is merely no longer played.
    if (videoBuffer_ && videoBuffer_->isRecordCreated()) {
        qInfo("tk Recording, ignore audio stop");
        return 0;
    }
    deleteAudioThread();
    const int r = send(IOTYPE_USER_IPCAM_AUDIOSTOP, kZeros);
    if (r < 0)
        qWarning("camera %s failed to stop device audio:%d", DID, r);
    return 0;
}

// Starts the camera's sound and the reader but not the player, so sound can reach the recording
// without being heard.
int TUTKClientDriver::cmdAudioStart()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::cmdAudioStart"));
    const int r = send(IOTYPE_USER_IPCAM_AUDIOSTART, kZeros);
    if (r < 0) {
        qWarning("camera %s start device audio failed:%d", DID, r);
        return r;
    }
    if (!audioThread_) {
        audioThread_ = new AudioRecvthread(avIndex_, videoBuffer_, client_->passport().sharedKey, audioPlayer_);
        audioThread_->start(QThread::InheritPriority);
    }
    return 0;
}

// Unlike stopAudio(), this does not look for an open recording and leaves the player's state
// alone. A failed command is logged, and the result is still 0.
int TUTKClientDriver::cmdAudioStop()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::cmdAudioStop"));
    deleteAudioThread();
    const int r = send(IOTYPE_USER_IPCAM_AUDIOSTOP, kZeros);
    if (r < 0)
        qWarning("camera %s failed to stop device audio:%d", DID, r);
    return 0;
}

int TUTKClientDriver::startRDT()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::startRDT"));
    if (rdtThread_) {
        qWarning("camera %s:rdt already started", DID);
        return 4;
    }
    const bool legacy = usesLegacyControls(client_->model());
    // A channel kept from an attempt whose start command failed is used again. If opening a
    // channel fails, rdtChannel_ ends up negative, so the next call tries afresh.
    if (rdtChannel_ < 0) {
        if (legacy) {
            rdtChannel_ = 28;
            const int r = IOTC_Session_Channel_ON(sessionId_, 28);
            if (r < 0) {
                qWarning("camera %s:IOTC_Session_Channel_ON failed[%d]", DID, r);
                rdtChannel_ = -1;
                return r;
            }
        } else {
            rdtChannel_ = IOTC_Session_Get_Free_Channel(sessionId_);
            if (rdtChannel_ < 0) {
                qWarning("camera %s:IOTC_Session_Get_Free_Channel failed[%d]", DID, rdtChannel_);
                return rdtChannel_;
            }
        }
    }
    qInfo("tell device start rdt:%d", rdtChannel_);
    QJsonObject o;
    o.insert(QStringLiteral("channel"), rdtChannel_);
    // The camera is told the channel number first; the thread is made only once that command has
    // gone out.
    const int r = send(IOTYPE_USER_IPCAM_RDT_START, compact(o));
    if (r < 0) {
        qWarning("camera %s:ioctrl error failed[%d]", DID, r);
        return r;
    }
    if (legacy)
        rdtThread_ = new RDTUpdatethread(sessionId_, rdtChannel_, 2, true, client_->passport().sharedKey);
    else
        rdtThread_ = new RDTUpdatethread(sessionId_, rdtChannel_, 6, false, QByteArray());
    connect(rdtThread_, &RDTUpdatethread::timeLineReady, this, &DeviceClientDriver::timeLineReady);
    rdtThread_->start(QThread::InheritPriority);
    return 0;
}

// The thread has ended before the camera is told to stop sending on the channel. Setting the
// number to -1 makes the next startRDT() choose a channel again.
void TUTKClientDriver::stopRDT()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::stopRDT"));
    if (!rdtThread_)
        return;
    rdtThread_->stop();
    delete rdtThread_;
    rdtThread_ = nullptr;
    if (rdtChannel_ >= 0) {
        QJsonObject o;
        o.insert(QStringLiteral("channel"), rdtChannel_);
        send(IOTYPE_USER_IPCAM_SEND_META_STOP, compact(o));
        rdtChannel_ = -1;
    }
}

// Every thread is asked to stop before the first is deleted, so they wind down together and not
// one after another. Pointers and indexes are reset on the way, which makes a second call
// harmless.
int TUTKClientDriver::stopPlay()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::stopPlay"));
    // 1: ask every reader to end.
    if (audioThread_)
        audioThread_->stop();
    if (eventThread_)
        eventThread_->stop();
    if (rdtThread_)
        rdtThread_->stop();
    if (videoThread_)
        videoThread_->stop();
    // 2: a reader waiting for room in the queue lets go.
    if (videoBuffer_)
        videoBuffer_->stop();
    // 3: the player drops whatever is still pushed.
    if (audioPlayer_ && audioPlayer_->status())
        audioPlayer_->stop();
    // 4: both readers that push into the player are joined before it goes.
    delete videoThread_;
    videoThread_ = nullptr;
    delete audioThread_;
    audioThread_ = nullptr;
    delete audioPlayer_;
    audioPlayer_ = nullptr;
    delete eventThread_;
    eventThread_ = nullptr;
    // The video, sound and event readers work over avIndex_, so the AV client stops after they are
    // gone. The RDT thread uses the session, so it goes before the session is closed.
    if (avIndex_ >= 0) {
        avClientStop(avIndex_);
        avIndex_ = -1;
    }
    delete rdtThread_;
    rdtThread_ = nullptr;
    // The channel belongs to the session: a later play allocates (or turns on) its own.
    rdtChannel_ = -1;
    if (sessionId_ != -1) {
        IOTC_Session_Close(sessionId_);
        sessionId_ = -1;
        qInfo("camera %s disconnected", DID);
    }
    // The buffer belongs to the caller of play(), so it is let go and not deleted.
    videoBuffer_ = nullptr;
    return 0;
}

void TUTKClientDriver::controlMotor(int operation)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::controlMotor"));
    if (!isConnected()) {
        qWarning("camera %s set video control motor but is not connected", DID);
        return;
    }
    // Started before the command, so that the answer reaches onMotorResponse().
    startEventReceiver();
    int r;
    if (usesLegacyControls(client_->model())) {
        const QByteArray bytes = motorCommand(operation);
        r = avSendIOCtrl(avIndex_, IOTYPE_USER_IPCAM_PTZ_COMMAND, bytes.constData(), bytes.size());
    } else {
        QJsonObject o;
        o.insert(QStringLiteral("operation"), operation);
        r = send(IOTYPE_USER_IPCAM_MOTOR_CTRL_REQ, compact(o));
    }
    if (r < 0)
        qCritical("camera %s avSendIOCtrl failed, %d", DID, r);
}

void TUTKClientDriver::onMotorResponse(QJsonObject reply)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::onMotorResponse"));
    if (reply.isEmpty())
        return;
    const QJsonValue ret = reply.value(QStringLiteral("ret"));
    if (ret.isUndefined() || ret.isNull()) {
        qWarning().noquote() << "invalid json format:" << QJsonDocument(reply).toJson(QJsonDocument::Compact);
        return;
    }
    // A `ret` that is not a whole number reads as 0 and so counts as success.
    const int code = ret.toInt();
    if (code < 0) {
        qInfo() << "control motor failed:" << code;
        // Codes -1 to -4 also show the pan/tilt tip: -3 shows it, while -5 is only logged.
        if (code >= -4 && client_)
            client_->emitShowPTZTip();
        return;
    }
    const QJsonValue angle = reply.value(QStringLiteral("angle"));
    if (angle.isUndefined() || angle.isNull()) {
        qWarning().noquote() << "invalid json format:" << QJsonDocument(reply).toJson(QJsonDocument::Compact);
        return;
    }
    qInfo() << "motor angle changed:" << float(motorAngle(reply));
}

// Runs on the driver's thread. For a stream-control answer its arrival is enough: the data are not
// read, and a recording that is switched on is marked ready.
void TUTKClientDriver::onIoctrlEvent(uint type, QJsonObject data)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::onIoctrlEvent"));
    if (type == IOTYPE_USER_IPCAM_MOTOR_CTRL_RESP) {
        onMotorResponse(data);
    } else if (type == IOTYPE_USER_IPCAM_SETSTREAMCTRL_RESP) {
        if (videoBuffer_ && videoBuffer_->isRecordOn())
            videoBuffer_->setRecordReady(true);
    }
}

// Made once and kept until stopPlay(). The thread is given the avIndex_ of this moment, so callers
// check isConnected() first.
void TUTKClientDriver::startEventReceiver()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::startEventReceiver"));
    if (eventThread_)
        return;
    eventThread_ = new EventRecvthread(avIndex_);
    connect(eventThread_, &EventRecvthread::ioctrlEvent, this, &TUTKClientDriver::onIoctrlEvent);
    eventThread_->start(QThread::InheritPriority);
}

void TUTKClientDriver::requestCurrentFrame()
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::requestCurrentFrame"));
    if (videoThread_)
        videoThread_->requestCurrentFrame();
}

// Without a video thread the request is dropped and no finish signal follows, as that signal comes
// from the thread.
void TUTKClientDriver::snapPicture(QString path)
{
    FunctionTrace trace(QStringLiteral("TUTKClientDriver::snapPicture"));
    if (videoThread_)
        videoThread_->snapPicture(path);
}
