#pragma once
// Per-session video decoder with its bounded queue of decoded frames, the receive-rate
// meter, the pending snapshot path and the flags of the recording hand-shake.
//
// Three modes, fixed at construction, each a backend (VideoBufferBackend.h): hardware
// (NV12Backend: NV12 planes into the surface), software rendering (PlanarBackend: I420
// planes into the surface) and software (PixmapBackend: 1920x1080 RGB888 pixmaps).
// Lock order: decodeMutex_ before queueMutex_, never the reverse; the surface's
// hand-over lock is taken only inside decodeMutex_.

#include "media/frame/FrameRecords.h"
#include "media/record/kvomp4v2.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTime>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct KVOVideoFrame;
class NV12Surface;
class SurfaceHandOver;
class VideoBufferBackend;

class VideoBuffer : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Hardware, SoftwareRender, Software };
    // From the two switches of the global configuration.
    static Mode modeFromSettings();

    static constexpr int kMaxQueued = 50;
    // Software mode's pixel buffers kept for reuse once no picture holds them (the tile
    // holds one, the queue usually one more).
    static constexpr int kKeptPictures = 4;
    static constexpr int kSpeedSlots = 50;

    VideoBuffer(bool h265, const QByteArray &key, NV12Surface *widget, QObject *parent = nullptr);
    VideoBuffer(bool h265, const QByteArray &key, NV12Surface *widget, Mode mode,
                QObject *parent = nullptr);
    // With the surface's hand-over, which stays safe to hold after the surface is gone.
    VideoBuffer(bool h265, const QByteArray &key, std::shared_ptr<SurfaceHandOver> surface, Mode mode,
                QObject *parent = nullptr);
    ~VideoBuffer() override;

    void stop();

    // Receive path.
    bool hasKey() const;
    const QByteArray &key() const { return key_; }
    bool decryptFrame(KVOVideoFrame *frame);
    QPixmap decodeFrame(KVOVideoFrame *frame, bool &decoded, bool wantPicture);
    void pushFrame(const QPixmap &pixmap, const FrameInfo &info);
    void addReceivedBytes(int bytes);

    // Reader side.
    QPixmap popFrame(FrameInfo &info);
    int netSpeed();

    Mode mode() const { return mode_; }
    bool hasWidget() const { return handOver_ != nullptr; }
    // Hardware mode decodes in software when no device could be opened.
    bool hardwareDecoderActive() const;
    int queuedFrames();
    qint64 planesBytes();

    bool fullEncrypt() const { return fullEncrypt_; }
    void setFullEncrypt(bool on) { fullEncrypt_ = on; }
    bool isH265() const { return h265_; }
    void setShowVideo(bool on) { showVideo_ = on; }
    bool isShowVideo() const { return showVideo_; }
    void setRecordOn(bool on) { recordOn_ = on; }
    bool isRecordOn() const { return recordOn_; }
    void setRecordReady(bool on) { recordReady_ = on; }
    bool isRecordReady() const { return recordReady_; }
    void setRecordCreated(bool on) { recordCreated_ = on; }
    bool isRecordCreated() const { return recordCreated_; }
    void setRecordStop(bool on) { recordStop_ = on; }
    bool isRecordStop() const { return recordStop_; }
    void setRecordStartMs(qint64 ms) { recordStartMs_ = ms; }
    qint64 recordStartMs() const { return recordStartMs_; }
    void setRecordLastMs(qint64 ms) { recordLastMs_ = ms; }
    qint64 recordLastMs() const { return recordLastMs_; }
    void setRecordPath(const QString &path);
    QString recordPath() const;
    void setRecordHandle(void *handle);
    void *recordHandle() const;
    // The recorder's close result of this session's last recording, -1 while none was
    // closed since the recording began.
    void setRecordResult(int result) { recordResult_ = result; }
    int recordResult() const { return recordResult_; }
    // The recording (its handle) whose failed picture or sound write was logged already:
    // a full disk fails every write after the first. Under recordMutex().
    void setVideoWriteFailureLogged(void *handle) { videoWriteFailureLogged_ = handle; }
    void *videoWriteFailureLogged() const { return videoWriteFailureLogged_; }
    void setSoundWriteFailureLogged(void *handle) { soundWriteFailureLogged_ = handle; }
    void *soundWriteFailureLogged() const { return soundWriteFailureLogged_; }
    // Held by every thread that writes through or closes the recording handle: sound and
    // pictures of one session arrive on different receive threads.
    std::mutex &recordMutex() { return recordMutex_; }
    // The last parameter sets the stream showed, for a recording that begins after them.
    kvomp4v2_parameter_sets parameterSets() const;
    void setSnapshotPath(const QString &path);
    QString snapshotPath() const;
    // The RGB output stays 1920x1080 whatever is asked: the tile scales.
    void setVideoFrameSize(int width, int height);

    // Time of day for the speed meter (tests move it backwards).
    void setTimeOfDaySource(std::function<QTime()> source);

private:
    struct Entry {
        QPixmap pixmap;
        FrameInfo info;
    };

    void openDecoder();
    AVFrame *decodeSoftware(KVOVideoFrame *frame);
    QTime timeOfDay() const;

    const QByteArray key_;
    std::atomic<bool> fullEncrypt_{false};
    const bool h265_;
    std::atomic<bool> recordOn_{false};
    void *videoWriteFailureLogged_ = nullptr;
    void *soundWriteFailureLogged_ = nullptr;
    std::atomic<bool> recordReady_{false};
    std::atomic<bool> recordCreated_{false};
    std::atomic<bool> recordStop_{false};
    std::atomic<qint64> recordStartMs_{0};
    std::atomic<qint64> recordLastMs_{0};
    std::atomic<int> recordResult_{-1};
    mutable std::mutex stateMutex_; // the paths and the handle
    std::mutex recordMutex_;
    QString recordPath_;
    QString vb_pictureFilePath_;
    void *recordHandle_ = nullptr;
    kvomp4v2_parameter_sets parameterSets_;

    const AVCodec *codec_ = nullptr;
    AVCodecContext *codecCtx_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *picture_ = nullptr;

    // pthread-backed locks: thread checkers see them, Qt's contended paths they do not.
    std::mutex queueMutex_;
    std::mutex decodeMutex_;
    QList<Entry> frames_;
    std::atomic<bool> stopped_{false};
    std::condition_variable notFull_;
    std::atomic<bool> showVideo_{true};
    const Mode mode_;
    int speedSlots_[kSpeedSlots] = {};
    QTime speedTime_;
    std::function<QTime()> clock_;

    std::shared_ptr<SurfaceHandOver> handOver_;
    // How this mode's pictures leave; touched only under decodeMutex_.
    std::unique_ptr<VideoBufferBackend> backend_;
};
