/*
 * Runs one camera's play session on a worker thread that the client owns. Public requests check
 * and change an atomic status on the caller's thread, then emit a signal whose handler does the
 * slow work on the worker. A start fetches the device pass, connects, makes the video buffer and
 * hands it to the driver; its waits can let other handlers run, so it tests the status after each
 * stage, while a stop or destroy arriving meanwhile is deferred until it returns. The mutex guards
 * the buffer pointer against frame readers and recording requests, and the driver is stopped
 * before a buffer it was given is deleted. Destroying is the final status, after which the client
 * moves back to the application's thread.
 */
#include "link/VuCameraClient.h"

#include "cloud/DeviceAPI.h"
#include "cloud/DravoApi.h"
#include "core/DeviceProfile.h"
#include "core/FreedMemory.h"
#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "core/Utility.h"
#include "link/DeviceClientDriver.h"
#include "link/LinkCodes.h"
#include "link/TUTKClientDriver.h"
#include "link/VASKClientDriver.h"
#include "media/video/VideoBuffer.h"

#include <QCoreApplication>
#include <QThread>

namespace {
// Negative leaves the choice to the settings. 0 forces the software path, both in glModeActive and
// when doPlay makes a buffer; 1 makes glModeActive true whatever the settings say.
std::atomic<int> g_renderOverride{-1};
} // namespace

// The pointer comes from a temporary byte array that dies at the end of the full expression, so
// use this only as a direct argument of a log call and never store it.
#define DID qPrintable(did_)

void VuCameraClient::setRenderModeForTests(int glMode) { g_renderOverride = glMode; }

bool VuCameraClient::glModeActive()
{
    // Read once into a local, so that both tests below see the same value even if another thread
    // changes the override in between.
    const int o = g_renderOverride;
    if (o >= 0)
        return o == 1;
    // Either setting alone is enough to select GL mode; both are compared as text, not as numbers.
    return hardwareAcceleration() == QLatin1String("2") || softVideoRender() == QLatin1String("2");
}

// The client is moved to its worker in here, which Qt allows only for an object without a parent.
// Handlers therefore run on the worker although the constructing thread goes on using the public
// methods.
VuCameraClient::VuCameraClient(const DravoCameraStat &dev_info)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::VuCameraClient"));
    model_ = dev_info.model;
    did_ = dev_info.did;
    fwVersion_ = dev_info.fw_version;
    name_ = dev_info.name;
    isOnline_ = dev_info.isOnline;
    isPincodeSet_ = dev_info.isSetPincode;
    isShared_ = dev_info.shareFlag != 0;

    if (model_ == QLatin1String("vantrel.camera.t3") || model_ == QLatin1String("vantrel.camera.dome2a"))
        deviceApi_ = new DeviceAPIV2(did_, this);
    else if (model_ == QLatin1String("vantrel.gateway.hub9"))
        deviceApi_ = new Hub9DeviceAPI(did_, this);
    else
        deviceApi_ = new DeviceAPIV1(did_, this);

    // The thread object gets no parent: as a child of the client it would be moved into the very
    // thread it manages. The destructor disposes of it instead.
    workThread_ = new QThread;
    moveToThread(workThread_);
    // The log lambdas run directly on the thread as it starts and ends, so they carry their own
    // copy of the id and do not touch the client.
    const QString did = did_;
    connect(workThread_, &QThread::started, workThread_,
            [did] { qInfo("camera %s: work thread started", qPrintable(did)); }, Qt::DirectConnection);
    connect(workThread_, &QThread::finished, workThread_,
            [did] { qInfo("camera %s: work thread stopped", qPrintable(did)); }, Qt::DirectConnection);
    workThread_->start(QThread::InheritPriority);

    // These are automatic connections, decided at each emit: from another thread the handler is
    // queued to the worker, but an emit made on the worker itself calls the handler at once,
    // inside the emit. handleError's stopPlay() and the startRDT_s retries run that way.
    connect(this, &VuCameraClient::play_s, this, &VuCameraClient::handlePlay);
    // A queued signal stores its arguments by type, so the shared pointer must be registered
    // before playNV12 can send one across threads.
    qRegisterMetaType<std::shared_ptr<SurfaceHandOver>>("std::shared_ptr<SurfaceHandOver>");
    connect(this, &VuCameraClient::play_sNV12, this, &VuCameraClient::handlePlayNV12);
    connect(this, &VuCameraClient::stopPlay_s, this, &VuCameraClient::handleStopPlay);
    connect(this, &VuCameraClient::setVideoQuality_s, this, &VuCameraClient::handleSetVideoQuality);
    connect(this, &VuCameraClient::setVideoPlayBackSpeed_s, this, &VuCameraClient::handleSetVideoPlayBackSpeed);
    connect(this, &VuCameraClient::playVideoRecordOn_s, this, &VuCameraClient::handlePlayVideoRecordOn);
    connect(this, &VuCameraClient::playVideoRecordOff_s, this, &VuCameraClient::handlePlayVideoRecordOff);
    connect(this, &VuCameraClient::setVideoFrameSize_s, this, &VuCameraClient::handleSetVideoFrameSize);
    connect(this, &VuCameraClient::setPlayTime_s, this, &VuCameraClient::handleSetPlayTime);
    connect(this, &VuCameraClient::playAudio_s, this, &VuCameraClient::handlePlayAudio);
    connect(this, &VuCameraClient::stopAudio_s, this, &VuCameraClient::handleStopAudio);
    connect(this, &VuCameraClient::startRDT_s, this, &VuCameraClient::handleStartRDT);
    connect(this, &VuCameraClient::controlMotor_s, this, &VuCameraClient::handleControlMotor);
    connect(this, &VuCameraClient::destroy_s, this, &VuCameraClient::handleDestroy);
    connect(this, &VuCameraClient::sleep_s, this, &VuCameraClient::handleSleep);
    connect(this, &VuCameraClient::setInfo_s, this, &VuCameraClient::handleSetInfo);
    connect(this, &VuCameraClient::checkPowerOnce_s, this, &VuCameraClient::handleCheckPowerOnce);
    passport_.did = did_;
    qInfo("camera %s: fw_version %s", DID, qPrintable(fwVersion_));

    if (supportsVask()) {
        driver_ = new VASKClientDriver(this);
    } else {
        driver_ = new TUTKClientDriver(this);
        // Its receive threads report through queued signals handled on the worker.
        driver_->moveToThread(workThread_);
    }
    if (driver_) {
        // The driver may emit from a thread of its own; with the client living on the worker, such
        // reports are queued there and so run in turn with the other handlers.
        connect(driver_, &DeviceClientDriver::timeLineReady, this, &VuCameraClient::timeLineReady);
        connect(driver_, &DeviceClientDriver::failed, this, &VuCameraClient::onInteruptByError);
        connect(driver_, &DeviceClientDriver::signalGetCurrentVideoFrameAsync, this,
                &VuCameraClient::signalGetCurrentVideoFrame);
    }
    connect(this, &VuCameraClient::showVideo_s, this, &VuCameraClient::handleShowVideo);
}

