// How soon a click shows a picture: from the play request to the first picture handed
// to the tile, on both camera roads (a camera on the session library, and an older one
// on the TUTK road), each through both render paths (the OpenGL surface, the program's
// default, and pixmaps). The simulated cameras run their encoder all the time
// (--join-live), and each play waits a random part of a second first, so a play joins
// the stream at a random point of its one-second group of pictures, not on a key frame.
//
// Each play is split along its way, from the client's log lines (time-stamped as they are
// written) and the camera's report of every frame it sent (wall clock, same machine):
//   cloud      request to the device pass in hand (the cloud call of the play)
//   connect    the peer-to-peer connect; on the session-library road it holds the
//              library's own cloud call for its transport
//   setup      connected to the start command (video buffer and decoder made)
//   fixed      the fixed wait between the start command and the timeline request
//              (session-library road only)
//   join       start command to the camera's first frame
//   keyframe   the camera's first frame to its first key frame (the wait for one)
//   picture    key frame sent to the picture handed to the tile: transport, decryption,
//              decoding, and any time the picture was held back
//   started    request to the tile hearing that the video started (its frame pull
//              begins then)
// The first picture is, on the OpenGL path, the first new frame the tile is told of with
// the surface started on the planes (the surface then paints under the hand-over's lock;
// the texture upload is the GL driver's); on the pixmap path, the first picture the
// tile's 25-ms pull gets. On the OpenGL path "tile_frame" is when the tile's pull first
// counts a frame (its buffering overlay goes then).
//
//   KVO_FIRST_PICTURE_TRIALS  plays per road and path (default 30)
//   KVO_FIRST_PICTURE_CLIP    clip of the test media (default h265_1080p.h265)
#include "../ClientBenchKit.h"
#include "MediaClip.h"
#include "SimCamera.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "core/MemoryPolicy.h"
#include "link/LibTutk.h"
#include "media/video/VideoSurface.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}
int trials() { return envInt("KVO_FIRST_PICTURE_TRIALS", 30); }
QString clipName()
{
    const QString c = qEnvironmentVariable("KVO_FIRST_PICTURE_CLIP");
    return c.isEmpty() ? QStringLiteral("h265_1080p.h265") : c;
}

// Wall clock in ms with sub-ms part: compared with the cameras' wall-clock reports.
double wallMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The client's log lines of the play under way, with the time each was written.
struct LogMarks {
    std::mutex mutex;
    QString did;
    std::map<std::string, double> first;

    void clear(const QString &d)
    {
        std::lock_guard<std::mutex> l(mutex);
        did = d;
        first.clear();
    }
    void note(const QString &msg)
    {
        const double now = wallMs();
        std::lock_guard<std::mutex> l(mutex);
        if (did.isEmpty() || !msg.contains(did))
            return;
        if (msg.contains(QLatin1String(" vask play ")) || msg.contains(QLatin1String(" tutk play "))) {
            first.emplace("pass_begin", now);
            return;
        }
        // The client's own lines "camera <did> <what>".
        static const std::pair<const char *, const char *> kMarks[] = {
            {"to check status", "pass_end"}, {"to connect", "connect_begin"}, {"connected", "connect_end"},
            {"to play", "to_play"}, {"video start begin", "video_start"}, {"rdt", "timeline"}};
        const QString prefix = QStringLiteral("camera ") + did + QLatin1Char(' ');
        for (const auto &m : kMarks) {
            if (msg == prefix + QLatin1String(m.first))
                first.emplace(m.second, now);
        }
    }
    double at(const char *name)
    {
        std::lock_guard<std::mutex> l(mutex);
        auto it = first.find(name);
        return it == first.end() ? 0 : it->second;
    }
};
LogMarks g_marks;


struct Trial {
    double t0 = 0, passBegin = 0, passEnd = 0, connectBegin = 0, connectEnd = 0, toPlay = 0, videoStart = 0,
           timeline = 0, started = 0, firstSent = 0, firstKeySent = 0, picture = 0, tileFrame = 0;
};

struct Split {
    std::map<std::string, std::vector<double>> parts;
    int failed = 0;
    void add(const std::string &name, double v) { parts[name].push_back(v); }
};

bool waitFor(const std::function<bool()> &cond, int ms) { return ::waitFor(cond, ms, 5); }

struct Rig {
    std::unique_ptr<StandinHarness> cloud;
    std::unique_ptr<SimCamera> vaskCam, tutkCam;
    bool ok = false;
};
Rig *g_rig = nullptr;

