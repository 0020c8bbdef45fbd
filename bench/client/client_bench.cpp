// Live video of nine simulated 1080p cameras (kvo-camera processes in media mode, the
// stand-in cloud) through nine camera clients, read like the tiles read them (one
// picture per client every 25 ms, the last shown picture kept as the tile keeps it),
// against nine bare decodes of the same clip paced at the camera's frame rate. Both
// sides run at the same time, each in a child process of its own so memory and CPU are
// its own, and a shared machine's load falls on both alike. Two roads, one after the
// other in the same run:
//   pixmap  the clients decode to 1920x1080 RGB pixmaps; the bare decodes convert to
//           RGB24 with swscale as the software path does (libavcodec on one thread).
//   gl      the program's default road: the clients play into surfaces through
//           playNV12, and each surface takes the planes under the hand-over's lock when
//           a new frame is announced, as NV12Widget does before its upload. The upload
//           itself (glTexImage2D) is the GL driver's and the GPU's work, not ours, and is
//           left out. Without a hardware decoder here the buffer decodes in software and
//           writes NV12 planes. The bare decodes do no colour conversion at all.
//
//   KVO_CLIENT_BENCH_SECONDS  measured time per side (default 60)
//   KVO_CLIENT_BENCH_CAMERAS  cameras and bare decodes (default 9)
//   KVO_CLIENT_BENCH_CLIP     clip of the test media (default h265_1080p.h265)
//
// Figures (counters): CPU seconds of each side and their ratio; peak and steady RSS of
// each side and their ratio; the client side's frame-queue depth as seen at each read
// (pictures waiting) and send-to-pop latency (camera's send of a frame to the tile's pop
// of its picture); frames per second of both sides, so the CPU ratio compares equal work;
// page faults of both sides (memory given back and touched again costs kernel time).
// Memory: each side's RSS before its decoders start ("base") and the heap's own figures
// (glibc mallinfo2: bytes in use, free bytes kept), so the extra RSS per camera can be
// split into pictures, planes, decoder and the rest; and the client side's RSS after
// every camera stopped (a play/stop cycle, 3 s after the last stop) against its RSS
// before the first play.
#include "../ClientBenchKit.h"
#include "MediaClip.h"
#include "SimCamera.h"
#include "StandinHarness.h"

#include "core/MemoryPolicy.h"
#include "link/LibTutk.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kFps = 20; // the 1080p clips' own rate

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}
int seconds() { return envInt("KVO_CLIENT_BENCH_SECONDS", 60); }
int cameras() { return envInt("KVO_CLIENT_BENCH_CAMERAS", 9); }
QString clipName()
{
    const QString c = qEnvironmentVariable("KVO_CLIENT_BENCH_CLIP");
    return c.isEmpty() ? QStringLiteral("h265_1080p.h265") : c;
}

// The road a side runs: "gl" or "pixmap".
bool glRoad() { return qgetenv("KVO_CLIENT_BENCH_ROAD") == "gl"; }

// The heap's own view (MiB): bytes handed out, and free bytes malloc keeps.
void heapMiB(double &inUse, double &keptFree)
{
    const struct mallinfo2 m = mallinfo2();
    inUse = double(m.uordblks + m.hblkhd) / 1048576.0;
    keptFree = double(m.fordblks) / 1048576.0;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Page faults taken so far (memory handed back and touched again shows here).
double pageFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

// A field of /proc/self/status in MiB.
double statusMiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).simplified().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// RSS sampled every 250 ms; steady is the median after the first fifth of the run.
struct RssSampler {
    std::vector<double> samples;
    void sample() { samples.push_back(statusMiB("VmRSS:")); }
    double steady() const
    {
        std::vector<double> tail(samples.begin() + long(samples.size() / 5), samples.end());
        return percentile(tail, 0.5);
    }
};