// Order matters: the worker is joined first, so no handler can still be using the driver; then the
// driver goes, and last the buffer, to which the driver may hold a plain pointer. wait() blocks
// until a handler already running has returned.
VuCameraClient::~VuCameraClient()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::~VuCameraClient"));
    workThread_->requestInterruption();
    workThread_->quit();
    workThread_->wait();
    workThread_->deleteLater();
    delete driver_;
    driver_ = nullptr;
    QMutexLocker l(&mutex_);
    delete videoBuffer_;
    videoBuffer_ = nullptr;
}

// Destroying is final: this swaps in the new status unless a destroy has come, and returns false
// in that case. A failed exchange reloads cur, so a destroy that slips in between is seen on the
// next turn of the loop.
bool VuCameraClient::setStatus(int to)
{
    int cur = status_.load();
    while (cur != Destroying) {
        if (status_.compare_exchange_weak(cur, to))
            return true;
    }
    return false;
}

bool VuCameraClient::refusedAfterDestroy(const char *request) const
{
    // After destroy the client lives on the application's thread with no worker: a request
    // would run inside the caller's call, so none is handled.
    if (status_ != Destroying)
        return false;
    qWarning("camera %s: %s after destroy is not handled", DID, request);
    return true;
}

const DeviceProfile *VuCameraClient::deviceProfile() const
{
    return findDeviceProfile(model_);
}

bool VuCameraClient::supportH265() const
{
    if (const DeviceProfile *p = deviceProfile())
        return p->videoCodec == 1;
    qCritical("camera %s device profile is empty, not support h265", DID);
    return model_ == QLatin1String("vantrel.camera.lumo2") || model_ == QLatin1String("quenta.camera.rx4");
}

bool VuCameraClient::supportMotor() const
{
    if (const DeviceProfile *p = deviceProfile())
        return p->ptz_direction != 0;
    qCritical("camera %s device profile is empty, not support motor", DID);
    return model_ == QLatin1String("vantrel.camera.lumo2") || model_ == QLatin1String("quenta.camera.rx4");
}

// Decides which driver the constructor makes and which kind of pass doPlay requests. It depends on
// the model and firmware only, and a missing profile or an unreadable version means no.
bool VuCameraClient::supportsVask() const
{
    const DeviceProfile *p = deviceProfile();
    if (!p) {
        qCritical("camera no device profile, not support vask, %s, %s, %s, %s", qPrintable(fwVersion_),
                  qPrintable(name()), DID, qPrintable(model_));
        return false;
    }
    int version = 0, build = 0;
    if (!parseFirmwareVersion(fwVersion_, version, build)) {
        qCritical("parse firmware version failed, not support vask, %s, %s, %s, %s", qPrintable(fwVersion_),
                  qPrintable(name()), DID, qPrintable(model_));
        return false;
    }
    // -1 rules the model out whatever its firmware. It needs its own test because the comparison
    // below is unsigned, where -1 turns into a huge number instead of a marker.
    if (p->vask_version == -1)
        return false;
    // The build number alone is compared, not the version: with a threshold of 200, build 212
    // qualifies and build 199 does not.
    return quint64(qint64(build)) >= quint64(p->vask_version);
}

bool VuCameraClient::fullEncryptFlag() const
{
    const DeviceProfile *p = deviceProfile();
    if (!p) {
        qCritical("camera %s device profile is empty, not support full_encrypt", DID);
        return false;
    }
    int version = 0, build = 0;
    if (!parseFirmwareVersion(fwVersion_, version, build))
        return false;
    // No separate test for -1 here: converted to unsigned it lies above every non-negative build,
    // so the flag stays false.
    return quint64(qint64(build)) >= quint64(p->full_encrypt);
}

// Returns a copy made under the lock, since handleSetInfo replaces the name on the worker while
// other threads may be reading it.
QString VuCameraClient::name() const
{
    QMutexLocker l(&nameMutex_);
    return name_;
}

void VuCameraClient::setRoom(const QString &name, const QString &icon)
{
    roomName_ = name;
    roomIcon_ = icon;
}

// ---- requests (caller's thread) ----

void VuCameraClient::play(int quality, bool open_audio, const QString &pincode)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::play"));
    if (refusedAfterDestroy("play"))
        return;
    // Only a change from Disconnected to Starting lets a play through, so of two quick requests
    // one wins and the other is ignored. A play that comes while a stop is pending is ignored too,
    // until handleStopPlay has set Disconnected.
    int expected = Disconnected;
    if (!status_.compare_exchange_strong(expected, Starting)) {
        qWarning("camera %s: ignore play now, for status != Disconnected", DID);
        return;
    }
    emit play_s(quality, open_audio, pincode);
}

