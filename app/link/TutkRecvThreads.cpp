/*
 * Moves what a TUTK camera sends out of the SDK and into the program, with one thread for each
 * kind of data. The video, audio and event threads poll in run() until interruption is requested;
 * the timeline thread runs an event loop and asks again on a timer. Video frames are sorted from
 * sound, decrypted and given to FrameRoad, while sound goes to the recording decrypted and to the
 * player as received. stop() only asks for the end and the destructors wait for it, so stop()
 * comes before delete. A lost session is reported through failed() by the video and audio threads,
 * not by the event thread.
 */
#include "link/TutkRecvThreads.h"

#include "core/FunctionTrace.h"
#include "media/sound/AudioCodec.h"
#include "media/sound/AudioFrame.h"
#include "media/sound/AudioPlayer.h"
#include "media/crypto/FrameDecrypt.h"
#include "media/frame/KVOVideoFrame.h"
#include "link/LibTutk.h"
#include "link/FrameRoad.h"
#include "link/LinkCodes.h"
#include "link/TutkTimeline.h"
#include "media/video/VideoBuffer.h"
#include "media/record/kvomp4v2.h"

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
// Shared by all video threads and read at each idle check, so a change also reaches loops already
// running; atomic because another thread may set it.
std::atomic<int> g_idleLimitMs{30000};
// 1 MiB, the most one receive call may write for a video frame; the size is passed to the SDK with
// the buffer.
constexpr int kVideoBufferSize = 0x100000;
constexpr int kAudioBufferSize = 2048;
// The receive calls for video and sound do not wait for data, so an idle loop asks about 50 times
// a second instead of spinning.
constexpr int kPollMs = 20;
// Pause after a receive error that is neither "no data yet" nor the end of the session.
constexpr int kErrorPauseMs = 100;

// Sound can arrive on the video channel too. The video loop uses this to take such frames out
// before its key-frame logic sees them.
bool isAudioCodec(uint16_t codec)
{
    return codec == kAudioCodecAac || codec == kAudioCodecAlaw || codec == kAudioCodecUlaw || codec == kAudioCodecOpus;
}


// Writes one received audio frame into the session's recording, when one is open.
void writeRecordedAudio(VideoBuffer *buffer, const QByteArray &key, const char *data, int size, uint16_t codec,
                        uint32_t cameraMs)
{
    // Without a key the frame cannot be decrypted, so it is left out rather than written to the
    // file still encrypted.
    if (!buffer || !buffer->isRecordCreated() || key.isEmpty())
        return;
    // Decrypts a copy. The caller's buffer keeps the received bytes, which it hands to the player
    // afterwards.
    const QByteArray plain = decryptAudioFrame(QByteArray(data, size), key);
    FrameRoad::writeSound(buffer, reinterpret_cast<const uint8_t *>(plain.constData()), uint32_t(plain.size()), codec,
                          cameraMs);
}

// The older camera's own log lines along the shared frame road.
FrameRoad::Texts tutkRoadTexts()
{
    FrameRoad::Texts t;
    t.prefix = "tk ";
    t.noSurfacePicture = "hardware decode H26X is null";
    t.noSurfacePictureSoftRender = "decode H26X is null";
    t.noPixmap = "decodeH26X pmp is null";
    t.created = "Create File Return:%d";
    t.createdOnlyOnFailure = true;
    t.previousClosed = "previous recording closed before the next: %d";
    return t;
}
} // namespace

// Gives true once per code and per object. Each receive loop has its own object, so a new session
// logs its errors afresh.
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
    : QThread(parent), videoBuffer_(videoBuffer), avIndex_(avIndex), audioPlayer_(audioPlayer), profile_(profile),
      road_(tutkRoadTexts(),
            {[this](bool decoded, const QString &path, const QPixmap &picture) {
                 emit avf_signalGetCurrentVideoFrame2Finish(decoded, path, picture);
             },
             [this] {
                 // A buffer without a widget has nothing to redraw, so no repaint is asked for.
                 if (videoBuffer_->hasWidget())
                     emit avf_updateOpenGL();
             },
             [this](int seconds) { emit avf_upDateTime(seconds); }})
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::AvframeRecvThread"));
    setObjectName(QStringLiteral("tutk-video"));
}

// Blocks until run() has returned. Without a stop() before it, that lasts until the loop ends by
// itself, through a lost session or the idle limit.
AvframeRecvThread::~AvframeRecvThread()
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::~AvframeRecvThread"));
    wait();
}

void AvframeRecvThread::setIdleLimitMs(int ms) { g_idleLimitMs = ms; }
int AvframeRecvThread::idleLimitMs() { return g_idleLimitMs; }

