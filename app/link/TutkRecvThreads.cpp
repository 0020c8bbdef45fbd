#include "link/TutkRecvThreads.h"

#include "core/FunctionTrace.h"
#include "link/AudioCodec.h"
#include "link/AudioFrame.h"
#include "link/AudioPlayer.h"
#include "link/FrameDecrypt.h"
#include "link/KVOVideoFrame.h"
#include "link/LibTutk.h"
#include "link/TutkTimeline.h"
#include "link/VideoBuffer.h"
#include "link/kvomp4v2.h"

#include "tutk_api.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {
std::atomic<int> g_idleLimitMs{30000};
constexpr int kVideoBufferSize = 0x100000;
constexpr int kAudioBufferSize = 2048;
constexpr int kPollMs = 20;
// Pause after a receive error that is neither "no data yet" nor the end of the session.
constexpr int kErrorPauseMs = 100;

bool isAudioCodec(uint16_t codec)
{
    return codec == kAudioCodecAac || codec == kAudioCodecAlaw || codec == kAudioCodecUlaw || codec == kAudioCodecOpus;
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Writes one received audio frame into the session's recording, when one is open.
void writeRecordedAudio(VideoBuffer *buffer, const QByteArray &key, const char *data, int size, uint16_t codec)
{
    if (!buffer || !buffer->isRecordCreated() || key.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(buffer->recordMutex());
    auto *handle = static_cast<kvomp4v2_handle *>(buffer->recordHandle());
    if (!handle || !buffer->isRecordCreated())
        return;
    const QByteArray plain = decryptAudioFrame(QByteArray(data, size), key);
    kvomp4v2_write_audio_frame(handle, reinterpret_cast<const uint8_t *>(plain.constData()), uint32_t(plain.size()),
                               uint64_t(nowMs()), recordAudioCodeForFrame(codec));
}
} // namespace

int recordAudioCodeForFrame(uint16_t codec)
{
    switch (codec) {
    case kAudioCodecAac: return 16;
    case kAudioCodecAlaw: return 17;
    case kAudioCodecUlaw: return 18;
    case kAudioCodecOpus: return 19;
    default: return 17;
    }
}

int recordAudioCodeForProfile(int audioCodec)
{
    switch (audioCodec) {
    case 1: return 16;
    case 2: return 17;
    case 3: return 18;
    case 4: return 19;
    default: return 17;
    }
}

bool ErrorLogOnce::firstTime(int code)
{
    if (seen_.contains(code))
        return false;
    seen_.insert(code);
    return true;
}

// ---- video ----

AvframeRecvThread::AvframeRecvThread(int avIndex, VideoBuffer *videoBuffer, AudioPlayer *audioPlayer,
                                     const DeviceProfile &profile, QObject *parent)
    : QThread(parent), videoBuffer_(videoBuffer), avIndex_(avIndex), audioPlayer_(audioPlayer), profile_(profile)
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::AvframeRecvThread"));
    setObjectName(QStringLiteral("tutk-video"));
}

AvframeRecvThread::~AvframeRecvThread()
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::~AvframeRecvThread"));
    wait();
}

void AvframeRecvThread::setIdleLimitMs(int ms) { g_idleLimitMs = ms; }
int AvframeRecvThread::idleLimitMs() { return g_idleLimitMs; }

void AvframeRecvThread::stop()
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::stop"));
    requestInterruption();
    exit();
}

void AvframeRecvThread::snapPicture(const QString &path)
{
    QMutexLocker lock(&mutex_);
    if (isInterruptionRequested())
        return;
    snapPath_ = path;
    snapRequested_ = true;
}

void AvframeRecvThread::requestCurrentFrame()
{
    QMutexLocker lock(&mutex_);
    snapRequested_ = true;
}

void AvframeRecvThread::run()
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::run"));
    char *buffer = new (std::nothrow) char[kVideoBufferSize];
    if (!buffer) {
        qWarning("new buf failed.");
        emit failed(-20003);
        return;
    }
    int result = receiveLoop(buffer);
    delete[] buffer;
    if (videoBuffer_ && (videoBuffer_->isRecordStop() || videoBuffer_->isRecordCreated()))
        closeRecording(true);
    if (isInterruptionRequested())
        result = 0;
    if (result != 0)
        emit failed(result);
}