void VuCameraClient::playNV12(int quality, bool open_audio, const QString &pincode, NV12Surface *glWidget)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::playNV12"));
    if (refusedAfterDestroy("playNV12"))
        return;
    int expected = Disconnected;
    if (!status_.compare_exchange_strong(expected, Starting)) {
        qWarning("camera %s: ignore play now, for status != Disconnected", DID);
        return;
    }
    // Only the shared hand-over object crosses to the worker, not the widget pointer, so the
    // queued request does not depend on the widget still existing. A null widget gives a null
    // surface.
    emit play_sNV12(quality, open_audio, pincode, glWidget ? glWidget->handOver() : nullptr);
}

void VuCameraClient::stopPlay()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::stopPlay"));
    if (refusedAfterDestroy("stopPlay"))
        return;
    // Replaces whatever status there is, except Destroying, by Stopping; was ends up holding the
    // status that was replaced. That is how the test below knows whether a start was in progress.
    int was = status_.load();
    while (was != Destroying && !status_.compare_exchange_weak(was, Stopping)) {
    }
    // A start waiting for the camera's connect gives up at once: the stop is the user's
    // (a replay's attempt stopped), not a wait of the connect's full time.
    if (was == Starting && driver_)
        driver_->abort();
    // Sent even when nothing was playing, so the caller still gets a playStopped and the status
    // returns to Disconnected.
    emit stopPlay_s();
}

void VuCameraClient::setVideoQuality(int quality)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::setVideoQuality"));
    if (refusedAfterDestroy("setVideoQuality"))
        return;
    emit setVideoQuality_s(quality);
}

void VuCameraClient::setVideoPlayBackSpeed(int playbackspeed)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::setVideoPlayBackSpeed"));
    if (refusedAfterDestroy("setVideoPlayBackSpeed"))
        return;
    emit setVideoPlayBackSpeed_s(playbackspeed);
}

void VuCameraClient::setVideoFrameSize(int width, int height)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::setVideoFrameSize"));
    if (refusedAfterDestroy("setVideoFrameSize"))
        return;
    emit setVideoFrameSize_s(width, height);
}

void VuCameraClient::playAudio()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::playAudio"));
    if (refusedAfterDestroy("playAudio"))
        return;
    if (status_ != Playing) {
        qWarning("camera %s ignore playAudio as for camera is not connected!", DID);
        return;
    }
    audioOn_ = true;
    emit playAudio_s();
}

void VuCameraClient::stopAudio(bool notify)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::stopAudio"));
    if (refusedAfterDestroy("stopAudio"))
        return;
    // Outside Playing this only warns and goes on: the flag must still be cleared, and a caller
    // that asked for notify still gets its answer from handleStopAudio.
    if (status_ != Playing)
        qWarning("camera %s ignore stopAudio as for camera is not connected!", DID);
    audioOn_ = false;
    emit stopAudio_s(notify);
}

void VuCameraClient::PlayVideoRecordOn(const QString &filePath)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::PlayVideoRecordOn"));
    if (refusedAfterDestroy("PlayVideoRecordOn"))
        return;
    if (status_ != Playing) {
        qWarning("camera %s ignore playVideoRecordOn as for camera is not connected!", DID);
        return;
    }
    {
        // Serves as the token of the newest record-on. Record on to a.mp4 followed by a record-off
        // leaves it empty, so when the worker reaches the queued request, a.mp4 no longer matches
        // and no file is begun. A second record-on overtakes the first in the same way.
        QMutexLocker l(&mutex_);
        wantedRecordPath_ = filePath;
    }
    emit playVideoRecordOn_s(filePath);
}

void VuCameraClient::PlayVideoRecordOff()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::PlayVideoRecordOff"));
    if (refusedAfterDestroy("PlayVideoRecordOff"))
        return;
    if (status_ != Playing)
        qWarning("camera %s ignore playVideoRecordOff as for camera is not connected!", DID);
    // The file is closed here and now, not on the client's thread (a replay's connect may
    // keep it busy) nor at the next frame (which may never come): the tile's notice says
    // what the recorder said of it. No file may begin after that notice: neither at a key
    // frame that comes before the worker turns the recording off, nor by a record-on the
    // worker has not yet taken.
    {
        QMutexLocker l(&mutex_);
        wantedRecordPath_.clear();
        if (videoBuffer_) {
            // The record lock is taken inside mutex_, as in closeRecordingNow; keep this order
            // everywhere, or two threads could each hold one lock and wait for the other.
            std::lock_guard<std::mutex> record(videoBuffer_->recordMutex());
            videoBuffer_->setRecordStop(true);
            videoBuffer_->setRecordReady(false);
        }
    }
    // Takes both locks itself, so the block above has to end first. The notices are emitted with
    // no lock held, which leaves their receivers free to call back into the client.
    const int result = closeRecordingNow();
    emit upDateTimeTitle(-1); // the file is closed: the recording's clock stops
    emit recordingClosed(result);
    emit playVideoRecordOff_s();
}

// Closes an open file and returns the result of the last recording, or -1 if there is none to
// tell. A result kept from a deleted buffer is the fallback, and one from the present buffer
// replaces it. Both are reset to -1, so each result is told once: a kept 0 is returned by the
// first call, and the next call gives -1.
int VuCameraClient::closeRecordingNow()
{
    QMutexLocker l(&mutex_);
    int result = lastRecordResult_;
    lastRecordResult_ = -1;
    if (videoBuffer_) {
        std::lock_guard<std::mutex> record(videoBuffer_->recordMutex());
        // The handle is taken out of the buffer before the file is closed, all under the record
        // lock, so whoever takes that lock next finds no handle rather than a closed one.
        if (auto *handle = static_cast<kvomp4v2_handle *>(videoBuffer_->recordHandle())) {
            videoBuffer_->setRecordHandle(nullptr);
            videoBuffer_->setRecordResult(kvomp4v2_close_file(handle));
            qInfo("camera %s: recording closed, %d", DID, videoBuffer_->recordResult());
        }
        if (videoBuffer_->recordResult() >= 0)
            result = videoBuffer_->recordResult();
        videoBuffer_->setRecordResult(-1);
    }
    return result;
}

