#include "link/FrameRoad.h"

#include "core/DeviceProfile.h"
#include "media/sound/AudioFrame.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "media/record/kvomp4v2.h"

#include <QDateTime>
#include <QFile>

#include <memory>

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Stream times below this (2012-12-31 15:59:59 UTC) are a camera clock never set.
constexpr uint32_t kFirstPlausibleTime = 1356969599u;
// On the OpenGL roads the first frame without a picture and then every n-th still reach
// the queue, so the tile gets time stamps from the start.
constexpr int kEmptyPictureStride = 5;

} // namespace

FrameRoad::FrameRoad(Texts texts, Events events) : texts_(std::move(texts)), events_(std::move(events)) {}

void FrameRoad::requestSnapshot()
{
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshotWanted_ = true;
}

void FrameRoad::requestSnapshot(const QString &path)
{
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshotPath_ = path;
    snapshotWanted_ = true;
}

void FrameRoad::restart() { emptyPictures_ = 0; }

void FrameRoad::log(bool warning, const char *format, int value) const
{
    if (!format)
        return;
    const QByteArray line = texts_.prefix + QByteArray(format).replace("%d", QByteArray::number(value));
    if (warning)
        qWarning("%s", line.constData());
    else
        qInfo("%s", line.constData());
}

bool FrameRoad::isRecording(VideoBuffer *buffer)
{
    if (!buffer)
        return false;
    std::lock_guard<std::mutex> lock(buffer->recordMutex());
    return buffer->isRecordCreated() && buffer->recordHandle();
}

bool FrameRoad::closeRecording(VideoBuffer *buffer, const char *logFormat)
{
    if (!buffer)
        return false;
    std::lock_guard<std::mutex> lock(buffer->recordMutex());
    auto *handle = static_cast<kvomp4v2_handle *>(buffer->recordHandle());
    if (!handle)
        return false;
    const int r = kvomp4v2_close_file(handle);
    buffer->setRecordHandle(nullptr);
    buffer->setRecordResult(r);
    log(false, logFormat, r);
    return true;
}

void FrameRoad::closeIfStopped(VideoBuffer *buffer)
{
    if (buffer && buffer->isRecordStop() && closeRecording(buffer, texts_.saved) && events_.recordingTime)
        events_.recordingTime(-1);
}

int FrameRoad::writeSound(VideoBuffer *buffer, const uint8_t *data, uint32_t length, uint16_t frameCodec,
                          uint32_t cameraMs)
{
    if (!buffer || !buffer->isRecordCreated())
        return 0;
    const qint64 now = nowMs();
    std::lock_guard<std::mutex> lock(buffer->recordMutex());
    auto *handle = static_cast<kvomp4v2_handle *>(buffer->recordHandle());
    if (!handle || !buffer->isRecordCreated())
        return 0;
    const int r = kvomp4v2_write_audio_frame_camera(handle, data, length, uint64_t(now), cameraMs,
                                                    recordCodeOfFrameCodec(frameCodec));
    noteCameraClock(handle);
    if (r == 0 || buffer->soundWriteFailureLogged() == handle)
        return 0;
    buffer->setSoundWriteFailureLogged(handle);
    return r;
}

void FrameRoad::noteCameraClock(void *handle)
{
    if (kvomp4v2_take_camera_clock_note(static_cast<kvomp4v2_handle *>(handle)))
        qInfo("recording: the camera's time stamps are unusable; its frames are placed as they arrive");
}

