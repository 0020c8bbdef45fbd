// The mp4 recorder: recordings of the test clips checked by ffprobe, ffmpeg, GStreamer and
// mediainfo, a writer killed mid-recording, a disk that fills mid-recording, the duration
// and start-code tables and the refused arguments. ctest runs it in parts (link_recorder_1 ..).
#include "../support/TestShard.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "media/record/kvomp4v2.h"

#include "MediaTestUtil.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

using namespace mediatest;

namespace {

// KVO_SOURCE_DIR must be a string literal, since it is joined to the path at compile time; the
// script is then found from whatever folder the test is run in.
const QString kGstRead = QStringLiteral(KVO_SOURCE_DIR "/tests/media/gst_read.py");

// The length GStreamer reports for a file, in ms; -1 when it did not open.
int gstDurationMs(const QString &file)
{
    // The answer must be exactly two words, "d" and the milliseconds. Anything else gives -1,
    // which lies far enough from a real length to fail the 50 ms comparisons of the callers.
    const Run r = run(kGstRead, {file, "duration"});
    const QList<QByteArray> w = r.out.trimmed().split(' ');
    return r.exitCode == 0 && w.size() == 2 && w[0] == "d" ? w[1].toInt() : -1;
}

// What mediainfo says of a section ("General", "Video", "Audio"), e.g. its "%Duration%".
QString mediainfo(const QString &file, const QString &section, const QString &field)
{
    return QString::fromUtf8(run("mediainfo", {QString("--Inform=%1;%2").arg(section, field), file}).out).trimmed();
}

// One sound track ready for record(): the code is declared at create and repeated with each write,
// and each entry of frames goes out in one write call, frameMs after the one before.
struct AudioSource {
    int code = 0;
    QVector<QByteArray> frames;
    // The default fits the 20 ms Opus clips and the A-law blocks; AAC sets its own value.
    int frameMs = 20;
};

// An unknown kind gives code 0 and no frames instead of an error, which is why recordsClips()
// checks that frames is not empty. A missing Opus or A-law clip would show up the same way.
AudioSource loadAudio(const QString &kind)
{
    AudioSource a;
    if (kind == "aac16") {
        a.code = KVOMP4_AUDIO_AAC;
        a.frames = adtsFrames(mediaPath("aac_16k.aac"));
        // An AAC frame holds 1024 samples, and 1024 / 16000 s is 64 ms.
        a.frameMs = 64;
    } else if (kind == "opus16" || kind == "opus48") {
        a.code = KVOMP4_AUDIO_OPUS;
        for (const Packet &p : readPackets(mediaPath(kind == "opus16" ? "opus_16k_20ms.opus" : "opus_48k_20ms.opus")))
            a.frames << p.data;
    } else if (kind == "alaw8") {
        a.code = KVOMP4_AUDIO_ALAW;
        QFile f(mediaPath("alaw_8k.alaw"));
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        // A-law takes one byte a sample, so 160 bytes at 8 kHz last 20 ms. A shorter rest at the
        // end is left out: 400 bytes give two frames and drop the last 80 bytes.
        for (int i = 0; i + 160 <= all.size(); i += 160)
            a.frames << all.mid(i, 160);
    }
    return a;
}

// Writes the video packets at 20 fps and the audio frames at their own pace, in time order.
int record(const QString &path, int videoCodec, const QVector<Packet> &video, const AudioSource &audio,
           int rate, uint32_t keepGaps = 0, uint32_t channels = 1)
{
    kvomp4v2_handle *h = nullptr;
    // The size is 640x360 whatever the stream holds; recordsDefaultX265() and
    // bFramesKeepPresentationTimes() send 320x240 streams through here. Tests that need the right
    // size at create open the file themselves.
    int rc = kvomp4v2_create_file(path.toLocal8Bit().constData(), keepGaps, videoCodec, audio.code, 20,
                                  640, 360, channels, rate, 0, 0, &h);
    if (rc != 0)
        return rc;
    // A start stamp of this size does not fit in 32 bits, so a stamp cut short on its way through
    // the recorder would not go unnoticed.
    const uint64_t t0 = 1700000000000ull;
    int v = 0, a = 0;
    while (v < video.size() || a < audio.frames.size()) {
        const uint64_t tv = t0 + uint64_t(v) * 50, ta = t0 + uint64_t(a) * audio.frameMs;
        // The earlier stamp goes first and a tie goes to the picture, so the first picture is
        // written before any sound. With 20 ms sound the order is picture 0, sound 0, 20 and 40,
        // picture 50, sound 60. Once one list runs out, the other is written to its end.
        if (v < video.size() && (a >= audio.frames.size() || tv <= ta)) {
            const QByteArray &d = video[v++].data;
            // The results of the single writes are dropped on purpose: a failed write has to show
            // in the result of the close. fullDiskKeepsWholeFragments() depends on this, as it
            // goes on writing to a full disk.
            kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), d.size(), tv);
        } else {
            const QByteArray &d = audio.frames[a++];
            kvomp4v2_write_audio_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), d.size(), ta,
                                       audio.code);
        }
    }
    return kvomp4v2_close_file(h);
}

// Builds one unit of startCode.size() + 1 + payload bytes. The payload runs through 0x40 to 0x46
// and so holds no zero byte, which means it can never form a start code of its own and upset the
// lengths expected in scan_data().
QByteArray nal(const QByteArray &startCode, uint8_t header, int payload)
{
    QByteArray n = startCode;
    n.append(char(header));
    for (int i = 0; i < payload; ++i)
        n.append(char(0x40 + (i % 7)));
    return n;
}

// The lengths are given because a QByteArray made from the bare literal would end at its first
// zero byte and be empty.
const QByteArray kSc4("\x00\x00\x00\x01", 4);
const QByteArray kSc3("\x00\x00\x01", 3);

// Types of the units of one Annex-B frame.
QList<int> unitTypes(int videoCodec, const QByteArray &frame)
{
    kvomp4v2_nalus n;
    QList<int> types;
    // A frame without any start code gives an empty list, so a caller can count it as holding no
    // units.
    if (kvomp4v2_find_nalus(reinterpret_cast<const uint8_t *>(frame.constData()), frame.size(), &n) != 0)
        return types;
    for (uint32_t i = 0; i < n.count; ++i) {
        const uint8_t b = n.units[i].start[n.units[i].startCodeLength];
        // The type sits in the first byte after the start code: bits 1 to 6 in H.265, the low five
        // bits in H.264. So 0x67 gives 7 for H.264, and 0x40 gives 32 for H.265.
        types << (videoCodec == 2 ? (b >> 1) & 0x3F : b & 0x1F);
    }
    return types;
}