void VuCameraClient::setPlayTime(int startTime, int offsetTime, int endTime)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::setPlayTime"));
    if (refusedAfterDestroy("setPlayTime"))
        return;
    if (status_ != Playing) {
        qWarning("camera %s ignore setPlayTime as for camera is not connected!", DID);
        return;
    }
    emit setPlayTime_s(startTime, offsetTime, endTime);
}

void VuCameraClient::controlMotor(int direction)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::controlMotor"));
    if (refusedAfterDestroy("controlMotor"))
        return;
    if (status_ != Playing) {
        qWarning("camera %s ignore controlMotor as for camera is not connected!", DID);
        return;
    }
    emit controlMotor_s(direction);
}

void VuCameraClient::showVideo(bool show)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::showVideo"));
    if (refusedAfterDestroy("showVideo"))
        return;
    emit showVideo_s(show);
}

void VuCameraClient::checkPowerOnce()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::checkPowerOnce"));
    if (refusedAfterDestroy("checkPowerOnce"))
        return;
    emit checkPowerOnce_s();
}

void VuCameraClient::sleep()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::sleep"));
    if (refusedAfterDestroy("sleep"))
        return;
    emit sleep_s();
}

void VuCameraClient::setInfo(const DravoCameraStat &dev_info)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::setInfo"));
    if (refusedAfterDestroy("setInfo"))
        return;
    emit setInfo_s(dev_info);
}

void VuCameraClient::destroy()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::destroy"));
    // A stopped worker has no event loop to run handleDestroy, so a queued request would never be
    // answered; the caller gets its signal right here.
    if (!workThread_->isRunning()) {
        emit destroyed();
        return;
    }
    // One atomic step sets the final status and yields the previous one. From here setStatus
    // refuses every change, and the previous value shows whether a start may be waiting in its
    // connect and must be aborted.
    const int was = status_.exchange(Destroying);
    if (was == Destroying) {
        emit destroyed();
        return;
    }
    if (was == Starting && driver_)
        driver_->abort();
    // A frame reader or a receive path waiting for room lets go now.
    {
        QMutexLocker l(&mutex_);
        if (videoBuffer_)
            videoBuffer_->stop();
    }
    emit destroy_s();
}

// Unlike sleep, which is queued to the worker, the power request runs inside the caller's call.
// The power flag and the signal follow only when it returns 0.
void VuCameraClient::wakeUp()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::wakeUp"));
    if (refusedAfterDestroy("wakeUp"))
        return;
    const int r = deviceApi_->powerOn();
    if (r != 0) {
        qCritical("camera %s wakeup device failed, %d", DID, r);
        return;
    }
    isPowerOn_ = true;
    emit powerStateChanged(true);
}

void VuCameraClient::handleCmdAudioStart()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleCmdAudioStart"));
    if (refusedAfterDestroy("handleCmdAudioStart"))
        return;
    // The driver's sound state belongs to the worker, where a stop may be tearing the
    // session down right now: the request runs there, after what is queued before it.
    QMetaObject::invokeMethod(this, [this] {
        if (status_ == Playing && driver_)
            driver_->cmdAudioStart();
        else
            qWarning("camera %s ignore cmd audio start as for camera is not connected!", DID);
    }, Qt::QueuedConnection);
}

void VuCameraClient::handleCmdAudioStop()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleCmdAudioStop"));
    if (refusedAfterDestroy("handleCmdAudioStop"))
        return;
    // Queued like the start request, so a start and a stop asked for from one thread reach the
    // driver in that order. The status is tested when the lambda runs, not when it was posted.
    QMetaObject::invokeMethod(this, [this] {
        if (status_ == Playing && driver_)
            driver_->cmdAudioStop();
        else
            qWarning("camera %s ignore cmd audio stop as for camera is not connected!", DID);
    }, Qt::QueuedConnection);
}

// Goes straight to the driver on the caller's thread, without passing through the worker's queue,
// so it does not wait behind a handler that is busy.
void VuCameraClient::snapPicture(QString path)
{
    if (refusedAfterDestroy("snapPicture"))
        return;
    if (driver_)
        driver_->snapPicture(path);
}

// Returns an empty pixmap unless the camera is playing and has a buffer; in those cases speed, if
// given, is set to 0. Otherwise speed is written only when wantSpeed is set, and is left untouched
// when it is not.
QPixmap VuCameraClient::readFrame(FrameInfo *out, bool wantSpeed, int *speed)
{
    if (status_ != Playing) {
        if (speed)
            *speed = 0;
        return QPixmap();
    }
    // Held across popFrame, so the worker cannot delete the buffer while a frame is being taken
    // from it.
    QMutexLocker l(&mutex_);
    if (!videoBuffer_) {
        qWarning("camera %s read frame but video buffer is null", DID);
        if (speed)
            *speed = 0;
        return QPixmap();
    }
    if (wantSpeed && speed)
        *speed = videoBuffer_->netSpeed();
    FrameInfo dummy;
    return videoBuffer_->popFrame(out ? *out : dummy);
}

// ---- driver-facing ----

void VuCameraClient::stopDriverAudio(int, bool stop)
{
    // Only a request to stop has an effect; the first argument is not used.
    if (!stop || !driver_)
        return;
    // Sound threads are made and ended on the worker only.
    if (QThread::currentThread() == thread())
        driver_->stopAudio();
    else
        QMetaObject::invokeMethod(this, [this] {
            // After destroy this runs on the application's thread: the driver is closed.
            if (driver_ && status_ != Destroying)
                driver_->stopAudio();
        }, Qt::QueuedConnection);
}

