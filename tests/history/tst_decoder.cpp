// The clip decoder thread on real segment files: the stand-in cloud's H.264 + AAC
// segments and clips made at build time (25 frames per second, 15 s, one without
// sound). Pictures, positions, skipping, stopping, the end-of-clip signal and the sound
// handed to the audio output are checked; nothing here needs an audio device.
#include "../support/TestMain.h"
#include "history/XVideoThread.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {
QString standinSegment(int n)
{
    return QString::fromLocal8Bit(qgetenv("KVO_STANDIN_MEDIA_DIR")) + QStringLiteral("/segment%1.ts").arg(n);
}

QString madeClip(const char *name)
{
    return QString::fromLocal8Bit(qgetenv("KVO_HISTORY_MEDIA_DIR")) + QStringLiteral("/clip25_%1.ts").arg(name);
}

ClipSegment segment(const QString &path, double duration, bool last = false, double startOffset = 0)
{
    ClipSegment s;
    s.duration = duration;
    s.path = path;
    s.localPath = path;
    s.startOffset = startOffset;
    s.last = last;
    return s;
}

// Sound goes into a buffer instead of a device, in every test here: the format asked for
// and every byte written are kept, and no audio-server stream is still closing when the
// process ends (the server's client library can abort if torn down meanwhile).
class CapturingDecoder : public XVideoThread
{
public:
    std::mutex mutex;
    QList<QAudioFormat> formats;
    QByteArray written;

protected:
    QIODevice *openAudio(const QAudioFormat &format) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        formats.append(format);
        buffer.reset(new QBuffer);
        buffer->open(QIODevice::WriteOnly);
        return buffer.get();
    }
    void closeAudio() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (buffer)
            written += buffer->data();
        buffer.reset();
    }

private:
    std::unique_ptr<QBuffer> buffer;
};

// Collects what the decoder reports, on the decoder's own thread, so nothing is
// counted late through the event queue.
struct Recorder {
    std::atomic<int> frames{0};
    std::atomic<int> lastCompletes{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> framesAfterStop{0};
    std::mutex mutex;
    QList<double> positions;
    QList<QSize> sizes;
    QList<QImage::Format> formats;

    void attach(XVideoThread &thread)
    {
        QObject::connect(&thread, &XVideoThread::sig_GetOneFrame, &thread, [this](QImage image) {
            ++frames;
            if (stopped)
                ++framesAfterStop;
            std::lock_guard<std::mutex> lock(mutex);
            if (sizes.isEmpty() || sizes.last() != image.size())
                sizes.append(image.size());
            if (formats.isEmpty() || formats.last() != image.format())
                formats.append(image.format());
        }, Qt::DirectConnection);
        QObject::connect(&thread, &XVideoThread::sig_Slider, &thread, [this](double d) {
            std::lock_guard<std::mutex> lock(mutex);
            positions.append(d);
        }, Qt::DirectConnection);
        QObject::connect(&thread, &XVideoThread::sig_lastComplete, &thread, [this] { ++lastCompletes; },
                         Qt::DirectConnection);
    }
    QList<QSize> sizesNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sizes;
    }
    QList<QImage::Format> formatsNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return formats;
    }
    QList<double> positionsNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return positions;
    }
};
} // namespace

class TestDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(QFile::exists(standinSegment(n)), qPrintable(standinSegment(n)));
        QVERIFY(QFile::exists(madeClip("sound")));
        QVERIFY(QFile::exists(madeClip("mute")));
    }

    void pacingAndSkipping_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<double>("frameRate");
        QTest::addColumn<int>("sleepMs");
        QTest::newRow("25 fps, normal") << 1 << 25.0 << 30;
        QTest::newRow("25 fps, double") << 2 << 25.0 << 10;
        QTest::newRow("speed 3 plays at 1") << 3 << 25.0 << 30;
        QTest::newRow("15 fps, normal") << 1 << 15.0 << 56;
        QTest::newRow("60 fps, double: no sleep") << 2 << 60.0 << 0;
        QTest::newRow("50 fps, double: exactly 0") << 2 << 50.0 << 0;
        QTest::newRow("no frame rate") << 1 << 0.0 << 0;
        QTest::newRow("not a number") << 1 << double(NAN) << 0;
        QTest::newRow("infinite") << 1 << double(INFINITY) << 0;
        QTest::newRow("negative") << 1 << -25.0 << 0;
    }
    void pacingAndSkipping()
    {
        QFETCH(int, speed);
        QFETCH(double, frameRate);
        QFETCH(int, sleepMs);
        QCOMPARE(XVideoThread::pacingSleepMs(speed, frameRate), sleepMs);
    }

    void frameRatesAndSkipCounts()
    {
        QCOMPARE(XVideoThread::wholeFrameRate(25, 1), 25.0);
        QCOMPARE(XVideoThread::wholeFrameRate(30000, 1001), 29.0);
        QCOMPARE(XVideoThread::wholeFrameRate(0, 1), 0.0);
        QCOMPARE(XVideoThread::wholeFrameRate(25, 0), 0.0);
        QCOMPARE(XVideoThread::skipCount(12.5, 25), 312);
        QCOMPARE(XVideoThread::skipCount(0, 25), 0);
        QCOMPARE(XVideoThread::skipCount(1.0, 0), 0);
        QCOMPARE(XVideoThread::skipCount(double(NAN), 25), 0);
        QCOMPARE(XVideoThread::skipCount(1e300, 25), 2147483647);
    }

    // Three segments of the stand-in: pictures at the stream's size, positions rising
    // across the segments, and the end signal only when the clip's last one is marked.
    void standinSegmentsPlay_data()
    {
        QTest::addColumn<bool>("markLast");
        QTest::newRow("third is last") << true;
        QTest::newRow("none is last") << false;
    }
    void standinSegmentsPlay()
    {
        QFETCH(bool, markLast);
        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        QSignalSpy durations(&thread, &XVideoThread::sig_Duration);
        thread.setSpeed(2);
        thread.start();
        thread.startPlay();
        for (int n = 1; n <= 3; ++n)
            thread.appendSegment(segment(standinSegment(n), 2.0, markLast && n == 3));
        // The last position is the total of the three segments.
        QTRY_VERIFY_WITH_TIMEOUT(!rec.positionsNow().isEmpty() && rec.positionsNow().last() == 6.0, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(thread.queuedSegments(), 0, 10000);
        QCOMPARE(rec.lastCompletes.load(), markLast ? 1 : 0);
        QCOMPARE(rec.frames.load(), 90); // 2 s at 15 frames per second, three times
        QCOMPARE(rec.sizesNow(), QList<QSize>{QSize(320, 240)});
        QCOMPARE(rec.formatsNow(), QList<QImage::Format>{QImage::Format_RGB32});
        const QList<double> positions = rec.positionsNow();
        for (int i = 1; i < positions.size(); ++i)
            QVERIFY2(positions[i] >= positions[i - 1], qPrintable(QString::number(i)));
        QVERIFY(positions.contains(2.0));
        QVERIFY(positions.contains(4.0));
        QTRY_COMPARE(durations.count(), 3);
        for (const QList<QVariant> &d : durations)
            QVERIFY2(qAbs(d.at(0).toLongLong() - 2000) < 200, qPrintable(d.at(0).toString()));
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
    }

    void picturesAreTheStream()
    {
        // A shown picture is the decoded frame itself: the test pattern's colours, not
        // a black or empty image.
        QImage first;
        CapturingDecoder thread;
        // Queued to the GUI thread; pending calls go with the thread object.
        connect(&thread, &XVideoThread::sig_GetOneFrame, &thread, [&](QImage image) {
            if (first.isNull())
                first = image;
        });
        thread.start();
        thread.startPlay();
        thread.appendSegment(segment(standinSegment(1), 2.0, true));
        QTRY_VERIFY_WITH_TIMEOUT(!first.isNull(), 30000);
        QCOMPARE(first.format(), QImage::Format_RGB32);
        QSet<QRgb> colours;
        for (int y = 0; y < first.height(); y += 8)
            for (int x = 0; x < first.width(); x += 8)
                colours.insert(first.pixel(x, y));
        QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
    }

    // 12.5 s into a 25 frames-per-second segment: 311 pictures are dropped, the 312th is
    // the first shown, at 12.48 s.
    void startOffsetSkipsPictures()
    {
        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        thread.setSpeed(2);
        thread.start();
        thread.startPlay();
        thread.appendSegment(segment(madeClip("sound"), 15.0, true, 12.5));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lastCompletes.load(), 1, 60000);
        QCOMPARE(rec.frames.load(), 375 - 311);
        const QList<double> positions = rec.positionsNow();
        QVERIFY(!positions.isEmpty());
        QVERIFY2(qAbs(positions.first() - 12.48) < 1e-9, qPrintable(QString::number(positions.first())));
        QCOMPARE(positions.last(), 15.0);
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
    }

    // A camera without a microphone: its segment plays as pictures without sound.
    void segmentWithoutSoundPlays()
    {
        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        thread.setSpeed(2);
        thread.soundOn();
        thread.start();
        thread.startPlay();
        thread.appendSegment(segment(madeClip("mute"), 15.0, true));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lastCompletes.load(), 1, 60000);
        QCOMPARE(rec.frames.load(), 375);
        QCOMPARE(rec.sizesNow(), QList<QSize>{QSize(320, 240)});
        QVERIFY(qAbs(rec.positionsNow().at(rec.positionsNow().size() - 2) - 15.0) < 1e-9);
        {
            std::lock_guard<std::mutex> lock(thread.mutex);
            QVERIFY(thread.formats.isEmpty());
        }
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
    }

    // Sound leaves as 16-bit little-endian PCM at the stream's rate and channels, and
    // only while the sound flag is set.
    void soundIsSixteenBitPcm_data()
    {
        QTest::addColumn<bool>("sound");
        QTest::newRow("sound on") << true;
        QTest::newRow("sound off") << false;
    }
    void soundIsSixteenBitPcm()
    {
        QFETCH(bool, sound);
        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        thread.setSpeed(2);
        if (sound)
            thread.soundOn();
        thread.start();
        thread.startPlay();
        thread.appendSegment(segment(standinSegment(1), 2.0));
        thread.appendSegment(segment(standinSegment(2), 2.0, true));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lastCompletes.load(), 1, 60000);
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
        QList<QAudioFormat> formats;
        QByteArray written;
        {
            std::lock_guard<std::mutex> lock(thread.mutex);
            formats = thread.formats;
            written = thread.written;
        }
        QCOMPARE(formats.size(), 2); // one output per segment
        const QAudioFormat f = formats.first();
        QCOMPARE(f.codec(), QStringLiteral("audio/pcm"));
        QCOMPARE(f.sampleSize(), 16);
        QCOMPARE(f.sampleType(), QAudioFormat::SignedInt);
        QCOMPARE(f.byteOrder(), QAudioFormat::LittleEndian);
        QCOMPARE(f.sampleRate(), 16000);
        QCOMPARE(f.channelCount(), 1);
        if (!sound) {
            QCOMPARE(written.size(), 0);
            return;
        }
        // Two segments of 2 s at 16000 samples per second, 2 bytes each.
        const int expected = 2 * 2 * 16000 * 2;
        QVERIFY2(qAbs(written.size() - expected) < expected / 10, qPrintable(QString::number(written.size())));
        // The 330 Hz tone of the first segment is there, not silence.
        const auto *samples = reinterpret_cast<const qint16 *>(written.constData());
        int loud = 0;
        for (int i = 0; i < 16000; ++i)
            loud += std::abs(int(samples[i])) > 1000;
        QVERIFY2(loud > 4000, qPrintable(QString::number(loud)));
    }

    // Clips made here: sound with damaged packets plays every picture; 8-kHz 5.1 sound
    // leaves whole, 12 bytes a sample.
    void clipShapes_data()
    {
        QTest::addColumn<QStringList>("audio");
        QTest::addColumn<bool>("damage");
        QTest::addColumn<int>("channels");
        QTest::newRow("damaged sound packets")
            << QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000", "-c:a", "aac", "-ac", "1"}
            << true << 1;
        QTest::newRow("8 kHz 5.1")
            << QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-c:a", "aac", "-ac", "6"}
            << false << 6;
    }
    void clipShapes()
    {
        QFETCH(QStringList, audio);
        QFETCH(bool, damage);
        QFETCH(int, channels);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString clean = dir.filePath(QStringLiteral("clean.ts"));
        const QString clip = dir.filePath(QStringLiteral("clip.ts"));
        auto ffmpeg = [](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-nostdin", "-y"} + args);
            return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        QVERIFY(ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"} + audio
                       + QStringList{"-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-map", "0:v",
                                     "-map", "1:a", "-f", "mpegts", clean}));
        // Noise in the sound packets only: ffmpeg still shows all 100 pictures.
        QVERIFY(ffmpeg(damage ? QStringList{"-i", clean, "-map", "0", "-c", "copy", "-bsf:a", "noise=amount=30",
                                            "-f", "mpegts", clip}
                              : QStringList{"-i", clean, "-map", "0", "-c", "copy", "-f", "mpegts", clip}));

        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        thread.setSpeed(2);
        thread.soundOn();
        thread.start();
        thread.startPlay();
        thread.appendSegment(segment(clip, 4.0, true));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lastCompletes.load(), 1, 60000);
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
        QCOMPARE(rec.frames.load(), 100);
        std::lock_guard<std::mutex> lock(thread.mutex);
        QCOMPARE(thread.formats.size(), 1);
        QCOMPARE(thread.formats.first().channelCount(), channels);
        if (!damage) {
            const int expected = 4 * 8000 * channels * 2;
            QVERIFY2(qAbs(thread.written.size() - expected) < expected / 10,
                     qPrintable(QString::number(thread.written.size())));
        }
    }

    // stopPlay ends the running segment within one packet and empties the queue; the
    // next clip counts its positions from 0 again.
    void stopPlayEmptiesQueue()
    {
        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        thread.start();
        thread.startPlay();
        for (int i = 0; i < 3; ++i)
            thread.appendSegment(segment(madeClip("sound"), 15.0, i == 2));
        QTRY_VERIFY_WITH_TIMEOUT(rec.frames.load() >= 5, 30000);
        rec.stopped = true;
        thread.stopPlay();
        QCOMPARE(thread.queuedSegments(), 0);
        // Appended while stopped: discarded.
        thread.appendSegment(segment(standinSegment(1), 2.0, true));
        QCOMPARE(thread.queuedSegments(), 0);

        thread.setSpeed(2);
        thread.startPlay();
        const int before = rec.positionsNow().size();
        thread.appendSegment(segment(standinSegment(1), 2.0, true));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lastCompletes.load(), 1, 60000);
        // At most the picture of the packet in hand when the stop came, then the new
        // clip's 30 from a position of 0.
        QVERIFY2(rec.framesAfterStop.load() >= 30 && rec.framesAfterStop.load() <= 31,
                 qPrintable(QString::number(rec.framesAfterStop.load())));
        const QList<double> positions = rec.positionsNow().mid(before);
        QVERIFY2(positions.size() == 31 || positions.size() == 32, qPrintable(QString::number(positions.size())));
        const QList<double> fresh = positions.mid(positions.size() - 31);
        for (int i = 0; i < 30; ++i)
            QVERIFY2(qAbs(fresh[i] - (i + 1) / 15.0) < 1e-9, qPrintable(QString::number(fresh[i])));
        QCOMPARE(fresh.last(), 2.0);
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
    }

    // Unreadable segments count as played: their duration adds to the position (when
    // above 0.1 s) and a last one still ends the clip.
    void unreadableSegmentsCount_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("sliderSignals");
        QTest::newRow("2 s") << 2.0 << 1;
        QTest::newRow("0.05 s") << 0.05 << 0;
    }
    void unreadableSegmentsCount()
    {
        QFETCH(double, duration);
        QFETCH(int, sliderSignals);
        QTemporaryDir dir;
        QFile junk(dir.filePath("junk.ts"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        CapturingDecoder thread;
        Recorder rec;
        rec.attach(thread);
        thread.start();
        thread.startPlay();
        thread.appendSegment(segment(dir.filePath("absent.ts"), duration));
        thread.appendSegment(segment(junk.fileName(), duration, true));
        QTRY_COMPARE_WITH_TIMEOUT(rec.lastCompletes.load(), 1, 30000);
        QCOMPARE(rec.frames.load(), 0);
        QCOMPARE(rec.positionsNow().size(), 2 * sliderSignals);
        if (sliderSignals)
            QCOMPARE(rec.positionsNow().last(), 4.0);
        thread.exitLoop();
        QVERIFY(thread.wait(30000));
    }

    // exitLoop ends a playing thread within one packet.
    void exitLoopEndsPlayback()
    {
        auto *thread = new CapturingDecoder;
        Recorder rec;
        rec.attach(*thread);
        thread->start();
        thread->startPlay();
        thread->appendSegment(segment(madeClip("sound"), 15.0, true));
        QTRY_VERIFY_WITH_TIMEOUT(rec.frames.load() >= 3, 30000);
        thread->exitLoop();
        QVERIFY(thread->wait(30000));
        QCOMPARE(rec.lastCompletes.load(), 0);
        QVERIFY(rec.frames.load() < 375);
        delete thread;
    }
};

KVO_GUILESS_TEST_MAIN(TestDecoder)
#include "tst_decoder.moc"
