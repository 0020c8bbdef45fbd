/*
 * Turns one session's encoded frames into pictures and queues them between the receiving side and
 * the reader. decodeFrame() notes the stream's parameter sets, then either the backend decodes by
 * itself or decodeSoftware() makes a picture for the backend to deliver. The caller passes results
 * to pushFrame(), which waits while the queue is full, and popFrame() takes them out in order. One
 * lock serialises decoding, another guards the queue and the receive-rate meter, a third the
 * paths, the record handle and the parameter sets. A writer waiting in pushFrame() must be
 * released with stop() before the object is destroyed.
 */
#include "media/video/VideoBuffer.h"

#include "core/FunctionTrace.h"
#include "core/GlobalConfig.h"
#include "media/crypto/FrameDecrypt.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/NV12Backend.h"
#include "media/video/PixmapBackend.h"
#include "media/video/PlanarBackend.h"
#include "media/video/VideoSurface.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr int kSharedKeySize = 32;

} // namespace

// Only the exact value "2" turns a switch on, and hardware wins when both are on; everything else
// ends in plain software mode.
VideoBuffer::Mode VideoBuffer::modeFromSettings()
{
    if (hardwareAcceleration() == QLatin1String("2"))
        return Mode::Hardware;
    if (softVideoRender() == QLatin1String("2"))
        return Mode::SoftwareRender;
    return Mode::Software;
}

VideoBuffer::VideoBuffer(bool h265, const QByteArray &key, NV12Surface *widget, QObject *parent)
    : VideoBuffer(h265, key, widget, modeFromSettings(), parent)
{
}

// The widget is needed only for its hand-over; a null widget leaves the hand-over null, and
// hasWidget() then reports false.
VideoBuffer::VideoBuffer(bool h265, const QByteArray &key, NV12Surface *widget, Mode mode,
                         QObject *parent)
    : VideoBuffer(h265, key, widget ? widget->handOver() : nullptr, mode, parent)
{
}

VideoBuffer::VideoBuffer(bool h265, const QByteArray &key, std::shared_ptr<SurfaceHandOver> surface, Mode mode,
                         QObject *parent)
    : QObject(parent),
      key_(key),
      h265_(h265),
      mode_(mode),
      handOver_(std::move(surface))
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    FunctionTrace trace(QStringLiteral("VideoBuffer::VideoBuffer"));
    qRegisterMetaType<FrameInfo>("FrameInfo");

    if (mode_ == Mode::Hardware)
        backend_ = std::make_unique<NV12Backend>(*this, handOver_, h265_);
    else if (mode_ == Mode::SoftwareRender)
        backend_ = std::make_unique<PlanarBackend>(*this, handOver_);
    else
        backend_ = std::make_unique<PixmapBackend>();
    // Asks the backend rather than mode_, because hardware mode without a usable device needs the
    // software decoder as well.
    if (!backend_->hasOwnDecoder())
        openDecoder();

    std::lock_guard<std::mutex> queueLock(queueMutex_);
    notFull_.notify_one();
    std::fill(std::begin(speedSlots_), std::end(speedSlots_), 0);
    speedTime_ = timeOfDay();
}

void VideoBuffer::openDecoder()
{
    if (codecCtx_)
        return;
    codec_ = avcodec_find_decoder(h265_ ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec_) {
        qWarning(h265_ ? "Codec not found H265 Coder" : "Codec not found H264 Coder");
        return;
    }
    if (!packet_)
        packet_ = av_packet_alloc();
    codecCtx_ = avcodec_alloc_context3(codec_);
    if (!codecCtx_) {
        qWarning("Could not allocate video codec context");
        return;
    }
    // One packet in, one picture out: no frame threads that hold pictures back.
    codecCtx_->thread_count = 1;
    if (avcodec_open2(codecCtx_, codec_, nullptr) < 0) {
        // Freeing also sets codecCtx_ to null, which is what decodeSoftware() tests before it
        // sends a packet.
        avcodec_free_context(&codecCtx_);
        qWarning("Could not open codec");
    }
}