void VuCameraClient::setRecordStartMs(qint64 ms)
{
    if (videoBuffer_)
        videoBuffer_->setRecordStartMs(ms);
}

void VuCameraClient::setRecordLastMs(qint64 ms)
{
    if (videoBuffer_)
        videoBuffer_->setRecordLastMs(ms);
}

qint64 VuCameraClient::recordStartMs()
{
    // 0 stands for no buffer as well as for whatever value the buffer itself reports.
    return videoBuffer_ ? videoBuffer_->recordStartMs() : 0;
}

qint64 VuCameraClient::recordLastMs()
{
    return videoBuffer_ ? videoBuffer_->recordLastMs() : 0;
}

// ---- handlers (worker thread) ----

void VuCameraClient::handlePlay(int quality, bool open_audio, QString pincode)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handlePlay"));
    doPlay(quality, open_audio, pincode, nullptr);
}

void VuCameraClient::handlePlayNV12(int quality, bool open_audio, QString pincode,
                                    std::shared_ptr<SurfaceHandOver> surface)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handlePlayNV12"));
    doPlay(quality, open_audio, pincode, std::move(surface));
}

// Runs what arrived during a start, in order of weight: a destroy cancels the rest, and a stop
// runs before a waiting play. Each flag is cleared before its handler is called, because a handler
// that starts another play ends up in here again.
void VuCameraClient::runDeferred()
{
    if (deferredDestroy_) {
        deferredDestroy_ = false;
        deferredStop_ = false;
        deferredPlay_.reset();
        handleDestroy();
        return;
    }
    if (deferredStop_) {
        deferredStop_ = false;
        handleStopPlay();
    }
    if (deferredPlay_) {
        // Copied and reset before the call: doPlay runs the deferred work again when it returns,
        // and would otherwise find the same request and repeat it without end.
        const DeferredPlay p = *deferredPlay_;
        deferredPlay_.reset();
        doPlay(p.quality, p.openAudio, p.pincode, p.surface);
    }
}

// Carries one start from the pass request to running video. The pass request and the connect may
// process events while they wait, so a stop, an offline report or a second play can be handled in
// the middle. After each stage startOvertaken is asked before the result is looked at, so that an
// aborted stage ends as a stop and not as an error.
void VuCameraClient::doPlay(int quality, bool open_audio, const QString &pincode,
                            std::shared_ptr<SurfaceHandOver> surface)
{
    // Reached when the request is handled inside an earlier start's wait. Just one request is
    // kept, so a later one replaces it; it runs when that start has returned.
    if (inPlay_) {
        qWarning("camera %s play request waits for the start in progress", DID);
        deferredPlay_ = DeferredPlay{quality, open_audio, pincode, surface};
        return;
    }
    inPlay_ = true;
    // Its destructor runs on every return below. inPlay_ is cleared first, since a deferred stop
    // or destroy that still saw it set would only defer itself again.
    struct End {
        VuCameraClient *c;
        ~End()
        {
            c->inPlay_ = false;
            c->runDeferred();
        }
    } end{this};
    // An abort meant for an earlier start that ended before its connect must not end
    // this one's.
    if (driver_)
        driver_->clearAbort();
    // Tested after clearAbort on purpose. stopPlay and destroy set the status before they call
    // abort(), so if the line above wiped out their abort, the changed status is already visible
    // here. An abort that comes later stays in force for the connect.
    if (status_ != Starting) {
        // A stop or destroy overtook the request before it began.
        qWarning("camera %s play request dropped, status %d", DID, int(status_));
        return;
    }
    // A recording still marked as on from an earlier session is ended here, so that it does not
    // carry over into the new one.
    if (recording_)
        handlePlayVideoRecordOff();
    if (!pincode.isEmpty())
        emit played(PlayPinSupplied);
    int r;
    {
        auto *api = new DravoApi(this);
        // A stop or destroy handled inside the request's wait ends the request there.
        passRequest_ = api;
        // The same test as in the constructor, so the pass fits the driver that was made there.
        if (supportsVask()) {
            qInfo("%s vask play %s", qPrintable(model_), DID);
            r = api->getDevicePassSyncVask(did_, pincode, passport_);
        } else {
            qInfo("%s tutk play %s", qPrintable(model_), DID);
            r = api->getDevicePassSync(did_, pincode, passport_);
        }
        // Cleared as soon as the wait is over, so a later stop does not abort a finished request.
        // The object itself is freed by the event loop, not here, so it outlives the call.
        passRequest_ = nullptr;
        api->deleteLater();
    }
    if (startOvertaken("device pass"))
        return;
    if (r != 0) {
        handleError(r, "get device pass");
        return;
    }
    qInfo("camera %s to check status", DID);
    emit played(PlayConnecting);
    qInfo("camera %s to connect", DID);
    // The connect may wait for the cloud in a nested loop on this thread too.
    r = driver_ ? driver_->connCamera() : 3;
    if (startOvertaken("connect"))
        return;
    if (r == linkcode::kConnectFailed) {
        // A camera put to sleep from the cloud may just not answer (no asleep reply on
        // every transport): the cloud's power state tells the sleep overlay from a failure.
        CamPropSet props;
        const int s = deviceApi_->getStatus(&props);
        if (startOvertaken("power check after a failed connect"))
            return;
        if (s != 0)
            qWarning("camera %s: no power state after the failed connect, error %d", DID, s);
        else if (props.power != 1)
            r = linkcode::kAsleep;
    }
    // A camera found asleep arrives here too, now as kAsleep, for which handleError reports the
    // power state instead of a failure.
    if (r != 0) {
        handleError(r, "get power status");
        return;
    }
    qInfo("camera %s connected", DID);
    emit played(PlayConnected);
    qInfo("camera %s to play", DID);
    {
        QMutexLocker l(&mutex_);
        // Outside GL mode doStopPlay leaves the old buffer in place, so finding one here is normal
        // on a second play. Its recording result is saved before it goes, for the next
        // closeRecordingNow to report.
        if (videoBuffer_) {
            qWarning("camera %s: video buffer is not null", DID);
            videoBuffer_->stop();
            keepRecordResult();
            delete videoBuffer_;
        }
        const int o = g_renderOverride;
        if (o == 0)
            videoBuffer_ = new VideoBuffer(supportH265(), passport_.sharedKey, nullptr, VideoBuffer::Mode::Software);
        else
            videoBuffer_ = new VideoBuffer(supportH265(), passport_.sharedKey, surface, VideoBuffer::modeFromSettings());
        // A new buffer knows nothing of earlier requests, so the encryption flag, the remembered
        // frame size and the show state are applied before the driver sees it.
        videoBuffer_->setFullEncrypt(fullEncryptFlag());
        videoBuffer_->setVideoFrameSize(videoWidth_, videoHeight_);
        videoBuffer_->setShowVideo(showVideo_);
    }
    // The driver gets a plain pointer while the client stays the owner, which is why the buffer
    // may be deleted only after the driver's stopPlay. driver_ is not null at this point: without
    // one, r was 3 above and the start has already ended.
    r = driver_->play(videoBuffer_, quality, open_audio);
    if (startOvertaken("play"))
        return;
    if (r != 0) {
        handleError(r, "play");
        return;
    }
    quality_ = quality;
    audioOn_ = open_audio;
    // Playing before the start is told: whoever hears of it (a sound click on a busy
    // machine) may ask for sound at once, and is refused while the status still says starting.
    int expected = Starting;
    // If this fails, expected is overwritten with the status that came in meanwhile, and that is
    // the value logged below.
    const bool playing = status_.compare_exchange_strong(expected, Playing);
    emit played(PlayVideoStarted);
    qInfo("camera %s start rdt", DID);
    rdtTries_ = 0;
    // Emitted on the worker, so handleStartRDT and its retries run to their end before the next
    // line.
    emit startRDT_s();
    if (!playing) {
        // A stop or destroy came in while starting: its handler, queued behind this one,
        // closes what was opened.
        qWarning("camera %s play finished while status %d", DID, expected);
        startOvertaken("start");
    }
}