// Returns at once; the loop ends when it next checks the flag, after a pause already begun. exit()
// alone would not end it, because run() never enters an event loop.
void AvframeRecvThread::stop()
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::stop"));
    requestInterruption();
    exit();
}

void AvframeRecvThread::snapPicture(const QString &path)
{
    // After a stop no further frame is received that could serve the request.
    if (isInterruptionRequested())
        return;
    road_.requestSnapshot(path);
}

void AvframeRecvThread::requestCurrentFrame() { road_.requestSnapshot(); }

// Holds one buffer for the whole life of the loop, closes a recording still open however the loop
// ended, and only then reports the failure.
void AvframeRecvThread::run()
{
    FunctionTrace trace(QStringLiteral("AvframeRecvThread::run"));
    // Too large for a thread's stack. The nothrow form turns a failed allocation into a signal
    // instead of an exception leaving the thread.
    char *buffer = new (std::nothrow) char[kVideoBufferSize];
    if (!buffer) {
        qWarning("new buf failed.");
        emit failed(linkcode::kNoMemory);
        return;
    }
    int result = receiveLoop(buffer);
    delete[] buffer;
    if (videoBuffer_ && (videoBuffer_->isRecordStop() || videoBuffer_->isRecordCreated()))
        closeRecording(true);
    // A stop can arrive just as the loop returns an error; an end that was asked for is not
    // reported as a failure.
    if (isInterruptionRequested())
        result = 0;
    if (result != 0)
        emit failed(result);
}

void AvframeRecvThread::closeRecording(bool logResult)
{
    if (road_.closeRecording(videoBuffer_, logResult ? "Error Save File Return:%d" : nullptr))
        emit avf_upDateTime(-1);
}

