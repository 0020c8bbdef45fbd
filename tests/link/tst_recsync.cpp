// Picture and sound of one moment stay together in a recording, whatever the network does
// to their arrival. A grey clip with one white picture and a tone with one beep at the same
// moment are fed to the recorder the way the client feeds it (pictures stamped on arrival,
// sound at its own pace, the file begun at a key frame) in a table of arrival shapes and
// sound codecs; ffmpeg (the sound placed by its time stamps) and GStreamer then say where
// the white picture shows and where the beep sounds, and where picture and sound end.
#include "../support/TestMain.h"
#include "media/record/kvomp4v2.h"

#include "MediaTestUtil.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace mediatest;

namespace {

constexpr int kFrameMs = 50;       // the cameras' 20 fps: a picture's place is good to one of these
constexpr int kKeyEvery = 40;      // key frames every 2 s
constexpr int kLoud = 6000;        // a sample of the beep, not of the quiet around it
constexpr uint64_t kT0 = 1700000000000ull;

// The camera's streams of one clip: the white picture and the beep at `markMs`.
struct Clip {
    int seconds = 6;
    int markMs = 4000;
    QVector<Packet> video;
    QHash<QString, QVector<QByteArray>> sound; // by codec
    QHash<QString, double> beepMs;             // where the codec's own decoder puts the beep
};

struct Codec {
    const char *name;
    int code;
    int rate;
    double frameMs;
};
const Codec kCodecs[] = {{"alaw", KVOMP4_AUDIO_ALAW, 8000, 20},
                         {"ulaw", KVOMP4_AUDIO_ULAW, 8000, 20},
                         {"aac", KVOMP4_AUDIO_AAC, 16000, 64},
                         {"opus", KVOMP4_AUDIO_OPUS, 16000, 20}};

const Codec &codecNamed(const QString &name)
{
    for (const Codec &c : kCodecs)
        if (name == QLatin1String(c.name))
            return c;
    return kCodecs[0];
}

// The first loud sample of 16-kHz mono s16 sound, in ms; -1 when there is none.
double firstLoudMs(const QByteArray &pcm)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    for (int i = 0; i < pcm.size() / 2; ++i)
        if (std::abs(int(s[i])) > kLoud)
            return i / 16.0;
    return -1;
}

// A sound file decoded to 16-kHz mono s16; `input` names a raw file's format.
QByteArray decodeSound(const QString &file, const QStringList &input)
{
    return run("ffmpeg", QStringList{"-v", "error", "-nostdin"} + input
                             + QStringList{"-i", file, "-ac", "1", "-ar", "16000", "-f", "s16le", "-"})
        .out;
}

bool makeClip(Clip &clip, const QString &dir)
{
    const QString tag = dir + "/clip" + QString::number(clip.seconds);
    const int mark = clip.markMs * 20 / 1000;
    const Run v = run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 QString("color=c=gray:size=160x120:rate=20:d=%1").arg(clip.seconds), "-vf",
                                 QString("drawbox=enable='eq(n,%1)':x=0:y=0:w=iw:h=ih:color=white:t=fill").arg(mark),
                                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                 QString::number(kKeyEvery), "-keyint_min", QString::number(kKeyEvery),
                                 "-sc_threshold", "0", "-bf", "0", "-bsf:v", "dump_extra=freq=keyframe", "-f",
                                 "h264", tag + ".h264"});
    if (v.exitCode != 0) {
        qWarning("%s", v.err.constData());
        return false;
    }
    clip.video = readPackets(tag + ".h264", "h264");
    for (const Codec &c : kCodecs) {
        const QString file = tag + "." + c.name;
        const QString beep = QString("aevalsrc=exprs='0.8*sin(2*PI*1000*t)*between(t,%1,%2)':s=%3:d=%4")
                                 .arg(clip.markMs / 1000.0)
                                 .arg(clip.markMs / 1000.0 + 0.1)
                                 .arg(c.rate)
                                 .arg(clip.seconds);
        QStringList args{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", beep};
        const QString kind = c.name;
        if (kind == "alaw" || kind == "ulaw")
            args << "-c:a" << (kind == "alaw" ? "pcm_alaw" : "pcm_mulaw") << "-f" << (kind == "alaw" ? "alaw" : "mulaw");
        else if (kind == "aac")
            args << "-c:a" << "aac" << "-b:a" << "32k" << "-f" << "adts";
        else
            args << "-c:a" << "libopus" << "-b:a" << "32k" << "-frame_duration" << "20" << "-f" << "ogg";
        const Run made = run("ffmpeg", args << file);
        if (made.exitCode != 0) {
            qWarning("%s", made.err.constData());
            return false;
        }
        QVector<QByteArray> &frames = clip.sound[kind];
        if (kind == "aac") {
            frames = adtsFrames(file);
        } else if (kind == "opus") {
            for (const Packet &p : readPackets(file))
                frames << p.data;
        } else {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            const QByteArray all = f.readAll();
            for (int i = 0; i + 160 <= all.size(); i += 160)
                frames << all.mid(i, 160);
        }
        // The decoder's own delay (AAC's priming) stays with the sound in a recording too.
        const QStringList raw{"-f", kind == "alaw" ? "alaw" : "mulaw", "-ar", QString::number(c.rate), "-ac", "1"};
        clip.beepMs[kind] = firstLoudMs(decodeSound(file, kind == "alaw" || kind == "ulaw" ? raw : QStringList{}))
                            - clip.markMs;
        if (frames.size() < clip.seconds * 10 || clip.beepMs[kind] < -1) {
            qWarning("%s: %d frames, the beep %.1f ms after the white picture", c.name, int(frames.size()),
                     clip.beepMs[kind]);
            return false;
        }
    }
    if (clip.video.size() != clip.seconds * 20)
        qWarning("%d pictures", int(clip.video.size()));
    return clip.video.size() == clip.seconds * 20;
}

