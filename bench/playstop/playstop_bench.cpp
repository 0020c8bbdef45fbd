// Rounds of play and stop of nine simulated cameras (kvo-camera processes, the stand-in
// cloud in this process) through nine camera clients, read like the tiles read them,
// and the process's memory after each stop: a play/stop cycle should leave RSS where
// the first one left it, with little freed memory kept back by the allocator.
//
//   KVO_PLAYSTOP_BENCH_CAMERAS  cameras (default 9)
//   KVO_PLAYSTOP_BENCH_ROUNDS   play/stop rounds (default 12)
//   KVO_PLAYSTOP_BENCH_FRAMES   pictures each client shows per round (default 40)
//   KVO_PLAYSTOP_BENCH_CLIP     clip of the test media (default h265_1080p.h265)
//
// Figures (counters): RSS before the first play, after the first and the last stop and
// their ratio; the highest RSS while playing; the live heap (bytes in use) after the
// first and the last stop; what a trim of our own still gives back after the last stop
// (freed memory the process kept); the machine's load average during the run.
#include "../ClientBenchKit.h"
#include "MediaClip.h"
#include "SimCamera.h"
#include "StandinHarness.h"

#include "core/MemoryPolicy.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFps = 20;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}
int cameras() { return envInt("KVO_PLAYSTOP_BENCH_CAMERAS", 9); }
int rounds() { return envInt("KVO_PLAYSTOP_BENCH_ROUNDS", 12); }
int framesPerRound() { return envInt("KVO_PLAYSTOP_BENCH_FRAMES", 40); }
QString clipName()
{
    const QString c = qEnvironmentVariable("KVO_PLAYSTOP_BENCH_CLIP");
    return c.isEmpty() ? QStringLiteral("h265_1080p.h265") : c;
}

double rssMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double liveHeapMiB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : 0;
}


std::map<std::string, double> g_figures;
std::string g_error;

void runRounds()
{
    g_figures.clear();
    StandinHarness cloud;
    if (!cloud.start()) {
        g_error = "the stand-in cloud did not start";
        return;
    }
    const int n = cameras();
    std::vector<std::unique_ptr<SimCamera>> cams;
    for (int i = 0; i < n; ++i) {
        auto cam = std::make_unique<SimCamera>();
        cam->did = QStringLiteral("cam-cycle-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
        cam->add(cloud);
        if (!cam->start(cloud, {"--media", mediaPath(clipName()), "--fps", QString::number(kFps)})) {
            g_error = "a camera did not start";
            return;
        }
        cams.push_back(std::move(cam));
    }
    if (!waitFor([&] { return std::all_of(cams.begin(), cams.end(), [](auto &c) { return c->count("ready ") == 1; }); },
                 60000)) {
        g_error = "cameras did not register";
        return;
    }
    std::vector<VuCameraClient *> clients;
    std::vector<int> shown(size_t(n), 0);
    int stopped = 0;
    for (int i = 0; i < n; ++i) {
        DravoCameraStat s;
        s.did = cams[size_t(i)]->did;
        s.name = QStringLiteral("Cycle");
        s.model = QStringLiteral("quenta.camera.c1");
        s.isOnline = true;
        s.fw_version = QStringLiteral("3.2.1_0450");
        clients.push_back(new VuCameraClient(s));
        QObject::connect(clients.back(), &VuCameraClient::playStopped, [&stopped] { ++stopped; });
    }
    // One picture per client every 25 ms, as the tiles read them.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (size_t i = 0; i < clients.size(); ++i) {
            FrameInfo info;
            int speed = 0;
            if (!clients[i]->readFrame(&info, false, &speed).isNull())
                ++shown[i];
        }
    });
    reader.start(25);

    waitFor([] { return false; }, 500);
    const double rssStart = rssMiB();
    double rssPlayingMax = 0, rssFirstStop = 0, rssLastStop = 0, heapFirstStop = 0, heapLastStop = 0;
    double loadSum = 0;
    std::vector<double> afterStop;
    for (int r = 0; r < rounds(); ++r) {
        std::fill(shown.begin(), shown.end(), 0);
        for (VuCameraClient *c : clients)
            c->play(0, false, QString());
        if (!waitFor([&] { return std::all_of(shown.begin(), shown.end(), [](int s) { return s >= framesPerRound(); }); },
                     180000)) {
            g_error = "cameras did not play in round " + std::to_string(r);
            break;
        }
        rssPlayingMax = std::max(rssPlayingMax, rssMiB());
        stopped = 0;
        for (VuCameraClient *c : clients)
            c->stopPlay();
        if (!waitFor([&] { return stopped == n; }, 60000)) {
            g_error = "cameras did not stop in round " + std::to_string(r);
            break;
        }
        // A stop hands memory back on the camera's worker thread as its last step,
        // right after it reports: wait until RSS holds still.
        double last = rssMiB();
        waitFor([&] {
            const double now = rssMiB();
            const bool still = std::abs(now - last) < 0.5;
            last = now;
            return still;
        }, 5000);
        afterStop.push_back(last);
        loadSum += loadAverage();
        if (r == 0) {
            rssFirstStop = last;
            heapFirstStop = liveHeapMiB();
        }
        rssLastStop = last;
        heapLastStop = liveHeapMiB();
        std::printf("round %d: rss after stop %.1f MiB\n", r + 1, last);
        std::fflush(stdout);
    }
    reader.stop();
    malloc_trim(0);
    const double rssTrimmed = rssMiB();
    for (VuCameraClient *c : clients) {
        QObject::connect(c, &VuCameraClient::destroyed, c, &QObject::deleteLater);
        c->destroy();
    }
    waitFor([] { return false; }, 300);
    cams.clear();
    if (!g_error.empty())
        return;
    g_figures = {{"rss_start_mb", rssStart},
                 {"rss_playing_max_mb", rssPlayingMax},
                 {"rss_first_stop_mb", rssFirstStop},
                 {"rss_last_stop_mb", rssLastStop},
                 {"rss_last_to_first_stop", rssFirstStop > 0 ? rssLastStop / rssFirstStop : 0},
                 {"rss_growth_per_round_mb", afterStop.size() > 1 ? (rssLastStop - rssFirstStop) / double(afterStop.size() - 1) : 0},
                 {"kept_freed_mb", rssLastStop - rssTrimmed},
                 {"heap_first_stop_mb", heapFirstStop},
                 {"heap_last_stop_mb", heapLastStop},
                 {"load_avg", afterStop.empty() ? 0 : loadSum / double(afterStop.size())},
                 {"cpus", double(std::thread::hardware_concurrency())}};
}