void AvframeRecvThread::closeRecording(bool logResult)
{
    {
        std::lock_guard<std::mutex> lock(videoBuffer_->recordMutex());
        auto *handle = static_cast<kvomp4v2_handle *>(videoBuffer_->recordHandle());
        if (!handle)
            return;
        const int r = kvomp4v2_close_file(handle);
        if (logResult)
            qInfo("tk Error Save File Return:%d", r);
        recordHandle_ = nullptr;
        videoBuffer_->setRecordHandle(nullptr);
    }
    emit avf_upDateTime(-1);
}

// A frame without a picture (parameter sets alone) still tells the recording about the
// stream.
void AvframeRecvThread::keepRecordedParameterSets(const KVOVideoFrame *frame)
{
    std::lock_guard<std::mutex> lock(videoBuffer_->recordMutex());
    auto *handle = static_cast<kvomp4v2_handle *>(videoBuffer_->recordHandle());
    if (videoBuffer_->isRecordCreated() && handle)
        kvomp4v2_write_parameter_sets(handle, frame->data, uint32_t(frame->length));
}

int AvframeRecvThread::receiveLoop(char *buffer)
{
    bool waitKey = true;
    ErrorLogOnce errors;
    // The idle limit counts from the last usable message: a camera that sends nothing but
    // damaged frames still ends.
    QElapsedTimer clock;
    clock.start();
    qint64 lastUsableMs = 0;
    int damagedFrames = 0;
    DeviceFrameInfo header;
    while (!isInterruptionRequested()) {
        int actual = 0, expected = 0, infoSize = 0;
        unsigned int index = 0;
        header = DeviceFrameInfo();
        const int r = avRecvFrameData2(avIndex_, buffer, kVideoBufferSize, &actual, &expected,
                                       reinterpret_cast<char *>(&header), kDeviceFrameInfoSize, &infoSize, &index);
        if (isInterruptionRequested())
            break;
        if (r == AV_ER_DATA_NOREADY) {
            const qint64 idleMs = clock.elapsed() - lastUsableMs;
            if (idleMs > g_idleLimitMs) {
                qWarning("%d seconds passed and quit loop", int(idleMs / 1000));
                return AV_ER_TIMEOUT;
            }
            msleep(kPollMs);
            continue;
        }
        if (r <= 0) {
            if (r == AV_ER_SESSION_CLOSE_BY_REMOTE || r == AV_ER_REMOTE_TIMEOUT_DISCONNECT ||
                r == IOTC_ER_INVALID_SID) {
                qWarning("avRecvFrameData2 failed:%d", r);
                qWarning("stop reading video frame:%d", r);
                return r;
            }
            if (errors.firstTime(r))
                qWarning("avRecvFrameData2 failed:%d", r);
            // Codes about one frame go straight on to the next; the pause is for codes
            // that would come back at once, again and again.
            if (r != AV_ER_LOSED_THIS_FRAME && r != AV_ER_INCOMPLETE_FRAME && r != AV_ER_MEM_INSUFF)
                msleep(kErrorPauseMs);
            continue;
        }
        if (videoBuffer_)
            videoBuffer_->addReceivedBytes(r);

        if (isAudioCodec(header.codec)) {
            lastUsableMs = clock.elapsed();
            if (videoBuffer_)
                writeRecordedAudio(videoBuffer_, videoBuffer_->key(), buffer, r, header.codec);
            if (audioPlayer_ && audioPlayer_->status())
                audioPlayer_->pushFrame(new AudioFrame(QByteArray(buffer, r), reinterpret_cast<uint8_t *>(&header)));
            continue;
        }

        // A recording turned off is closed now, even while the tile is hidden.
        if (videoBuffer_ && videoBuffer_->isRecordStop() && videoBuffer_->recordHandle())
            closeRecording(false);
        // Frames skipped on the way to a key frame prove nothing: a camera that sends only
        // damaged frames is idle.
        if (waitKey) {
            if (header.flags == 0)
                continue;
            waitKey = false;
        }
        const qint64 previousUsableMs = lastUsableMs;
        lastUsableMs = clock.elapsed();
        if (!videoBuffer_)
            continue;
        if (!videoBuffer_->hasKey())
            return 1002;
        if (!videoBuffer_->isShowVideo() && !videoBuffer_->isRecordCreated()) {
            waitKey = true;
            continue;
        }

        KVOVideoFrame *frame = nullptr;
        if (videoBuffer_->fullEncrypt()) {
            uint8_t *plain = nullptr;
            uint32_t plainLength = 0;
            const QByteArray &key = videoBuffer_->key();
            if (key.size() != 32 ||
                !decryptFrameFull(reinterpret_cast<const uint8_t *>(buffer), uint32_t(r), &plain, &plainLength,
                                  reinterpret_cast<const uint8_t *>(key.constData()))) {
                qCritical("decrypted video failed");
                lastUsableMs = previousUsableMs;
                waitKey = true;
                if (clock.elapsed() - lastUsableMs > g_idleLimitMs)
                    return AV_ER_TIMEOUT;
                continue;
            }
            frame = new (std::nothrow) KVOVideoFrame(plain, int32_t(plainLength), reinterpret_cast<uint8_t *>(&header));
            delete[] plain;
        } else {
            frame = new (std::nothrow) KVOVideoFrame(reinterpret_cast<const uint8_t *>(buffer), r,
                                                     reinterpret_cast<uint8_t *>(&header));
            if (frame && !videoBuffer_->decryptFrame(frame)) {
                // One damaged frame costs that frame, not the session: the decoder starts
                // again at the next key frame.
                delete frame;
                if (damagedFrames++ == 0)
                    qWarning("camera frame dropped: it does not decrypt; waiting for the next key frame");
                lastUsableMs = previousUsableMs;
                waitKey = true;
                if (clock.elapsed() - lastUsableMs > g_idleLimitMs) {
                    qWarning("%d damaged frames and nothing usable for %d seconds: quit loop", damagedFrames,
                             int((clock.elapsed() - lastUsableMs) / 1000));
                    return AV_ER_TIMEOUT;
                }
                continue;
            }
        }
        if (!frame) {
            qWarning("new videoFrame failed.");
            return -20003;
        }

        const VideoBuffer::Mode mode = videoBuffer_->mode();
        const bool glMode = mode != VideoBuffer::Mode::Software;
        bool decoded = false;
        QPixmap picture;
        {
            QMutexLocker lock(&mutex_);
            if (glMode && snapRequested_)
                videoBuffer_->setSnapshotPath(snapPath_);
            const bool recordStart =
                videoBuffer_->isRecordReady() && !videoBuffer_->isRecordCreated() && header.flags == 1;
            picture = videoBuffer_->decodeFrame(frame, decoded, recordStart || snapRequested_);
            if (glMode) {
                const QString path = snapPath_;
                snapPath_.clear();
                videoBuffer_->setSnapshotPath(QString());
                if (snapRequested_) {
                    snapRequested_ = false;
                    emit avf_signalGetCurrentVideoFrame2Finish(decoded, path, picture);
                }
            }
        }
        if (glMode) {
            if (!decoded) {
                qInfo(mode == VideoBuffer::Mode::Hardware ? "tk hardware decode H26X is null"
                                                          : "tk decode H26X is null");
                keepRecordedParameterSets(frame);
                delete frame;
                continue;
            }
            if (videoBuffer_->hasWidget())
                emit avf_updateOpenGL();
        } else if (picture.isNull()) {
            qInfo("tk decodeH26X pmp is null");
            keepRecordedParameterSets(frame);
            delete frame;
            continue;
        }

        const qint64 now = nowMs();
        if (videoBuffer_->isRecordReady() && !videoBuffer_->isRecordCreated() && frame->width > 0 &&
            frame->height > 0 && header.flags == 1) {
            std::lock_guard<std::mutex> lock(videoBuffer_->recordMutex());
            // Started again before the previous file was closed: finish that one first.
            if (auto *previous = static_cast<kvomp4v2_handle *>(videoBuffer_->recordHandle())) {
                qInfo("tk previous recording closed before the next: %d", kvomp4v2_close_file(previous));
                videoBuffer_->setRecordHandle(nullptr);
            }
            kvomp4v2_handle *handle = nullptr;
            const int rc = kvomp4v2_create_file(
                QFile::encodeName(videoBuffer_->recordPath()).constData(), 0, videoBuffer_->isH265() ? 2 : 1,
                recordAudioCodeForProfile(profile_.audioCodec), 20, uint32_t(frame->width), uint32_t(frame->height),
                uint32_t(profile_.channelCount), uint32_t(profile_.sampleRate), 0, 0, &handle);
            if (rc != 0)
                qInfo("tk Create File Return:%d", rc);
            else
                kvomp4v2_use_parameter_sets(handle, videoBuffer_->parameterSets());
            recordHandle_ = handle;
            videoBuffer_->setRecordHandle(handle);
            videoBuffer_->setRecordStartMs(now);
            videoBuffer_->setRecordCreated(true);
        }
        bool recorded = false;
        {
            std::lock_guard<std::mutex> lock(videoBuffer_->recordMutex());
            auto *handle = static_cast<kvomp4v2_handle *>(videoBuffer_->recordHandle());
            if (videoBuffer_->isRecordCreated() && handle) {
                kvomp4v2_write_video_frame(handle, frame->data, uint32_t(frame->length), uint64_t(now));
                recorded = true;
            }
        }
        if (recorded) {
            videoBuffer_->setRecordLastMs(now);
            const qint64 elapsed = now - videoBuffer_->recordStartMs();
            if (elapsed > 999)
                emit avf_upDateTime(int(elapsed / 1000));
        } else {
            videoBuffer_->setRecordStartMs(0);
            videoBuffer_->setRecordLastMs(0);
        }
        if (videoBuffer_->isRecordStop() && videoBuffer_->recordHandle())
            closeRecording(false);

        delete frame;
        FrameInfo info;
        info.time = header.time;
        info.playback = (header.mode & 1) != 0;
        info.width = header.width;
        info.height = header.height;
        if (glMode) {
            if (!picture.isNull())
                videoBuffer_->pushFrame(picture, info);
            else if (nullPictures_++ % 5 == 0) // the first, then every fifth
                videoBuffer_->pushFrame(picture, info);
        } else {
            videoBuffer_->pushFrame(picture, info);
        }
    }
    return 0;
}