struct Row {
    QString shape;
    QString codec;
    int profileRate = 0; // the rate the camera's profile gives at create, when not the stream's
};

struct Measured {
    QString error;
    double ffMarker = 0, ffBeep = 0, ffVideoEnd = 0, ffSoundEnd = 0;
    double gstMarker = 0, gstBeep = 0, gstVideoEnd = 0, gstSoundEnd = 0;
    double markerAt = 0, soundEnd = 0, videoEnd = 0; // where they belong, ms of the file
    double beepAfterMarker = 0;                       // the codec's own delay
    int sampleRate = 0;
};

struct Event {
    uint64_t at;
    bool picture;
    int index;
};

// The arrival of each picture and sound frame the network lets through, in arrival order.
std::vector<Event> arrivals(const Row &row, const Clip &clip, const Codec &codec, int soundFrames, int *firstPicture)
{
    const QString &s = row.shape;
    const double clockFactor = s == "clock 0.5% fast" ? 1 / 1.005 : 1.0;
    std::vector<Event> events;
    *firstPicture = 0;
    const int pictures = clip.video.size();
    const int startAt = s == "start before a key frame" ? 10 : 0; // the file is created at frame 10
    for (int i = startAt; i < pictures; ++i) {
        const int ms = i * kFrameMs;
        if ((s == "1-s picture stall" && ms >= 3000 && ms < 4000) || (s == "2-s picture stall" && ms >= 2000 && ms < 4000))
            continue;
        events.push_back({kT0 + uint64_t(std::llround(ms * clockFactor)), true, i});
    }
    for (int i = startAt; i < pictures; ++i)
        if (clip.video[i].key) {
            *firstPicture = i;
            break;
        }
    QRandomGenerator jitter(50);
    uint64_t previous = 0;
    const int burst = s == "bursts of 2" ? 2 : s == "bursts of 5" ? 5 : 1;
    for (int j = 0; j < soundFrames; ++j) {
        const double ms = j * codec.frameMs;
        if (ms < startAt * kFrameMs || (s == "sound 2 s late" && ms < 2000)
            || (s == "1 s of sound lost" && ms >= 2000 && ms < 3000)
            || (s == "0.5 s of sound lost" && ms >= 2000 && ms < 2500))
            continue;
        // A burst goes when its last frame is there.
        double at = std::min(j / burst * burst + burst - 1, soundFrames - 1) * codec.frameMs * clockFactor;
        if (s == "jitter of 15 ms")
            at += 15 + jitter.bounded(-15, 16);
        const uint64_t stamp = std::max(previous, kT0 + uint64_t(std::llround(at)));
        previous = stamp;
        events.push_back({stamp, false, j});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    return events;
}

Measured measure(const Row &row, const Clip &clip, const QString &dir)
{
    Measured m;
    const Codec &codec = codecNamed(row.codec);
    const QVector<QByteArray> &sound = clip.sound[row.codec];
    int firstPicture = 0;
    const std::vector<Event> events = arrivals(row, clip, codec, sound.size(), &firstPicture);
    const QString out = dir + "/" + QString(row.shape + " " + row.codec + " " + QString::number(row.profileRate))
                                        .replace(' ', '_').remove('%').remove('.') + ".mp4";
    kvomp4v2_handle *h = nullptr;
    if (kvomp4v2_create_file(qPrintable(out), 0, KVOMP4_VIDEO_H264, codec.code, 20, 160, 120, 1,
                             uint32_t(row.profileRate ? row.profileRate : codec.rate), 0, 0, &h) != 0) {
        m.error = "create failed";
        return m;
    }
    uint64_t firstAt = 0, markAt = 0, lastPictureAt = 0;
    int lastSound = 0;
    const int mark = clip.markMs / kFrameMs;
    for (const Event &e : events) {
        const QByteArray &d = e.picture ? clip.video[e.index].data : sound[e.index];
        if (e.picture) {
            kvomp4v2_write_video_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), uint32_t(d.size()), e.at);
            if (e.index == firstPicture)
                firstAt = e.at;
            if (e.index == mark)
                markAt = e.at;
            lastPictureAt = e.at;
        } else {
            kvomp4v2_write_audio_frame(h, reinterpret_cast<const uint8_t *>(d.constData()), uint32_t(d.size()), e.at,
                                       codec.code);
            lastSound = std::max(lastSound, e.index);
        }
    }
    if (kvomp4v2_close_file(h) != 0) {
        m.error = "close failed";
        return m;
    }
    const double clockFactor = row.shape == "clock 0.5% fast" ? 1 / 1.005 : 1.0;
    m.markerAt = double(markAt - firstAt);
    m.videoEnd = double(lastPictureAt - firstAt) + kFrameMs;
    m.soundEnd = (lastSound + 1) * codec.frameMs * clockFactor - double(firstAt - kT0);
    m.beepAfterMarker = clip.beepMs[row.codec];

    // ffmpeg: the pictures' times and brightness, the sound placed by its time stamps.
    const QString pcmFile = out + ".pcm";
    const Run ff = run("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-map", "0:v:0", "-fps_mode", "passthrough",
                                  "-vf", "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-", "-f",
                                  "null", "-", "-map", "0:a:0", "-af", "aresample=async=1:min_hard_comp=0.001:first_pts=0",
                                  "-ac", "1", "-ar", "16000", "-f", "s16le", "-y", pcmFile});
    double pts = -1;
    m.ffMarker = -1;
    for (const QByteArray &line : ff.out.split('\n')) {
        const int at = line.indexOf("pts_time:");
        if (at >= 0)
            pts = line.mid(at + 9).trimmed().toDouble() * 1000;
        else if (line.startsWith("lavfi.signalstats.YAVG=") && line.mid(23).toDouble() > 200 && m.ffMarker < 0)
            m.ffMarker = pts;
    }
    m.ffVideoEnd = pts + kFrameMs;
    QFile pcmRead(pcmFile);
    pcmRead.open(QIODevice::ReadOnly);
    const QByteArray pcm = pcmRead.readAll();
    m.ffBeep = firstLoudMs(pcm);
    m.ffSoundEnd = pcm.size() / 32.0;

    // GStreamer, as a desktop player reads the file.
    const Run gst = gstRead({out, "marks"});
    if (gst.exitCode != 0) {
        m.error = QString::fromUtf8(gst.err);
        return m;
    }
    for (const QByteArray &line : gst.out.split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w.size() != 2)
            continue;
        const double v = w[1].toDouble();
        if (w[0] == "marker")
            m.gstMarker = v;
        else if (w[0] == "beep")
            m.gstBeep = v;
        else if (w[0] == "v-end")
            m.gstVideoEnd = v;
        else if (w[0] == "a-end")
            m.gstSoundEnd = v;
        else if (w[0] == "a-rate")
            m.sampleRate = int(v);
    }
    if (m.ffMarker < 0 || m.ffBeep < 0)
        m.error = "ffmpeg finds no white picture or no beep";
    return m;
}

