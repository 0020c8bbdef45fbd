#pragma once
// What follows one received video frame, the same for both drivers: the mp4 recording
// first, as the frame was received and before anything the screen does with it (begun at
// a key frame, written with its receipt and camera stamps, closed when the tile turns it
// off, with its clock and the title tick), then decoding (with the waiting snapshot), the
// OpenGL notice, the FrameInfo and the queue push (on the OpenGL roads the first frame
// without a picture, then every fifth).
//
// Locking rule, for pictures and sound alike: the recording handle belongs to the video
// buffer and is created, written and closed only under the buffer's recordMutex(); the
// waiting snapshot is guarded by the road's own lock, held across the decode that serves
// it; no lock is held while the queue push waits for room.

#include "media/frame/FrameRecords.h"

#include <QPixmap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

struct DeviceProfile;
struct KVOVideoFrame;
class VideoBuffer;

class FrameRoad {
public:
    // The driver's own way to the client for what the road reports.
    struct Events {
        std::function<void(bool decoded, const QString &path, const QPixmap &picture)> snapshotDone;
        std::function<void()> surfaceUpdated;
        std::function<void(int seconds)> recordingTime; // -1: the file was closed
    };
    // Each driver's own log lines; every text is printf-style after `prefix`, "%d" where
    // a result is given. A null text is not logged.
    struct Texts {
        QByteArray prefix;
        const char *noSurfacePicture = nullptr;         // OpenGL road, the frame gave none
        const char *noSurfacePictureSoftRender = nullptr; // the same in the software-rendering mode
        bool noSurfacePictureIsWarning = false;
        const char *noPixmap = nullptr;                 // pixmap road, null picture
        const char *created = nullptr;                  // "%d": the create's result
        bool createdOnlyOnFailure = false;
        const char *previousClosed = nullptr;           // "%d"
        const char *writeVideoFailed = nullptr;         // "%d"
        const char *saved = nullptr;                    // "%d": closed after the tile's stop
        // Live frames stamped before 2013 (a camera without a clock) take the wall clock.
        bool wallClockForUnsetTime = false;
    };
    // One received, decrypted video frame as the driver read it.
    struct Received {
        DeviceFrameInfo header;  // as received, or made from the session library's
        bool keyFrame = false;
        bool recordable = true;  // a kind of frame the recording takes
    };

    FrameRoad(Texts texts, Events events);

    // A snapshot of the next decoded picture (OpenGL roads), into `path` when given.
    void requestSnapshot();
    void requestSnapshot(const QString &path);
    // A new play: the count of frames without a picture starts again.
    void restart();

    // Takes the frame (and deletes it). `surfaceRoad`: the pictures go to the OpenGL
    // surface. `profile` describes the recording's sound (null: A-law, mono, 8 kHz).
    void deliver(VideoBuffer *buffer, KVOVideoFrame *frame, const Received &received, bool surfaceRoad,
                 const DeviceProfile *profile);

    // Sound of the session into the open recording, if one is open, stamped at its receipt
    // and by the camera's clock (`cameraMs`, the frame header's stamp; 0: none): the write's
    // failure when it is the recording's first (to be logged), else 0.
    static int writeSound(VideoBuffer *buffer, const uint8_t *data, uint32_t length, uint16_t frameCodec,
                          uint32_t cameraMs);
    // Closes the recording when the tile has turned it off; reports the end.
    void closeIfStopped(VideoBuffer *buffer);
    // Closes an open recording, logging `logFormat` ("%d") when given; true when one was open.
    bool closeRecording(VideoBuffer *buffer, const char *logFormat);
    // Whether a recording file is open.
    static bool isRecording(VideoBuffer *buffer);

private:
    void log(bool warning, const char *format, int value = 0) const;
    static void noteCameraClock(void *handle);
    void record(VideoBuffer *buffer, const KVOVideoFrame *frame, const Received &received,
                const DeviceProfile *profile);

    const Texts texts_;
    const Events events_;

    std::mutex snapshotMutex_; // the two below
    bool snapshotWanted_ = false;
    QString snapshotPath_;

    std::atomic<int> emptyPictures_{0}; // OpenGL frames without a picture since the play
};
