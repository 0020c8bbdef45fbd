// The video buffer with its real threads: a receive thread that decodes, changes sizes
// and pushes, a reader that pops, and a surface that paints from the planes; stop with a
// producer waiting; a surface detached and gone while frames still arrive.
#include "link/FrameRecords.h"
#include "link/KVOVideoFrame.h"
#include "link/VideoBuffer.h"

#include "../core/LogCapture.h"
#include "MediaClip.h"
#include "SurfaceStandIn.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

std::unique_ptr<KVOVideoFrame> makeFrame(const ClipPacket &p)
{
    DeviceFrameInfo header;
    header.flags = p.key ? 1 : 0;
    return std::make_unique<KVOVideoFrame>(reinterpret_cast<const uint8_t *>(p.data.constData()),
                                           p.data.size(), reinterpret_cast<const uint8_t *>(&header));
}

} // namespace

class TestVideoBufferThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { LogCapture::install(); }
    void init() { LogCapture::clear(); }

    void producerReaderPainter()
    {
        const QVector<ClipPacket> small = loadClip("h264_360p.h264");
        const QVector<ClipPacket> large = loadClip("h264_1080p.h264");
        QVERIFY(small.size() >= 20 && large.size() >= 20);
        SurfaceStandIn surface;
        VideoBuffer vb(false, QByteArray(32, 'k'), &surface, VideoBuffer::Mode::SoftwareRender);

        const int rounds = 3;
        const int perRound = 8;
        const int total = 2 * rounds * perRound;
        std::atomic<bool> producing{true};
        std::thread producer([&] {
            uint32_t n = 0;
            for (int r = 0; r < rounds; ++r) {
                for (const QVector<ClipPacket> *clip : {&small, &large}) {
                    for (int i = 0; i < perRound; ++i) {
                        auto frame = makeFrame((*clip)[i]);
                        bool decoded = false;
                        vb.decodeFrame(frame.get(), decoded, false);
                        vb.addReceivedBytes(frame->length);
                        FrameInfo info;
                        info.time = n++;
                        info.width = frame->width;
                        info.height = frame->height;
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
            while (producing || vb.queuedFrames() > 0) {
                FrameInfo info;
                info.time = 0xffffffffu;
                vb.popFrame(info);
                if (info.time != 0xffffffffu)
                    got.push_back(info);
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
        producer.join();
        reader.join();
        painting = false;
        painter.join();
        QCOMPARE(int(got.size()), total);
        for (int i = 0; i < total; ++i) {
            QCOMPARE(got[size_t(i)].time, uint32_t(i));
            QCOMPARE(got[size_t(i)].width, (i / perRound) % 2 ? 1920 : 640);
        }
        QVERIFY(vb.netSpeed() > 0);
    }

    void stopReleasesBlockedProducer()
    {
        VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        std::atomic<bool> done{false};
        std::thread producer([&] {
            for (int i = 0; i < 60; ++i)
                vb.pushFrame(QPixmap(), FrameInfo());
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count("frame buffer is full, and wait 50") >= 1, 20000);
        QVERIFY(!done);
        vb.stop();
        producer.join();
        QVERIFY(done);
        QCOMPARE(vb.queuedFrames(), 60);
    }

    void detachWhileFramesArrive()
    {
        const QVector<ClipPacket> packets = loadClip("h264_360p.h264");
        auto surface = std::make_unique<SurfaceStandIn>();
        SurfaceStandIn *raw = surface.get();
        VideoBuffer vb(false, QByteArray(), raw, VideoBuffer::Mode::SoftwareRender);
        std::atomic<int> decodedFrames{0};
        std::atomic<bool> running{true};
        std::thread producer([&] {
            for (int i = 0; running || i < 40; ++i) {
                auto frame = makeFrame(packets[i % 40 < 20 ? i % 20 : 20 + i % 20]);
                bool decoded = false;
                vb.decodeFrame(frame.get(), decoded, i % 7 == 0);
                if (decoded)
                    ++decodedFrames;
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(decodedFrames >= 5, 20000);
        QVERIFY(raw->paintChecksum() != 0);
        surface->detach();
        const QStringList atDetach = surface->events();
        const int before = decodedFrames;
        QTRY_VERIFY_WITH_TIMEOUT(decodedFrames >= before + 5, 20000);
        QCOMPARE(surface->events(), atDetach);
        // The surface is gone; frames keep coming and touch nothing of it.
        surface.reset();
        const int after = decodedFrames;
        QTRY_VERIFY_WITH_TIMEOUT(decodedFrames >= after + 5, 20000);
        running = false;
        producer.join();
    }
};

QTEST_MAIN(TestVideoBufferThreads)
#include "tst_videobuffer_threads.moc"