void VuCameraClient::abortPassRequest()
{
    // Runs inside the request's own wait, on this thread: the reply it waits for ends
    // now, and the start finds the stop as soon as the wait returns.
    if (!passRequest_)
        return;
    qInfo("camera %s device pass request given up for a stop", DID);
    passRequest_->abortRequests();
}

// Returns true when the start must end, with the session already closed, so callers have nothing
// left to do but return. The status is left as it is, for whoever changed it to settle.
bool VuCameraClient::startOvertaken(const char *stage)
{
    const int s = status_;
    if (s == Starting)
        return false;
    // A stop or destroy waits for this start (it runs once the start returns and closes
    // again, harmlessly); an offline or power-off report has already said what the tile
    // shows. Either way what this start opened is closed now, so no session is left that
    // nobody reads and no buffer the driver still holds.
    qWarning("camera %s start overtaken after %s, status %d", DID, stage, s);
    doStopPlay("start overtaken");
    return true;
}

// Call with mutex_ held, just before a buffer is deleted. A negative result means nothing to tell
// and does not overwrite one kept earlier.
void VuCameraClient::keepRecordResult()
{
    if (videoBuffer_ && videoBuffer_->recordResult() >= 0)
        lastRecordResult_ = videoBuffer_->recordResult();
}

void VuCameraClient::stopBuffer()
{
    QMutexLocker l(&mutex_);
    if (videoBuffer_)
        videoBuffer_->stop();
}

// Closes the session but leaves the status to the caller, since a user's stop, an error and an
// offline report each settle it in their own way.
void VuCameraClient::doStopPlay(const char *reason)
{
    qInfo("camera %s: stop for %s.", DID, reason);
    // The receive path may wait for room in the queue: release it before the session close
    // waits for that path.
    stopBuffer();
    if (driver_)
        driver_->stopPlay();
    // Only GL mode drops the buffer here. Otherwise it stays, stopped, until the next doPlay or
    // handleDestroy deletes it, and readFrame does not touch it because the status is no longer
    // Playing.
    if (glModeActive()) {
        QMutexLocker l(&mutex_);
        keepRecordResult();
        delete videoBuffer_;
        videoBuffer_ = nullptr;
    }
    // The session's threads are joined and its pictures freed: give the pages back.
    handBackFreedMemory();
}

void VuCameraClient::handleStopPlay()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleStopPlay"));
    // Set means that this handler is running inside a wait of doPlay, further up the same call
    // stack. Closing the session here would pull it away from under that start, so the stop is
    // only noted and the pass request cut short.
    if (inPlay_) {
        qInfo("camera %s stop waits for the start in progress", DID);
        deferredStop_ = true;
        abortPassRequest();
        return;
    }
    doStopPlay("by user");
    // Has no effect once a destroy has come; playStopped is emitted either way.
    setStatus(Disconnected);
    audioOn_ = false;
    emit playStopped();
}

// An error can be queued before a stop and handled after it. In these three statuses the session
// is over or ending, so a late error must not be shown as a new failure.
void VuCameraClient::onInteruptByError(int err)
{
    if (status_ == Disconnected || status_ == Stopping || status_ == Destroying) {
        qWarning("camera %s ignore error %d for status %d", DID, err, int(status_));
        return;
    }
    handleError(err, "onInteruptByError");
}

