// Camera sound as the user hears it: a 1-kHz tone whose loudness steps at every second of
// the camera's clock is written into AudioDevice by arrival patterns in real time (steady,
// jittered, stalled, a fast camera clock) and played into the session's null sink, whose
// monitor parec records. From the recording: gaps a minute after the first 200 ms, the
// silent share, and the latency of each loudness step (the camera's clock to the sink),
// median and maximum.
//
//   sound_bench [SECONDS [PATTERN...]]   (default 30 s, every pattern)
//
// Run it in scripts/with-test-session.sh (its null sink is "kvo_null"). The figures
// include the sink and its monitor (a few ms); the machine's load is printed with them,
// and the device's own underruns and drops beside the gaps heard (a gap heard without
// an underrun of the queue is one of the output's own). Built with
// KVO_SOUND_BENCH_OLD_DEVICE it measures a device without those counts.
#include "media/AudioDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCaptureRate = 16000;
constexpr double kLow = 3000, kHigh = 9000; // the tone's two loudness levels

struct Pattern {
    const char *name;
    int rate;
    int frameMs;
    int jitterMs;
    int stallEveryMs; // a stall of 700 ms every so often, then the held frames at once
    double clockRatio;
};

const Pattern kPatterns[] = {
    {"steady-20ms-8k", 8000, 20, 0, 0, 1.0},
    {"steady-40ms-16k", 16000, 40, 0, 0, 1.0},
    {"jitter60-20ms-16k", 16000, 20, 60, 0, 1.0},
    {"stall700-20ms-8k", 8000, 20, 0, 10000, 1.0},
    {"fastclock2%-20ms-16k", 16000, 20, 0, 0, 1.02},
};

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// The recording, with the wall time of each piece as it came.
struct Capture {
    QProcess proc;
    std::mutex mutex;
    QByteArray data;
    double offsetMs = 1e18; // wall ms of sample 0 (the earliest estimate: least delayed piece)
    QElapsedTimer *clock = nullptr;

    bool start(QElapsedTimer *c)
    {
        clock = c;
        proc.setProgram(QStringLiteral("parec"));
        proc.setArguments({"--device=kvo_null.monitor", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                           "--latency-msec=10"});
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this]() {
            const QByteArray more = proc.readAllStandardOutput();
            const double now = clock->nsecsElapsed() / 1e6;
            data += more;
            const double endMs = data.size() / 2 * 1000.0 / kCaptureRate;
            offsetMs = std::min(offsetMs, now - endMs);
        });
        proc.start();
        return proc.waitForStarted(10000);
    }
    void stop()
    {
        proc.terminate();
        proc.waitForFinished(10000);
    }
};

struct Figures {
    double gapsPerMinute = 0, silentPercent = 0, latencyMedian = 0, latencyMax = 0;
    int steps = 0, gaps = 0;
    int queueUnderruns = 0, queueDrops = 0; // the device's own count
};