// In H.265 types 32, 33 and 34 are the VPS, SPS and PPS; in H.264 types 7 and 8 are the SPS and
// PPS.
bool isParameterSet(int videoCodec, int type)
{
    return videoCodec == 2 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// The frame without (or with only) its parameter sets.
QByteArray splitParameterSets(int videoCodec, const QByteArray &frame, bool keepSets)
{
    kvomp4v2_nalus n;
    kvomp4v2_find_nalus(reinterpret_cast<const uint8_t *>(frame.constData()), frame.size(), &n);
    QByteArray out;
    for (uint32_t i = 0; i < n.count; ++i) {
        const uint8_t b = n.units[i].start[n.units[i].startCodeLength];
        const int type = videoCodec == 2 ? (b >> 1) & 0x3F : b & 0x1F;
        // Each unit is copied with its start code, so the result is again a valid Annex-B frame.
        // Calling this once with true and once with false shares the units out between two frames,
        // each unit in exactly one of them and in its old order.
        if (isParameterSet(videoCodec, type) == keepSets)
            out.append(reinterpret_cast<const char *>(n.units[i].start), int(n.units[i].length));
    }
    return out;
}

// Feeds a stream as the receive paths do: every frame decoded by a video buffer; the
// recording begins at the first frame marked key from `startAt` on, with the parameter
// sets the buffer kept; a frame that gives no picture hands on its parameter sets only.
// Returns the index of the first recorded frame, or -1.
int recordAsReceived(const QString &path, int videoCodec, const QVector<Packet> &video, int startAt)
{
    VideoBuffer buffer(videoCodec == 2, QByteArray(32, 'k'), nullptr, VideoBuffer::Mode::SoftwareRender);
    kvomp4v2_handle *h = nullptr;
    int first = -1;
    const uint8_t info[kDeviceFrameInfoSize] = {};
    for (int i = 0; i < video.size(); ++i) {
        const auto *d = reinterpret_cast<const uint8_t *>(video[i].data.constData());
        KVOVideoFrame frame(d, video[i].data.size(), info);
        bool decoded = false;
        // Decoding comes first for every frame, also before the recording starts: the buffer must
        // already have seen the parameter sets when the file is opened, and the picture size given
        // at create is read from the frame after this call.
        buffer.decodeFrame(&frame, decoded, false);
        if (!decoded) {
            // Before the file is open there is nothing to hand over, as the buffer keeps the sets
            // itself. Afterwards sets that arrive alone must be passed on, or the pictures that
            // follow would be described by older ones.
            if (h)
                kvomp4v2_write_parameter_sets(h, d, uint32_t(video[i].data.size()));
            continue;
        }
        // The key mark alone is not enough. In the "sets apart" shape the packet with only
        // parameter sets is marked key too, but it gives no picture and has already left the loop
        // body above.
        if (!h && i >= startAt && video[i].key) {
            if (kvomp4v2_create_file(qPrintable(path), 0, videoCodec, KVOMP4_AUDIO_ALAW, 20, uint32_t(frame.width),
                                     uint32_t(frame.height), 1, 8000, 0, 0, &h) != 0)
                return -1;
            // This has to come before the first picture is written. A stream that sends its sets
            // once has none in this key frame, and noVideoTrackLeavesNoFile() shows that a slice
            // without known sets is refused.
            kvomp4v2_use_parameter_sets(h, buffer.parameterSets());
            first = i;
        }
        // The frame that opened the file is written here in the same pass. Stamps follow the
        // packet index, so a packet without a picture leaves a gap: the pictures around it are 100
        // ms apart instead of 50.
        if (h)
            kvomp4v2_write_video_frame(h, d, uint32_t(video[i].data.size()), 1000 + uint64_t(i) * 50);
    }
    // A stream that never gave a usable key frame and a failed close both end as -1; the close is
    // called only when a file was opened.
    return h && kvomp4v2_close_file(h) == 0 ? first : -1;
}

// The child side of the kill test: records the clip's 100 frames, says so, and waits to be
// killed.
int writerMain(const QString &path)
{
    const QVector<Packet> video = readPackets(mediaPath("h264_360p.h264"));
    kvomp4v2_handle *h = nullptr;
    // Leaving with 2 ends the child before it says "written", and the parent's wait loop fails on
    // a child that is no longer running.
    if (kvomp4v2_create_file(path.toLocal8Bit().constData(), 0, 1, KVOMP4_AUDIO_AAC, 20, 640, 360, 1,
                             16000, 0, 0, &h) != 0)
        return 2;
    for (int i = 0; i < video.size(); ++i) {
        const QByteArray &d = video[i].data;
        kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), d.size(),
                                   1000 + uint64_t(i) * 50);
    }
    // This is said only after every write has returned, so the parent kills a writer that has
    // taken all 100 frames but has never been asked to close the file.
    fprintf(stderr, "written\n");
    fflush(stderr);
    // pause() returns after a handled signal, so it is called again; the process must not leave by
    // itself, or its exit would not be the kill under test.
    for (;;)
        pause();
}

} // namespace

class TestRecorder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void recordsClips_data();
    void recordsClips();
    void recordsDefaultX265();
    void recordsStreamShapes_data();
    void recordsStreamShapes();
    void aacDescribedByItsHeader_data();
    void aacDescribedByItsHeader();
    void bFramesKeepPresentationTimes_data();
    void bFramesKeepPresentationTimes();
    void recordsSizeChanges_data();
    void recordsSizeChanges();
    void killedWriterLeavesPlayableFile();
    void fullDiskKeepsWholeFragments_data();
    void fullDiskKeepsWholeFragments();
    void durations_data();
    void durations();
    void opusDurations_data();
    void opusDurations();
    void scan_data();
    void scan();
    void seiTravelsWithThePicture();
    void threeByteStartCodes();
    void refusedCreate_data();
    void refusedCreate();
    void noVideoTrackLeavesNoFile();
    void maximumDuration();

private:
    // One folder serves the whole run. Most tests name their files after the row's tag, so a new
    // row needs a tag that stays different after its spaces and commas are changed.
    QTemporaryDir dir_;
    TestShard shard_;
};

void TestRecorder::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QFile::exists(mediaPath("h264_360p.h264")));
}

// Qt Test calls this before every row of every test, so the shard is asked exactly once a row.
// Skipping here keeps the test body from running. The parts only add up to the whole suite if each
// of them walks through the rows in the same order.
void TestRecorder::init()
{
    if (!shard_.next())
        QSKIP("a row of another part of the test");
}

// The rate is the sound's and is given to create; vcodec and acodec are the names ffprobe uses. At
// 20 pictures a second, 100 frames make a clip of 5 s and the 40 of the sliced clip make 2 s.
void TestRecorder::recordsClips_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("vcodec");
    QTest::addColumn<QString>("acodec");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("entry"); // the video sample entry: the parameter sets never change
    QTest::newRow("h264+aac") << "h264_360p.h264" << 1 << "aac16" << 16000 << "h264" << "aac" << 100 << "avc1";
    QTest::newRow("h265+opus") << "h265_360p.h265" << 2 << "opus16" << 16000 << "hevc" << "opus" << 100 << "hvc1";
    QTest::newRow("h265+opus48") << "h265_360p.h265" << 2 << "opus48" << 48000 << "hevc" << "opus" << 100 << "hvc1";
    QTest::newRow("h264+alaw") << "h264_360p.h264" << 1 << "alaw8" << 8000 << "h264" << "pcm_alaw" << 100 << "avc1";
    QTest::newRow("h264 4 slices+aac") << "h264_360p_slices.h264" << 1 << "aac16" << 16000 << "h264" << "aac" << 40
                                       << "avc1";
}