// Closes the session first, then picks the one report that fits the error. It stays silent when a
// stop or destroy is pending, since that request brings its own answer.
void VuCameraClient::handleError(int err, const char *where)
{
    qWarning("camera %s model %s play failed(%d) at %s", DID, qPrintable(model_), err, where);
    // Test before the stop changes the status: a stop request that came in wins.
    const int was = status_;
    doStopPlay("error");
    if (was == Stopping || was == Destroying) {
        qWarning("camera %s ignore error report for stopping", DID);
        return;
    }
    if (!setStatus(Disconnected))
        return;
    switch (err) {
    case linkcode::kConnectFailed:
        emit playStoppedFor(err);
        // The status is Disconnected here, so this brings a regular stop that ends in playStopped.
        // It runs at once on the worker; within a start it is deferred, so playStopped comes only
        // after doPlay has returned.
        stopPlay();
        break;
    case DravoApi::kPassRefused:
        if (isPincodeSet_) {
            emit failed(err);
        } else {
            emit playStoppedFor(err);
            stopPlay();
        }
        break;
    case linkcode::kCameraOffline:
    case linkcode::kCameraUnreachable:
    case linkcode::kOfflineByApi:
        // The link could not reach a camera the list still calls online (a camera or
        // router restarting): a failed play that its replays may mend, as on the
        // session-library road. Only the camera list says a camera is offline.
        qWarning("camera %s api report offline", DID);
        emit failed(err);
        break;
    case linkcode::kAsleep:
        isPowerOn_ = false;
        emit powerStateChanged(false);
        break;
    default:
        emit failed(err);
        break;
    }
}

void VuCameraClient::handleSetVideoQuality(int quality)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleSetVideoQuality"));
    // Remembered only if the driver accepted it, because this is the quality that is restored when
    // a recording ends.
    if (driver_ && driver_->setVideoQuality(quality) == 0)
        quality_ = quality;
}

void VuCameraClient::handleSetVideoPlayBackSpeed(int speed)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleSetVideoPlayBackSpeed"));
    playbackSpeed_ = speed;
    if (driver_)
        driver_->setVideoPlayBackSpeed(playbackSession_, speed);
}

void VuCameraClient::handlePlayVideoRecordOn(QString path)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handlePlayVideoRecordOn"));
    {
        // One hold of the lock from the check to the flags: a record-off that comes
        // in between would otherwise be undone by them.
        QMutexLocker l(&mutex_);
        if (wantedRecordPath_ != path) {
            qInfo("camera %s: record-on overtaken by its record-off", DID);
            return;
        }
        recording_ = true;
        recordPath_ = path;
        if (videoBuffer_) {
            videoBuffer_->setRecordOn(true);
            videoBuffer_->setRecordReady(false);
            videoBuffer_->setRecordCreated(false);
            videoBuffer_->setRecordStop(false);
            videoBuffer_->setRecordResult(-1);
            videoBuffer_->setRecordPath(path);
        }
    }
    // Goes to the driver directly and leaves quality_ alone, so that the old choice can come back:
    // with quality_ at 1, the driver is set to 3 for the recording and returned to 1 by the
    // record-off handler.
    if (driver_)
        driver_->setVideoQuality(3);
}

void VuCameraClient::handlePlayVideoRecordOff()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handlePlayVideoRecordOff"));
    recording_ = false;
    {
        QMutexLocker l(&mutex_);
        if (videoBuffer_) {
            videoBuffer_->setRecordOn(false);
            videoBuffer_->setRecordReady(false);
            videoBuffer_->setRecordCreated(false);
            videoBuffer_->setRecordStop(true);
            videoBuffer_->setRecordPath(QString());
        }
    }
    // Usually finds nothing to close, because PlayVideoRecordOff did so on the caller's thread and
    // announced the result. It matters when doPlay calls this handler directly; the returned
    // result is not used.
    closeRecordingNow();
    if (driver_)
        driver_->setVideoQuality(quality_);
}

void VuCameraClient::handleSetVideoFrameSize(int width, int height)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleSetVideoFrameSize"));
    // Kept for the buffers that doPlay makes later. A buffer already in use is resized only
    // outside GL mode.
    videoWidth_ = width;
    videoHeight_ = height;
    if (!glModeActive()) {
        QMutexLocker l(&mutex_);
        if (videoBuffer_)
            videoBuffer_->setVideoFrameSize(width, height);
    }
}

void VuCameraClient::handleSetPlayTime(int startTime, int offsetTime, int endTime)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleSetPlayTime"));
    // The request was accepted while playing, but a stop or an error may have been handled since
    // it was queued, so the status is tested again before the driver is used.
    if (status_ == Playing && driver_)
        driver_->setPlayTime(startTime, offsetTime, endTime);
    else
        qWarning("camera %s ignore setPlayTime as for camera is not connected!", DID);
}

void VuCameraClient::handlePlayAudio()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handlePlayAudio"));
    if (status_ != Playing || !driver_) {
        qWarning("camera %s ignore playAudio as for camera is not connected!", DID);
        return;
    }
    if (driver_->playAudio() != 0)
        emit audioStopped();
    else
        emit audioPlayed();
}

void VuCameraClient::handleStopAudio(bool notify)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleStopAudio"));
    if (status_ != Playing)
        qWarning("camera %s ignore stopAudio as for camera is not connected!", DID);
    // No driver counts as stopped. If the driver reports a failure the sound is taken to be still
    // on, so a caller that asked for notify hears audioPlayed rather than audioStopped.
    const int r = driver_ ? driver_->stopAudio() : 0;
    if (notify) {
        if (r != 0)
            emit audioPlayed();
        else
            emit audioStopped();
    }
}