void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Figures runPattern(const Pattern &p, int seconds)
{
    const int perFrame = p.rate * p.frameMs / 1000;
    const int frames = seconds * 1000 / p.frameMs;
    // Arrival of each frame, ms after the start, on the wall clock.
    QRandomGenerator random(4511);
    std::vector<double> nominal(frames), arrival(frames);
    double last = 0;
    for (int i = 0; i < frames; ++i) {
        nominal[i] = i * p.frameMs / p.clockRatio;
        double t = nominal[i];
        if (p.jitterMs)
            t += random.bounded(2 * p.jitterMs + 1) - p.jitterMs;
        if (p.stallEveryMs && t >= p.stallEveryMs && std::fmod(t, p.stallEveryMs) < 700)
            t += 700 - std::fmod(t, p.stallEveryMs);
        last = std::max(last, std::max(t, 0.0));
        arrival[i] = last;
    }

    QElapsedTimer clock;
    clock.start();
    Capture capture;
    if (!capture.start(&clock)) {
        fprintf(stderr, "parec did not start\n");
        return Figures();
    }
    pumpFor(500);
    AudioDevice device(p.rate);
    device.start();
    const double t0 = clock.nsecsElapsed() / 1e6 + 200;
    std::atomic<bool> done{false};
    QThread *writer = QThread::create([&]() {
        qint64 n = 0;
        for (int i = 0; i < frames; ++i) {
            const double due = t0 + arrival[i];
            const double wait = due - clock.nsecsElapsed() / 1e6;
            if (wait > 0)
                QThread::usleep(static_cast<unsigned long>(wait * 1000));
            QByteArray pcm(perFrame * 2, 0);
            auto *s = reinterpret_cast<int16_t *>(pcm.data());
            for (int k = 0; k < perFrame; ++k, ++n) {
                const double amp = (n / p.rate) % 2 ? kLow : kHigh;
                s[k] = int16_t(amp * std::sin(2 * M_PI * 1000.0 * n / p.rate));
            }
            device.writeFrame(pcm);
        }
        done = true;
    });
    writer->start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    writer->wait();
    delete writer;
    const double inputEnd = t0 + seconds * 1000.0 / p.clockRatio;
    pumpFor(800);
#ifndef KVO_SOUND_BENCH_OLD_DEVICE
    const AudioDevice::PlayStats stats = device.stats();
#endif
    device.stop();
    capture.stop();

    // 2.5-ms blocks of the recording: loud, silent, and the loudness level.
    const auto *s = reinterpret_cast<const int16_t *>(capture.data.constData());
    const int total = capture.data.size() / 2, block = kCaptureRate / 400;
    std::vector<double> rms;
    for (int b = 0; b + block <= total; b += block) {
        double e = 0;
        for (int k = b; k < b + block; ++k)
            e += double(s[k]) * s[k];
        rms.push_back(std::sqrt(e / block));
    }
    auto blockWall = [&](size_t b) { return capture.offsetMs + b * 2.5; };
    size_t first = 0;
    while (first < rms.size() && rms[first] < 500)
        ++first;
    Figures f;
#ifndef KVO_SOUND_BENCH_OLD_DEVICE
    f.queueUnderruns = stats.underruns;
    f.queueDrops = stats.drops;
#endif
    if (first == rms.size())
        return f;
    const double soundFrom = blockWall(first) + 200;
    bool inGap = false;
    int silent = 0, counted = 0;
    size_t lastLoud = first;
    for (size_t b = first; b < rms.size(); ++b)
        if (rms[b] >= 500 && blockWall(b) <= inputEnd + 1000)
            lastLoud = b;
    for (size_t b = first; b <= lastLoud; ++b) {
        if (blockWall(b) < soundFrom)
            continue;
        ++counted;
        if (rms[b] < 500) {
            ++silent;
            if (!inGap)
                ++f.gaps;
            inGap = true;
        } else {
            inGap = false;
        }
    }
    const double minutes = counted * 2.5 / 60000.0;
    f.gapsPerMinute = minutes > 0 ? f.gaps / minutes : 0;
    f.silentPercent = counted ? 100.0 * silent / counted : 0;

    // Loudness steps: the level crosses the middle of the two and holds there for 20 ms.
    // An odd second of the camera is quiet, an even one loud: a rise marks an even second.
    const double mid = (kLow + kHigh) / 2 / std::sqrt(2.0);
    std::vector<double> latency;
    int level = 0; // 1 loud, -1 quiet
    for (size_t b = first; b + 8 < rms.size(); ++b) {
        if (rms[b] < 500)
            continue;
        const int now = rms[b] > mid ? 1 : -1;
        bool holds = true;
        for (size_t k = b; k < b + 8; ++k)
            holds = holds && rms[k] >= 500 && (rms[k] > mid ? 1 : -1) == now;
        if (!holds || now == level)
            continue;
        if (level != 0) {
            // The latest camera second of that parity that began before this moment.
            const double at = blockWall(b);
            for (int sec = seconds; sec >= 1; --sec) {
                const double wall = t0 + sec * 1000.0 / p.clockRatio;
                if (wall <= at && ((sec % 2 == 0) == (now == 1))) {
                    latency.push_back(at - wall);
                    break;
                }
            }
        }
        level = now;
    }
    f.steps = int(latency.size());
    if (!latency.empty()) {
        std::sort(latency.begin(), latency.end());
        f.latencyMedian = latency[latency.size() / 2];
        f.latencyMax = latency.back();
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.info=false");
    const QStringList args = app.arguments().mid(1);
    const int seconds = args.isEmpty() ? 30 : std::max(3, args.first().toInt());
    const QStringList only = args.mid(1);
    printf("load before: %s\n", qPrintable(loadAverage()));
    printf("%-22s %8s %9s %8s %12s %12s %6s %10s %6s\n", "pattern", "seconds", "gaps/min", "silent%", "latency-med",
           "latency-max", "steps", "underruns", "drops");
    for (const Pattern &p : kPatterns) {
        if (!only.isEmpty() && !only.contains(QLatin1String(p.name)))
            continue;
        const Figures f = runPattern(p, seconds);
        printf("%-22s %8d %9.1f %8.2f %10.0fms %10.0fms %6d %10d %6d\n", p.name, seconds, f.gapsPerMinute,
               f.silentPercent, f.latencyMedian, f.latencyMax, f.steps, f.queueUnderruns, f.queueDrops);
        fflush(stdout);
    }
    printf("load after: %s\n", qPrintable(loadAverage()));
    fflush(stdout);
    // Qt's audio-server plugin can hang in its exit handlers: leave as the program does.
    _exit(0);
}