void TestRecorder::recordsClips()
{
    QFETCH(QString, clip);
    QFETCH(int, videoCodec);
    QFETCH(QString, audio);
    QFETCH(int, rate);
    QFETCH(QString, vcodec);
    QFETCH(QString, acodec);
    QFETCH(int, frames);
    QFETCH(QString, entry);
    const QString src = mediaPath(clip);
    const QVector<Packet> video = readPackets(src, videoCodec == 2 ? "hevc" : "h264");
    // A clip that is split into packets differently would make the later counts meaningless, so
    // this is settled before anything is recorded.
    QCOMPARE(video.size(), frames);
    const AudioSource a = loadAudio(audio);
    QVERIFY(!a.frames.isEmpty());
    const QString out = dir_.filePath(QString("%1-%2.mp4").arg(QTest::currentDataTag()).remove(' ').replace('+', '_'));
    QCOMPARE(record(out, videoCodec, video, a, rate), 0);

    QCOMPARE(probe(out, "stream=codec_name", "v:0"), vcodec);
    QCOMPARE(probe(out, "stream=codec_name", "a:0"), acodec);
    QCOMPARE(probe(out, "stream=nb_read_frames", "v:0", true).toInt(), frames);
    QCOMPARE(probe(out, "stream=width", "v:0").toInt(), 640);
    const double duration = probe(out, "stream=duration", "v:0").toDouble();
    // 100 frames at 20 a second must last 5.00 s. The 10 ms allowed are well under one 50 ms
    // picture, so a single lost or doubled duration is caught.
    QVERIFY2(qAbs(duration - frames / 20.0) < 0.01, qPrintable(QString::number(duration)));
    const double audioDuration = probe(out, "stream=duration", "a:0").toDouble();
    // The sound clips are shorter than the 5 s videos, so the sound's length is held to its own
    // range and not to the picture's.
    QVERIFY2(audioDuration > 1.5 && audioDuration < 2.6, qPrintable(QString::number(audioDuration)));
    if (acodec == "opus") {
        // Every packet lasts what its TOC byte says (20 ms), the first one too.
        const QStringList starts = probe(out, "packet=pts_time", "a:0").split('\n');
        // Without this check an empty or very short packet list would let the loop below pass with
        // little or nothing compared.
        QVERIFY(starts.size() > 50);
        for (int i = 1; i < starts.size(); ++i)
            QVERIFY2(qAbs(starts[i].toDouble() - starts[i - 1].toDouble() - 0.02) < 0.0005,
                     qPrintable(QString("packet %1 at %2 s, after %3 s").arg(i).arg(starts[i], starts[i - 1])));
    }
    QCOMPARE(probe(out, "stream=codec_tag_string", "v:0"), entry);
    // Other readers find the same lengths: GStreamer the file's, mediainfo each track's.
    const int lengthMs = qRound(probe(out, "format=duration", "").toDouble() * 1000);
    // The tolerances are one unit of what is measured: 50 ms is one picture, and the 64 ms allowed
    // for sound below is one AAC frame at 16 kHz.
    QVERIFY2(qAbs(gstDurationMs(out) - lengthMs) <= 50, qPrintable(QString("GStreamer %1 ms, ffprobe %2 ms")
                                                                      .arg(gstDurationMs(out)).arg(lengthMs)));
    const double miVideo = mediainfo(out, "Video", "%Duration%").toDouble();
    const double miAudio = mediainfo(out, "Audio", "%Duration%").toDouble();
    QVERIFY2(qAbs(miVideo - duration * 1000) <= 50 && qAbs(miAudio - audioDuration * 1000) <= 64,
             qPrintable(QString("mediainfo: video %1 ms, sound %2 ms; ffprobe: %3 s, %4 s")
                            .arg(miVideo).arg(miAudio).arg(duration).arg(audioDuration)));
    QCOMPARE(decodeErrors(out), QByteArray());
    const QStringList recorded = frameMd5(out);
    QCOMPARE(recorded.size(), frames);
    // Equal checksums of the decoded pictures, in the same order, show that the way through the
    // mp4 changed, lost or swapped none of them. The count is compared first because its message
    // is easier to read.
    QCOMPARE(recorded, frameMd5(src));
}

void TestRecorder::recordsDefaultX265()
{
    // libx265's defaults: open GOP (CRA), IDR_N_LP, B-frames, non-reference trailing pictures.
    const QString src = dir_.filePath("x265default.h265");
    // The length is chosen for the second key picture: libx265 by default puts at most 250
    // pictures between key pictures, so 14 s at 20 a second, 280 pictures, go past one such span
    // and bring the CRA that the check below asks for.
    const Run enc = run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=320x240:rate=20", "-t", "14", "-c:v", "libx265",
                                   "-x265-params", "log-level=error", "-f", "hevc", src});
    QCOMPARE(enc.exitCode, 0);
    const QVector<Packet> video = readPackets(src, "hevc");
    QCOMPARE(video.size(), 280);
    QSet<int> types;
    for (const Packet &p : video) {
        kvomp4v2_nalus n;
        QCOMPARE(kvomp4v2_find_nalus(reinterpret_cast<const uint8_t *>(p.data.constData()), p.data.size(), &n), 0);
        for (uint32_t i = 0; i < n.count; ++i)
            types.insert((n.units[i].start[n.units[i].startCodeLength] >> 1) & 0x3F);
    }
    // Types 20 and 21 are IDR_N_LP and CRA. If the encoder's defaults ever change, the recording
    // could still pass without covering them, so the premise is checked by itself.
    QVERIFY2(types.contains(20) && types.contains(21), "x265 no longer makes IDR_N_LP and CRA");
    const QString out = dir_.filePath("x265default.mp4");
    QCOMPARE(record(out, 2, video, loadAudio("opus16"), 16000), 0);
    QCOMPARE(probe(out, "stream=nb_read_frames", "v:0", true).toInt(), 280);
    // Every picture is there and decodes as the source does. (Its B-frames come in decode
    // order with no presentation stamps, as a camera would send them, so a player's
    // output stamps are only as good as that order.)
    QCOMPARE(frameMd5(out), frameMd5(src));
}

void TestRecorder::recordsStreamShapes_data()
{
    // Streams that play, made by the encoder as a camera would send them, recorded from
    // the camera's first key frame after frame 25.
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<QStringList>("encoder");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("recovers"); // the file's first pictures may be before a full refresh
    // The common x264 list turns B-frames off. The open GOP row spells out its own list with two
    // of them, as open groups come from B-frames that reach across a key frame.
    const QStringList x264{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"};
    const QStringList x265{"-c:v", "libx265", "-preset", "ultrafast"};
    // keyint=20 at 20 pictures a second gives a key frame at least every second, and slices of at
    // most 300 bytes break a picture into dozens of units.
    QTest::newRow("h264 MTU-sized slices") << 1 << (x264 + QStringList{"-x264-params", "keyint=20:slice-max-size=300"})
                                           << "" << false;
    // Intra refresh spreads the renewal over several pictures, so a recording that starts in the
    // middle may need a whole refresh before its pictures are right; recovers makes the test allow
    // for that.
    QTest::newRow("h264 intra refresh") << 1 << (x264 + QStringList{"-x264-params", "keyint=20:intra-refresh=1"})
                                        << "" << true;
    QTest::newRow("h264 open GOP") << 1 << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                                   "-x264-params", "keyint=20:open-gop=1"} << "" << true;
    QTest::newRow("h264 sets only at the start") << 1 << (x264 + QStringList{"-x264-params", "keyint=20"})
                                                 << "sets once" << false;
    QTest::newRow("h264 sets in frames of their own") << 1 << (x264 + QStringList{"-x264-params", "keyint=20"})
                                                      << "sets apart" << false;
    // repeat-headers=1 puts the parameter sets into every key frame, so the two H.265 shapes have
    // something to take out or to split off.
    QTest::newRow("h265 sets only at the start")
        << 2 << (x265 + QStringList{"-x265-params", "bframes=0:keyint=20:min-keyint=20:repeat-headers=1:log-level=error"})
        << "sets once" << false;
    QTest::newRow("h265 sets in frames of their own")
        << 2 << (x265 + QStringList{"-x265-params", "bframes=0:keyint=20:min-keyint=20:repeat-headers=1:log-level=error"})
        << "sets apart" << false;
}