VideoBuffer::~VideoBuffer()
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    FunctionTrace trace(QStringLiteral("VideoBuffer::~VideoBuffer"));
    {
        std::lock_guard<std::mutex> queueLock(queueMutex_);
        frames_.clear();
    }
    qInfo("~VB Free %d", int(mode_ == Mode::Hardware));
    // In the surface modes this stops the surface, while backend_.reset() below frees the planes
    // it reads; the reverse order would leave it painting from freed memory.
    backend_->closeDecoding();
    if (codecCtx_) {
        qInfo("av free ctx start");
        avcodec_free_context(&codecCtx_);
        qInfo("av free ctx finished");
    } else if (mode_ != Mode::Hardware) {
        qInfo("av free ctx but is null");
    }
    av_packet_free(&packet_);
    av_frame_free(&picture_);
    backend_.reset();
    qInfo("~VB Free Finished");
}

// The flag is set under the queue lock, so a writer in pushFrame() cannot test it and then miss
// the wake-up. The decode lock is not taken: a running decode finishes undisturbed, and later
// decodeFrame() calls return at their check.
void VideoBuffer::stop()
{
    FunctionTrace trace(QStringLiteral("VideoBuffer::stop"));
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    stopped_ = true;
    notFull_.notify_all();
}

bool VideoBuffer::hasKey() const
{
    return !key_.isEmpty();
}

bool VideoBuffer::decryptFrame(KVOVideoFrame *frame)
{
    if (key_.size() != kSharedKeySize) {
        // A short key would make the cipher read past it.
        if (frame && frame->data)
            qWarning("video decrypt without a %d-byte key", kSharedKeySize);
        return false;
    }
    return decryptFramePartial(frame, reinterpret_cast<const uint8_t *>(key_.constData()));
}

bool VideoBuffer::hardwareDecoderActive() const
{
    return backend_->hasOwnDecoder();
}

// The early returns do not touch decoded, so the caller has to pass it in as false to recognise a
// failure.
QPixmap VideoBuffer::decodeFrame(KVOVideoFrame *frame, bool &decoded, bool wantPicture)
{
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    if (!frame || !frame->data || frame->length <= 0) {
        qWarning("H26X decode video frame is null");
        return QPixmap();
    }
    if (stopped_) {
        qWarning("H26X decode is stoped");
        return QPixmap();
    }
    {
        // Noted before decoding, so the sets are remembered even when this frame yields no
        // picture.
        std::lock_guard<std::mutex> lock(stateMutex_);
        kvomp4v2_note_parameter_sets(h265_ ? KVOMP4_VIDEO_H265 : KVOMP4_VIDEO_H264, frame->data,
                                     uint32_t(frame->length), &parameterSets_);
    }

    if (backend_->hasOwnDecoder())
        return backend_->decodeOwn(frame, wantPicture, decoded);

    AVFrame *picture = decodeSoftware(frame);
    if (!picture)
        return QPixmap();
    return backend_->deliver(picture, frame, wantPicture, decoded);
}

// The returned frame is picture_, still owned here and replaced by the next decoded picture, so a
// backend has to copy or convert it before deliver() returns.
AVFrame *VideoBuffer::decodeSoftware(KVOVideoFrame *frame)
{
    if (!picture_)
        picture_ = av_frame_alloc();
    if (!picture_) {
        qWarning("Could not allocate video frame");
        return nullptr;
    }
    if (!codecCtx_ || !packet_) {
        qWarning("Could not allocate video frame2");
        return nullptr;
    }
    // The packet only borrows the frame's bytes. It carries no buffer reference, so libavcodec
    // makes its own copy of what it keeps, and the pointer is cleared after sending so that it
    // does not outlive the frame.
    packet_->data = frame->data;
    packet_->size = frame->length;
    int rc = avcodec_send_packet(codecCtx_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    // EAGAIN means that finished pictures must be read out first, so it goes on to the loop below
    // instead of failing here.
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        qWarning("Error while decoding frame:%d", rc);
        return nullptr;
    }
    // Exactly one picture is expected; anything older still inside is dropped so the
    // decoder never refuses the next packet.
    bool got = false;
    // Received into a second frame because avcodec_receive_frame() clears its target even when it
    // has nothing to give; picture_ changes only when a picture has really arrived.
    AVFrame *next = av_frame_alloc();
    while (next && avcodec_receive_frame(codecCtx_, next) == 0) {
        av_frame_unref(picture_);
        av_frame_move_ref(picture_, next);
        got = true;
    }
    av_frame_free(&next);
    if (!got) {
        qWarning("Error while decoding frame:%d", rc < 0 ? rc : 0);
        return nullptr;
    }
    return picture_;
}