// ---- audio ----

AudioRecvthread::AudioRecvthread(int avIndex, VideoBuffer *videoBuffer, const QByteArray &key,
                                 AudioPlayer *audioPlayer, QObject *parent)
    : QThread(parent), avIndex_(avIndex), videoBuffer_(videoBuffer), audioPlayer_(audioPlayer), key_(key)
{
    FunctionTrace trace(QStringLiteral("AudioRecvthread::AudioRecvthread"));
    setObjectName(QStringLiteral("tutk-audio"));
}

AudioRecvthread::~AudioRecvthread()
{
    FunctionTrace trace(QStringLiteral("AudioRecvthread::~AudioRecvthread"));
    wait();
}

void AudioRecvthread::stop()
{
    FunctionTrace trace(QStringLiteral("AudioRecvthread::stop"));
    exit();
    requestInterruption();
}

void AudioRecvthread::run()
{
    FunctionTrace trace(QStringLiteral("AudioRecvthread::run"));
    char *buffer = new (std::nothrow) char[kAudioBufferSize];
    if (!buffer) {
        qWarning("new audio buffer faild");
        return;
    }
    ErrorLogOnce errors;
    DeviceFrameInfo header;
    while (!isInterruptionRequested()) {
        unsigned int index = 0;
        header = DeviceFrameInfo();
        const int r = avRecvAudioData(avIndex_, buffer, kAudioBufferSize, reinterpret_cast<char *>(&header),
                                      kDeviceFrameInfoSize, &index);
        if (r == AV_ER_DATA_NOREADY) {
            msleep(kPollMs);
            continue;
        }
        if (r == AV_ER_SESSION_CLOSE_BY_REMOTE) {
            qWarning("[thread_ReceiveAudio] AV_ER_SESSION_CLOSE_BY_REMOTE");
            emit failed(r);
            break;
        }
        if (r == AV_ER_REMOTE_TIMEOUT_DISCONNECT) {
            qWarning("[thread_ReceiveAudio] AV_ER_REMOTE_TIMEOUT_DISCONNECT");
            emit failed(r);
            break;
        }
        if (r == IOTC_ER_INVALID_SID) {
            qWarning("[thread_ReceiveAudio] Session cant be used anymore");
            emit failed(r);
            break;
        }
        if (r == AV_ER_LOSED_THIS_FRAME) {
            qWarning("AV_ER_LOSED_THIS_FRAME[%d]", int(index));
            continue;
        }
        if (r < 0) {
            if (errors.firstTime(r))
                qWarning("Other error[%d]!!!", r);
            if (r != AV_ER_MEM_INSUFF)
                msleep(kErrorPauseMs);
            continue;
        }
        if (isInterruptionRequested())
            break;
        writeRecordedAudio(videoBuffer_, key_, buffer, r, header.codec);
        if (audioPlayer_)
            audioPlayer_->pushFrame(new AudioFrame(QByteArray(buffer, r), reinterpret_cast<uint8_t *>(&header)));
    }
    delete[] buffer;
}

