// The video buffer with its real threads: a receive thread that decodes, changes sizes
// and pushes, a reader that pops, and a surface that paints from the planes; stop with a
// producer waiting; a surface detached and gone while frames still arrive.
// GoogleTest rather than QtTest: QtTest's watchdog thread synchronises inside Qt, where
// the thread checker cannot see it.
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"

#include "../core/LogCapture.h"
#include "MediaClip.h"
#include "SurfaceStandIn.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each test runs decodeFrame and pushFrame on a producer thread while other threads pop, paint or
// detach the surface, so that the buffer's locking is exercised under real overlap. Flags and
// counters read while threads run are atomic; plain results belong to one thread and are read
// elsewhere only after its join. The helper here wraps a clip packet as the frame the producer
// feeds in. main sets up the application and log capture once, before any test runs.
std::unique_ptr<KVOVideoFrame> makeFrame(const ClipPacket &p)
{
    DeviceFrameInfo header;
    header.flags = p.key ? 1 : 0;
    return std::make_unique<KVOVideoFrame>(reinterpret_cast<const uint8_t *>(p.data.constData()),
                                           p.data.size(), reinterpret_cast<const uint8_t *>(&header));
}

// Waits (10 s at most, generous under the thread checker) for a condition.
template <typename F>
bool waitFor(F condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Gives up after 60,000 ms. The condition is tested first, so one that already holds
        // returns at once. It runs on the caller's thread, so what it reads from other threads
        // must be atomic or locked.
        if (timer.elapsed() > 60000)
            return false;
        QThread::msleep(5);
    }
    return true;
}

class VideoBufferThreads : public ::testing::Test
{
protected:
    // A line left by an earlier test would otherwise satisfy a wait for a log message too soon.
    void SetUp() override { LogCapture::clear(); }
};

} // namespace

