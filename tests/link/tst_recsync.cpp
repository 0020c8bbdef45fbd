// Picture and sound of one moment stay together in a recording, whatever the network does
// to their arrival. A grey clip with one white picture and a tone with one beep at the same
// moment are fed to the recorder the way the client feeds it (pictures stamped on arrival,
// sound at its own pace, the file begun at a key frame; in some shapes each frame also
// carries the camera's own stamp) in a table of arrival shapes and sound codecs; ffmpeg
// (the sound placed by its time stamps) and GStreamer then say where the white picture
// shows and where the beep sounds, and where picture and sound end. A recording whose
// writer is killed is read as the disk has it, and a long one from a camera whose clock runs
// a little slow is read by ffmpeg's resampler as a player plays it, every mark of it.
#include "../support/TestMain.h"
#include "core/DeviceProfile.h"
#include "link/FrameRoad.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/record/kvomp4v2.h"
#include "media/sound/AudioFrame.h"
#include "media/video/VideoBuffer.h"

#include "MediaTestUtil.h"
#include "SurfaceStandIn.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace mediatest;

namespace {

constexpr int kFrameMs = 50;       // the cameras' 20 fps: a picture's place is good to one of these
constexpr int kKeyEvery = 40;      // key frames every 2 s
constexpr int kLoud = 6000;        // a sample of the beep, not of the quiet around it
constexpr uint64_t kT0 = 1700000000000ull;
// The camera's clock at the first frame: its 32 bits wrap three seconds in.
constexpr uint32_t kCamera0 = 0xFFFFFFFFu - 3000u;
// The drift a player's resampler may show: it catches up only past 100 ms.
constexpr double kMaxSawtoothMs = 40;

// The camera's streams of one clip: the white picture and the beep at `markMs`.
struct Clip {
    int seconds = 6;
    int markMs = 4000;
    int everyMs = 0; // the mark again every so often; 0: once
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

// Every loud sample of 16-kHz mono s16 sound after a second of quiet, in ms.
QVector<double> loudStartsMs(const QByteArray &pcm)
{
    QVector<double> starts;
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    int last = -16000;
    for (int i = 0; i < pcm.size() / 2; ++i) {
        if (std::abs(int(s[i])) <= kLoud)
            continue;
        if (i - last >= 16000)
            starts << i / 16.0;
        last = i;
    }
    return starts;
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
    const QString markAt = clip.everyMs ? QString("eq(mod(n,%1),%2)").arg(clip.everyMs * 20 / 1000).arg(mark)
                                        : QString("eq(n,%1)").arg(mark);
    const QString beepAt = clip.everyMs ? QString("between(mod(t,%1),%2,%3)").arg(clip.everyMs / 1000.0)
                                        : QString("between(t,%1,%2)");
    const Run v = run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                 QString("color=c=gray:size=160x120:rate=20:d=%1").arg(clip.seconds), "-vf",
                                 QString("drawbox=enable='%1':x=0:y=0:w=iw:h=ih:color=white:t=fill").arg(markAt),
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
        const QString beep = QString("aevalsrc=exprs='0.8*sin(2*PI*1000*t)*%1':s=%2:d=%3")
                                 .arg(QString(beepAt).arg(clip.markMs / 1000.0).arg(clip.markMs / 1000.0 + 0.1))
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
    // Every white picture and every beep, in each reader (a clip with its mark again and again).
    QVector<double> ffMarkers, ffBeeps, gstMarkers, gstBeeps;
    int fedPictures = 0, filePictures = 0; // pictures that went to the road, and in the file
};

struct Event {
    uint64_t at;
    bool picture;
    int index;
    uint32_t camera; // the camera's own stamp; 0: none
};

bool killed(const Row &row) { return row.shape.startsWith("killed"); }
// Fed in real time through the client's own road, which stamps each frame as it comes.
bool throughTheRoad(const Row &row) { return row.shape.contains("the tile"); }
bool slowClock(const Row &row) { return row.shape.startsWith("clock 0.1% slow"); }
bool cameraStamps(const Row &row) { return row.shape.contains("camera stamps"); }

// The arrival of each picture and sound frame the network lets through, in arrival order.
std::vector<Event> arrivals(const Row &row, const Clip &clip, const Codec &codec, int soundFrames, int *firstPicture)
{
    const QString &s = row.shape;
    const double clockFactor = s == "clock 0.5% fast" ? 1 / 1.005 : slowClock(row) ? 1.001 : 1.0;
    // Sound that travels another way than the pictures: it comes early or late throughout.
    const int soundShift = s.startsWith("sound 0.5 s early") ? -500 : s.startsWith("sound 0.5 s late") ? 500 : 0;
    const bool stamped = cameraStamps(row) && !s.contains("zero");
    const auto camera = [&](double ms) { return stamped ? uint32_t(kCamera0 + uint32_t(std::llround(ms))) : 0u; };
    std::vector<Event> events;
    *firstPicture = 0;
    const int pictures = clip.video.size();
    const int startAt = s == "start before a key frame" ? 10 : 0; // the file is created at frame 10
    // The network's first half second comes at once, at its end: the file's first picture
    // was late, every frame after it less so.
    const double lateStartMs = s.startsWith("a late start") ? 500 : 0;
    for (int i = startAt; i < pictures; ++i) {
        const int ms = i * kFrameMs;
        if ((s == "1-s picture stall" && ms >= 3000 && ms < 4000) || (s == "2-s picture stall" && ms >= 2000 && ms < 4000))
            continue;
        events.push_back({kT0 + uint64_t(std::llround(std::max<double>(ms * clockFactor, lateStartMs))), true, i,
                          camera(ms)});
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
        if (s == "jitter of 15 ms" || s.contains("zero"))
            at += 15 + jitter.bounded(-15, 16);
        at += soundShift;
        if (lateStartMs > 0)
            at = std::max(at, lateStartMs);
        const uint64_t stamp = std::max(previous, uint64_t(int64_t(kT0) + std::llround(at)));
        previous = stamp;
        events.push_back({stamp, false, j, camera(ms)});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    return events;
}

// A picture of a slice whose parameter set the stream never sent: the tile's decoder gives
// nothing for it, while it is as much a frame of the camera's as any.
QByteArray refusedPicture()
{
    // Non-IDR slice: first macroblock 0, P, parameter set 31.
    return QByteArray::fromHex("0000000141c10480");
}

// The camera's frames into the client's own road in real time, the way a session's two
// receive threads hand them over: pictures to a tile on the OpenGL road, sound beside them,
// each with the camera's stamp in its header. The tile's decode of the white picture may be
// held back (the surface busy painting), or one picture refused by the decoder.
bool feedTheRoad(const Row &row, const Clip &clip, const Codec &codec, const QString &out, int *fed)
{
    SurfaceStandIn surface;
    VideoBuffer buffer(false, QByteArray(), &surface, VideoBuffer::Mode::SoftwareRender);
    buffer.setRecordPath(out);
    buffer.setRecordOn(true);
    buffer.setRecordReady(true);
    std::atomic<bool> closed{false};
    FrameRoad::Events events;
    events.recordingTime = [&](int seconds) {
        if (seconds < 0)
            closed = true;
    };
    FrameRoad road(FrameRoad::Texts{}, events);
    DeviceProfile profile;
    uint16_t frameCodec = kAudioCodecAlaw;
    for (const AudioCodecCodes &c : kAudioCodecTable)
        if (c.record == codec.code) {
            profile.audioCodec = c.profile;
            frameCodec = c.frame;
        }
    profile.sampleRate = codec.rate;
    profile.channelCount = 1;
    const QVector<QByteArray> &sound = clip.sound[row.codec];
    const bool holdDecode = row.shape.startsWith("decode held back");
    const int mark = clip.markMs / kFrameMs;
    const int refused = mark - 20; // a second before the white picture
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    const auto due = [&](double ms) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::llround(ms * 1000)));
    };
    std::atomic<int> pictures{0};
    std::thread picturesThread([&] {
        for (int i = 0; i < clip.video.size(); ++i) {
            due(i * kFrameMs);
            const QByteArray data = i == refused && !holdDecode ? refusedPicture() : clip.video[i].data;
            DeviceFrameInfo header;
            header.codec = 78;
            header.flags = clip.video[i].key ? 1 : 0;
            header.stamp = kCamera0 + uint32_t(i * kFrameMs);
            FrameRoad::Received received;
            received.header = header;
            received.keyFrame = clip.video[i].key;
            std::thread holder;
            if (holdDecode && i == mark) {
                // The surface's lock, which the decode's hand-over needs, kept for 300 ms.
                std::mutex taken;
                std::unique_lock<std::mutex> wait(taken);
                std::condition_variable held;
                bool locked = false;
                holder = std::thread([&] {
                    std::lock_guard<std::mutex> painting(surface.handOver()->lock());
                    {
                        std::lock_guard<std::mutex> tell(taken);
                        locked = true;
                    }
                    held.notify_one();
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                });
                held.wait(wait, [&] { return locked; });
            }
            road.deliver(&buffer, new KVOVideoFrame(reinterpret_cast<const uint8_t *>(data.constData()), data.size(),
                                                    reinterpret_cast<const uint8_t *>(&header)),
                         received, true, &profile);
            if (holder.joinable())
                holder.join();
            ++pictures;
        }
    });
    for (int j = 0; j < sound.size(); ++j) {
        due(j * codec.frameMs);
        FrameRoad::writeSound(&buffer, reinterpret_cast<const uint8_t *>(sound[j].constData()), uint32_t(sound[j].size()),
                              frameCodec, kCamera0 + uint32_t(std::llround(j * codec.frameMs)));
    }
    picturesThread.join();
    *fed = pictures;
    // The tile's record-off; the next frame closes the file, as a session's does.
    buffer.setRecordStop(true);
    road.closeIfStopped(&buffer);
    buffer.stop();
    return closed && QFileInfo::exists(out);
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
    uint64_t firstAt = 0, markAt = 0, lastPictureAt = 0;
    int lastSound = 0;
    const int mark = clip.markMs / kFrameMs;
    if (throughTheRoad(row)) {
        if (!feedTheRoad(row, clip, codec, out, &m.fedPictures)) {
            m.error = "the road made no file";
            return m;
        }
        firstAt = kT0;
        markAt = kT0 + uint64_t(clip.markMs);
        lastPictureAt = kT0 + uint64_t((clip.video.size() - 1) * kFrameMs);
        lastSound = sound.size() - 1;
    } else if (kvomp4v2_create_file(qPrintable(out), 0, KVOMP4_VIDEO_H264, codec.code, 20, 160, 120, 1,
                                    uint32_t(row.profileRate ? row.profileRate : codec.rate), 0, 0, &h) != 0) {
        m.error = "create failed";
        return m;
    }
    for (const Event &e : throughTheRoad(row) ? std::vector<Event>() : events) {
        const QByteArray &d = e.picture ? clip.video[e.index].data : sound[e.index];
        const auto *bytes = reinterpret_cast<const uint8_t *>(d.constData());
        if (e.picture) {
            // Where it belongs: by the camera's clock when the camera stamps its frames.
            const uint64_t at = e.camera ? kT0 + (e.camera - kCamera0) : e.at;
            if (cameraStamps(row))
                kvomp4v2_write_video_frame_camera(h, bytes, uint32_t(d.size()), e.at, e.camera);
            else
                kvomp4v2_write_video_frame(h, bytes, uint32_t(d.size()), e.at);
            if (e.index == firstPicture)
                firstAt = at;
            if (e.index == mark)
                markAt = at;
            lastPictureAt = at;
        } else {
            if (cameraStamps(row))
                kvomp4v2_write_audio_frame_camera(h, bytes, uint32_t(d.size()), e.at, e.camera, codec.code);
            else
                kvomp4v2_write_audio_frame(h, bytes, uint32_t(d.size()), e.at, codec.code);
            lastSound = std::max(lastSound, e.index);
        }
    }
    // Killed: what the disk holds of a recording never closed is read.
    const QString file = killed(row) ? out + ".killed.mp4" : out;
    if (killed(row) && !QFile::copy(out, file)) {
        m.error = "no file on disk";
        return m;
    }
    const int closed = throughTheRoad(row) ? 0 : kvomp4v2_close_file(h);
    if (closed != 0 && !killed(row)) {
        m.error = "close failed";
        return m;
    }
    const double clockFactor = row.shape == "clock 0.5% fast" ? 1 / 1.005 : slowClock(row) ? 1.001 : 1.0;
    m.markerAt = double(markAt - firstAt);
    m.videoEnd = double(lastPictureAt - firstAt) + kFrameMs;
    m.soundEnd = (lastSound + 1) * codec.frameMs * clockFactor - double(firstAt - kT0);
    m.beepAfterMarker = clip.beepMs[row.codec];