const char *const kShapes[] = {"steady",
                               "sound 2 s late",
                               "1 s of sound lost",
                               "0.5 s of sound lost",
                               "1-s picture stall",
                               "2-s picture stall",
                               "bursts of 2",
                               "bursts of 5",
                               "jitter of 15 ms",
                               "clock 0.5% fast",
                               "start before a key frame"};

QString rowName(const Row &r)
{
    return r.shape + ", " + r.codec + (r.profileRate ? QString(", profile says %1 Hz").arg(r.profileRate) : QString());
}

} // namespace

class TestRecSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        dir_.setAutoRemove(qEnvironmentVariableIsEmpty("KVO_KEEP_TEST_FILES"));
        const QByteArray missing = gstReadMissing();
        QVERIFY2(missing.isEmpty(), missing.constData());
        short_.seconds = 6;
        short_.markMs = 4000;
        // A drifting clock shows over time: 0.5 % of 18 s is 90 ms.
        long_.seconds = 20;
        long_.markMs = 18000;
        QVERIFY(makeClip(short_, dir_.path()));
        QVERIFY(makeClip(long_, dir_.path()));

        for (const char *shape : kShapes)
            for (const Codec &c : kCodecs)
                rows_.push_back({shape, c.name, 0});
        // AAC that starts late, from a camera whose profile names another rate.
        rows_.push_back({"sound 2 s late", "aac", 8000});
        // Each row is its own recording and its own readers: several at once.
        measured_.resize(rows_.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&] {
                for (size_t i = next++; i < rows_.size(); i = next++)
                    measured_[i] = measure(rows_[i], rows_[i].shape == "clock 0.5% fast" ? long_ : short_, dir_.path());
            });
        for (std::thread &t : workers)
            t.join();
    }

    void table_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(rows_.size()); ++i)
            QTest::newRow(qPrintable(rowName(rows_[i]))) << i;
    }

    void table()
    {
        QFETCH(int, row);
        const Row &r = rows_[row];
        const Measured &m = measured_[row];
        QVERIFY2(m.error.isEmpty(), qPrintable(m.error));
        // The closing note's line: the beep against the white picture in each reader (less the
        // codec's own delay), and where the sound ends against where it belongs.
        const double ffOffset = m.ffBeep - m.ffMarker - m.beepAfterMarker;
        const double gstOffset = m.gstBeep - m.gstMarker - m.beepAfterMarker;
        qInfo("recsync | %s | ffmpeg %+.0f ms | GStreamer %+.0f ms | sound ends %.2f s / %.2f s, fed to %.2f s | "
              "pictures end %.2f s / %.2f s, fed to %.2f s",
              qPrintable(rowName(r)), ffOffset, gstOffset, m.ffSoundEnd / 1000, m.gstSoundEnd / 1000,
              m.soundEnd / 1000, m.ffVideoEnd / 1000, m.gstVideoEnd / 1000, m.videoEnd / 1000);
        QVERIFY2(std::abs(ffOffset) < kFrameMs, qPrintable(QString("ffmpeg: beep %1 ms after the white picture").arg(ffOffset)));
        QVERIFY2(std::abs(gstOffset) < kFrameMs, qPrintable(QString("GStreamer: beep %1 ms after the white picture").arg(gstOffset)));
        // The white picture shows where it arrived, in both readers.
        QVERIFY2(std::abs(m.ffMarker - m.markerAt) < kFrameMs, qPrintable(QString("ffmpeg: at %1 ms, not %2").arg(m.ffMarker).arg(m.markerAt)));
        QVERIFY2(std::abs(m.gstMarker - m.markerAt) < kFrameMs, qPrintable(QString("GStreamer: at %1 ms, not %2").arg(m.gstMarker).arg(m.markerAt)));
        // Sound and pictures as long as what was fed: neither stretched nor squeezed.
        const double frame = codecNamed(r.codec).frameMs;
        for (double end : {m.ffSoundEnd, m.gstSoundEnd})
            QVERIFY2(std::abs(end - m.soundEnd) <= std::max<double>(kFrameMs, frame),
                     qPrintable(QString("sound ends at %1 ms, fed to %2 ms").arg(end).arg(m.soundEnd)));
        for (double end : {m.ffVideoEnd, m.gstVideoEnd})
            QVERIFY2(std::abs(end - m.videoEnd) <= kFrameMs,
                     qPrintable(QString("pictures end at %1 ms, fed to %2 ms").arg(end).arg(m.videoEnd)));
        // The sound is described as it is, whatever the profile said.
        QCOMPARE(m.sampleRate, r.codec == "opus" ? 48000 : codecNamed(r.codec).rate);
    }

private:
    QTemporaryDir dir_;
    Clip short_, long_;
    std::vector<Row> rows_;
    std::vector<Measured> measured_;
};

KVO_GUILESS_TEST_MAIN(TestRecSync)
#include "tst_recsync.moc"