void printResult(const std::map<std::string, double> &r)
{
    std::string line = "RESULT";
    for (const auto &kv : r)
        line += " " + kv.first + "=" + std::to_string(kv.second);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// ---- the baseline: bare decodes ----

int runBare()
{
    const QVector<ClipPacket> clip = loadClip(clipName());
    if (clip.isEmpty())
        return 2;
    const bool h265 = clipName().startsWith(QLatin1String("h265"));
    const int n = cameras();
    const bool convert = !glRoad();
    const double base = statusMiB("VmRSS:");
    std::atomic<bool> measuring{false}, done{false};
    std::atomic<long> frames{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < n; ++c) {
        threads.emplace_back([&, withRgb = convert] {
            const AVCodec *codec = avcodec_find_decoder(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
            AVCodecContext *ctx = avcodec_alloc_context3(codec);
            ctx->thread_count = 1;
            avcodec_open2(ctx, codec, nullptr);
            AVPacket *packet = av_packet_alloc();
            AVFrame *frame = av_frame_alloc();
            SwsContext *sws = nullptr;
            uint8_t *rgb[4] = {};
            int lines[4] = {};
            if (withRgb)
                av_image_alloc(rgb, lines, 1920, 1080, AV_PIX_FMT_RGB24, 1);
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; !done; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kFps));
                const QByteArray &unit = clip[int(i % clip.size())].data;
                packet->data = reinterpret_cast<uint8_t *>(const_cast<char *>(unit.constData()));
                packet->size = unit.size();
                avcodec_send_packet(ctx, packet);
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    if (!withRgb) {
                        if (measuring)
                            ++frames;
                        continue;
                    }
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                               nullptr, nullptr, nullptr);
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, rgb, lines);
                    if (measuring)
                        ++frames;
                }
            }
            if (withRgb)
                av_freep(&rgb[0]);
            sws_freeContext(sws);
            av_frame_free(&frame);
            av_packet_free(&packet);
            avcodec_free_context(&ctx);
        });
    }
    // Measured together with the clients, so both sides see the same load of a shared
    // machine: the parent says when.
    std::printf("WARM\n");
    std::fflush(stdout);
    char go[16] = {};
    if (!std::fgets(go, sizeof go, stdin)) {
        done = true;
        for (std::thread &t : threads)
            t.join();
        return 2;
    }
    RssSampler rss;
    const double cpu0 = cpuSeconds();
    const double faults0 = pageFaults();
    measuring = true;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds());
    while (std::chrono::steady_clock::now() < end) {
        rss.sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    measuring = false;
    const double cpu = cpuSeconds() - cpu0;
    const double faults = pageFaults() - faults0;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double heapUse = 0, heapFree = 0;
    heapMiB(heapUse, heapFree);
    const double peak = statusMiB("VmHWM:");
    done = true;
    for (auto &t : threads)
        t.join();
    printResult({{"cpu_s", cpu}, {"fps", double(frames) / secs}, {"page_faults", faults}, {"rss_peak_mb", peak},
                 {"rss_steady_mb", rss.steady()}, {"rss_base_mb", base}, {"heap_in_use_mb", heapUse},
                 {"heap_free_kept_mb", heapFree}, {"seconds", secs}});
    return 0;
}

// ---- the camera clients ----