void TestRecorder::recordsStreamShapes()
{
    QFETCH(int, videoCodec);
    QFETCH(QStringList, encoder);
    QFETCH(QString, shape);
    QFETCH(bool, recovers);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '_');
    const QString ext = videoCodec == 2 ? ".h265" : ".h264";
    const QString made = dir_.filePath(tag + "-made" + ext);
    const Run enc = run("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                              "testsrc2=size=640x360:rate=20", "-t", "4", "-pix_fmt", "yuv420p"}
                                      + encoder + QStringList{"-f", videoCodec == 2 ? "hevc" : "h264", made});
    QCOMPARE(enc.exitCode, 0);
    QVector<Packet> video;
    int mostUnits = 0;
    // The shapes are cut from the encoder's packets. "sets once" keeps the first packet whole and
    // strips all later ones. "sets apart" turns each key packet into two, both marked key, so with
    // four key frames 80 pictures become 84 entries. From here on an index into video is not a
    // picture number.
    for (const Packet &p : readPackets(made, videoCodec == 2 ? "hevc" : "h264")) {
        mostUnits = qMax(mostUnits, unitTypes(videoCodec, p.data).size());
        if (shape == "sets once" && !video.isEmpty()) {
            video << Packet{splitParameterSets(videoCodec, p.data, false), p.key};
        } else if (shape == "sets apart" && p.key) {
            video << Packet{splitParameterSets(videoCodec, p.data, true), true};
            video << Packet{splitParameterSets(videoCodec, p.data, false), true};
        } else {
            video << p;
        }
    }
    // Keeps the row honest: if the encoder made fewer, larger slices, the case of a picture with
    // more than 32 units would no longer be tested.
    if (tag.contains("slices"))
        QVERIFY2(mostUnits > 32, qPrintable(QString::number(mostUnits)));
    // The stream as the camera sent it, and what the live view showed of it.
    const QString src = dir_.filePath(tag + ext);
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (const Packet &p : video)
        f.write(p.data);
    f.close();
    // These are the pictures of the shaped stream, not of the encoder's file, since the shaped one
    // is what the recorder is given. 4 s at 20 a second make 80.
    const QStringList shown = frameMd5(src);
    QCOMPARE(shown.size(), 80);

    const QString out = dir_.filePath(tag + ".mp4");
    // With key frames 20 pictures apart, asking for packet 25 starts the file at picture 40. In
    // the "sets apart" shape that picture is entry 43, because each group has one extra entry and
    // the sets in entry 42 give no picture.
    const int first = recordAsReceived(out, videoCodec, video, 25);
    QVERIFY(first > 0);
    int firstPicture = 0;
    // Turns the packet index into a picture number by leaving out entries that hold parameter sets
    // only. For first = 43 with sets in entries 0, 21 and 42 this gives 40.
    for (int i = 0; i < first; ++i)
        firstPicture += unitTypes(videoCodec, video[i].data).size() > 0
                        && splitParameterSets(videoCodec, video[i].data, false).size() > 0 ? 1 : 0;
    QCOMPARE(probe(out, "stream=width", "v:0").toInt(), 640);
    QString errors = QString::fromUtf8(decodeErrors(out));
    // An open GOP's first key frame still names, for release, pictures from before the
    // file; the decoder says so once, and every picture is right.
    if (tag.contains("open_GOP"))
        errors.replace(QRegularExpression("\\[h264 @ 0x[0-9a-f]+\\] mmco: unref short failure\n"), "");
    QCOMPARE(errors, QString());
    const QStringList recorded = frameMd5(out);
    // How many pictures the decoder holds back is not known beforehand, so the lists are lined up
    // at their ends. With firstPicture 40, at least 80 - 40 - 20 = 20 pictures must come out: one
    // refresh of 20 may be lost, no more.
    if (recovers) {
        // Pictures show from the end of the first refresh on, each as the live view showed it.
        QVERIFY2(recorded.size() >= shown.size() - firstPicture - 20, qPrintable(QString::number(recorded.size())));
        QCOMPARE(recorded, shown.mid(shown.size() - recorded.size()));
    } else {
        QCOMPARE(recorded, shown.mid(firstPicture));
    }
}

void TestRecorder::aacDescribedByItsHeader_data()
{
    // The sound's own rate and channels against those the camera's profile gives.
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("givenRate");
    QTest::addColumn<int>("givenChannels");
    QTest::newRow("8 kHz given as 16 kHz") << 8000 << 1 << 16000 << 1;
    QTest::newRow("5.1 given as stereo") << 48000 << 6 << 48000 << 2;
    QTest::newRow("as given") << 16000 << 1 << 16000 << 1;
}

void TestRecorder::aacDescribedByItsHeader()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, givenRate);
    QFETCH(int, givenChannels);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '_');
    const QString aac = dir_.filePath(tag + ".aac");
    const Run enc = run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   QString("sine=frequency=440:sample_rate=%1").arg(rate), "-t", "5", "-ac",
                                   QString::number(channels), "-c:a", "aac", "-f", "adts", aac});
    QCOMPARE(enc.exitCode, 0);
    AudioSource a;
    a.code = KVOMP4_AUDIO_AAC;
    a.frames = adtsFrames(aac);
    // The division drops the fraction: 8000 Hz gives exactly 128 ms, but 48000 Hz gives 21 instead
    // of 21.33. Over 5 s these stamps fall about 80 ms behind the sound.
    a.frameMs = 1024 * 1000 / rate;
    QVERIFY(a.frames.size() > 10);
    // The first key frame comes before the first sound.
    const QString out = dir_.filePath(tag + ".mp4");
    QCOMPARE(record(out, 1, readPackets(mediaPath("h264_360p.h264"), "h264"), a, givenRate, 0,
                    uint32_t(givenChannels)), 0);
    // The file has to carry the values of the ADTS header and not those given at create; a player
    // that trusted 16 kHz for 8 kHz sound would play it at double speed.
    QCOMPARE(probe(out, "stream=sample_rate", "a:0").toInt(), rate);
    QCOMPARE(probe(out, "stream=channels", "a:0").toInt(), channels);
    QCOMPARE(decodeErrors(out), QByteArray());
    const double duration = probe(out, "stream=duration", "a:0").toDouble();
    // The length comes from the samples, 1024 a frame at the sound's real rate. A track described
    // with the 16 kHz given for 8 kHz sound would come out at about half of it and fail.
    const double expected = a.frames.size() * 1024.0 / rate;
    QVERIFY2(qAbs(duration - expected) < 0.1, qPrintable(QString("%1 %2").arg(duration).arg(expected)));
    QCOMPARE(frameMd5(out), frameMd5(mediaPath("h264_360p.h264")));
}

void TestRecorder::bFramesKeepPresentationTimes_data()
{
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<QStringList>("encoder");
    // The rows differ in how far pictures are moved between decoding and showing: a pyramid uses
    // B-frames as references and so needs deeper reordering than plain B-frames, and interlaced
    // coding counts its picture order by fields.
    QTest::newRow("h264 High, CABAC, 3 B-frames, pyramid")
        << 1 << QStringList{"-c:v", "libx264", "-profile:v", "high", "-bf", "3", "-g", "20"};
    QTest::newRow("h264 2 B-frames, no pyramid")
        << 1 << QStringList{"-c:v", "libx264", "-bf", "2", "-g", "20", "-x264-params", "b-pyramid=none"};
    QTest::newRow("h264 interlaced")
        << 1 << QStringList{"-c:v", "libx264", "-bf", "2", "-g", "20", "-flags", "+ildct+ilme"};
    QTest::newRow("h265 4 B-frames")
        << 2 << QStringList{"-c:v", "libx265", "-x265-params", "bframes=4:keyint=20:log-level=error"};
}

