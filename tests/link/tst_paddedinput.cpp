// ffmpeg's parsers and decoders read a little past the end of their input. Every frame
// here ends exactly where an unreadable page begins, so a byte read past its end is a
// crash: the recorder, the software decoder and the hardware decoder's packet path must
// each hand ffmpeg a padded copy.
#include "../support/TestMain.h"
#include "media/video/H26XVideoDecoder.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/hvd.h"
#include "media/record/kvomp4v2.h"

#include "MediaTestUtil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/frame.h>
}

using namespace mediatest;

namespace {

// Writable pages followed by one that cannot be read.
class GuardedBytes
{
public:
    explicit GuardedBytes(size_t capacity)
    {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page_ - 1) / page_ * page_;
        void *m = mmap(nullptr, usable_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t *>(m);
        if (mprotect(base_ + usable_, page_, PROT_NONE) != 0) {
            munmap(base_, usable_ + page_);
            base_ = nullptr;
        }
    }
    ~GuardedBytes()
    {
        if (base_)
            munmap(base_, usable_ + page_);
    }
    bool ok() const { return base_ != nullptr; }
    // The bytes placed so that their last one is the last readable byte.
    const uint8_t *place(const QByteArray &bytes)
    {
        if (!base_ || size_t(bytes.size()) > usable_)
            return nullptr;
        uint8_t *at = base_ + usable_ - size_t(bytes.size());
        std::memcpy(at, bytes.constData(), size_t(bytes.size()));
        return at;
    }

private:
    uint8_t *base_ = nullptr;
    size_t page_ = 0;
    size_t usable_ = 0;
};

size_t largest(const QVector<Packet> &packets)
{
    size_t most = 0;
    for (const Packet &p : packets)
        most = qMax(most, size_t(p.data.size()));
    return most;
}

} // namespace

class TestPaddedInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void clips_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("videoCodec");
        QTest::newRow("h264") << "h264_360p.h264" << int(KVOMP4_VIDEO_H264);
        QTest::newRow("h264 slices") << "h264_360p_slices.h264" << int(KVOMP4_VIDEO_H264);
        QTest::newRow("h265") << "h265_360p.h265" << int(KVOMP4_VIDEO_H265);
    }

    // The recorder: the file holds every picture, as ffmpeg decodes the clip itself.
    void recorder_data() { clips_data(); }
    void recorder()
    {
        QFETCH(QString, clip);
        QFETCH(int, videoCodec);
        const QVector<Packet> video = readPackets(mediaPath(clip), videoCodec == 2 ? "hevc" : "h264");
        QVERIFY(video.size() >= 40);
        GuardedBytes guard(largest(video));
        QVERIFY(guard.ok());
        const QString out = dir_.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + ".mp4");
        kvomp4v2_handle *h = nullptr;
        QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, videoCodec, KVOMP4_AUDIO_ALAW, 20, 640, 360, 1, 8000, 0,
                                      0, &h),
                 0);
        // The parameter sets on their own, as a recording that begins mid-stream is given them.
        const uint8_t *first = guard.place(video[0].data);
        QCOMPARE(kvomp4v2_write_parameter_sets(h, first, uint32_t(video[0].data.size())), 0);
        for (int i = 0; i < video.size(); ++i) {
            const uint8_t *d = guard.place(video[i].data);
            QCOMPARE(kvomp4v2_write_video_frame(h, d, uint32_t(video[i].data.size()), 1000 + uint64_t(i) * 50), 0);
        }
        QCOMPARE(kvomp4v2_close_file(h), 0);
        QCOMPARE(frameMd5(out), frameMd5(mediaPath(clip)));
    }

    // The software decoder of the tile's snapshots: a picture from every frame.
    void softwareDecoder_data() { clips_data(); }
    void softwareDecoder()
    {
        QFETCH(QString, clip);
        QFETCH(int, videoCodec);
        const QVector<Packet> video = readPackets(mediaPath(clip), videoCodec == 2 ? "hevc" : "h264");
        GuardedBytes guard(largest(video));
        QVERIFY(guard.ok());
        H26XVideoDecoder decoder;
        QVERIFY(decoder.init(videoCodec == 2 ? 1 : 0));
        for (int i = 0; i < video.size(); ++i) {
            const QPixmap picture = decoder.decode(guard.place(video[i].data), video[i].data.size(), 640, 360);
            QVERIFY2(!picture.isNull(), qPrintable(QString("frame %1").arg(i)));
            QCOMPARE(picture.size(), QSize(640, 360));
        }
    }

    // The hardware decoder's packet path (its decoder without a device refuses the
    // pictures, but parses and decodes every packet).
    void hardwareDecoderPackets_data() { clips_data(); }
    void hardwareDecoderPackets()
    {
        QFETCH(QString, clip);
        QFETCH(int, videoCodec);
        const QVector<Packet> video = readPackets(mediaPath(clip), videoCodec == 2 ? "hevc" : "h264");
        GuardedBytes guard(largest(video));
        QVERIFY(guard.ok());
        hvd_config config;
        config.codec = videoCodec == 2 ? "hevc" : "h264";
        hvd *h = hvd_init_without_device(&config);
        QVERIFY(h);
        int sent = 0;
        for (const Packet &p : video) {
            hvd_packet packet;
            packet.data = guard.place(p.data);
            packet.size = p.data.size();
            int rc = hvd_send_packet(h, &packet);
            while (rc == -11) {
                int error = 0;
                hvd_receive_frame(h, &error);
                rc = hvd_send_packet(h, &packet);
            }
            QCOMPARE(rc, 0);
            ++sent;
        }
        QCOMPARE(sent, video.size());
        hvd_free(h);
    }

    // The received frame keeps zeroed padding after its payload, so the video buffer hands
    // it to the decoder as it is.
    void receivedFramesArePadded()
    {
        const QByteArray payload(1000, '\x55');
        const uint8_t info[kDeviceFrameInfoSize] = {};
        KVOVideoFrame frame(reinterpret_cast<const uint8_t *>(payload.constData()), payload.size(), info);
        QCOMPARE(frame.length, 1000);
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            QCOMPARE(int(frame.data[frame.length + i]), 0);
    }

private:
    QTemporaryDir dir_;
};

KVO_TEST_MAIN(TestPaddedInput)
#include "tst_paddedinput.moc"