int runClients(int argc, char **argv)
{
    applyMemoryPolicy(); // as the program does first of all
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    if (sodium_init() < 0 || vask_client_init() != 0)
        return 2;
    // The program's own SDK set-up, with its 5000 KB limit of received frames waiting per
    // session (the SDK's default is larger).
    LibTutk::initialize();
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
    qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
    const bool gl = glRoad();
    VuCameraClient::setRenderModeForTests(gl ? 1 : 0);
    if (qEnvironmentVariableIsEmpty("KVO_TEST_BIN_DIR"))
        qputenv("KVO_TEST_BIN_DIR", KVO_CAMERA_BIN_DIR);

    StandinHarness cloud;
    if (!cloud.start())
        return 2;
    const int n = cameras();
    std::vector<std::unique_ptr<SimCamera>> cams;
    for (int i = 0; i < n; ++i) {
        auto cam = std::make_unique<SimCamera>();
        cam->did = QStringLiteral("cam-bench-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
        cam->add(cloud);
        if (!cam->start(cloud, {"--media", mediaPath(clipName()), "--fps", QString::number(kFps)}))
            return 2;
        cams.push_back(std::move(cam));
    }
    auto waitFor = [](const std::function<bool()> &cond, int ms) { return ::waitFor(cond, ms, 50); };
    if (!waitFor([&] { return std::all_of(cams.begin(), cams.end(), [](auto &c) { return c->count("ready ") == 1; }); },
                 60000)) {
        std::fprintf(stderr, "cameras did not register\n");
        return 3;
    }
    // Before any client exists: what the cloud, the cameras' bookkeeping and the
    // libraries cost this side.
    const double base = statusMiB("VmRSS:");
    std::vector<VuCameraClient *> clients;
    std::vector<std::unique_ptr<BenchSurface>> surfaces;
    // The picture each tile shows until the next one (the tile keeps it).
    std::vector<QPixmap> shown(static_cast<size_t>(n));
    // Reads as the tile does, one picture per client every 25 ms, from the play request
    // on; each pop is stamped with its wall clock, to be matched with the camera's send
    // of the same frame. On the OpenGL road the pictures are the surface's: each new
    // frame is stamped when the surface takes it.
    std::vector<std::vector<qint64>> pops(static_cast<size_t>(n));
    std::vector<double> depth;
    bool measuring = false;
    long measuredPops = 0;
    QTimer reader;
    reader.setInterval(25);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (size_t i = 0; i < clients.size(); ++i) {
            FrameInfo info;
            int speed = 0;
            const QPixmap p = clients[i]->readFrame(&info, true, &speed);
            const bool got = gl ? info.time != 0 : !p.isNull();
            if (!got) {
                if (measuring)
                    depth.push_back(0);
                continue;
            }
            if (!gl) {
                shown[i] = p;
                pops[i].push_back(QDateTime::currentMSecsSinceEpoch());
            }
            if (!measuring)
                continue;
            if (!gl)
                ++measuredPops;
            // What was waiting at this read: the popped entry and those behind it.
            int waiting = 1;
            for (;;) {
                FrameInfo more;
                const QPixmap q = clients[i]->readFrame(&more, false, nullptr);
                if (gl ? more.time == 0 : q.isNull())
                    break;
                ++waiting;
                if (!gl) {
                    shown[i] = q;
                    pops[i].push_back(-1); // drained, not shown: no latency taken
                    ++measuredPops;
                }
            }
            depth.push_back(waiting);
        }
    });
    reader.start();
    std::vector<bool> stopped(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        DravoCameraStat s;
        s.did = cams[size_t(i)]->did;
        s.name = QStringLiteral("Bench");
        s.model = QStringLiteral("quenta.camera.c1");
        s.isOnline = true;
        s.fw_version = QStringLiteral("3.2.1_0450");
        clients.push_back(new VuCameraClient(s));
        QObject::connect(clients.back(), &VuCameraClient::playStopped, &reader,
                         [&stopped, i] { stopped[size_t(i)] = true; });
        if (gl) {
            surfaces.push_back(std::make_unique<BenchSurface>());
            BenchSurface *surface = surfaces.back().get();
            // Heard on this thread, as the tile hears it.
            QObject::connect(clients.back(), &VuCameraClient::updateOpenGL, &reader, [&, surface, i] {
                if (!surface->paint())
                    return;
                pops[size_t(i)].push_back(QDateTime::currentMSecsSinceEpoch());
                if (measuring)
                    ++measuredPops;
            });
            clients.back()->playNV12(0, false, QString(), surface);
        } else {
            clients.back()->play(0, false, QString());
        }
    }
    if (!waitFor([&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](VuCameraClient *c) { return c->status() == VuCameraClient::Playing; });
        }, 120000)) {
        std::fprintf(stderr, "cameras did not play\n");
        return 3;
    }

    waitFor([] { return false; }, 2000);
    std::printf("MEASURE\n");
    std::fflush(stdout);
    RssSampler rss;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { rss.sample(); });
    sampler.start(250);
    const double cpu0 = cpuSeconds();
    const double faults0 = pageFaults();
    measuring = true;
    QElapsedTimer clock;
    clock.start();
    std::vector<size_t> firstMeasured(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        firstMeasured[size_t(i)] = pops[size_t(i)].size();
    waitFor([] { return false; }, seconds() * 1000);
    measuring = false;
    const double cpu = cpuSeconds() - cpu0;
    const double faults = pageFaults() - faults0;
    const double secs = double(clock.elapsed()) / 1000.0;
    double heapUse = 0, heapFree = 0;
    heapMiB(heapUse, heapFree);
    reader.stop();
    sampler.stop();
    const double peak = statusMiB("VmHWM:");

    // Latency: the k-th picture of a client is the k-th frame its camera sent.
    std::vector<double> latency;
    for (int i = 0; i < n; ++i) {
        std::vector<qint64> sent;
        for (const QString &l : cams[size_t(i)]->with(QStringLiteral("sent 0 ")))
            sent.push_back(l.section(' ', 4, 4).toLongLong());
        const auto &p = pops[size_t(i)];
        for (size_t k = firstMeasured[size_t(i)]; k < p.size() && k < sent.size(); ++k)
            if (p[k] > 0 && sent[k] > 0)
                latency.push_back(double(p[k] - sent[k]));
    }
    double depthMean = 0;
    for (double d : depth)
        depthMean += d;
    depthMean = depth.empty() ? 0 : depthMean / double(depth.size());
    int failedClients = 0;
    for (VuCameraClient *c : clients)
        failedClients += c->status() != VuCameraClient::Playing;

    // A play/stop cycle: every camera stopped, the tiles' pictures let go; what the
    // process keeps after it.
    for (VuCameraClient *c : clients)
        c->stopPlay();
    waitFor([&] { return std::all_of(stopped.begin(), stopped.end(), [](bool b) { return b; }); }, 60000);
    shown.assign(shown.size(), QPixmap());
    waitFor([] { return false; }, 3000);
    const double afterStop = statusMiB("VmRSS:");
    double heapUseAfter = 0, heapFreeAfter = 0;
    heapMiB(heapUseAfter, heapFreeAfter);

    for (VuCameraClient *c : clients) {
        QObject::connect(c, &VuCameraClient::destroyed, c, &QObject::deleteLater);
        c->destroy();
    }
    cams.clear();
    printResult({{"cpu_s", cpu},
                 {"fps", double(measuredPops) / secs},
                 {"page_faults", faults},
                 {"rss_peak_mb", peak},
                 {"rss_steady_mb", rss.steady()},
                 {"rss_base_mb", base},
                 {"rss_after_stop_mb", afterStop},
                 {"heap_in_use_mb", heapUse},
                 {"heap_free_kept_mb", heapFree},
                 {"heap_in_use_after_stop_mb", heapUseAfter},
                 {"heap_free_kept_after_stop_mb", heapFreeAfter},
                 {"queue_depth_mean", depthMean},
                 {"queue_depth_max", depth.empty() ? 0 : *std::max_element(depth.begin(), depth.end())},
                 {"latency_p50_ms", percentile(latency, 0.5)},
                 {"latency_p95_ms", percentile(latency, 0.95)},
                 {"latency_max_ms", percentile(latency, 1.0)},
                 {"not_playing", double(failedClients)},
                 {"seconds", secs}});
    std::_Exit(0); // the clients' threads are left to the exit
}