void TestRecorder::bFramesKeepPresentationTimes()
{
    QFETCH(int, videoCodec);
    QFETCH(QStringList, encoder);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '_').remove(',');
    const QString src = dir_.filePath(tag + (videoCodec == 2 ? ".h265" : ".h264"));
    const Run enc = run("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                              "testsrc2=size=320x240:rate=20", "-t", "3", "-pix_fmt", "yuv420p"}
                                      + encoder + QStringList{"-f", videoCodec == 2 ? "hevc" : "h264", src});
    QCOMPARE(enc.exitCode, 0);
    const QVector<Packet> video = readPackets(src, videoCodec == 2 ? "hevc" : "h264");
    QCOMPARE(video.size(), 60);
    const QString out = dir_.filePath(tag + ".mp4");
    // record() stamps the pictures in decode order, 50 ms apart, and knows nothing of the order in
    // which they are shown. The presentation times checked below can therefore only come from what
    // the recorder finds in the stream.
    QCOMPARE(record(out, videoCodec, video, loadAudio("alaw8"), 8000), 0);
    QCOMPARE(decodeErrors(out), QByteArray());
    QCOMPARE(frameMd5(out), frameMd5(src));
    // Pictures come out of the decoder one frame period (50 ms) apart, never backwards.
    const QStringList pts = probe(out, "frame=pts_time", "v:0").split('\n');
    QCOMPARE(pts.size(), 60);
    for (int i = 1; i < pts.size(); ++i)
        QVERIFY2(qAbs(pts[i].toDouble() - pts[i - 1].toDouble() - 0.05) < 0.001,
                 qPrintable(QString("frame %1: %2 after %3").arg(i).arg(pts[i], pts[i - 1])));
}

void TestRecorder::recordsSizeChanges_data()
{
    // Parts of the test clips back to back, "clip:frames", each from a key frame with its
    // parameter sets: the camera changing its picture size during a recording.
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("h264 1080p to 360p") << 1 << QStringList{"h264_1080p.h264:40", "h264_360p.h264:60"};
    QTest::newRow("h264 360p to 1080p") << 1 << QStringList{"h264_360p.h264:20", "h264_1080p.h264:40"};
    QTest::newRow("h264 1080p, 360p, 1080p") << 1
        << QStringList{"h264_1080p.h264:20", "h264_360p.h264:40", "h264_1080p.h264:20"};
    QTest::newRow("h265 1080p to 360p") << 2 << QStringList{"h265_1080p.h265:40", "h265_360p.h265:40"};
    QTest::newRow("h265 360p to 1080p") << 2 << QStringList{"h265_360p.h265:20", "h265_1080p.h265:40"};
}

void TestRecorder::recordsSizeChanges()
{
    QFETCH(int, videoCodec);
    QFETCH(QStringList, parts);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '_').remove(',');
    QVector<Packet> video;
    QByteArray stream;
    // A part such as "h264_1080p.h264:40" splits at the colon into the clip's name and the number
    // of packets taken from its start. Starting at packet 0 is what gives every part a key frame
    // with its sets.
    for (const QString &part : parts) {
        const QVector<Packet> p = readPackets(mediaPath(part.section(':', 0, 0)), videoCodec == 2 ? "hevc" : "h264");
        const int n = part.section(':', 1).toInt();
        QVERIFY(p.size() >= n);
        for (int i = 0; i < n; ++i) {
            video << p[i];
            // The same packets also go end to end into one raw stream, which gives the reference
            // checksums across the change of size.
            stream += p[i].data;
        }
    }
    const QString src = dir_.filePath(tag + (videoCodec == 2 ? ".h265" : ".h264"));
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(stream);
    f.close();
    const bool startsBig = parts.first().contains("1080p");
    const int w = startsBig ? 1920 : 640, h = startsBig ? 1080 : 360;
    const QString out = dir_.filePath(tag + ".mp4");
    kvomp4v2_handle *rec = nullptr;
    // Opened here and not through record(), because create has to be told the size of the first
    // part, while record() gives 640x360 for everything. No sound is written, so the file is
    // judged by its pictures alone.
    QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, videoCodec, KVOMP4_AUDIO_ALAW, 20, w, h, 1, 8000, 0, 0, &rec), 0);
    for (int i = 0; i < video.size(); ++i)
        kvomp4v2_write_video_frame(rec, reinterpret_cast<const uint8_t *>(video[i].data.constData()),
                                   video[i].data.size(), 1000 + uint64_t(i) * 50);
    QCOMPARE(kvomp4v2_close_file(rec), 0);

    // The file describes its first part, its samples may carry other parameter sets, and
    // every picture decodes as the camera's stream.
    QCOMPARE(probe(out, "stream=codec_tag_string", "v:0"), videoCodec == 2 ? QString("hev1") : QString("avc3"));
    QCOMPARE(probe(out, "stream=width", "v:0").toInt(), w);
    QCOMPARE(probe(out, "stream=height", "v:0").toInt(), h);
    QCOMPARE(decodeErrors(out), QByteArray());
    const QStringList recorded = frameMd5(out);
    QCOMPARE(recorded.size(), video.size());
    QCOMPARE(recorded, frameMd5(src));
}

void TestRecorder::killedWriterLeavesPlayableFile()
{
    const QString out = dir_.filePath("killed.mp4");
    QProcess child;
    child.setReadChannel(QProcess::StandardError);
    // The child is this same program: main() sees --writer and goes to writerMain(), so no second
    // executable has to be built or found.
    child.start(QCoreApplication::applicationFilePath(), {"--writer", out});
    QVERIFY(child.waitForStarted(30000));
    QByteArray said;
    // The text can arrive in pieces, so it is collected until the word is complete. The state is
    // checked in each round, which turns a child that ended early into a failure with its output
    // instead of an endless wait.
    while (!said.contains("written")) {
        QVERIFY2(child.state() == QProcess::Running, said.constData());
        child.waitForReadyRead(1000);
        said += child.readAllStandardError();
    }
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(30000));
    // CrashExit proves that the signal ended the child; a normal exit would mean the file was left
    // behind in some other way.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // Fragments end at key frames (every 20 frames); the one in progress is lost.
    const int frames = probe(out, "stream=nb_read_frames", "v:0", true).toInt();
    // Of 100 frames the last group, 80 to 99, is still open at the kill, so 80 are expected and 60
    // are accepted. Finding all 100 would mean the last fragment had been finished and the case
    // was not tested.
    QVERIFY2(frames >= 60 && frames < 100, qPrintable(QString::number(frames)));
    QCOMPARE(decodeErrors(out), QByteArray());
    const QStringList sums = frameMd5(mediaPath("h264_360p.h264"));
    QCOMPARE(frameMd5(out), sums.mid(0, frames));
    // Without the index the header still says how long the file is.
    QVERIFY2(qAbs(gstDurationMs(out) - frames * 50) <= 50,
             qPrintable(QString("GStreamer: %1 ms for %2 pictures").arg(gstDurationMs(out)).arg(frames)));
}

void TestRecorder::fullDiskKeepsWholeFragments_data()
{
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("freeKiB"); // room left on the disk, 0: half the recording
    QTest::newRow("h264 A-law") << 1 << "alaw8" << 8000 << 0;
    QTest::newRow("h265 Opus") << 2 << "opus16" << 16000 << 0;
    // Room for the header, not for a picture: no file is left.
    QTest::newRow("h264 A-law, no room for a fragment") << 1 << "alaw8" << 8000 << 8;
}