void VideoBuffer::pushFrame(const QPixmap &pixmap, const FrameInfo &info)
{
    std::unique_lock<std::mutex> queueLock(queueMutex_);
    // wait() gives up the lock while it sleeps, which lets popFrame() make room, and the condition
    // is tested again after each wake-up because one can come without cause. Once stopped, there
    // is no waiting and the entry is appended at once.
    while (!stopped_ && frames_.size() == kMaxQueued) {
        qWarning("frame buffer is full, and wait %d", kMaxQueued);
        notFull_.wait(queueLock);
    }
    frames_.append(Entry{pixmap, info});
}

QPixmap VideoBuffer::popFrame(FrameInfo &info)
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    // An empty queue leaves info untouched.
    if (frames_.isEmpty())
        return QPixmap();
    Entry entry = frames_.takeFirst();
    notFull_.notify_all();
    info = entry.info;
    return entry.pixmap;
}

int VideoBuffer::queuedFrames()
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    return frames_.size();
}

qint64 VideoBuffer::planesBytes()
{
    // Waits for a running decode, since that may be replacing the planes.
    std::lock_guard<std::mutex> decodeLock(decodeMutex_);
    return backend_->planesBytes();
}

QTime VideoBuffer::timeOfDay() const
{
    return clock_ ? clock_() : QTime::currentTime();
}

// The source is called with queueMutex_ held, so it must not call back into methods that take this
// lock. speedTime_ is read anew because a time from the old clock cannot be compared with the new
// one.
void VideoBuffer::setTimeOfDaySource(std::function<QTime()> source)
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    clock_ = std::move(source);
    speedTime_ = timeOfDay();
}

// The slots cover 100 ms each, newest last. Bytes that come 250 ms after the last shift give 2
// steps: the slots move left by two, the last two are zeroed and the bytes go into slot 49. Below
// 100 ms speedTime_ stays put, so short gaps add up to a step.
void VideoBuffer::addReceivedBytes(int bytes)
{
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    const QTime now = timeOfDay();
    const int steps = speedTime_.msecsTo(now) / 100;
    // The time of day runs backwards at midnight or when the clock is set back. The meter then
    // restarts from the new time and this call's bytes are not counted; less than 100 ms backwards
    // truncates to 0 steps and passes as normal.
    if (steps < 0) {
        qWarning("passed_steps %d", steps);
        speedTime_ = now;
        return;
    }
    if (steps > 0) {
        speedTime_ = now;
        // After a gap of 50 steps or more the whole window is cleared; without the cap the length
        // of the move would be negative.
        const int k = std::min(steps, kSpeedSlots);
        std::memmove(speedSlots_, speedSlots_ + k, sizeof(int) * size_t(kSpeedSlots - k));
        std::fill(speedSlots_ + (kSpeedSlots - k), speedSlots_ + kSpeedSlots, 0);
    }
    speedSlots_[kSpeedSlots - 1] += bytes;
}

int VideoBuffer::netSpeed()
{
    // Adding nothing still shifts the window up to the present, so the speed falls when no data
    // comes. It has to happen before the lock below, which addReceivedBytes() takes itself and
    // which is not recursive.
    addReceivedBytes(0);
    std::lock_guard<std::mutex> queueLock(queueMutex_);
    qint64 sum = 0;
    for (int slot : speedSlots_)
        sum += slot;
    // 50 slots of 100 ms make 5 seconds, so the result is bytes per second: 1000000 bytes in the
    // window give 200000.
    return int(sum / 5);
}

void VideoBuffer::setRecordPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    recordPath_ = path;
}

QString VideoBuffer::recordPath() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return recordPath_;
}

void VideoBuffer::setRecordHandle(void *handle)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    recordHandle_ = handle;
}

void *VideoBuffer::recordHandle() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return recordHandle_;
}

kvomp4v2_parameter_sets VideoBuffer::parameterSets() const
{
    // decodeFrame() may be updating the sets on another thread, so they are copied out under the
    // lock.
    std::lock_guard<std::mutex> lock(stateMutex_);
    return parameterSets_;
}

void VideoBuffer::setSnapshotPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    vb_pictureFilePath_ = path;
}

QString VideoBuffer::snapshotPath() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return vb_pictureFilePath_;
}

void VideoBuffer::setVideoFrameSize(int width, int height)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
}
