// The video buffer on real clips: each decoding mode against ffmpeg's own decode, the
// surface hand-over across picture sizes, the queue, the speed meter and snapshots.
#include "../support/TestMain.h"
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"

#include "../core/LogCapture.h"
#include "MediaClip.h"
#include "SurfaceStandIn.h"

#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

// The tests cut clips into packets, wrap each with makeFrame and feed them in stream order to a
// VideoBuffer. In Software mode the picture comes back from decodeFrame as a pixmap; in the two
// plane modes it lands in a SurfaceStandIn and the pixmap stays null unless a snapshot is asked
// for. References from ffmpegRaw are frames laid end to end, so frame i starts at i * frameBytes.
// Captured log lines count as results too, since they show which path the buffer took. Declaring
// the metatype lets a Mode travel through the data columns.
Q_DECLARE_METATYPE(VideoBuffer::Mode)

namespace {

// Only the key flag is set in the header, as bit 0. The header is a local, so its address is good
// only while the constructor runs. A frame made inside a call expression lives until that full
// expression ends, which covers the decodeFrame call it is passed to.
std::unique_ptr<KVOVideoFrame> makeFrame(const ClipPacket &p)
{
    DeviceFrameInfo header;
    header.flags = p.key ? 1 : 0;
    return std::make_unique<KVOVideoFrame>(reinterpret_cast<const uint8_t *>(p.data.constData()),
                                           p.data.size(), reinterpret_cast<const uint8_t *>(&header));
}

// The mean shows a picture that is off as a whole, the maximum a single badly wrong byte that the
// mean would hide.
struct Diff {
    double mean = 0;
    int max = 0;
};

// Both pointers must have n readable bytes. Bytes 10, 20 against 12, 17 differ by 2 and 3, giving
// mean 2.5 and max 3; with n of 0 both stay 0.
Diff compareBytes(const uchar *a, const uchar *b, qint64 n)
{
    Diff d;
    qint64 sum = 0;
    for (qint64 i = 0; i < n; ++i) {
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        d.max = std::max(d.max, e);
    }
    d.mean = n ? double(sum) / double(n) : 0;
    return d;
}

// QImage pads each row to a multiple of four bytes, while ffmpeg's raw output has no padding.
// Copying width * 3 bytes per row drops it: a picture 5 pixels wide has 16-byte rows, of which 15
// are kept.
QByteArray rgbRows(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    return out;
}

// The codec serves as both prefix and extension: "h264" and "360p" give "h264_360p.h264". Tests
// rely on the prefix to choose the decoder.
QString clipName(const QString &codec, const QString &size)
{
    return codec + QLatin1Char('_') + size + QLatin1Char('.') + codec;
}

} // namespace