bool startRig(Rig &rig)
{
    rig.cloud = std::make_unique<StandinHarness>();
    if (!rig.cloud->start())
        return false;
    const QString clip = mediaPath(clipName());
    const QString fps = QStringLiteral("20");
    rig.vaskCam = std::make_unique<SimCamera>();
    rig.vaskCam->did = QStringLiteral("cam-first-%1-v").arg(QCoreApplication::applicationPid());
    rig.vaskCam->add(*rig.cloud);
    if (!rig.vaskCam->start(*rig.cloud, {"--media", clip, "--fps", fps, "--join-live", "1"}))
        return false;
    rig.tutkCam = std::make_unique<SimCamera>();
    rig.tutkCam->did = QStringLiteral("cam-first-%1-t").arg(QCoreApplication::applicationPid());
    rig.tutkCam->addTutk(*rig.cloud, QStringLiteral("cam-v2-04"));
    if (!rig.tutkCam->startTutk(*rig.cloud, {"--media", clip, "--join-live", "1"}))
        return false;
    return waitFor([&] { return rig.vaskCam->count("ready ") == 1 && rig.tutkCam->count("ready tutk ") == 1; },
                   60000);
}

// The camera's report of frames sent since line `from`: first frame and first key frame.
void framesSent(const SimCamera &cam, int from, bool tutk, double &first, double &firstKey)
{
    first = firstKey = 0;
    for (int i = from; i < cam.lines.size(); ++i) {
        const QStringList f = cam.lines[i].split(' ');
        if (f.value(0) != QLatin1String("sent"))
            continue;
        const bool key = f.value(tutk ? 4 : 3).toInt() == 1;
        const double ms = f.value(tutk ? 5 : 4).toDouble();
        if (first == 0)
            first = ms;
        if (key) {
            firstKey = ms;
            return;
        }
    }
}

bool runTrial(VuCameraClient *c, SimCamera &cam, bool tutk, bool gl, Trial &t)
{
    // A random part of a second first: the play joins the running stream anywhere in
    // its group of pictures.
    const int jitter = int(QRandomGenerator::global()->bounded(1000));
    waitFor([] { return false; }, jitter);

    std::unique_ptr<BenchSurface> surface(gl ? new BenchSurface : nullptr);
    QTimer pull;
    pull.setTimerType(Qt::PreciseTimer);
    pull.setInterval(25);
    QObject::connect(&pull, &QTimer::timeout, [&] {
        FrameInfo info;
        int speed = 0;
        const QPixmap p = c->readFrame(&info, false, &speed);
        const double now = wallMs();
        if (gl) {
            if (info.time != 0 && t.tileFrame == 0)
                t.tileFrame = now;
        } else if (!p.isNull() && t.picture == 0) {
            t.picture = now;
        }
    });
    QMetaObject::Connection startedConn = QObject::connect(c, &VuCameraClient::played, &pull, [&](PlayStatus s) {
        if (s == PlayVideoStarted) {
            t.started = wallMs();
            pull.start(); // as the tile does when the video starts
        }
    });
    QMetaObject::Connection glConn = QObject::connect(c, &VuCameraClient::updateOpenGL, &pull, [&] {
        if (t.picture == 0 && surface && surface->paint())
            t.picture = wallMs();
    });
    bool stopped = false;
    QMetaObject::Connection stopConn = QObject::connect(c, &VuCameraClient::playStopped, &pull, [&] { stopped = true; });

    const int from = cam.lines.size();
    g_marks.clear(c->getDid());
    t.t0 = wallMs();
    if (gl)
        c->playNV12(0, false, QString(), surface.get());
    else
        c->play(0, false, QString());
    const bool shown = waitFor([&] { return t.picture != 0 && t.started != 0 && (!gl || t.tileFrame != 0); }, 30000);
    // The timeline request comes at its fixed time after the start; let it go out.
    waitFor([&] { return tutk || g_marks.at("timeline") != 0; }, 5000);
    pull.stop();
    c->stopPlay();
    waitFor([&] { return stopped; }, 30000);
    QObject::disconnect(startedConn);
    QObject::disconnect(glConn);
    QObject::disconnect(stopConn);
    // Give the camera's last report lines time to arrive.
    waitFor([] { return false; }, 50);

    t.passBegin = g_marks.at("pass_begin");
    t.passEnd = g_marks.at("pass_end");
    t.connectBegin = g_marks.at("connect_begin");
    t.connectEnd = g_marks.at("connect_end");
    t.toPlay = g_marks.at("to_play");
    t.videoStart = tutk ? t.toPlay : g_marks.at("video_start");
    t.timeline = g_marks.at("timeline");
    framesSent(cam, from, tutk, t.firstSent, t.firstKeySent);
    return shown && stopped && t.firstKeySent != 0 && t.passEnd != 0 && t.connectEnd != 0 && t.videoStart != 0;
}

std::map<std::string, Split> g_results;