TEST_F(VideoBufferThreads, producerReaderPainter)
    {
        const QVector<ClipPacket> small = loadClip("h264_360p.h264");
        const QVector<ClipPacket> large = loadClip("h264_1080p.h264");
        // 3840x2160 makes the planes grow while the surface paints from them.
        const QVector<ClipPacket> huge = loadClip("h264_2160p.h264");
        ASSERT_TRUE(small.size() >= 20 && large.size() >= 20 && huge.size() >= 8);
        SurfaceStandIn surface;
        VideoBuffer vb(false, QByteArray(32, 'k'), &surface, VideoBuffer::Mode::SoftwareRender);

        const int rounds = 2;
        const int perRound = 8;
        // 3 sizes * 2 rounds * 8 frames = 48, below the queue's limit of 50, so the producer
        // cannot get stuck however slow the reader is.
        const int total = 3 * rounds * perRound;
        // True before either thread starts, so the reader cannot find an empty queue and leave
        // before the first push.
        std::atomic<bool> producing{true};
        std::thread producer([&] {
            uint32_t n = 0;
            for (int r = 0; r < rounds; ++r) {
                // Each change of size starts again at the clip's first packet, and the second
                // round also steps down from 2160p to 360p.
                for (const QVector<ClipPacket> *clip : {&small, &large, &huge}) {
                    for (int i = 0; i < perRound; ++i) {
                        auto frame = makeFrame((*clip)[i]);
                        bool decoded = false;
                        vb.decodeFrame(frame.get(), decoded, false);
                        vb.addReceivedBytes(frame->length);
                        FrameInfo info;
                        info.time = n++;
                        info.width = frame->width;
                        info.height = frame->height;
                        // In this mode the picture goes to the surface, so the queue carries only
                        // the frame's details with a null pixmap.
                        vb.pushFrame(QPixmap(), info);
                    }
                }
            }
            producing = false;
        });
        std::atomic<bool> painting{true};
        std::atomic<int> paints{0};
        std::thread painter([&] {
            while (painting) {
                if (surface.paintChecksum())
                    ++paints;
                std::this_thread::yield();
            }
        });
        std::vector<FrameInfo> got;
        std::thread reader([&] {
            // The order of the two tests matters: once producing reads false every push is done,
            // so an empty queue then really is the end.
            while (producing || vb.queuedFrames() > 0) {
                FrameInfo info;
                // A marker for an empty queue, which leaves info untouched. The pixmap cannot
                // tell, being null for real frames too; their times run from 0 to 47.
                info.time = 0xffffffffu;
                vb.popFrame(info);
                if (info.time != 0xffffffffu)
                    got.push_back(info);
                // These calls check nothing themselves. They overlap with the producer's
                // addReceivedBytes and the main thread's recordPath, so the thread checker can
                // watch the shared fields.
                vb.netSpeed();
                vb.setRecordPath(QStringLiteral("/tmp/rec-%1.mp4").arg(got.size()));
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 50; ++i) {
            vb.recordPath();
            vb.setRecordReady(i % 2 == 0);
            vb.setSnapshotPath(QString());
        }
        // The reader finishes only after draining the queue, and the painter is stopped last so
        // that it paints through all the decoding.
        producer.join();
        reader.join();
        painting = false;
        painter.join();
        ASSERT_EQ(int(got.size()), total);
        for (int i = 0; i < total; ++i) {
            EXPECT_EQ(got[size_t(i)].time, uint32_t(i));
            // i / 8 % 3 picks the size: frame 9 gives 1 and 1920, frame 16 gives 2 and 3840, frame
            // 24 is back to 0 and 640.
            EXPECT_EQ(got[size_t(i)].width, (i / perRound) % 3 == 0 ? 640 : (i / perRound) % 3 == 1 ? 1920 : 3840);
        }
        EXPECT_GT(vb.netSpeed(), 0);
    }

// Software pictures on their way to a reader that holds each one until the next comes
// (as the tile does): a held picture keeps its pixels while the decoder goes on, and
// buffers handed back from the reader's thread are written again.
TEST_F(VideoBufferThreads, softwarePicturesCrossThreads)
    {
        const int n = 12;
        const QString clip = QStringLiteral("h264_360p.h264");
        const QVector<ClipPacket> packets = loadClip(clip);
        ASSERT_GE(packets.size(), n);
        const QByteArray ref = ffmpegRaw(clip, {"-frames:v", QString::number(n), "-vf",
                                                "scale=1920:1080:flags=bilinear", "-pix_fmt", "rgb24"});
        const int frameBytes = 1920 * 1080 * 3;
        ASSERT_EQ(ref.size(), frameBytes * n);
        // Bytes that differ by more than the scalers' rounding.
        auto far = [&](const QPixmap &pixmap, uint32_t i) {
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB888);
            // A wrong size or index counts as every byte wrong, and it returns before anything is
            // read outside the picture or the reference.
            if (image.width() != 1920 || image.height() != 1080 || i >= uint32_t(n))
                return frameBytes;
            const uchar *want = reinterpret_cast<const uchar *>(ref.constData()) + qint64(frameBytes) * i;
            int bad = 0;
            for (int y = 0; y < 1080; ++y) {
                // Rows are fetched one by one because the image may pad them, while the reference
                // is packed at 5760 bytes per row.
                const uchar *row = image.constScanLine(y);
                for (int x = 0; x < 1920 * 3; ++x)
                    bad += std::abs(int(row[x]) - int(want[y * 1920 * 3 + x])) > 48 ? 1 : 0;
            }
            return bad;
        };

        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        std::thread producer([&] {
            for (int i = 0; i < n; ++i) {
                auto frame = makeFrame(packets[i]);
                bool decoded = false;
                const QPixmap pixmap = vb.decodeFrame(frame.get(), decoded, false);
                FrameInfo info;
                info.time = uint32_t(i);
                vb.pushFrame(pixmap, info);
            }
        });
        // Touched only by the reader until it is joined, so neither this nor popped needs to be
        // atomic.
        std::vector<int> faults;
        int popped = 0;
        std::thread reader([&] {
            QPixmap shown;
            uint32_t shownIndex = 0;
            while (popped < n) {
                FrameInfo info;
                const QPixmap next = vb.popFrame(info);
                // Here a null pixmap means the queue was empty, as the frames that count carry
                // pictures.
                if (next.isNull()) {
                    std::this_thread::yield();
                    continue;
                }
                ++popped;
                // The held picture is checked again after the decoder moved on.
                if (!shown.isNull())
                    faults.push_back(far(shown, shownIndex));
                faults.push_back(far(next, info.time));
                // Drops the picture held before, so its pixel buffer is handed back from this
                // thread while the decoder may be looking for one.
                shown = next;
                shownIndex = info.time;
            }
        });
        producer.join();
        reader.join();
        ASSERT_EQ(popped, n);
        // Each of the 12 pictures is checked on arrival and all but the last once more when its
        // successor comes: 12 + 11 = 23.
        ASSERT_EQ(int(faults.size()), 2 * n - 1);
        for (size_t i = 0; i < faults.size(); ++i)
            EXPECT_EQ(faults[i], 0) << "check " << i;
    }

TEST_F(VideoBufferThreads, stopReleasesBlockedProducer)
    {
        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        std::atomic<bool> done{false};
        std::thread producer([&] {
            // Nobody pops, so 50 pushes fill the queue and the 51st waits; after stop it and the
            // last nine go in without waiting.
            for (int i = 0; i < 60; ++i)
                vb.pushFrame(QPixmap(), FrameInfo());
            done = true;
        });
        ASSERT_TRUE(waitFor([] { return LogCapture::count(QStringLiteral("frame buffer is full, and wait 50")) >= 1; }));
        EXPECT_FALSE(done);
        vb.stop();
        producer.join();
        EXPECT_TRUE(done);
        // All 60 are there, so stop neither dropped the waiting frame nor emptied the queue.
        EXPECT_EQ(vb.queuedFrames(), 60);
    }

TEST_F(VideoBufferThreads, detachWhileFramesArrive)
    {
        const QVector<ClipPacket> packets = loadClip("h264_360p.h264");
        auto surface = std::make_unique<SurfaceStandIn>();
        // The test owns the surface; the buffer is given only this plain pointer, which dangles
        // once the surface is destroyed below.
        SurfaceStandIn *raw = surface.get();
        VideoBuffer vb(false, QByteArray(), raw, VideoBuffer::Mode::SoftwareRender);
        std::atomic<int> decodedFrames{0};
        std::atomic<bool> running{true};
        std::thread producer([&] {
            // Keeps going until told to stop, but for at least 40 frames.
            for (int i = 0; running || i < 40; ++i) {
                // Works out to i % 40: 25 gives 20 + 5, and 45 gives 5. The clip must hold at
                // least 40 packets.
                auto frame = makeFrame(packets[i % 40 < 20 ? i % 20 : 20 + i % 20]);
                bool decoded = false;
                vb.decodeFrame(frame.get(), decoded, false);
                if (decoded)
                    ++decodedFrames;
            }
        });
        // Waits for decoded pictures so that the planes have content before the checksum is taken.
        ASSERT_TRUE(waitFor([&] { return decodedFrames >= 5; }));
        EXPECT_NE(raw->paintChecksum(), 0u);
        surface->detach();
        // Taken after detach and while the producer still runs, so any later call to the surface
        // would change the list.
        const QStringList atDetach = surface->events();
        const int before = decodedFrames;
        // Five more decoded frames prove that decoding went on without the surface; otherwise an
        // unchanged event list would mean little.
        EXPECT_TRUE(waitFor([&] { return decodedFrames >= before + 5; }));
        EXPECT_EQ(surface->events(), atDetach);
        // The surface is gone; frames keep coming and touch nothing of it.
        surface.reset();
        // From here raw must not be used. Counting five further frames makes the decoder run well
        // past the surface's destruction.
        const int after = decodedFrames;
        EXPECT_TRUE(waitFor([&] { return decodedFrames >= after + 5; }));
        running = false;
        producer.join();
    }

int main(int argc, char **argv)
{
    // No window system threads: the checker should see only the buffer's own.
    qputenv("QT_QPA_PLATFORM", "minimal");
    // Must exist before the first QPixmap, and the platform variable must be set before it,
    // because the platform is chosen during construction.
    QGuiApplication app(argc, argv);
    LogCapture::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
