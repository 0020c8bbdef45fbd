// Recordings read by readers we did not write: GStreamer (qtdemux and its decoders)
// decodes every picture and seeks into every GOP, before and after a picture-size
// change and back across it; ffmpeg seeks there too; video and sound start together.
// A table of stream shapes and sound codecs, each recorded as the camera sends it; ctest
// runs it in parts (link_recplay_1 ..), each a few rows.
#include "../support/TestMain.h"
#include "../support/TestShard.h"
#include "media/record/kvomp4v2.h"

#include "MediaTestUtil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace mediatest;

namespace {

// Builds a short synthetic camera stream for each table row, records it through the kvomp4v2 calls
// and checks the file with outside readers. shapes() drives a row: encode() makes the video
// packets, makeSound() the sound frames, and record() merges both by time into an MP4. The same
// packets, joined into a raw stream and decoded by ffmpeg, give the list of picture hashes against
// which straight reads and seeks are compared. That comparison works by index, so the picture
// counts are checked before any hash is looked up.
constexpr int kFrameMs = 50; // the cameras' 20 fps
// Rows with a size change split this into 40 + 80 pictures. Both are multiples of the 40-picture
// key frame interval, so key frames stay at 0, 2000 and 4000 ms in every row.
constexpr int kFrames = 120; // 6 s, key frames every 2 s
const QString kGstRead = QStringLiteral(KVO_SOURCE_DIR "/tests/media/gst_read.py");

// The defaults double as the silent case: a row with sound "none" still passes the A-law code and
// 8000 to the recorder but writes no sound frame. makeSound() also returns this empty value when
// ffmpeg fails, which shapes() catches by counting frames.
struct Sound {
    int code = KVOMP4_AUDIO_ALAW;
    QVector<QByteArray> frames;
    int frameMs = 20;
    int rate = 8000;
};

// A 6-s tone in the given codec, cut into the frames a camera sends.
Sound makeSound(const QString &kind, const QString &dir)
{
    Sound s;
    const QString file = dir + "/sound-" + kind;
    // Entry 7 is the tone source. Its %1 is filled in by each branch below with that codec's
    // sample rate, so adding an option in front of it means changing the index too.
    QStringList in{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=700:sample_rate=%1",
                   "-t", "6", "-ac", "1"};
    if (kind == "alaw" || kind == "ulaw") {
        s.code = kind == "alaw" ? KVOMP4_AUDIO_ALAW : KVOMP4_AUDIO_ULAW;
        in[7] = in[7].arg(8000);
        if (run("ffmpeg", in + QStringList{"-c:a", kind == "alaw" ? "pcm_alaw" : "pcm_mulaw", "-f",
                                          kind == "alaw" ? "alaw" : "mulaw", file}).exitCode != 0)
            return {};
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        // A-law and mu-law hold one byte per sample, so 160 bytes at 8000 Hz are 20 ms, matching
        // frameMs. Six seconds give 48000 bytes, or 300 frames; an incomplete last frame would be
        // dropped.
        for (int i = 0; i + 160 <= all.size(); i += 160)
            s.frames << all.mid(i, 160);
    } else if (kind == "aac") {
        s.code = KVOMP4_AUDIO_AAC;
        s.rate = 16000;
        // An AAC frame carries 1024 samples, and 1024 / 16000 Hz is 64 ms. With any other value
        // the sound timestamps made in record() would drift from the tone's real length.
        s.frameMs = 64;
        in[7] = in[7].arg(16000);
        if (run("ffmpeg", in + QStringList{"-c:a", "aac", "-b:a", "32k", "-f", "adts", file}).exitCode != 0)
            return {};
        s.frames = adtsFrames(file);
    } else if (kind == "opus") {
        // frameMs keeps its default of 20, which must agree with the -frame_duration given to the
        // encoder.
        s.code = KVOMP4_AUDIO_OPUS;
        s.rate = 16000;
        in[7] = in[7].arg(16000);
        if (run("ffmpeg", in + QStringList{"-c:a", "libopus", "-b:a", "32k", "-frame_duration", "20", "-f", "ogg",
                                          file}).exitCode != 0)
            return {};
        for (const Packet &p : readPackets(file))
            s.frames << p.data;
    }
    return s;
}

// One encoded part of the camera's stream: key frames every 2 s with their parameter sets.
QVector<Packet> encode(int videoCodec, bool bFrames, const QString &size, int frames, const QString &file)
{
    QStringList args{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                     QString("testsrc2=size=%1:rate=20").arg(size), "-frames:v", QString::number(frames),
                     "-pix_fmt", "yuv420p"};
    // Both encoders are held to a 40-picture interval with scene cuts off, so the seek targets
    // fall in known GOPs. The parameter sets are repeated at each key frame, by dump_extra for
    // H.264 and repeat-headers for H.265, as the second part needs its own after a size change.
    if (videoCodec == KVOMP4_VIDEO_H264)
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-g" << "40" << "-keyint_min" << "40"
             << "-sc_threshold" << "0" << "-bf" << (bFrames ? "2" : "0") << "-bsf:v" << "dump_extra=freq=keyframe"
             << "-f" << "h264" << file;
    else
        args << "-c:v" << "libx265" << "-preset" << "ultrafast" << "-x265-params"
             << QString("bframes=%1:keyint=40:min-keyint=40:scenecut=0:repeat-headers=1:log-level=error")
                    .arg(bFrames ? 3 : 0)
             << "-f" << "hevc" << file;
    // An empty result is enough to report failure, because shapes() compares the packet count with
    // the number of frames it asked for.
    if (run("ffmpeg", args).exitCode != 0)
        return {};
    return readPackets(file, videoCodec == KVOMP4_VIDEO_H265 ? "hevc" : "h264");
}

// Pictures at 20 fps and sound at its own pace, in the order a camera's stream brings them.
int record(const QString &path, int videoCodec, const QVector<Packet> &video, const Sound &sound, QSize size)
{
    kvomp4v2_handle *h = nullptr;
    // The size handed over is that of the first part. A later change is not announced by any call
    // here; it shows only in the parameter sets inside the video data.
    int rc = kvomp4v2_create_file(qPrintable(path), 0, videoCodec, sound.code, 20, uint32_t(size.width()),
                                  uint32_t(size.height()), 1, uint32_t(sound.rate), 0, 0, &h);
    if (rc != 0)
        return rc;
    // Both tracks count from the same base, so picture 0 and sound frame 0 carry an equal
    // timestamp. The later check that they start together depends on this.
    const uint64_t t0 = 1700000000000ull;
    int v = 0, a = 0;
    while (v < video.size() || a < sound.frames.size()) {
        const uint64_t tv = t0 + uint64_t(v) * kFrameMs, ta = t0 + uint64_t(a) * uint64_t(sound.frameMs);
        // The earlier timestamp goes first, and video wins a tie. With 20 ms sound the order is
        // video 0, sound 0, 20, 40, video 50, sound 60. Once one list runs out, the other is
        // written to its end. With B-frames the packets are in decoding order, yet their times
        // still rise by 50 ms each.
        if (v < video.size() && (a >= sound.frames.size() || tv <= ta)) {
            const QByteArray &d = video[v++].data;
            kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), uint32_t(d.size()), tv);
        } else {
            const QByteArray &d = sound.frames[a++];
            kvomp4v2_write_audio_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), uint32_t(d.size()), ta,
                                       sound.code);
        }
    }
    // The result of closing is the result of the recording, so 0 means that both creating and
    // closing the file succeeded.
    return kvomp4v2_close_file(h);
}