void VuCameraClient::handleStartRDT()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleStartRDT"));
    if (!driver_)
        return;
    const int r = driver_->startRDT();
    // A channel that failed because the session is gone or the camera is off is not worth a retry,
    // so this comes before the result is looked at.
    if (!driver_->isConnected() || status_ == Stopping || status_ == Disconnected || !isPowerOn_)
        return;
    if (r != 0) {
        qWarning("camera %s rtd started failed:%d", DID, r);
        ++rdtTries_;
        // Allows three attempts in all: the first failure makes the count 1 and the second makes
        // it 2, each followed by a retry; the third makes it 3 and ends the series. doPlay sets
        // the count back to 0.
        if (rdtTries_ < 3) {
            qWarning("retry");
            emit startRDT_s();
        }
    } else {
        qInfo("camera %s rdt started", DID);
    }
}

void VuCameraClient::handleControlMotor(int direction)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleControlMotor"));
    if (status_ == Playing && driver_ && driver_->isConnected())
        driver_->controlMotor(direction);
    else if (status_ != Playing)
        qWarning("camera %s ignore controlMotor as for camera is not connected!", DID);
}

void VuCameraClient::handleDestroy()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleDestroy"));
    if (inPlay_) {
        // destroy() already made the connect give up: the start ends soon.
        qInfo("camera %s destroy waits for the start in progress", DID);
        deferredDestroy_ = true;
        abortPassRequest();
        return;
    }
    // Follows the steps of doStopPlay, except that the buffer is deleted in every render mode,
    // since no later play will come to replace it.
    stopBuffer();
    if (driver_)
        driver_->stopPlay();
    {
        QMutexLocker l(&mutex_);
        keepRecordResult();
        delete videoBuffer_;
        videoBuffer_ = nullptr;
    }
    handBackFreedMemory();
    // The owner deletes the client later; a deferred delete posted to a finished thread
    // would never run, so the client goes back to the application's thread first.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    // Only asks the event loop to end: this handler still finishes, and the destructor's wait()
    // joins the thread. Requests still queued for the client moved with it and will run on the
    // application's thread, so handlers such as handleSetInfo test for Destroying.
    workThread_->quit();
    emit destroyed();
}

void VuCameraClient::handleSleep()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleSleep"));
    const int r = deviceApi_->powerOff();
    if (r != 0) {
        qCritical("camera %s sleep device failed, %d", DID, r);
        return;
    }
    isPowerOn_ = false;
    emit powerStateChanged(false);
}

void VuCameraClient::handleShowVideo(bool show)
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleShowVideo"));
    QMutexLocker l(&mutex_);
    // Remembered as well as applied, so that a buffer made by a later play starts with the same
    // choice.
    showVideo_ = show;
    if (videoBuffer_)
        videoBuffer_->setShowVideo(show);
}

// Compares the new data with what is known and emits a signal only for what changed, so repeated
// updates with equal values are silent.
void VuCameraClient::handleSetInfo(DravoCameraStat dev_info)
{
    if (status_ == Destroying) {
        qWarning("camera %s: ignore info set as for destroying now", DID);
        return;
    }
    if (dev_info.name != name()) {
        qInfo("camera %s:dev name changed", DID);
        {
            // The lock covers the assignment alone. nameChanged is emitted after it is released,
            // because a receiver that calls name() takes the same lock.
            QMutexLocker l(&nameMutex_);
            name_ = dev_info.name;
        }
        emit nameChanged(dev_info.name);
    }
    if (dev_info.isOnline != isOnline_) {
        qInfo("camera %s: online status changed to %s", DID, dev_info.isOnline ? "online" : "offline");
        // Both directions can end a session. Going offline closes whatever is there; coming back
        // online closes a link that still claims to be connected, as it dates from before the
        // change. If a start is waiting at that moment, it finds the status Disconnected and gives
        // up.
        if (isOnline_) {
            doStopPlay("offline");
            setStatus(Disconnected);
        } else if (driver_ && driver_->isConnected()) {
            doStopPlay("invalid status offline && played");
            setStatus(Disconnected);
        }
        isOnline_ = dev_info.isOnline;
        emit onlineStateChanged(isOnline_);
    }
    if (dev_info.isSetPincode != isPincodeSet_) {
        isPincodeSet_ = dev_info.isSetPincode;
        qInfo("camera %s: pincode option changed to %s", DID, isPincodeSet_ ? "enabled" : "disabled");
        emit pincodeEnabled(isPincodeSet_);
    }
}

void VuCameraClient::handleCheckPowerOnce()
{
    FunctionTrace trace(QStringLiteral("VuCameraClient::handleCheckPowerOnce"));
    if (status_ == Destroying) {
        qWarning("camera:%s ignore power check as for destroying now", DID);
        return;
    }
    qInfo("camera %s handleCheckPowerOnce to check power once", DID);
    CamPropSet props;
    const int r = deviceApi_->getStatus(&props);
    if (r != 0) {
        qWarning("camera:%s fail to check power status, error:%d", DID, r);
        return;
    }
    // 0 is the one status that counts as a usable card; any other value means no recordings to
    // show.
    hasSdcard_ = props.sdcard_status == 0;
    const bool on = props.power == 1;
    if (on && !hasSdcard_) {
        qInfo("camera %s sdcard %d", DID, props.sdcard_status);
        if (status_ == Playing) {
            qWarning("camera %s time line send null", DID);
            // An empty list tells the timeline's listeners that there is nothing to play back,
            // rather than leaving them waiting for an answer.
            emit timeLineReady(QVector<RecordFileHeader>());
        }
    }
    // Only a change of power is reported. The session is closed and the status settled before the
    // signal goes out, so receivers find the camera already stopped.
    if (on != isPowerOn_) {
        qInfo("camera %s device is power %s", DID, on ? "on" : "off");
        isPowerOn_ = on;
        if (!on && (status_ == Starting || status_ == Playing)) {
            doStopPlay("power is off");
            setStatus(Disconnected);
        }
        emit powerStateChanged(isPowerOn_);
    }
}