// ---- IO-control events ----

EventRecvthread::EventRecvthread(int avIndex, QObject *parent) : QThread(parent), avIndex_(avIndex)
{
    FunctionTrace trace(QStringLiteral("EventRecvthread::EventRecvthread"));
    setObjectName(QStringLiteral("tutk-events"));
}

EventRecvthread::~EventRecvthread()
{
    FunctionTrace trace(QStringLiteral("EventRecvthread::~EventRecvthread"));
    wait();
}

void EventRecvthread::stop()
{
    FunctionTrace trace(QStringLiteral("EventRecvthread::stop"));
    exit();
    requestInterruption();
}

void EventRecvthread::run()
{
    FunctionTrace trace(QStringLiteral("EventRecvthread::run"));
    while (!isInterruptionRequested())
        doReceive();
}

void EventRecvthread::doReceive()
{
    unsigned type = 0xFFFFFFFF;
    QJsonObject data;
    const int r = LibTutk::recvIOCtrl(avIndex_, &type, &data, 1000);
    if (isInterruptionRequested())
        return;
    if (r >= 0) {
        emit ioctrlEvent(type, data);
        return;
    }
    if (r == AV_ER_TIMEOUT)
        return;
    // A closed session answers at once, every time: say so once and do not spin.
    if (errors_.firstTime(r))
        qWarning("%d recv io control failed:%d", avIndex_, r);
    msleep(kErrorPauseMs);
}