// ---- the benchmark: both sides as child processes ----

void startChild(QProcess &p, const char *role, const char *road)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KVO_CLIENT_BENCH_ROLE"), QLatin1String(role));
    env.insert(QStringLiteral("KVO_CLIENT_BENCH_ROAD"), QLatin1String(road));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList());
}

// Reads the child's output until a line starting with `what` came (true) or it ended.
bool waitLine(QProcess &p, QByteArray &seen, const QByteArray &what, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        seen += p.readAllStandardOutput();
        if (seen.startsWith(what) || seen.contains("\n" + what))
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(200);
    }
    return false;
}

std::map<std::string, double> parseResult(const QByteArray &text)
{
    std::map<std::string, double> out;
    for (const QByteArray &line : text.split('\n')) {
        if (!line.startsWith("RESULT"))
            continue;
        for (const QByteArray &kv : line.mid(7).split(' ')) {
            const int eq = kv.indexOf('=');
            if (eq > 0)
                out[kv.left(eq).toStdString()] = kv.mid(eq + 1).toDouble();
        }
    }
    return out;
}

double loadAverage()
{
    double load[3] = {};
    return getloadavg(load, 3) > 0 ? load[0] : -1;
}

struct RoadResult {
    std::map<std::string, double> bare, clients;
    double loadBefore = 0, loadAfter = 0;
};
std::map<std::string, RoadResult> g_roads;