// Returns 0 when interrupted, otherwise the code that run() passes to failed(). Each message goes
// through the same order: error codes, sound, the wait for a key frame, decryption, delivery.
int AvframeRecvThread::receiveLoop(char *buffer)
{
    // Decoding can only begin at a key frame. The flag is set again wherever frames are skipped or
    // damaged, since later frames build on the missing ones.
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
        // Cleared before each call, so that codec and flags of the previous frame cannot be taken
        // for those of this one.
        header = DeviceFrameInfo();
        const int r = avRecvFrameData2(avIndex_, buffer, kVideoBufferSize, &actual, &expected,
                                       reinterpret_cast<char *>(&header), kDeviceFrameInfoSize, &infoSize, &index);
        if (isInterruptionRequested())
            break;
        if (r == AV_ER_DATA_NOREADY) {
            // With the limit at 30000 and the last usable message at 5000 ms, the loop still polls
            // at 35000 and gives up from 35001.
            const qint64 idleMs = clock.elapsed() - lastUsableMs;
            if (idleMs > g_idleLimitMs) {
                qWarning("%d seconds passed and quit loop", int(idleMs / 1000));
                return AV_ER_TIMEOUT;
            }
            msleep(kPollMs);
            continue;
        }
        if (r <= 0) {
            // These three codes mean the session itself is gone. Further calls could bring
            // nothing, so the loop ends and run() reports the code.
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
            // The idle mark is left alone, so time spent on errors counts towards the limit at the
            // next poll without data.
            continue;
        }
        // Counted before any sorting, so sound, skipped and damaged frames are part of the
        // received bytes as well.
        if (videoBuffer_)
            videoBuffer_->addReceivedBytes(r);

        // Sound renews the idle mark: a camera that sends only sound is not idle. It leaves the
        // wait for a key frame as it is.
        if (isAudioCodec(header.codec)) {
            lastUsableMs = clock.elapsed();
            if (videoBuffer_)
                writeRecordedAudio(videoBuffer_, videoBuffer_->key(), buffer, r, header.codec, header.stamp);
            // The player gets a deep copy, because the next receive call overwrites the buffer.
            if (audioPlayer_ && audioPlayer_->status())
                audioPlayer_->pushFrame(new AudioFrame(QByteArray(buffer, r), reinterpret_cast<uint8_t *>(&header)));
            continue;
        }

        // A recording turned off is closed now, even while the tile is hidden.
        road_.closeIfStopped(videoBuffer_);
        // Frames skipped on the way to a key frame prove nothing: a camera that sends only
        // damaged frames is idle.
        if (waitKey) {
            // Flags 0 marks a frame that cannot start decoding. Any other value ends the wait,
            // though only 1 is delivered as a key frame below.
            if (header.flags == 0)
                continue;
            waitKey = false;
        }
        // Kept so that a frame which fails to decrypt can take its renewal of the idle mark back.
        const qint64 previousUsableMs = lastUsableMs;
        lastUsableMs = clock.elapsed();
        if (!videoBuffer_)
            continue;
        if (!videoBuffer_->hasKey())
            return linkcode::kUnsupportedStream;
        // Nobody sees or records the picture, so decryption and decoding are saved. The gap this
        // leaves means starting again at a key frame; while hidden, only frames that end the wait
        // renew the idle mark.
        if (!videoBuffer_->isShowVideo() && !videoBuffer_->isRecordCreated()) {
            waitKey = true;
            continue;
        }

        KVOVideoFrame *frame = nullptr;
        // Two schemes: a fully encrypted frame is decrypted into a new buffer before the frame
        // object is built, otherwise the frame object is built first and decrypted through the
        // video buffer.
        if (videoBuffer_->fullEncrypt()) {
            uint8_t *plain = nullptr;
            uint32_t plainLength = 0;
            const QByteArray &key = videoBuffer_->key();
            // The size is tested first because decryptFrameFull gets the key as a bare pointer and
            // cannot check its length.
            if (key.size() != 32 ||
                !decryptFrameFull(reinterpret_cast<const uint8_t *>(buffer), uint32_t(r), &plain, &plainLength,
                                  reinterpret_cast<const uint8_t *>(key.constData()))) {
                qCritical("decrypted video failed");
                // The limit is also tested here: while damaged frames keep coming, the branch for
                // no data may never run.
                lastUsableMs = previousUsableMs;
                waitKey = true;
                if (clock.elapsed() - lastUsableMs > g_idleLimitMs)
                    return AV_ER_TIMEOUT;
                continue;
            }
            frame = new (std::nothrow) KVOVideoFrame(plain, int32_t(plainLength), reinterpret_cast<uint8_t *>(&header));
            // Freed whether or not the frame could be allocated; the null test follows after both
            // branches.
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
            return linkcode::kNoMemory;
        }

        FrameRoad::Received received;
        received.header = header;
        received.keyFrame = header.flags == 1;
        // From here the frame is the road's concern; the loop does not touch or delete it again.
        road_.deliver(videoBuffer_, frame, received, videoBuffer_->mode() != VideoBuffer::Mode::Software, &profile_);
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

// Reads the separate audio channel. Silence has no limit here, unlike in the video loop; only a
// lost session or a stop ends it.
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
        // The session-ending codes leave with break rather than return, so the buffer is still
        // freed below.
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
        // A frame received while the stop came in is dropped, neither recorded nor played.
        if (isInterruptionRequested())
            break;
        writeRecordedAudio(videoBuffer_, key_, buffer, r, header.codec, header.stamp);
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

// Handles one receive attempt; run() repeats it. The call waits up to 1000 ms, so a stop may take
// about a second to be noticed.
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
    // The ordinary case of a camera with nothing to say; it is neither logged nor followed by a
    // pause, as the wait has already passed.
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
    // A QThread object belongs to the thread that created it. Moving it here makes its slots, and
    // the timer it parents, run on the new thread's event loop.
    moveToThread(this);
    connect(this, &RDTUpdatethread::getTimeLine_s, this, &RDTUpdatethread::handleGetTimeLine);
    connect(this, &QThread::started, this, &RDTUpdatethread::handleStarted, Qt::DirectConnection);
    // Runs directly on the ending thread. The event loop is over by then, so a queued call would
    // no longer be handled.
    connect(this, &QThread::finished, this, &RDTUpdatethread::handleFinished, Qt::DirectConnection);
}

RDTUpdatethread::~RDTUpdatethread()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::~RDTUpdatethread"));
    wait();
}

// The flag ends a reply between two reads, and quit() ends the event loop. A read already waiting
// may still take its 5 seconds.
void RDTUpdatethread::stop()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::stop"));
    requestInterruption();
    quit();
}

// Opens the channel, reports the outcome and fetches the first timeline at once; the timer then
// repeats the fetch every 40 seconds.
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
    // The first fetch may have taken seconds; after a stop in that time no timer is started.
    if (isInterruptionRequested())
        return;
    // Created here and not in the constructor, because a timer must be started on the thread it
    // belongs to.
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

// One request and its whole reply. It blocks this thread's event loop meanwhile, so a timer tick
// waits and two requests never mix on the channel.
void RDTUpdatethread::handleGetTimeLine()
{
    FunctionTrace trace(QStringLiteral("RDTUpdatethread::handleGetTimeLine"));
    if (rdtId_ < 0)
        return;
    // Lowest byte first whatever the host's byte order: request 2 goes out as 02 00 00 00.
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
        // Tested before each read, so a long reply is given up at a stop; the negative code makes
        // readTimeline return false.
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
    // An empty timeline counts as read but is not announced.
    if (!entries.isEmpty() && !isInterruptionRequested())
        emit timeLineReady(entries);
}
