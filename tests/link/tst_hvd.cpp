// The hardware decoder module on a machine without a video device: every way its set-up
// fails, with its messages on standard error, and its packet and flush handling.
#include "../support/TestMain.h"
#include "media/video/hvd.h"

#include "MediaClip.h"

#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Collects what the code under test writes to standard error.
class StderrCapture
{
public:
    // Redirects descriptor 2 itself rather than a stream object, so text from C code and from
    // libraries in the same process lands in the temporary file too.
    StderrCapture()
    {
        file_.open();
        // Empties what was buffered earlier while the old target is still in place; otherwise it
        // would end up in the captured text.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { finish(); }
    // The first call restores standard error and reads the file; later calls return the stored
    // text. The destructor relies on this, and it also restores the stream when a failed check
    // leaves a test early.
    QString finish()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
            // Opened a second time by name because file_'s handle shares its offset with the
            // redirected descriptor and so stands at the end of the written text.
            QFile f(file_.fileName());
            f.open(QIODevice::ReadOnly);
            text_ = QString::fromUtf8(f.readAll());
            // Passes the text on to the real standard error, so the test log still shows it.
            std::fputs(qPrintable(text_), stderr);
        }
        return text_;
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};

} // namespace

class TestHvd : public QObject
{
    Q_OBJECT
private slots:
    void initFails_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("message");
        // The rows stop at different stages: an unknown type, an unknown decoder, a type without a
        // pixel format, and a device that does not open. Each bad name is paired with a valid
        // partner, so that the intended check is the one that fails.
        QTest::newRow("dxva2") << "dxva2" << "h264" << ""
                               << "hvd: failed to open device and create context for dxva2\n";
        QTest::newRow("vaapi without a device") << "vaapi" << "hevc" << "/nonexistent/kvo-render-node"
                                                << "hvd: failed to open device and create context for vaapi\n";
        QTest::newRow("vdpau without a display") << "vdpau" << "h264" << ":97"
                                                 << "hvd: failed to open device and create context for vdpau\n";
        QTest::newRow("cuda") << "cuda" << "h264" << "" << "hvd: unable to find pixel format for cuda\n";
        QTest::newRow("qsv") << "qsv" << "hevc" << "" << "hvd: unable to find pixel format for qsv\n";
        QTest::newRow("unknown type") << "kvo-accel" << "h264" << ""
                                      << "hvd: cannot find hardware decoder kvo-accel\n";
        QTest::newRow("unknown decoder") << "vaapi" << "kvo-codec" << ""
                                         << "hvd: cannot find decoder kvo-codec\n";
    }
    void initFails()
    {
        QFETCH(QString, type);
        QFETCH(QString, codec);
        QFETCH(QString, device);
        QFETCH(QString, message);
        // These arrays own the bytes that config merely points to, so they have to outlive the
        // hvd_init call.
        const QByteArray t = type.toUtf8(), c = codec.toUtf8(), d = device.toUtf8();
        hvd_config config;
        config.hw_type = t.constData();
        config.codec = c.constData();
        config.device = d.constData();
        StderrCapture capture;
        hvd *h = hvd_init(&config);
        // Ends the capture before the checks, so that their own failure output is not swallowed.
        const QString err = capture.finish();
        QVERIFY(!h);
        // Looks for the message inside the text, since ffmpeg or a driver library may write lines
        // of its own around it.
        QVERIFY2(err.contains(message), qPrintable(err));
    }

    void nullArguments()
    {
        hvd_free(nullptr);
        // Starts at a value that neither outcome uses, so the -1 below proves that the call wrote
        // it.
        int err = 5;
        QVERIFY(!hvd_receive_frame(nullptr, &err));
        QCOMPARE(err, -1);
        QCOMPARE(hvd_send_packet(nullptr, nullptr), -1);
        // A default config names no type, so the match stops before the place where the name would
        // stand.
        hvd_config empty;
        StderrCapture capture;
        QVERIFY(!hvd_init(&empty));
        QVERIFY(capture.finish().contains("hvd: cannot find hardware decoder"));
    }

    void packetsAndFlush_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("codec");
        QTest::newRow("h264") << "h264_360p.h264" << "h264";
        QTest::newRow("hevc") << "h265_360p.h265" << "hevc";
    }
    void packetsAndFlush()
    {
        QFETCH(QString, clip);
        QFETCH(QString, codec);
        const QVector<ClipPacket> packets = loadClip(clip);
        QVERIFY(packets.size() >= 20);
        const QByteArray c = codec.toUtf8();
        hvd_config config;
        config.codec = c.constData();
        // With no device attached the decoder can produce software pictures only, which is what
        // hvd_receive_frame has to refuse.
        hvd *h = hvd_init_without_device(&config);
        QVERIFY(h);
        QVERIFY(hvd_ready(h));

        StderrCapture capture;
        // Garbage is swallowed: nothing comes out and the decoder stays usable.
        const QByteArray garbage(3000, char(0x5a));
        // A run of 0x5a holds no 00 00 01 start code, so the parser finds no unit in it.
        hvd_packet bad{reinterpret_cast<const uint8_t *>(garbage.constData()), garbage.size()};
        QCOMPARE(hvd_send_packet(h, &bad), 0);
        int err = 7;
        QVERIFY(!hvd_receive_frame(h, &err));
        QCOMPARE(err, 0);

        // Every picture of the five units is decoded and refused, none handed out: each
        // refusal reads as error -1, "nothing more yet" as 0, and the flush brings out
        // what the decoder still held.
        int refused = 0;
        // Receives until error 0 and counts the refusals on the way. It gives false if a frame is
        // handed out, or if 100 calls pass without reaching 0, which keeps a stuck decoder from
        // hanging the test.
        auto drain = [&] {
            for (int guard = 0; guard < 100; ++guard) {
                if (hvd_receive_frame(h, &err))
                    return false;
                if (err == 0)
                    return true;
                ++refused;
            }
            return false;
        };
        for (int i = 0; i < 5; ++i) {
            hvd_packet p{reinterpret_cast<const uint8_t *>(packets[i].data.constData()), packets[i].data.size()};
            QCOMPARE(hvd_send_packet(h, &p), 0);
            QVERIFY(drain());
        }
        // A null packet marks the end of the stream and makes the decoder release the pictures it
        // holds back.
        QCOMPARE(hvd_send_packet(h, nullptr), 0);
        QVERIFY(drain());
        // The count runs over all six drains: if the decoder held one picture back, the loop would
        // count 0+1+1+1+1 and the flush would add the fifth.
        QCOMPARE(refused, 5);
        // After the end of the stream the decoder stays at error 0.
        QVERIFY(!hvd_receive_frame(h, &err));
        QCOMPARE(err, 0);
        const QString text = capture.finish();
        QCOMPARE(text.count("hvd: frame decoded in software (not in hardware)"), 5);

        // The flush at the end left the decoder ready for a new stream.
        hvd_packet p{reinterpret_cast<const uint8_t *>(packets[0].data.constData()), packets[0].data.size()};
        // An ffmpeg decoder that has been drained refuses packets until its buffers are flushed,
        // so the 0 here shows that the reset took place.
        QCOMPARE(hvd_send_packet(h, &p), 0);
        hvd_free(h);
    }
};

KVO_TEST_MAIN(TestHvd)
#include "tst_hvd.moc"