// Both sides in processes of their own, measured over the same seconds.
bool runSides(const char *road, RoadResult &out)
{
    QProcess b, c;
    QByteArray bOut, cOut;
    startChild(b, "bare", road);
    startChild(c, "clients", road);
    const bool ready = waitLine(b, bOut, "WARM", 60000) && waitLine(c, cOut, "MEASURE", 300000);
    out.loadBefore = loadAverage();
    if (ready)
        b.write("go\n");
    const int ms = (seconds() + 120) * 1000;
    const bool done = ready && waitLine(c, cOut, "RESULT", ms) && waitLine(b, bOut, "RESULT", ms);
    out.loadAfter = loadAverage();
    for (QProcess *p : {&b, &c}) {
        if (!p->waitForFinished(60000)) {
            p->kill();
            p->waitForFinished();
        }
    }
    bOut += b.readAllStandardOutput();
    cOut += c.readAllStandardOutput();
    out.bare = parseResult(bOut);
    out.clients = parseResult(cOut);
    return done;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// CPU per frame shown against CPU per frame decoded: on a loaded machine a side that falls
// behind does less work, and the plain CPU ratio then flatters it.
double cpuPerFrameRatio(RoadResult &r)
{
    return ratio(ratio(r.clients["cpu_s"], r.clients["fps"]), ratio(r.bare["cpu_s"], r.bare["fps"]));
}

void BM_NineCameras(benchmark::State &state, const char *road)
{
    RoadResult &r = g_roads[road];
    for (auto _ : state) {
        runSides(road, r);
        state.SetIterationTime(double(seconds()));
    }
    if (r.bare.empty() || r.clients.empty()) {
        state.SkipWithError("a side did not report");
        return;
    }
    auto &b = r.bare;
    auto &c = r.clients;
    state.counters["cameras"] = cameras();
    state.counters["cpu_ratio"] = ratio(c["cpu_s"], b["cpu_s"]);
    state.counters["cpu_per_frame_ratio"] = cpuPerFrameRatio(r);
    state.counters["rss_steady_ratio"] = ratio(c["rss_steady_mb"], b["rss_steady_mb"]);
    state.counters["cpu_s"] = c["cpu_s"];
    state.counters["bare_cpu_s"] = b["cpu_s"];
    state.counters["fps"] = c["fps"];
    state.counters["bare_fps"] = b["fps"];
    state.counters["page_faults"] = c["page_faults"];
    state.counters["bare_page_faults"] = b["page_faults"];
    state.counters["rss_peak_mb"] = c["rss_peak_mb"];
    state.counters["rss_steady_mb"] = c["rss_steady_mb"];
    state.counters["rss_base_mb"] = c["rss_base_mb"];
    state.counters["rss_after_stop_mb"] = c["rss_after_stop_mb"];
    state.counters["bare_rss_peak_mb"] = b["rss_peak_mb"];
    state.counters["bare_rss_steady_mb"] = b["rss_steady_mb"];
    state.counters["bare_rss_base_mb"] = b["rss_base_mb"];
    state.counters["heap_free_kept_mb"] = c["heap_free_kept_mb"];
    state.counters["queue_depth_mean"] = c["queue_depth_mean"];
    state.counters["queue_depth_max"] = c["queue_depth_max"];
    state.counters["send_to_pop_p50_ms"] = c["latency_p50_ms"];
    state.counters["send_to_pop_p95_ms"] = c["latency_p95_ms"];
    state.counters["send_to_pop_max_ms"] = c["latency_max_ms"];
    state.counters["not_playing"] = c["not_playing"];
    state.counters["load"] = r.loadAfter;
}

// Where one side's RSS beyond its own base goes, per camera (MiB).
void printMemory(const char *road, RoadResult &r)
{
    auto &b = r.bare;
    auto &c = r.clients;
    const double n = cameras();
    const double picture = 1920.0 * 1080 * 3 / 1048576.0; // one RGB888 picture
    const double planes = 1920.0 * 1080 * 1.5 / 1048576.0; // the NV12 planes written per frame
    const bool gl = std::string(road) == "gl";
    const double clientPer = (c["rss_steady_mb"] - c["rss_base_mb"]) / n;
    const double barePer = (b["rss_steady_mb"] - b["rss_base_mb"]) / n;
    // Pictures alive per camera on the pixmap road: the one being written, those waiting
    // in the queue, the one the tile shows; the bare side's single RGB image is inside
    // its own figure.
    const double queued = gl ? 0 : c["queue_depth_mean"] * picture;
    const double written = gl ? 0 : picture;
    const double shownPic = gl ? 0 : picture;
    const double planeBytes = gl ? planes : 0;
    const double bareRgb = gl ? 0 : picture;
    const double decoder = barePer - bareRgb;
    const double heapFree = c["heap_free_kept_mb"] / n;
    const double rest = clientPer - decoder - queued - written - shownPic - planeBytes - heapFree;
    std::printf("memory %s per camera (MiB): client %.1f = decoder %.1f + picture decoded into %.1f + queued "
                "pictures %.1f + shown picture %.1f + plane buffer %.1f + free heap kept by malloc %.1f + session "
                "buffers (frames waiting) and the rest %.1f; bare %.1f (decoder %.1f + RGB image %.1f); bases client %.0f / bare %.0f\n",
                road, clientPer, decoder, written, queued, shownPic, planeBytes, heapFree, rest, barePer, decoder,
                bareRgb, c["rss_base_mb"], b["rss_base_mb"]);
    std::printf("memory %s play/stop cycle: rss before play %.0f MiB, steady %.0f, after all stopped %.0f (heap in "
                "use %.0f, free kept %.0f)\n",
                road, c["rss_base_mb"], c["rss_steady_mb"], c["rss_after_stop_mb"], c["heap_in_use_after_stop_mb"],
                c["heap_free_kept_after_stop_mb"]);
}

} // namespace