// A disk that fills mid-recording: every write from then on fails, the close says the save
// failed, and the file holds the whole fragments written before, which play to their end
// and seek in readers we did not write.
void TestRecorder::fullDiskKeepsWholeFragments()
{
    QFETCH(int, videoCodec);
    QFETCH(QString, audio);
    QFETCH(int, rate);
    QFETCH(int, freeKiB);
    const QString clip = mediaPath(videoCodec == 2 ? "h265_360p.h265" : "h264_360p.h264");
    const QVector<Packet> video = readPackets(clip, videoCodec == 2 ? "hevc" : "h264");
    const AudioSource a = loadAudio(audio);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '_');
    const QString whole = dir_.filePath(tag + "-whole.mp4");
    // The same recording made with room to spare gives the size that the small disk is measured
    // by, and shows that a failure further down comes from the disk and not from the input.
    QCOMPARE(record(whole, videoCodec, video, a, rate), 0);
    const qint64 size = QFileInfo(whole).size();

    // A small disk of its own, filled until about half of the recording fits.
    const QString disk = dir_.filePath(tag + "-disk");
    QVERIFY(QDir().mkpath(disk));
    // The size is rounded down to whole 4096-byte pages with 64 more on top: 1,000,000 bytes give
    // 244 + 64 = 308 pages. The spare pages make sure the filler can grow and be cut back by half
    // a recording.
    const QByteArray options = "size=" + QByteArray::number((size / 4096 + 64) * 4096);
    // Mounting needs rights that a normal user lacks, so a failure here skips the row instead of
    // failing it.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, options.constData()) != 0)
        QSKIP(qPrintable(QString("a full disk needs a small tmpfs of its own; mount failed: %1 (run as root)")
                             .arg(QString::fromLocal8Bit(strerror(errno)))));
    // The check macros return from the middle of the function, so the unmount is left to a
    // destructor. MNT_DETACH lets it succeed even while a file on the disk is still open, and the
    // folder is free again before dir_ is removed.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(disk)};
    QFile filler(disk + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // The flush is needed in every round: QFile buffers its writes, so write() alone could report
    // success long after the disk was full.
    while (filler.write(block) == block.size() && filler.flush()) {}
    filler.close();
    // Cutting the filler back leaves an exact amount of room: 8 KiB in the last row, otherwise
    // half the size of the whole recording.
    QVERIFY(filler.resize(filler.size() - (freeKiB ? freeKiB * 1024 : size / 2)));

    const QString out = disk + "/full.mp4";
    // No room for one fragment: nothing is kept, and the close says so.
    QCOMPARE(record(out, videoCodec, video, a, rate), freeKiB ? int(KVOMP4_NOTHING_KEPT) : int(KVOMP4_UNSUPPORTED));
    if (freeKiB) {
        QVERIFY(!QFileInfo::exists(out));
        return;
    }
    const qint64 kept = QFileInfo(out).size();
    QVERIFY2(kept > 0 && kept < size, qPrintable(QString("%1 of %2 bytes").arg(kept).arg(size)));

    // ffmpeg: the pictures from the first on, none damaged.
    QCOMPARE(decodeErrors(out), QByteArray());
    const QStringList source = frameMd5(clip);
    const QStringList recorded = frameMd5(out);
    // Fragments end at key frames, 20 pictures apart, so at least one whole fragment means 20
    // pictures or more; having all of them would mean the disk never filled.
    QVERIFY2(recorded.size() >= 20 && recorded.size() < video.size(), qPrintable(QString::number(recorded.size())));
    QCOMPARE(recorded, source.mid(0, recorded.size()));
    // The sound goes as far as the pictures: each fragment carries the sound of its pictures.
    const Run sound = run("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-map", "0:a:0", "-af",
                                     "aresample=async=1:min_hard_comp=0.001:first_pts=0", "-ac", "1", "-ar", "16000",
                                     "-f", "s16le", "-"});
    // 16000 mono samples a second at 2 bytes each are 32 bytes a millisecond.
    const double soundMs = sound.out.size() / 32.0;
    const double picturesMs = recorded.size() * 50.0;
    qInfo("full disk | %s | pictures %.2f s, sound %.2f s", QTest::currentDataTag(), picturesMs / 1000, soundMs / 1000);
    QVERIFY2(qAbs(soundMs - picturesMs) <= 50,
             qPrintable(QString("sound ends at %1 ms, the pictures at %2 ms").arg(soundMs).arg(picturesMs)));
    // GStreamer: every picture to the end without an error, the length the header says,
    // and a seek into the last whole second through the index.
    const Run all = run(kGstRead, {out, "frames"});
    QVERIFY2(all.exitCode == 0, all.err.constData());
    // The script's output has one line starting with "v " for each picture, so the count can be
    // held against ffmpeg's.
    int shown = 0;
    for (const QByteArray &line : all.out.split('\n'))
        shown += line.startsWith("v ") ? 1 : 0;
    QCOMPARE(shown, recorded.size());
    QVERIFY2(qAbs(gstDurationMs(out) - recorded.size() * 50) <= 50,
             qPrintable(QString("GStreamer: %1 ms for %2 pictures").arg(gstDurationMs(out)).arg(recorded.size())));
    // Five pictures before the end, so there is still something to show after the seek: 40
    // recorded pictures give (40 - 5) * 50 = 1750 ms.
    const int target = (recorded.size() - 5) * 50;
    const Run seek = run(kGstRead, {out, "seek", QString::number(target)});
    QVERIFY2(seek.exitCode == 0, seek.err.constData());
    const QList<QByteArray> w = seek.out.trimmed().split(' ');
    QCOMPARE(w.size(), 4);
    QVERIFY2(qAbs(w[2].toInt() - target) < 50, seek.out.constData());
    // The third word is the time of the picture found and the fourth its checksum. At 50 ms a
    // picture, 1750 ms is picture 35 of the source. value() gives an empty text for an index out
    // of range, so a wrong time fails the comparison instead of stopping the program.
    QCOMPARE(QString::fromLatin1(w[3]), source.value(w[2].toInt() / 50));
}

void TestRecorder::durations_data()
{
    // Stamps are in milliseconds and ticks in 1/90000 s, 90 to the millisecond. 4500 ticks are the
    // 50 ms period of the 20 fps given at create, used wherever the stamps give no usable
    // distance.
    QTest::addColumn<uint>("keepGaps");
    QTest::addColumn<QList<qulonglong>>("stamps");
    QTest::addColumn<QList<qulonglong>>("ticks");
    using L = QList<qulonglong>;
    QTest::newRow("first frame") << 0u << L{5000} << L{4500};
    // Two equal stamps have no distance between them and get the frame period, and a first stamp
    // of 0 is treated like any other first stamp.
    QTest::newRow("stamp 0") << 0u << L{0, 0} << L{4500, 4500};
    QTest::newRow("40 ms apart") << 0u << L{5000, 5040, 5080} << L{4500, 3600, 3600};
    QTest::newRow("gap of 1.5 s") << 0u << L{5000, 6500} << L{4500, 4500};
    // A distance of exactly 1 s already counts as a gap, so the limit itself belongs to the
    // replaced side. With gaps kept, 1.5 s stays 1500 * 90 = 135000 ticks.
    QTest::newRow("gap of 1 s") << 0u << L{5000, 6000} << L{4500, 4500};
    QTest::newRow("gap kept") << 1u << L{5000, 6500} << L{4500, 135000};
    // After a step back the new, lower stamp becomes the reference: 4040 is measured from 4000 and
    // gives 40 ms, 3600 ticks. Measuring from 5000 would call every later stamp a step back.
    QTest::newRow("time back") << 0u << L{5000, 4000, 4040} << L{4500, 4500, 3600};
    QTest::newRow("time back, gaps kept") << 1u << L{5000, 1000} << L{4500, 4500};
}