void BM_PlayStopCycles(benchmark::State &state)
{
    for (auto _ : state)
        runRounds();
    if (!g_error.empty()) {
        state.SkipWithError(g_error.c_str());
        return;
    }
    for (const auto &kv : g_figures)
        state.counters[kv.first] = kv.second;
    state.counters["cameras"] = cameras();
    state.counters["rounds"] = rounds();
}

} // namespace

BENCHMARK(BM_PlayStopCycles)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    applyMemoryPolicy(); // as the program does first of all
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    if (sodium_init() < 0 || vask_client_init() != 0)
        return 2;
    qRegisterMetaType<PlayStatus>("PlayStatus");
    qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
    qRegisterMetaType<DravoCameraStat>("DravoCameraStat");
    VuCameraClient::setRenderModeForTests(0);
    if (qEnvironmentVariableIsEmpty("KVO_TEST_BIN_DIR"))
        qputenv("KVO_TEST_BIN_DIR", KVO_CAMERA_BIN_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!g_figures.empty()) {
        auto &f = g_figures;
        std::printf("\n%d cameras, %d rounds of %d pictures each, clip %s\n", cameras(), rounds(), framesPerRound(),
                    qPrintable(clipName()));
        std::printf("figures: rss_start_mb=%.1f rss_first_stop_mb=%.1f rss_last_stop_mb=%.1f "
                    "rss_last_to_first_stop=%.3f rss_growth_per_round_mb=%.2f rss_playing_max_mb=%.1f "
                    "kept_freed_mb=%.1f heap_first_stop_mb=%.1f heap_last_stop_mb=%.1f load_avg=%.1f cpus=%.0f\n",
                    f["rss_start_mb"], f["rss_first_stop_mb"], f["rss_last_stop_mb"], f["rss_last_to_first_stop"],
                    f["rss_growth_per_round_mb"], f["rss_playing_max_mb"], f["kept_freed_mb"],
                    f["heap_first_stop_mb"], f["heap_last_stop_mb"], f["load_avg"], f["cpus"]);
    }
    std::fflush(stdout);
    std::_Exit(g_figures.empty() ? 1 : 0); // the clients' threads are left to the exit
}