void FrameRoad::deliver(VideoBuffer *buffer, KVOVideoFrame *frame, const Received &received, bool surfaceRoad,
                        const DeviceProfile *profile)
{
    std::unique_ptr<KVOVideoFrame> owned(frame);
    // Recorded as received, stamped now: neither the decode's time nor a wait for room in
    // the queue moves it, and a frame the decoder refuses is in the file all the same.
    record(buffer, frame, received, profile);
    closeIfStopped(buffer);

    bool decoded = false;
    QPixmap picture;
    {
        // The snapshot waits under the road's lock until a decode serves it.
        std::unique_lock<std::mutex> lock(snapshotMutex_);
        const bool snapshot = snapshotWanted_;
        if (surfaceRoad && snapshot)
            buffer->setSnapshotPath(snapshotPath_);
        picture = buffer->decodeFrame(frame, decoded, snapshot);
        if (surfaceRoad) {
            const QString path = snapshotPath_;
            snapshotPath_.clear();
            buffer->setSnapshotPath(QString());
            if (snapshot) {
                snapshotWanted_ = false;
                lock.unlock();
                if (events_.snapshotDone)
                    events_.snapshotDone(decoded, path, picture);
            }
        }
    }
    if (surfaceRoad) {
        if (!decoded) {
            const bool softRender = buffer->mode() == VideoBuffer::Mode::SoftwareRender;
            log(texts_.noSurfacePictureIsWarning,
                softRender && texts_.noSurfacePictureSoftRender ? texts_.noSurfacePictureSoftRender
                                                                : texts_.noSurfacePicture);
            return;
        }
        if (events_.surfaceUpdated)
            events_.surfaceUpdated();
    } else if (picture.isNull()) {
        log(false, texts_.noPixmap);
        return;
    }

    FrameInfo info;
    info.time = received.header.time;
    info.playback = (received.header.mode & 1) != 0;
    // A header without the size (the session library's) gives the decoded one.
    info.width = received.header.width ? received.header.width : picture.isNull() ? frame->width : picture.width();
    info.height =
        received.header.height ? received.header.height : picture.isNull() ? frame->height : picture.height();
    if (texts_.wallClockForUnsetTime && !info.playback && info.time < kFirstPlausibleTime)
        info.time = uint32_t(QDateTime::currentSecsSinceEpoch());
    owned.reset();

    if (surfaceRoad && picture.isNull() && emptyPictures_++ % kEmptyPictureStride != 0)
        return;
    buffer->pushFrame(picture, info);
}

void FrameRoad::record(VideoBuffer *buffer, const KVOVideoFrame *frame, const Received &received,
                       const DeviceProfile *profile)
{
    const qint64 now = nowMs();
    bool recorded = false;
    bool open = false;
    {
        std::lock_guard<std::mutex> lock(buffer->recordMutex());
        // The file declares the stream's own size, as its parameter sets say, not that of a
        // picture scaled for the tile. A record-off already said what became of the
        // recording: no file begins after it.
        if (buffer->isRecordReady() && !buffer->isRecordCreated() && !buffer->isRecordStop() && received.keyFrame) {
            // Started again before the previous file was closed: finish that one first.
            if (auto *previous = static_cast<kvomp4v2_handle *>(buffer->recordHandle())) {
                log(false, texts_.previousClosed, kvomp4v2_close_file(previous));
                buffer->setRecordHandle(nullptr);
            }
            kvomp4v2_handle *handle = nullptr;
            const int rc = kvomp4v2_create_file(
                QFile::encodeName(buffer->recordPath()).constData(), 0,
                buffer->isH265() ? KVOMP4_VIDEO_H265 : KVOMP4_VIDEO_H264,
                recordCodeOfProfileCodec(profile ? profile->audioCodec : 0), 20, 0, 0,
                uint32_t(profile ? profile->channelCount : 1), uint32_t(profile ? profile->sampleRate : 8000), 0, 0,
                &handle);
            if (rc != 0 || !texts_.createdOnlyOnFailure)
                log(false, texts_.created, rc);
            buffer->setVideoWriteFailureLogged(nullptr);
            buffer->setSoundWriteFailureLogged(nullptr);
            if (handle)
                kvomp4v2_use_parameter_sets(handle, buffer->parameterSets());
            else
                buffer->setRecordResult(rc); // what the record-off's notice tells
            buffer->setRecordHandle(handle);
            // Created also when the create failed: the tile's recording ends as usual.
            buffer->setRecordCreated(true);
            buffer->setRecordStartMs(now);
        }
        auto *handle = static_cast<kvomp4v2_handle *>(buffer->recordHandle());
        open = buffer->isRecordCreated() && handle;
        if (open && received.recordable) {
            const int r = kvomp4v2_write_video_frame_camera(handle, frame->data, uint32_t(frame->length),
                                                            uint64_t(now), received.header.stamp);
            noteCameraClock(handle);
            if (r != 0 && buffer->videoWriteFailureLogged() != handle) {
                log(false, texts_.writeVideoFailed, r);
                buffer->setVideoWriteFailureLogged(handle);
            }
            recorded = true;
        } else if (open) {
            // Another kind of frame still tells the recording about the stream.
            kvomp4v2_write_parameter_sets(handle, frame->data, uint32_t(frame->length));
        }
    }
    if (recorded) {
        buffer->setRecordLastMs(now);
        const qint64 elapsed = now - buffer->recordStartMs();
        if (elapsed > 999 && events_.recordingTime)
            events_.recordingTime(int(elapsed / 1000));
    } else if (!open) {
        buffer->setRecordStartMs(0);
        buffer->setRecordLastMs(0);
    }
}