void BM_FirstPicture(benchmark::State &state, bool tutk, bool gl)
{
    const std::string name = std::string(tutk ? "tutk" : "vask") + (gl ? "/gl" : "/pixmap");
    Split &split = g_results[name];
    for (auto _ : state) {
        if (!g_rig || !g_rig->ok) {
            state.SkipWithError("the cameras did not start");
            return;
        }
        SimCamera &cam = tutk ? *g_rig->tutkCam : *g_rig->vaskCam;
        DravoCameraStat s;
        s.did = cam.did;
        s.name = QStringLiteral("Bench");
        s.isOnline = true;
        if (tutk) {
            s.model = QStringLiteral("vantrel.camera.t3");
            s.fw_version = QStringLiteral("4.1.0_0520");
        } else {
            s.model = QStringLiteral("quenta.camera.c1");
            s.fw_version = QStringLiteral("3.2.1_0450");
        }
        VuCameraClient::setRenderModeForTests(gl ? 1 : 0);
        auto *c = new VuCameraClient(s);
        for (int i = 0; i < trials(); ++i) {
            Trial t;
            const bool ok = runTrial(c, cam, tutk, gl, t);
            auto rel = [&](double v) { return v > 0 ? v - t.t0 : -1; };
            std::fprintf(stderr,
                         "play %s %d: %s pass %.0f connected %.0f start %.0f timeline %.0f started %.0f sent %.0f "
                         "key %.0f picture %.0f tile %.0f\n",
                         name.c_str(), i, ok ? "ok" : "FAILED", rel(t.passEnd), rel(t.connectEnd), rel(t.videoStart),
                         rel(t.timeline), rel(t.started), rel(t.firstSent), rel(t.firstKeySent), rel(t.picture),
                         rel(t.tileFrame));
            if (!ok) {
                ++split.failed;
                continue;
            }
            split.add("total", t.picture - t.t0);
            split.add("cloud", t.passEnd - t.t0);
            split.add("connect", t.connectEnd - t.connectBegin);
            split.add("setup", t.videoStart - t.connectEnd);
            split.add("fixed", tutk ? 0 : t.timeline - t.videoStart);
            split.add("join", t.firstSent - t.videoStart);
            split.add("keyframe", t.firstKeySent - t.firstSent);
            split.add("picture", t.picture - t.firstKeySent);
            split.add("started", t.started - t.t0);
            if (gl)
                split.add("tile_frame", t.tileFrame - t.t0);
        }
        bool gone = false;
        QObject::connect(c, &VuCameraClient::destroyed, qApp, [&] { gone = true; });
        c->destroy();
        waitFor([&] { return gone; }, 30000);
        c->deleteLater();
        state.SetIterationTime(1);
    }
    for (const auto &kv : split.parts) {
        state.counters[kv.first + "_p50_ms"] = percentile(kv.second, 0.5);
        state.counters[kv.first + "_p95_ms"] = percentile(kv.second, 0.95);
    }
    state.counters["plays"] = double(split.parts["total"].size());
    state.counters["failed"] = split.failed;
}

double loadAverage()
{
    double load[3] = {};
    return getloadavg(load, 3) > 0 ? load[0] : -1;
}

} // namespace

BENCHMARK_CAPTURE(BM_FirstPicture, vask_gl, false, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FirstPicture, vask_pixmap, false, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FirstPicture, tutk_gl, true, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FirstPicture, tutk_pixmap, true, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    applyMemoryPolicy(); // as the program does first of all
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        g_marks.note(msg);
        static const bool verbose = qEnvironmentVariableIsSet("KVO_FIRST_PICTURE_VERBOSE");
        if (verbose || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    if (sodium_init() < 0 || vask_client_init() != 0)
        return 2;
    // The session library has set the TUTK SDK up already; the rest of it (AV, RDT) is
    // the program's own start-up step.
    LibTutk::initialize();
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
    qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
    if (qEnvironmentVariableIsEmpty("KVO_TEST_BIN_DIR"))
        qputenv("KVO_TEST_BIN_DIR", KVO_CAMERA_BIN_DIR);
    Rig rig;
    rig.ok = startRig(rig);
    // After the cloud: the deployment is read once, at the first cloud request.
    loadDeviceProfiles(deviceProfileList());
    g_rig = &rig;
    const double load0 = loadAverage();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nfirst picture, clip %s, %d plays per road and path, load %.1f at start, %.1f at end (%d cores)\n",
                qPrintable(clipName()), trials(), load0, loadAverage(), QThread::idealThreadCount());
    static const char *const kParts[] = {"cloud", "connect", "setup", "fixed", "join", "keyframe", "picture", "started",
                                         "tile_frame"};
    for (auto &kv : g_results) {
        auto &p = kv.second.parts;
        const double median = percentile(p["total"], 0.5), p95 = percentile(p["total"], 0.95);
        std::printf("first picture %s: median_ms=%.0f p95_ms=%.0f (goal <= 900 / <= 1300: %s) plays=%zu failed=%d\n",
                    kv.first.c_str(), median, p95, median <= 900 && p95 <= 1300 ? "met" : "missed",
                    p["total"].size(), kv.second.failed);
        std::string line = "  split p50/p95 ms:";
        for (const char *part : kParts) {
            auto it = p.find(part);
            if (it == p.end())
                continue;
            char buf[96];
            std::snprintf(buf, sizeof buf, " %s=%.0f/%.0f", part, percentile(it->second, 0.5),
                          percentile(it->second, 0.95));
            line += buf;
        }
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    rig.vaskCam.reset();
    rig.tutkCam.reset();
    LibTutk::deInitialize();
    std::_Exit(0); // the clients' threads are left to the exit
}