// ---- memory-card timeline ----

RDTUpdatethread::RDTUpdatethread(int sessionId, int channel, int request, bool encrypted, const QByteArray &key,
                                 QObject *parent)
    : QThread(parent), sessionId_(sessionId), channel_(channel), request_(request), encrypted_(encrypted), key_(key)
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::RDTUpdatethread"));
    setObjectName(QStringLiteral("tutk-timeline"));
    moveToThread(this);
    connect(this, &RDTUpdatethread::getTimeLine_s, this, &RDTUpdatethread::handleGetTimeLine);
    connect(this, &QThread::started, this, &RDTUpdatethread::handleStarted, Qt::DirectConnection);
    connect(this, &QThread::finished, this, &RDTUpdatethread::handleFinished, Qt::DirectConnection);
}

RDTUpdatethread::~RDTUpdatethread()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::~RDTUpdatethread"));
    wait();
}

void RDTUpdatethread::stop()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::stop"));
    requestInterruption();
    quit();
}

void RDTUpdatethread::handleStarted()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::handleStarted"));
    if (rdtId_ <= 0) {
        const int id = RDT_Create(sessionId_, 10000, static_cast<unsigned char>(channel_));
        if (id < 0) {
            qWarning("RDT_Create failed[%d]...", id);
            emit rdtStarted(false);
            return;
        }
        rdtId_ = id;
    }
    emit rdtStarted(true);
    handleGetTimeLine();
    if (isInterruptionRequested())
        return;
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &RDTUpdatethread::handleGetTimeLine);
    timer_->start(kRefreshMs);
}

void RDTUpdatethread::handleFinished()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::handleFinished"));
    if (timer_) {
        timer_->stop();
        delete timer_;
        timer_ = nullptr;
    }
    if (rdtId_ >= 0) {
        RDT_Destroy(rdtId_);
        rdtId_ = -1;
    }
}

void RDTUpdatethread::handleGetTimeLine()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::handleGetTimeLine"));
    if (rdtId_ < 0)
        return;
    const char request[4] = {char(request_ & 0xFF), char((request_ >> 8) & 0xFF), char((request_ >> 16) & 0xFF),
                             char((request_ >> 24) & 0xFF)};
    const int w = RDT_Write(rdtId_, request, 4);
    if (w <= 0) {
        if (!isInterruptionRequested()) {
            qWarning("RDT_Write err[%d].", w);
            emit failed(w);
        }
        return;
    }
    const int id = rdtId_;
    auto read = [this, id](char *buffer, int wanted) {
        if (isInterruptionRequested())
            return int(RDT_ER_LOCAL_ABORT);
        return RDT_Read(id, buffer, wanted, 5000);
    };
    QVector<RecordFileHeader> entries;
    int code = 0;
    if (!tutktimeline::readTimeline(read, encrypted_, key_, &entries, &code)) {
        if (!isInterruptionRequested())
            emit failed(code);
        return;
    }
    if (!entries.isEmpty() && !isInterruptionRequested())
        emit timeLineReady(entries);
}