void TestRecorder::durations()
{
    QFETCH(uint, keepGaps);
    QFETCH(QList<qulonglong>, stamps);
    QFETCH(QList<qulonglong>, ticks);
    kvomp4v2_handle *h = nullptr;
    QCOMPARE(kvomp4v2_create_file(qPrintable(dir_.filePath("dur.mp4")), keepGaps, 1, 16, 20, 640, 360, 1,
                                  16000, 0, 0, &h), 0);
    // Each call also moves the handle's last stamp on, so the stamps of a row have to be asked in
    // order and on one handle.
    for (int i = 0; i < stamps.size(); ++i) {
        uint64_t d = 0;
        QCOMPARE(kvomp4v2_get_duation(h, stamps[i], &d), 0);
        QCOMPARE(qulonglong(d), ticks[i]);
    }
    // Durations were asked but no picture was written, so the close reports the same 1009 as the
    // recording without pictures in noVideoTrackLeavesNoFile().
    QCOMPARE(kvomp4v2_close_file(h), 1009);
}

void TestRecorder::opusDurations_data()
{
    // A packet's TOC byte: configuration (frame size), stereo bit, frame count code.
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<qulonglong>("samples"); // at 48 kHz
    // Puts the configuration in the top five bits and the frame count code in the low two, with
    // the stereo bit left at 0; toc(9, 0) starts with 0x48. The three bytes after it only stand
    // for a body, as the length follows from the head of the packet.
    auto toc = [](int config, int code, QByteArray rest = QByteArray(3, '\x55')) {
        return QByteArray(1, char(config << 3 | code)) + rest;
    };
    QTest::newRow("SILK 10 ms") << toc(0, 0) << 480ull;
    QTest::newRow("SILK 20 ms (a camera's usual first frame)") << toc(9, 0) << 960ull;
    QTest::newRow("SILK 60 ms") << toc(11, 0) << 2880ull;
    QTest::newRow("Hybrid 10 ms") << toc(14, 0) << 480ull;
    // Code 1 means two frames in the packet, so 2 * 20 ms at 48 samples a millisecond are 1920
    // samples.
    QTest::newRow("Hybrid 20 ms, two equal frames") << toc(15, 1) << 1920ull;
    QTest::newRow("CELT 2.5 ms") << toc(16, 0) << 120ull;
    QTest::newRow("CELT 20 ms, two frames of their own sizes") << toc(31, 2) << 1920ull;
    // With code 3 the low six bits of the second byte give the number of frames: 6 * 5 ms are 30
    // ms, 1440 samples.
    QTest::newRow("CELT 5 ms, code 3 with 6 frames") << toc(29, 3, QByteArray("\x06\x00", 2)) << 1440ull;
    // Three frames of 60 ms would be 180 ms, more than the 120 ms an Opus packet may last. This
    // and the broken packets below give 0, so a caller must treat 0 as "no duration" and not as a
    // length.
    QTest::newRow("code 3 beyond 120 ms") << toc(11, 3, QByteArray("\x03\x00", 2)) << 0ull;
    QTest::newRow("code 3 without frames") << toc(31, 3, QByteArray("\x00\x00", 2)) << 0ull;
    QTest::newRow("code 3 without its count") << toc(31, 3, QByteArray()) << 0ull;
    QTest::newRow("empty") << QByteArray() << 0ull;
}

void TestRecorder::opusDurations()
{
    QFETCH(QByteArray, packet);
    QFETCH(qulonglong, samples);
    QCOMPARE(qulonglong(kvomp4v2_opus_duration(reinterpret_cast<const uint8_t *>(packet.constData()),
                                               uint32_t(packet.size()))),
             samples);
}

void TestRecorder::scan_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<int>>("startCodes");
    // Lengths include the start code: 4 + 1 + 5 = 10, 3 + 1 + 2 = 6 and 4 + 1 + 10 = 15. Mixing
    // both kinds shows that the first zero of a 4-byte code is not counted to the unit before it.
    QByteArray mixed = nal(kSc4, 0x67, 5) + nal(kSc3, 0x68, 2) + nal(kSc4, 0x65, 10);
    QByteArray n31, n32;
    for (int i = 0; i < 31; ++i)
        n31 += nal(kSc4, 0x41, 3);
    n32 = n31 + nal(kSc3, 0x41, 3);
    QTest::newRow("none") << QByteArray("\x00\x00\x02\x41\x01", 5) << 6001 << QList<int>{} << QList<int>{};
    QTest::newRow("empty") << QByteArray() << 6001 << QList<int>{} << QList<int>{};
    // The 0x41 before the first start code belongs to no unit and is left out, and the unit that
    // follows is only its start code, 3 bytes long.
    QTest::newRow("start code only at the end") << QByteArray("\x41\x00\x00\x01", 4) << 0 << QList<int>{3} << QList<int>{3};
    QTest::newRow("3- and 4-byte") << mixed << 0 << QList<int>{10, 6, 15} << QList<int>{4, 3, 4};
    QTest::newRow("31 units") << n31 << 0 << QVector<int>(31, 8).toList() << QVector<int>(31, 4).toList();
    // The last of the 32 units has a 3-byte code, so its length is 7 where the others have 8; a
    // list cut off at 31 or a length carried over from the unit before would both show.
    QTest::newRow("32 units") << n32 << 0 << (QVector<int>(31, 8).toList() << 7) << (QVector<int>(31, 4).toList() << 3);
}

void TestRecorder::scan()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, result);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<int>, startCodes);
    kvomp4v2_nalus n;
    QCOMPARE(kvomp4v2_find_nalus(reinterpret_cast<const uint8_t *>(frame.constData()), frame.size(), &n), result);
    // After a failed scan the units are not looked at, as nothing here promises what they hold.
    if (result != 0)
        return;
    // Compared before the loop, so a short result stops the row before entries beyond the count
    // are read.
    QCOMPARE(int(n.count), lengths.size());
    for (int i = 0; i < lengths.size(); ++i) {
        QCOMPARE(int(n.units[i].length), lengths[i]);
        QCOMPARE(int(n.units[i].startCodeLength), startCodes[i]);
    }
}

void TestRecorder::seiTravelsWithThePicture()
{
    // A recovery point message, placed before the first slice: kept in the sample.
    const QVector<Packet> video = readPackets(mediaPath("h264_360p.h264"), "h264");
    const QString out = dir_.filePath("sei.mp4");
    kvomp4v2_handle *h = nullptr;
    QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, 1, 16, 20, 640, 360, 1, 16000, 0, 0, &h), 0);
    const QByteArray sei("\x00\x00\x00\x01\x06\x06\x01\xc4\x80", 9);
    for (int i = 0; i < 20; ++i) {
        QByteArray frame = video[i].data;
        // Only the first of these 20 pictures is a key picture, with slice header 0x65; the rest
        // have 0x41. The search is for a 3-byte code, so in front of a 4-byte one it matches from
        // the second byte: the first zero stays before the message and the slice keeps a valid
        // 3-byte code.
        const int slice = frame.indexOf(QByteArray(i % 20 ? "\x00\x00\x01\x41" : "\x00\x00\x01\x65", 4));
        QVERIFY(slice > 0);
        frame.insert(slice, sei);
        QCOMPARE(kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(frame.constData()),
                                            frame.size(), 1000 + i * 50), 0);
    }
    QCOMPARE(kvomp4v2_close_file(h), 0);
    QCOMPARE(probe(out, "stream=nb_read_frames", "v:0", true).toInt(), 20);
    QCOMPARE(decodeErrors(out), QByteArray());
    // The message is searched without its start code, because mp4 samples put a length in front of
    // each unit instead. Looking at the second picture shows that messages are kept outside key
    // frames as well.
    QVERIFY(readPackets(out).at(1).data.contains(QByteArray("\x06\x06\x01\xc4\x80", 5)));
}