class TestVideoBuffer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { LogCapture::install(); }
    // Runs before each test function and each data row, so the log counts below start from zero
    // every time.
    void init() { LogCapture::clear(); }

    void softwareMode_data()
    {
        QTest::addColumn<QString>("clip");
        for (const char *codec : {"h264", "h265"})
            for (const char *size : {"360p", "1080p"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(codec, size))) << clipName(codec, size);
    }
    // Software mode delivers 1920x1080 whatever the clip's own size, so the 360p rows exercise
    // upscaling and the 1080p rows the plain colour conversion.
    void softwareMode()
    {
        QFETCH(QString, clip);
        const int n = 6;
        const QVector<ClipPacket> packets = loadClip(clip);
        QVERIFY(packets.size() >= n);
        const QByteArray ref = ffmpegRaw(clip, {"-frames:v", QString::number(n), "-vf",
                                                "scale=1920:1080:flags=bilinear", "-pix_fmt", "rgb24"});
        // 6,220,800 bytes per picture; six of them make 37,324,800, which still fits the int used
        // in the size check.
        const qint64 frameBytes = 1920 * 1080 * 3;
        QCOMPARE(ref.size(), int(frameBytes * n));

        VideoBuffer vb(clip.startsWith("h265"), QByteArray(), nullptr, VideoBuffer::Mode::Software);
        // The size given here differs from the one checked below: the pixmap stays 1920x1080
        // regardless.
        vb.setVideoFrameSize(640, 360);
        for (int i = 0; i < n; ++i) {
            auto frame = makeFrame(packets[i]);
            bool decoded = false;
            const QPixmap pixmap = vb.decodeFrame(frame.get(), decoded, false);
            QVERIFY(decoded);
            QCOMPARE(pixmap.size(), QSize(1920, 1080));
            // makeFrame sets no dimensions, so values above zero must have been filled in by the
            // decode.
            QVERIFY(frame->width > 0 && frame->height > 0);
            const QByteArray got = rgbRows(pixmap.toImage());
            const Diff d = compareBytes(reinterpret_cast<const uchar *>(got.constData()),
                                        reinterpret_cast<const uchar *>(ref.constData()) + frameBytes * i, frameBytes);
            // The buffer and ffmpeg may round differently when scaling and converting, so the
            // match is by tolerance: under 1.5 on average and at most 48 on any one byte.
            QVERIFY2(d.mean < 1.5 && d.max <= 48, qPrintable(QStringLiteral("frame %1 mean %2 max %3")
                                                                 .arg(i).arg(d.mean).arg(d.max)));
        }
    }

    // Software rendering gives I420, the hardware mode's fallback NV12, both byte for byte.
    // Pictures share kept pixel buffers: one still held (queued, shown) keeps its pixels
    // while later frames decode, even after the buffer is gone; one let go lends its
    // buffer to the next picture.
    void softwarePicturesKeepTheirPixels()
    {
        const int n = 8;
        const QString clip = QStringLiteral("h264_360p.h264");
        const QVector<ClipPacket> packets = loadClip(clip);
        QVERIFY(packets.size() >= n);
        const QByteArray ref = ffmpegRaw(clip, {"-frames:v", QString::number(n), "-vf",
                                                "scale=1920:1080:flags=bilinear", "-pix_fmt", "rgb24"});
        const qint64 frameBytes = 1920 * 1080 * 3;
        QCOMPARE(ref.size(), int(frameBytes * n));
        // Gives an empty string on a match and a description otherwise. The verdict is returned
        // because a QVERIFY in here would leave only the lambda, not the test.
        auto check = [&](const QPixmap &pixmap, int i) {
            const QByteArray got = rgbRows(pixmap.toImage());
            // Must come before the comparison, which reads frameBytes from both sides and would
            // run past the end of a shorter picture.
            if (got.size() != frameBytes)
                return QStringLiteral("frame %1: %2 bytes").arg(i).arg(got.size());
            const Diff d = compareBytes(reinterpret_cast<const uchar *>(got.constData()),
                                        reinterpret_cast<const uchar *>(ref.constData()) + frameBytes * i, frameBytes);
            return d.mean < 1.5 && d.max <= 48 ? QString()
                                               : QStringLiteral("frame %1 mean %2 max %3").arg(i).arg(d.mean).arg(d.max);
        };

        // Declared outside the block so that the pictures outlive the buffer that made them.
        QList<QPixmap> held;
        {
            VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
            for (int i = 0; i < n; ++i) {
                bool decoded = false;
                const QPixmap pixmap = vb.decodeFrame(makeFrame(packets[i]).get(), decoded, false);
                QVERIFY(decoded);
                // Queuing all eight before the first pop keeps every picture alive at once, so no
                // pixel buffer is free for reuse. Eight is far below the 50 at which pushFrame
                // starts to wait.
                vb.pushFrame(pixmap, FrameInfo());
            }
            for (int i = 0; i < n; ++i) {
                FrameInfo info;
                held << vb.popFrame(info);
            }
        }
        // Collects pixel addresses. They can be compared because held keeps all the pictures
        // alive; eight different addresses mean no two pictures share pixels. constBits is used
        // since it never detaches, whereas bits could copy and give a new address.
        QSet<const uchar *> own;
        for (int i = 0; i < n; ++i) {
            const QString fault = check(held[i], i);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            own.insert(held[i].toImage().constBits());
        }
        QCOMPARE(own.size(), n);
        // Lets the first set of pictures go before the reuse check begins with a fresh buffer.
        held.clear();

        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        QSet<const uchar *> used;
        for (int i = 0; i < n; ++i) {
            bool decoded = false;
            // This pixmap dies at the end of each pass, so its pixel buffer is free again before
            // the next decode.
            const QPixmap pixmap = vb.decodeFrame(makeFrame(packets[i]).get(), decoded, false);
            QVERIFY(decoded);
            const QString fault = check(pixmap, i);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            // Addresses are kept only as values here and are not read through, as the pictures
            // behind them may be gone.
            used.insert(pixmap.toImage().constBits());
        }
        // Eight pictures from at most two addresses show that buffers are reused; a new allocation
        // per picture could push the count towards eight.
        QVERIFY2(used.size() <= 2, qPrintable(QString::number(used.size())));
    }

    // Eight rows: two codecs, two sizes and two plane layouts.
    void planeModes_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<VideoBuffer::Mode>("mode");
        for (const char *codec : {"h264", "h265"}) {
            for (const char *size : {"360p", "1080p"}) {
                QTest::newRow(qPrintable(QStringLiteral("I420 %1 %2").arg(codec, size)))
                    << clipName(codec, size) << VideoBuffer::Mode::SoftwareRender;
                QTest::newRow(qPrintable(QStringLiteral("NV12 %1 %2").arg(codec, size)))
                    << clipName(codec, size) << VideoBuffer::Mode::Hardware;
            }
        }
    }
    // Nothing is scaled or converted to RGB here, so the planes must equal ffmpeg's output byte
    // for byte, with no tolerance.
    void planeModes()
    {
        QFETCH(QString, clip);
        QFETCH(VideoBuffer::Mode, mode);
        const int n = 8;
        const QVector<ClipPacket> packets = loadClip(clip);
        const bool nv12 = mode == VideoBuffer::Mode::Hardware;
        const QByteArray ref =
            ffmpegRaw(clip, {"-frames:v", QString::number(n), "-pix_fmt", nv12 ? "nv12" : "yuv420p"});
        QVERIFY(!ref.isEmpty());
        // Derived from the output, so one line serves both sizes: a 360p picture takes 640 * 360 *
        // 3 / 2 = 345,600 bytes in either layout.
        const int frameBytes = ref.size() / n;

        SurfaceStandIn surface;
        VideoBuffer vb(clip.startsWith("h265"), QByteArray(), &surface, mode);
        // Holds for the Hardware rows as well: with no device, that mode decodes in software and
        // hands over NV12.
        QVERIFY(!vb.hardwareDecoderActive());
        for (int i = 0; i < n; ++i) {
            auto frame = makeFrame(packets[i]);
            bool decoded = false;
            const QPixmap pixmap = vb.decodeFrame(frame.get(), decoded, false);
            QVERIFY(decoded);
            // The picture went to the surface. The planes are read before the next decode, which
            // would overwrite them.
            QVERIFY(pixmap.isNull());
            const QByteArray planes = surface.planes();
            QCOMPARE(planes.size(), frameBytes);
            QVERIFY2(planes == ref.mid(i * frameBytes, frameBytes), qPrintable(QStringLiteral("frame %1").arg(i)));
        }
        // Without a device the fallback is said once, not per frame.
        QCOMPARE(LogCapture::count("hardware is null"), 0);
        // Only the Hardware rows look for a device, so only they log the fallback, once over all
        // eight frames.
        QCOMPARE(LogCapture::count("no hardware video decoder"), nv12 ? 1 : 0);
    }

    void sizeChanges_data()
    {
        QTest::addColumn<VideoBuffer::Mode>("mode");
        QTest::addColumn<QString>("codec");
        QTest::newRow("software rendering h264") << VideoBuffer::Mode::SoftwareRender << "h264";
        QTest::newRow("hardware h265") << VideoBuffer::Mode::Hardware << "h265";
    }
    // Two buffers decode the same packets, one with a live surface and one with a detached
    // surface. Comparing them separates what belongs to decoding from what belongs to the surface.
    void sizeChanges()
    {
        QFETCH(VideoBuffer::Mode, mode);
        QFETCH(QString, codec);
        // The two modes log the same messages apart from this prefix.
        const QString soft = mode == VideoBuffer::Mode::SoftwareRender ? "soft " : "";
        SurfaceStandIn surface;
        SurfaceStandIn detached;
        // Detached before its buffer exists, so that buffer never has a surface it may call.
        detached.detach();
        auto vb = std::make_unique<VideoBuffer>(codec == "h265", QByteArray(), &surface, mode);
        auto quiet = std::make_unique<VideoBuffer>(codec == "h265", QByteArray(), &detached, mode);
        // The planes start with room for 2560x1440, 5,529,600 bytes. A 1080p picture needs
        // 3,110,400 and fits; a 2160p picture needs 12,441,600 and does not.
        QCOMPARE(vb->planesBytes(), qint64(2560 * 1440 * 3 / 2));

        // Covers a first start, a larger size that fits, one that forces the planes to grow, and a
        // return to a small size.
        const QStringList order{"360p", "1080p", "2160p", "360p"};
        for (const QString &size : order) {
            const QVector<ClipPacket> packets = loadClip(clipName(codec, size));
            QVERIFY(packets.size() >= 3);
            // Three frames per size, so that a restart on a frame of unchanged size would show up
            // as extra events.
            for (int i = 0; i < 3; ++i) {
                for (VideoBuffer *b : {vb.get(), quiet.get()}) {
                    auto frame = makeFrame(packets[i]);
                    bool decoded = false;
                    b->decodeFrame(frame.get(), decoded, false);
                    QVERIFY(decoded);
                }
            }
        }
        // Each new size stops the surface and starts it again. 2160p has a second stop because the
        // planes are also reallocated there, and the surface must not be using them meanwhile.
        QCOMPARE(surface.events(), (QStringList{"Stoped", "Started 640x360", "Stoped", "Started 1920x1080", "Stoped",
                                                "Stoped", "Started 3840x2160", "Stoped", "Started 640x360"}));
        // Both buffers log the redecoder and realloc lines, hence 2 for each size change. The "gl
        // started" lines come only from the buffer with the live surface: 2 for 640x360, which
        // occurs twice in the order, and 1 for 1920x1080.
        QCOMPARE(LogCapture::count(soft + "redecoder 0 0 640 360 and stoped"), 2);
        QCOMPARE(LogCapture::count(soft + "gl started 640 360 640 360"), 2);
        QCOMPARE(LogCapture::count(soft + "redecoder 640 360 1920 1080 and stoped"), 2);
        QCOMPARE(LogCapture::count(soft + "gl started 1920 1080 1920 1080"), 1);
        QCOMPARE(LogCapture::count(soft + "realloc 3840 2160"), 2);
        QCOMPARE(LogCapture::count(soft + "redecoder 3840 2160 640 360 and stoped"), 2);
        // The planes grew once and kept their size.
        QCOMPARE(vb->planesBytes(), qint64(3840 * 2160 * 3 / 2));

        // Cleared so that the next check sees only what destroying the buffer sends: one last stop
        // to the live surface, nothing to the detached one.
        surface.clearEvents();
        vb.reset();
        QCOMPARE(surface.events(), QStringList{"Stoped"});
        quiet.reset();
        QVERIFY(detached.events().isEmpty());
    }

    // The surface object stays alive here and is merely detached; the four later frames must leave
    // its event list as it was.
    void detachStopsCalls()
    {
        const QVector<ClipPacket> packets = loadClip("h264_360p.h264");
        SurfaceStandIn surface;
        VideoBuffer vb(false, QByteArray(), &surface, VideoBuffer::Mode::SoftwareRender);
        bool decoded = false;
        vb.decodeFrame(makeFrame(packets[0]).get(), decoded, false);
        QCOMPARE(surface.events(), (QStringList{"Stoped", "Started 640x360"}));
        surface.detach();
        for (int i = 1; i < 5; ++i)
            vb.decodeFrame(makeFrame(packets[i]).get(), decoded, false);
        QCOMPARE(surface.events(), (QStringList{"Stoped", "Started 640x360"}));
    }

    void queueBlocksWhenFull()
    {
        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        FrameInfo info;
        // Fills the queue exactly to its limit with times 0 to 49, so the next push has to wait.
        for (int i = 0; i < 50; ++i) {
            info.time = uint32_t(i);
            vb.pushFrame(QPixmap(), info);
        }
        std::atomic<bool> done{false};
        std::thread producer([&] {
            FrameInfo last;
            last.time = 50;
            vb.pushFrame(QPixmap(), last);
            done = true;
        });
        // The log line proves that the producer has reached its wait. Checking done before that
        // could pass merely because the thread had not started.
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("frame buffer is full, and wait 50"), 1, 20000);
        QVERIFY(!done);
        // The waiting frame is not in the queue yet; it enters only once there is room.
        QCOMPARE(vb.queuedFrames(), 50);
        FrameInfo out;
        // Takes the oldest frame, time 0, and the freed slot lets the producer finish. Without
        // that wake-up the join below would hang.
        vb.popFrame(out);
        QCOMPARE(out.time, 0u);
        producer.join();
        QVERIFY(done);
        // 50 less the popped frame plus the producer's frame.
        QCOMPARE(vb.queuedFrames(), 50);

        // stop releases a waiting producer; afterwards pushes never wait.
        done = false;
        // This thread reads info by reference, so info must stay unchanged until the join. Its
        // time is still 49 from the filling loop.
        std::thread second([&] {
            vb.pushFrame(QPixmap(), info);
            done = true;
        });
        // The count is 2 because the first wait's line is still in the log.
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("frame buffer is full, and wait 50"), 2, 20000);
        vb.stop();
        second.join();
        for (int i = 0; i < 10; ++i)
            vb.pushFrame(QPixmap(), info);
        // 50 already queued, 1 from the released producer and 10 pushed after stop, which the
        // limit no longer holds back.
        QCOMPARE(vb.queuedFrames(), 61);

        // Oldest first, then an empty queue leaves the caller's value alone.
        vb.popFrame(out);
        QCOMPARE(out.time, 1u);
        while (vb.queuedFrames() > 0)
            vb.popFrame(out);
        // Values no queued frame carries, so any write by popFrame would be noticed.
        FrameInfo untouched;
        untouched.time = 4242;
        untouched.width = 7;
        QVERIFY(vb.popFrame(untouched).isNull());
        QCOMPARE(untouched.time, 4242u);
        QCOMPARE(untouched.width, 7);
    }

    void stoppedBufferDecodesNothing()
    {
        const QVector<ClipPacket> packets = loadClip("h264_360p.h264");
        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        vb.stop();
        auto frame = makeFrame(packets[0]);
        bool decoded = false;
        // Even with a snapshot asked for, a stopped buffer returns no picture and leaves the
        // frame's width at 0.
        QVERIFY(vb.decodeFrame(frame.get(), decoded, true).isNull());
        QVERIFY(!decoded);
        QCOMPARE(frame->width, 0);
        QCOMPARE(LogCapture::count("H26X decode is stoped"), 1);
        // A null frame gets its own log line although the buffer is stopped too, so the null check
        // comes first.
        QVERIFY(vb.decodeFrame(nullptr, decoded, false).isNull());
        QCOMPARE(LogCapture::count("H26X decode video frame is null"), 1);
    }

    // The speed is the bytes of a five-second window divided by five. 1000 bytes read as 200 until
    // the window has passed: still so after 4950 ms, 0 after 5050 ms.
    void speedMeter()
    {
        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        QTime now(12, 0, 0);
        // The lambda holds now by reference, so assigning to now moves the meter's clock without
        // any real waiting.
        vb.setTimeOfDaySource([&now] { return now; });
        QCOMPARE(vb.netSpeed(), 0);
        vb.addReceivedBytes(1000);
        QCOMPARE(vb.netSpeed(), 200);
        now = now.addMSecs(2550);
        QCOMPARE(vb.netSpeed(), 200);
        now = now.addMSecs(2400);
        QCOMPARE(vb.netSpeed(), 200);
        now = now.addMSecs(100);
        QCOMPARE(vb.netSpeed(), 0);

        // The time of day runs back (midnight): the bytes are dropped, the window restarts.
        vb.addReceivedBytes(500);
        now = QTime(0, 0, 1);
        vb.addReceivedBytes(700);
        QCOMPARE(LogCapture::count("passed_steps -"), 1);
        // 500 / 5 = 100: the 700 bytes that arrived with the backward step are the ones dropped,
        // and the earlier 500 still count.
        QCOMPARE(vb.netSpeed(), 100);
        now = now.addMSecs(300);
        vb.addReceivedBytes(1000);
        // 500 + 1000 = 1500 bytes, over five seconds 300.
        QCOMPARE(vb.netSpeed(), 300);
        now = now.addSecs(6);
        QCOMPARE(vb.netSpeed(), 0);
    }

    void snapshots_data()
    {
        QTest::addColumn<VideoBuffer::Mode>("mode");
        QTest::newRow("software rendering") << VideoBuffer::Mode::SoftwareRender;
        QTest::newRow("hardware") << VideoBuffer::Mode::Hardware;
    }
    // Goes through the three outcomes of a snapshot in turn on one buffer: written, asked for
    // without a path, and failed to write.
    void snapshots()
    {
        QFETCH(VideoBuffer::Mode, mode);
        const QVector<ClipPacket> packets = loadClip("h264_360p.h264");
        const QByteArray ref = ffmpegRaw("h264_360p.h264", {"-frames:v", "3", "-pix_fmt", "rgb24"});
        const int frameBytes = 640 * 360 * 3;
        QCOMPARE(ref.size(), 3 * frameBytes);
        QTemporaryDir dir;
        SurfaceStandIn surface;
        VideoBuffer vb(false, QByteArray(), &surface, mode);

        // A written snapshot: the file holds the returned picture, close to ffmpeg's.
        const QString path = dir.filePath("snap.png");
        vb.setSnapshotPath(path);
        bool decoded = false;
        // The last argument asks for a picture, so a pixmap comes back in modes that otherwise
        // return none. It has the clip's own size, not 1920x1080.
        QPixmap pixmap = vb.decodeFrame(makeFrame(packets[0]).get(), decoded, true);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(640, 360));
        const QImage file(path);
        QCOMPARE(file.size(), QSize(640, 360));
        // PNG is lossless, so the file must match the returned picture exactly, while the
        // comparison with ffmpeg's colour conversion needs a tolerance.
        QVERIFY(rgbRows(file) == rgbRows(pixmap.toImage()));
        const QByteArray got = rgbRows(file);
        const Diff d = compareBytes(reinterpret_cast<const uchar *>(got.constData()),
                                    reinterpret_cast<const uchar *>(ref.constData()), frameBytes);
        QVERIFY2(d.mean < 1.5, qPrintable(QString::number(d.mean)));
        QCOMPARE(LogCapture::count(QStringLiteral("VB Save %1 1").arg(path)), 1);
        // A path serves for one snapshot only; were it kept, the next one would overwrite the
        // file.
        QVERIFY(vb.snapshotPath().isEmpty());

        // Without a path the picture still comes back.
        pixmap = vb.decodeFrame(makeFrame(packets[1]).get(), decoded, true);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(LogCapture::count("VB vb_pictureFilePath_ is null"), 1);

        // An unwritable path: no picture, the failure logged, the path cleared.
        const QString bad = dir.filePath("missing/folder/snap.png");
        vb.setSnapshotPath(bad);
        pixmap = vb.decodeFrame(makeFrame(packets[2]).get(), decoded, true);
        QVERIFY(pixmap.isNull());
        // A failed save is not a failed decode: the frame still counts as decoded.
        QVERIFY(decoded);
        QCOMPARE(LogCapture::count(QStringLiteral("VB Save %1 0").arg(bad)), 1);
        QVERIFY(vb.snapshotPath().isEmpty());
    }

    // Garbage gives no picture; the next key frame decodes exactly as ffmpeg does it.
    void garbageRecoversAtKeyFrame()
    {
        const QVector<ClipPacket> packets = loadClip("h264_360p.h264");
        // Packet 20 must be a key frame, since decoding resumes there without packets 5 to 19.
        QVERIFY(packets.size() > 25 && packets[20].key);
        const QByteArray ref = ffmpegRaw("h264_360p.h264", {"-frames:v", "25", "-pix_fmt", "yuv420p"});
        const int frameBytes = 640 * 360 * 3 / 2;
        QCOMPARE(ref.size(), 25 * frameBytes);
        SurfaceStandIn surface;
        VideoBuffer vb(false, QByteArray(), &surface, VideoBuffer::Mode::SoftwareRender);

        bool decoded = false;
        // Gives the decoder a running stream, so the junk hits a decoder with state and not a
        // fresh one.
        for (int i = 0; i < 5; ++i)
            vb.decodeFrame(makeFrame(packets[i]).get(), decoded, false);
        QVERIFY(decoded);
        // Random bytes, random bytes behind unassigned unit types, parameter sets
        // without a picture, an empty-ish packet.
        uint32_t seed = 12345;
        QVector<QByteArray> junks;
        for (int g = 0; g < 4; ++g) {
            QByteArray junk(2000 + g * 300, 0);
            for (char &c : junk) {
                // A fixed seed makes the junk the same on every run. Unsigned overflow wraps by
                // definition, and the top byte is taken because the low bits of such a generator
                // repeat quickly.
                seed = seed * 1664525u + 1013904223u;
                c = char(seed >> 24);
            }
            // A start code and a header byte whose low five bits give unit type 24; the second
            // case below gives type 30. The other two runs stay plain random bytes.
            if (g == 1)
                junk.prepend(QByteArray::fromHex("0000000118"));
            if (g == 2)
                junk.prepend(QByteArray::fromHex("000000011e"));
            junks.append(junk);
        }
        junks.append(packets[0].data.left(40));
        junks.append(QByteArray(1, char(0)));
        for (const QByteArray &junk : junks) {
            ClipPacket p{junk, false, 0};
            auto frame = makeFrame(p);
            // Reset before each call, so that a true left from an earlier frame cannot decide the
            // check.
            decoded = false;
            QVERIFY(vb.decodeFrame(frame.get(), decoded, false).isNull());
            QVERIFY(!decoded);
        }
        for (int i = 20; i < 25; ++i) {
            decoded = false;
            vb.decodeFrame(makeFrame(packets[i]).get(), decoded, false);
            QVERIFY(decoded);
            // The index is the position in the clip, not the number of frames decoded: frame 20
            // starts at byte 6,912,000 of the reference.
            QVERIFY2(surface.planes() == ref.mid(i * frameBytes, frameBytes), qPrintable(QString::number(i)));
        }
    }

    // The mode follows the two switches; with the defaults ("2") it is hardware.
    void modeFromSettings()
    {
        QCOMPARE(VideoBuffer::modeFromSettings(), VideoBuffer::Mode::Hardware);
        // No mode is passed, so the constructor picks it itself; the null surface is why hasWidget
        // is false.
        VideoBuffer vb(true, QByteArray(32, 'k'), nullptr);
        QVERIFY(vb.isH265());
        QVERIFY(!vb.hasWidget());
        vb.setRecordPath("/tmp/x.mp4");
        QCOMPARE(vb.recordPath(), QString("/tmp/x.mp4"));
        vb.setRecordOn(true);
        QVERIFY(vb.isRecordOn());
        // Larger than 32 bits can hold, so a narrower field would return a different number.
        vb.setRecordStartMs(1234567890123);
        QCOMPARE(vb.recordStartMs(), 1234567890123);
        // Only the address matters: the handle must come back unchanged.
        int token = 0;
        vb.setRecordHandle(&token);
        QCOMPARE(vb.recordHandle(), static_cast<void *>(&token));
        QVERIFY(vb.isShowVideo());
    }
};

KVO_TEST_MAIN(TestVideoBuffer)
#include "tst_videobuffer.moc"