    // ffmpeg: the pictures' times and brightness, the sound placed by its time stamps.
    // The long recording is played as a player plays sound: on and on, caught up with its
    // stamps only when it is 100 ms off.
    const QString pcmFile = out + ".pcm";
    const QString resample = slowClock(row) ? "aresample=async=1:first_pts=0"
                                            : "aresample=async=1:min_hard_comp=0.001:first_pts=0";
    const Run ff = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough",
                                  "-vf", "signalstats,metadata=mode=print:key=lavfi.signalstats.YAVG:file=-", "-f",
                                  "null", "-", "-map", "0:a:0", "-af", resample, "-ac", "1", "-ar", "16000", "-f",
                                  "s16le", "-y", pcmFile});
    double pts = -1;
    bool white = false;
    for (const QByteArray &line : ff.out.split('\n')) {
        const int at = line.indexOf("pts_time:");
        if (at >= 0) {
            pts = line.mid(at + 9).trimmed().toDouble() * 1000;
        } else if (line.startsWith("lavfi.signalstats.YAVG=")) {
            const bool nowWhite = line.mid(23).toDouble() > 200;
            if (nowWhite && !white)
                m.ffMarkers << pts;
            white = nowWhite;
        }
    }
    m.ffMarker = m.ffMarkers.value(0, -1);
    m.filePictures = run("ffprobe", {"-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_read_packets", "-of", "default=nw=1:nk=1", file})
                         .out.trimmed()
                         .toInt();
    m.ffVideoEnd = pts + kFrameMs;
    QFile pcmRead(pcmFile);
    pcmRead.open(QIODevice::ReadOnly);
    const QByteArray pcm = pcmRead.readAll();
    m.ffBeeps = loudStartsMs(pcm);
    m.ffBeep = m.ffBeeps.value(0, -1);
    m.ffSoundEnd = pcm.size() / 32.0;

    // GStreamer, as a desktop player reads the file.
    const Run gst = gstRead({file, "marks"});
    if (gst.exitCode != 0) {
        m.error = QString::fromUtf8(gst.err);
        return m;
    }
    for (const QByteArray &line : gst.out.split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w[0] == "markers" || w[0] == "beeps")
            for (int i = 1; i < w.size(); ++i)
                (w[0] == "markers" ? m.gstMarkers : m.gstBeeps) << w[i].toDouble();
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
                               "start before a key frame",
                               "sound 0.5 s early, camera stamps",
                               "sound 0.5 s late, camera stamps",
                               "camera stamps zero, jitter of 15 ms",
                               "a late start, camera stamps",
                               "killed after 6 s",
                               "clock 0.1% slow, 10 minutes",
                               "decode held back 300 ms on the tile",
                               "a picture the tile's decoder refuses"};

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
        // A clock 0.1 % slow, over ten minutes: the white picture and the beep every 30 s.
        slow_.seconds = 600;
        slow_.markMs = 15000;
        slow_.everyMs = 30000;
        QVERIFY(makeClip(short_, dir_.path()));
        QVERIFY(makeClip(long_, dir_.path()));
        QVERIFY(makeClip(slow_, dir_.path()));

        for (const char *shape : kShapes)
            for (const Codec &c : kCodecs)
                rows_.push_back({shape, c.name, 0});
        // AAC that starts late, from a camera whose profile names another rate.
        rows_.push_back({"sound 2 s late", "aac", 8000});
        measured_.resize(rows_.size());
        const auto measureRow = [&](size_t i) {
            measured_[i] = measure(rows_[i],
                                   rows_[i].shape == "clock 0.5% fast" ? long_
                                   : slowClock(rows_[i])               ? slow_
                                                                       : short_,
                                   dir_.path());
        };
        // The rows fed through the road in real time go one at a time, before the others:
        // beside three other rows' readers a busy machine held their feeding thread up for
        // seconds, a receiver that cannot keep up, which is not what they look at.
        std::vector<size_t> others;
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (throughTheRoad(rows_[i]))
                measureRow(i);
            else
                others.push_back(i);
        }
        // Each of the other rows is its own recording and its own readers: several at once.
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&] {
                for (size_t k = next++; k < others.size(); k = next++)
                    measureRow(others[k]);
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
        const double frame = codecNamed(r.codec).frameMs;
        if (throughTheRoad(r))
            QCOMPARE(m.filePictures, m.fedPictures); // the refused one too
        if (killed(r)) {
            // What the disk holds has sound up to its last picture, in both readers.
            for (const auto &ends : {std::make_pair(m.ffSoundEnd, m.ffVideoEnd), std::make_pair(m.gstSoundEnd, m.gstVideoEnd)})
                QVERIFY2(std::abs(ends.first - ends.second) <= std::max<double>(kFrameMs, frame),
                         qPrintable(QString("sound ends at %1 ms, the pictures at %2 ms").arg(ends.first).arg(ends.second)));
            QVERIFY2(m.ffVideoEnd > m.markerAt, qPrintable(QString("pictures end at %1 ms").arg(m.ffVideoEnd)));
            return;
        }
        if (slowClock(r)) {
            // Every mark: the beep with its white picture, never drifting away and caught up.
            QCOMPARE(m.ffMarkers.size(), slow_.seconds * 1000 / slow_.everyMs);
            struct Reader {
                const char *name;
                const QVector<double> &markers, &beeps;
            };
            for (const Reader &reader : {Reader{"ffmpeg", m.ffMarkers, m.ffBeeps}, Reader{"GStreamer", m.gstMarkers, m.gstBeeps}}) {
                QCOMPARE(reader.markers.size(), m.ffMarkers.size());
                QCOMPARE(reader.beeps.size(), m.ffMarkers.size());
                double worst = 0;
                for (int k = 0; k < reader.markers.size(); ++k) {
                    const double offset = reader.beeps[k] - reader.markers[k] - m.beepAfterMarker;
                    if (std::abs(offset) > std::abs(worst))
                        worst = offset;
                }
                qInfo("recsync | %s | %s: the beep at most %+.0f ms from its white picture over %d marks",
                      qPrintable(rowName(r)), reader.name, worst, int(reader.markers.size()));
                QVERIFY2(std::abs(worst) < kMaxSawtoothMs,
                         qPrintable(QString("%1: a beep %2 ms after its white picture").arg(reader.name).arg(worst)));
            }
        }
        // The white picture shows where it arrived, in both readers.
        QVERIFY2(std::abs(m.ffMarker - m.markerAt) < kFrameMs, qPrintable(QString("ffmpeg: at %1 ms, not %2").arg(m.ffMarker).arg(m.markerAt)));
        QVERIFY2(std::abs(m.gstMarker - m.markerAt) < kFrameMs, qPrintable(QString("GStreamer: at %1 ms, not %2").arg(m.gstMarker).arg(m.markerAt)));
        // Sound and pictures as long as what was fed: neither stretched nor squeezed.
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
    Clip short_, long_, slow_;
    std::vector<Row> rows_;
    std::vector<Measured> measured_;
};

// The road's video buffer wants a GUI application: the test session's X server where
// there is one (Qt 5's offscreen platform never frees its screen, which the leak check
// reports), the offscreen platform without one.
KVO_TEST_MAIN_WITH(if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen"),
                   QGuiApplication, TestRecSync)
#include "tst_recsync.moc"