void TestRecorder::threeByteStartCodes()
{
    // The first access unit with every start code shortened to 3 bytes.
    QByteArray au = readPackets(mediaPath("h264_360p.h264"), "h264").first().data;
    // Every 4-byte code in the unit is replaced, and the loop below checks that each unit found
    // really has a 3-byte one, so no long code is left to hide a fault.
    au.replace(kSc4, kSc3);
    kvomp4v2_nalus n;
    QCOMPARE(kvomp4v2_find_nalus(reinterpret_cast<const uint8_t *>(au.constData()), au.size(), &n), 0);
    int expected = 0, slices = 0;
    for (uint32_t i = 0; i < n.count; ++i) {
        QCOMPARE(int(n.units[i].startCodeLength), 3);
        const int type = n.units[i].start[3] & 0x1F;
        // Pictures, their messages and the parameter sets every key frame carries.
        if (type == 5 || type == 1 || type == 6 || type == 7 || type == 8) {
            // A unit of 10 bytes with its 3-byte code has 7 bytes of content and takes 11 in the
            // sample. Units of other types are not added, so a sample that carried them would be
            // too long for the check below.
            expected += int(n.units[i].length) + 1; // n - 3 + a 4-byte length
            ++slices;
        }
    }
    QVERIFY(slices >= 1);
    const QString out = dir_.filePath("sc3.mp4");
    kvomp4v2_handle *h = nullptr;
    QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, 1, 16, 20, 640, 360, 1, 16000, 0, 0, &h), 0);
    QCOMPARE(kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(au.constData()), au.size(), 1000), 0);
    QCOMPARE(kvomp4v2_close_file(h), 0);
    const QVector<Packet> written = readPackets(out);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0].data.size(), expected);
    QVERIFY(written[0].key);
    const auto *b = reinterpret_cast<const uint8_t *>(written[0].data.constData());
    // The sample must start with the length of its first unit, high byte first. That length has to
    // be above zero and fit in the sample together with its own four bytes, which an Annex-B start
    // code left in place would not prove by size alone.
    const int first = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    QVERIFY(first > 0 && first + 4 <= expected);
}

void TestRecorder::refusedCreate_data()
{
    QTest::addColumn<int>("videoCodec");
    QTest::addColumn<int>("audioCode");
    QTest::addColumn<uint>("fps");
    QTest::addColumn<uint>("rate");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("result");
    // Each of these rows breaks one argument and leaves the others usable, so the refusal can be
    // put down to that argument.
    QTest::newRow("sound 20") << 1 << 20 << 20u << 8000u << "s20.mp4" << 1008;
    QTest::newRow("video 3") << 3 << 16 << 20u << 8000u << "v3.mp4" << 1008;
    QTest::newRow("video 0") << 0 << 16 << 20u << 8000u << "v0.mp4" << 1008;
    QTest::newRow("no sample rate") << 1 << 17 << 20u << 0u << "rate0.mp4" << 1008;
    QTest::newRow("no frame rate") << 2 << 19 << 0u << 16000u << "fps0.mp4" << 1008;
    // A folder that cannot take the file: the open failed, memory did not run out.
    QTest::newRow("no folder") << 1 << 16 << 20u << 16000u << "missing/dir/x.mp4" << 1006;
    // Even root cannot create a file in /proc, so this row fails at the open whoever runs the
    // test.
    QTest::newRow("folder that takes no files") << 1 << 17 << 20u << 8000u << "/proc/x.mp4" << 1006;
}

void TestRecorder::refusedCreate()
{
    QFETCH(int, videoCodec);
    QFETCH(int, audioCode);
    QFETCH(uint, fps);
    QFETCH(uint, rate);
    QFETCH(QString, path);
    QFETCH(int, result);
    const QString out = QDir::isAbsolutePath(path) ? path : dir_.filePath(path);
    // The handle starts as a pointer that is not null and is never used as a recorder. Only then
    // does the null check below show that create itself clears it on failure, which callers such
    // as writerMain() could not see from their own null start value.
    kvomp4v2_handle *h = reinterpret_cast<kvomp4v2_handle *>(this);
    QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, videoCodec, audioCode, fps, 640, 360, 1, rate, 0, 0, &h),
             result);
    QVERIFY(h == nullptr);
    // A refused create must not leave an empty file behind under the name the user chose.
    QVERIFY(!QFile::exists(out));
}

void TestRecorder::noVideoTrackLeavesNoFile()
{
    const QString out = dir_.filePath("audio-only.mp4");
    kvomp4v2_handle *h = nullptr;
    QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, 1, 16, 20, 640, 360, 1, 16000, 0, 0, &h), 0);
    const QVector<QByteArray> aac = adtsFrames(mediaPath("aac_16k.aac"));
    for (int i = 0; i < 10; ++i)
        QCOMPARE(kvomp4v2_write_audio_frame(h, reinterpret_cast<const uint8_t *>(aac[i].constData()),
                                            aac[i].size(), 1000 + i * 64, 16), 0);
    // A slice before any parameter set is dropped.
    const QByteArray slice = nal(kSc4, 0x41, 20);
    QCOMPARE(kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(slice.constData()), slice.size(), 5000),
             1009);
    // A codec other than the one declared at create is refused.
    QCOMPARE(kvomp4v2_write_audio_frame(h, reinterpret_cast<const uint8_t *>(aac[0].constData()), aac[0].size(), 1, 17),
             1008);
    QCOMPARE(kvomp4v2_close_file(h), 1009);
    QVERIFY(!QFile::exists(out));
}

void TestRecorder::maximumDuration()
{
    const QVector<Packet> video = readPackets(mediaPath("h264_360p.h264"), "h264");
    const QString out = dir_.filePath("max.mp4");
    kvomp4v2_handle *h = nullptr;
    // The 1000 is a limit in milliseconds. At 50 ms a picture, pictures 0 to 19 fill it exactly,
    // and picture 20, 1000 ms after the first, is the first one refused.
    QCOMPARE(kvomp4v2_create_file(qPrintable(out), 0, 1, 16, 20, 640, 360, 1, 16000, 1000, 0, &h), 0);
    // The results are kept and writing goes on to picture 29, so the test also shows that calls
    // after the refusal do no harm: the close succeeds and the file holds just the 20 pictures.
    int results[30];
    for (int i = 0; i < 30; ++i)
        results[i] = kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(video[i].data.constData()),
                                                video[i].data.size(), 1000 + i * 50);
    QCOMPARE(results[19], 0);
    QCOMPARE(results[20], 7001);
    QCOMPARE(kvomp4v2_close_file(h), 0);
    QCOMPARE(probe(out, "stream=nb_read_frames", "v:0", true).toInt(), 20);
}

int main(int argc, char **argv)
{
    // The writer child is sent off before a QGuiApplication or a test object exists, so it needs
    // neither a display nor a test folder. The two arguments must match exactly; everything else
    // goes on to Qt Test as its own options.
    if (argc == 3 && QByteArray(argv[1]) == "--writer")
        return writerMain(QString::fromLocal8Bit(argv[2]));
    QGuiApplication app(argc, argv);
    TestRecorder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recorder.moc"