BENCHMARK_CAPTURE(BM_NineCameras, pixmap, "pixmap")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_NineCameras, gl, "gl")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    const QByteArray role = qgetenv("KVO_CLIENT_BENCH_ROLE");
    if (role == "bare")
        return runBare();
    if (role == "clients")
        return runClients(argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d cameras, %d s each side, clip %s, %d cores\n", cameras(), seconds(), qPrintable(clipName()),
                QThread::idealThreadCount());
    for (auto &kv : g_roads) {
        RoadResult &r = kv.second;
        if (r.bare.empty() || r.clients.empty())
            continue;
        auto &b = r.bare;
        auto &c = r.clients;
        const bool gl = kv.first == "gl";
        std::printf("figures %s: cpu_ratio=%.3f cpu_per_frame_ratio=%.3f (goal <= %s) rss_steady_ratio=%.2f (goal <= 1.3) rss_peak_mb=%.0f "
                    "rss_steady_mb=%.0f (bare %.0f / %.0f) fps=%.1f bare_fps=%.1f queue_depth_mean=%.2f "
                    "queue_depth_max=%.0f send_to_pop_p50_ms=%.0f send_to_pop_p95_ms=%.0f page_faults=%.0f "
                    "bare_page_faults=%.0f load=%.1f..%.1f\n",
                    kv.first.c_str(), ratio(c["cpu_s"], b["cpu_s"]), cpuPerFrameRatio(r), gl ? "1.05" : "1.2",
                    ratio(c["rss_steady_mb"], b["rss_steady_mb"]), c["rss_peak_mb"], c["rss_steady_mb"],
                    b["rss_peak_mb"], b["rss_steady_mb"], c["fps"], b["fps"], c["queue_depth_mean"],
                    c["queue_depth_max"], c["latency_p50_ms"], c["latency_p95_ms"], c["page_faults"],
                    b["page_faults"], r.loadBefore, r.loadAfter);
        printMemory(kv.first.c_str(), r);
    }
    return 0;
}