Run gst(const QStringList &args) { return run(kGstRead, args); }

} // namespace

// QTest calls initTestCase() once, then init() and shapes() for each row on this same object, so
// the members carry over from row to row.
class TestRecPlay : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // A non-empty KVO_KEEP_TEST_FILES leaves the clips and recordings on disk for inspection.
        dir_.setAutoRemove(qEnvironmentVariableIsEmpty("KVO_KEEP_TEST_FILES"));
        // The argument is not a valid request, so a working script answers with its usage text and
        // exit code 1. A failed Python import also exits with 1, which is why the text is checked
        // as well.
        const Run probe = gst({"--version"});
        QVERIFY2(probe.exitCode == 1 && probe.err.contains("usage"),
                 "GStreamer's Python bindings are missing: scripts/install-deps.sh installs them");
    }

    void init()
    {
        // Asked once per row, since init() runs before each of them. Skipping here keeps shapes()
        // from running for that row.
        if (!shard_.next())
            QSKIP("a row of another part of the table");
    }

    void shapes_data()
    {
        QTest::addColumn<int>("videoCodec");
        QTest::addColumn<bool>("bFrames");
        QTest::addColumn<QString>("sizes"); // the picture size, or "before>after" at frame 40
        QTest::addColumn<QString>("sound");
        const int h264 = KVOMP4_VIDEO_H264, h265 = KVOMP4_VIDEO_H265;
        QTest::newRow("h264 A-law") << h264 << false << "640x360" << "alaw";
        QTest::newRow("h264 mu-law") << h264 << false << "640x360" << "ulaw";
        QTest::newRow("h264 AAC") << h264 << false << "640x360" << "aac";
        QTest::newRow("h264 Opus") << h264 << false << "640x360" << "opus";
        QTest::newRow("h264 no sound") << h264 << false << "640x360" << "none";
        QTest::newRow("h265 mu-law") << h265 << false << "640x360" << "ulaw";
        QTest::newRow("h264 B-frames A-law") << h264 << true << "640x360" << "alaw";
        QTest::newRow("h264 B-frames AAC") << h264 << true << "640x360" << "aac";
        QTest::newRow("h265 B-frames Opus") << h265 << true << "640x360" << "opus";
        QTest::newRow("h265 B-frames A-law") << h265 << true << "640x360" << "alaw";
        QTest::newRow("h264 size up") << h264 << false << "640x360>1280x720" << "alaw";
        QTest::newRow("h264 size down, B-frames") << h264 << true << "1280x720>640x360" << "aac";
        QTest::newRow("h265 size up") << h265 << false << "640x360>1280x720" << "opus";
        QTest::newRow("h265 size down") << h265 << false << "1280x720>640x360" << "none";
    }

    void shapes()
    {
        QFETCH(int, videoCodec);
        QFETCH(bool, bFrames);
        QFETCH(QString, sizes);
        QFETCH(QString, sound);
        // The row name becomes part of the file names: "h264 size down, B-frames" turns into
        // "h264_size_down_B-frames". Row names must stay distinct after this change.
        const QString tag = QString(QTest::currentDataTag()).replace(' ', '_').remove(',');
        const QString ext = videoCodec == KVOMP4_VIDEO_H265 ? ".h265" : ".h264";
        const QStringList parts = sizes.split('>');
        QVector<Packet> video;
        QByteArray stream;
        for (int i = 0; i < parts.size(); ++i) {
            // Each part is a separate encoding, so the second one opens with a key frame of the
            // new size at picture 40, which is 2000 ms.
            const int frames = parts.size() == 1 ? kFrames : (i == 0 ? 40 : kFrames - 40);
            const QVector<Packet> part = encode(videoCodec, bFrames, parts[i], frames,
                                                dir_.filePath(tag + "-part" + QString::number(i) + ext));
            QCOMPARE(part.size(), frames);
            for (const Packet &p : part) {
                video << p;
                stream += p.data;
            }
        }
        const QString src = dir_.filePath(tag + ext);
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(stream);
        f.close();
        const QStringList shown = frameMd5(src); // the camera's own stream, decoded
        QCOMPARE(shown.size(), kFrames);

        const Sound audio = sound == "none" ? Sound{} : makeSound(sound, dir_.path());
        // The limit suits the codec with the longest frames: six seconds of AAC at 64 ms make
        // about 94 frames, while the 20 ms codecs make about 300.
        QVERIFY(sound == "none" || audio.frames.size() > 80);
        const QStringList first = parts.first().split('x');
        const QString out = dir_.filePath(tag + ".mp4");
        QCOMPARE(record(out, videoCodec, video, audio, QSize(first[0].toInt(), first[1].toInt())), 0);

        if (sound == "opus") {
            // Browsers refuse an Opus track whose 'dOps' input rate differs from the
            // sample entry's 48 kHz.
            QFile rec(out);
            QVERIFY(rec.open(QIODevice::ReadOnly));
            const QByteArray bytes = rec.readAll();
            // The search finds the box's type field. Its content starts 4 bytes later with
            // version, channel count and pre-skip, 4 bytes together, so the big-endian rate
            // occupies bytes 8 to 11 from here. It must read 48000 although record() was given
            // 16000.
            const int dops = bytes.indexOf("dOps");
            QVERIFY(dops > 0 && dops + 12 <= bytes.size());
            const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData() + dops + 8);
            QCOMPARE(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3], 48000u);
        }

        // ffmpeg: every picture, as the camera's stream shows it.
        QCOMPARE(decodeErrors(out), QByteArray());
        QCOMPARE(frameMd5(out), shown);

        // GStreamer: every picture, straight through.
        const Run all = gst({out, "frames"});
        QVERIFY2(all.exitCode == 0, all.err.constData());
        QStringList gstShown;
        // -1 means not seen yet. Only the first picture's time is kept, and a missing sound start
        // fails the check further down.
        int firstVideoMs = -1, audioStartMs = -1;
        for (const QByteArray &line : all.out.split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 3 && w[0] == "v") {
                if (firstVideoMs < 0)
                    firstVideoMs = w[1].toInt();
                gstShown << QString::fromLatin1(w[2]);
            } else if (w.size() == 2 && w[0] == "a-start") {
                audioStartMs = w[1].toInt();
            }
        }
        QCOMPARE(gstShown.size(), kFrames);
        QStringList differ;
        // Differing pictures are gathered rather than stopping at the first, so the message shows
        // whether one picture or a whole GOP is wrong.
        for (int i = 0; i < kFrames; ++i)
            if (gstShown[i] != shown[i])
                differ << QString::number(i);
        QVERIFY2(differ.isEmpty(), qPrintable("pictures that differ: " + differ.join(' ')));

        // Video and sound start together, in both readers.
        if (sound != "none") {
            QVERIFY2(audioStartMs >= 0, all.out.constData());
            QVERIFY2(qAbs(audioStartMs - firstVideoMs) < kFrameMs,
                     qPrintable(QString("GStreamer: video at %1 ms, sound at %2 ms").arg(firstVideoMs).arg(audioStartMs)));
            const double v = probe(out, "stream=start_time", "v:0").toDouble();
            const double a = probe(out, "stream=start_time", "a:0").toDouble();
            QVERIFY2(qAbs(v - a) * 1000 < kFrameMs, qPrintable(QString("ffprobe: video at %1 s, sound at %2 s").arg(v).arg(a)));
        }

        // Seeks into each GOP, after and before the size change and back across it. The
        // stream time of the first picture is that of the seek target or the picture's
        // own frame period; the picture is the camera's at that time.
        const double startSec = probe(out, "stream=start_time", "v:0").toDouble();
        // The video track need not start at 0, so this offset is taken off before a time is turned
        // into a picture number.
        const int startMs = qRound(startSec * 1000);
        // The GOPs cover 0-2, 2-4 and 4-6 s, and each is visited twice. The order matters: 5300,
        // 1300, 3300, 650 jumps back and forth over the size change at 2000 ms, so the decoder
        // must switch size in both directions.
        const QStringList targets{"5300", "1300", "3300", "650", "4650", "2650"};
        const Run seeks = gst(QStringList{out, "seek"} + targets);
        QVERIFY2(seeks.exitCode == 0, seeks.err.constData());
        const QList<QByteArray> lines = seeks.out.trimmed().split('\n');
        QCOMPARE(lines.size(), targets.size());
        for (const QByteArray &line : lines) {
            const QList<QByteArray> w = line.split(' ');
            QCOMPARE(w.size(), 4);
            const int target = w[1].toInt(), pts = w[2].toInt();
            // The time may be less than one picture before the target and at most one after it:
            // for 1300, anything from 1251 to 1350 ms passes.
            QVERIFY2(pts <= target + kFrameMs && pts + kFrameMs > target, line.constData());
            // Rounding absorbs millisecond differences. With a start of 0, a time of 1300 gives
            // picture 26.
            const int index = qRound(double(pts - startMs) / kFrameMs);
            QVERIFY2(index >= 0 && index < kFrames, line.constData());
            QVERIFY2(QString::fromLatin1(w[3]) == shown[index],
                     qPrintable(QString("GStreamer seek to %1 ms shows a wrong picture for frame %2").arg(target).arg(index)));
            // ffmpeg's seek to the same place.
            const QStringList sought = frameMd5(out, {"-ss", QString::number(target / 1000.0)});
            QVERIFY2(!sought.isEmpty(), line.constData());
            // ffmpeg decodes from the sought place to the end, so the number of pictures left
            // tells where it began: 14 left of 120 means picture 106, which is 5300 ms.
            const int ffIndex = kFrames - sought.size();
            QVERIFY2(sought.first() == shown[ffIndex],
                     qPrintable(QString("ffmpeg seek to %1 ms shows a wrong picture for frame %2").arg(target).arg(ffIndex)));
        }
    }

private:
    QTemporaryDir dir_;
    // A member, because its position in the table has to last from one row's init() to the next.
    TestShard shard_;
};

KVO_TEST_MAIN(TestRecPlay)
#include "tst_recplay.moc"
