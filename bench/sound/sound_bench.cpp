// Camera sound as the user hears it. A 1-kHz tone whose loudness steps between two levels
// at every second of the camera's clock is written into AudioDevice by arrival patterns in
// real time (steady, jittered, stalled, a camera clock 2 % fast or slow); each frame is
// written when a camera sends it, at the end of its duration. The bench runs its own
// PulseAudio server (tests/link/AudioTestUtil.h): a null sink recorded by a recorder that
// asks for its data every two seconds, so it never holds the sink at a low latency, and a
// sink suspended when idle. From the recording:
// - after a 3-s start that is not counted (the start has its own figure): gaps a minute,
//   and the sound skipped (dropped by the queue) a minute;
// - latency from the camera's clock: each level edge (the quiet level for at least 20 ms
//   before, the loud one for at least 20 ms after, or the other way round; never an edge
//   next to silence) against the camera time of that second, p50 and p95;
// - start: the sound switched on (the click) to the first sample heard, on an idle sink
//   and on a suspended one.
//
//   sound_bench [SECONDS [PATTERN...]]   (default 30 s, every pattern and both starts)
//
// PATTERN is a pattern's name or "start". The machine's load is printed with the table.
// It exits non-zero when a pattern or a start was not heard at all (no audio server).
#include "media/sound/AudioDevice.h"

#include "../../tests/link/AudioTestUtil.h"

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
#include <unistd.h>
#include <vector>

namespace {

using audiotest::kCaptureRate;
constexpr double kLow = 3000, kHigh = 9000; // the tone's two loudness levels
constexpr double kSilent = 500;              // a 2.5-ms block below this is silence
constexpr double kBlockMs = 2.5;
constexpr int kWarmupMs = 3000;              // steady sound before a pattern is measured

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
    {"slowclock2%-20ms-16k", 16000, 20, 0, 0, 0.98},
};

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// The recording of a sink's monitor, with the wall time of each piece as it came.
struct Capture {
    QProcess proc;
    QByteArray data;
    double offsetMs = 1e18; // wall ms of sample 0 (the earliest estimate: least delayed piece)
    // Each piece as it came: its last sample and the wall ms it arrived. A sample's time is
    // taken from its own piece: the server's rewinds can put more in the recording than
    // was played, so one offset for the whole recording drifts.
    std::vector<std::pair<qint64, double>> pieces;
    QElapsedTimer *clock = nullptr;

    double wallOf(qint64 sample) const
    {
        auto it = std::lower_bound(pieces.begin(), pieces.end(), sample,
                                   [](const std::pair<qint64, double> &p, qint64 s) { return p.first < s; });
        if (it == pieces.end())
            return offsetMs + sample * 1000.0 / kCaptureRate;
        return it->second - (it->first - sample) * 1000.0 / kCaptureRate;
    }

    bool start(QElapsedTimer *c, const QString &sink)
    {
        clock = c;
        proc.setProgram(QStringLiteral("parec"));
        proc.setArguments({"--device=" + sink + ".monitor", "--raw", "--format=s16le", "--rate=16000",
                           "--channels=1", "--latency-msec=2000"});
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this]() {
            const QByteArray more = proc.readAllStandardOutput();
            const double now = clock->nsecsElapsed() / 1e6;
            data += more;
            const double endMs = data.size() / 2 * 1000.0 / kCaptureRate;
            offsetMs = std::min(offsetMs, now - endMs);
            pieces.emplace_back(data.size() / 2, now);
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

void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The tone's loudness in 2.5-ms blocks.
std::vector<double> blocksOf(const QByteArray &pcm)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const int total = pcm.size() / 2, block = int(kCaptureRate * kBlockMs / 1000);
    std::vector<double> rms;
    for (int b = 0; b + block <= total; b += block)
        rms.push_back(std::sqrt(audiotest::energyOf(s, b, b + block) / block));
    return rms;
}

struct Figures {
    bool heard = false;
    double gapsPerMinute = 0, skippedMsPerMinute = 0, p50 = 0, p95 = 0;
    int edges = 0, gaps = 0;
    int queueUnderruns = 0, queueDrops = 0; // the device's own count
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * v.size()))];
}

// Writes `frames` frames of the stepped tone into the device at their arrival times
// (ms after t0 on `clock`), on a thread of its own.
void writeFrames(AudioDevice &device, const Pattern &p, const std::vector<double> &arrival, QElapsedTimer &clock,
                 double t0, AudioDevice::PlayStats *atWarmupEnd = nullptr)
{
    const int perFrame = p.rate * p.frameMs / 1000;
    std::atomic<bool> done{false};
    QThread *writer = QThread::create([&]() {
        qint64 n = 0;
        for (size_t i = 0; i < arrival.size(); ++i) {
            const double wait = t0 + arrival[i] - clock.nsecsElapsed() / 1e6;
            if (wait > 0)
                QThread::usleep(static_cast<unsigned long>(wait * 1000));
            if (atWarmupEnd && int(i) == kWarmupMs / p.frameMs)
                *atWarmupEnd = device.stats();
            QByteArray pcm(perFrame * 2, 0);
            auto *s = reinterpret_cast<int16_t *>(pcm.data());
            for (int k = 0; k < perFrame; ++k, ++n) {
                const double amp = (n / p.rate) % 2 ? kLow : kHigh;
                // A start's first 100 ms are at 500 Hz: whether the first sound sent is heard.
                const double freq = p.name == QLatin1String("start") && n < p.rate / 10 ? 500.0 : 1000.0;
                s[k] = int16_t(amp * std::sin(2 * M_PI * freq * n / p.rate));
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
}

Figures runPattern(audiotest::QuietSink &server, const Pattern &p, int seconds)
{
    const int warmup = kWarmupMs / p.frameMs;
    const int frames = warmup + seconds * 1000 / p.frameMs;
    // When each frame leaves the camera, ms after the start on the output's clock: at the
    // end of its duration on the camera's clock, then (after the warm-up) late by the
    // pattern.
    QRandomGenerator random(4511);
    std::vector<double> arrival(frames);
    double last = 0;
    for (int i = 0; i < frames; ++i) {
        double t = (i + 1) * p.frameMs / p.clockRatio;
        if (i < warmup) {
            arrival[i] = last = t;
            continue;
        }
        if (p.jitterMs)
            t += random.bounded(2 * p.jitterMs + 1) - p.jitterMs;
        if (p.stallEveryMs && t >= p.stallEveryMs && std::fmod(t, p.stallEveryMs) < 700)
            t += 700 - std::fmod(t, p.stallEveryMs);
        last = std::max(last, std::max(t, 0.0));
        arrival[i] = last;
    }

    QString why;
    server.setDefault(QStringLiteral("kvo_idle"), &why);
    QElapsedTimer clock;
    clock.start();
    Capture capture;
    if (!capture.start(&clock, QStringLiteral("kvo_idle"))) {
        fprintf(stderr, "parec did not start\n");
        return Figures();
    }
    pumpFor(500);
    AudioDevice device(p.rate);
    device.start();
    const double t0 = clock.nsecsElapsed() / 1e6 + 200; // the camera's time 0
    AudioDevice::PlayStats warm;
    writeFrames(device, p, arrival, clock, t0, &warm);
    const double inputEnd = t0 + arrival.back();
    const double measureFrom = t0 + kWarmupMs / p.clockRatio;
    pumpFor(2500); // the recorder's last two seconds
    AudioDevice::PlayStats stats = device.stats();
    stats.underruns -= warm.underruns;
    stats.drops -= warm.drops;
    stats.droppedMs -= warm.droppedMs;
    device.stop();
    capture.stop();

    Figures f;
    f.queueUnderruns = stats.underruns;
    f.queueDrops = stats.drops;
    const std::vector<double> rms = blocksOf(capture.data);
    auto blockWall = [&](size_t b) { return capture.wallOf(qint64(b * kBlockMs * kCaptureRate / 1000)); };
    size_t first = 0;
    while (first < rms.size() && rms[first] < kSilent)
        ++first;
    if (first == rms.size())
        return f;
    f.heard = true;
    size_t lastLoud = first;
    for (size_t b = first; b < rms.size(); ++b)
        if (rms[b] >= kSilent && blockWall(b) <= inputEnd + 1500)
            lastLoud = b;
    const double soundFrom = std::max(blockWall(first) + 200, measureFrom + 200);
    bool inGap = false;
    int counted = 0;
    for (size_t b = first; b <= lastLoud; ++b) {
        if (blockWall(b) < soundFrom)
            continue;
        ++counted;
        const bool silent = rms[b] < kSilent;
        if (silent && !inGap)
            ++f.gaps;
        inGap = silent;
    }
    const double minutes = counted * kBlockMs / 60000.0;
    f.gapsPerMinute = minutes > 0 ? f.gaps / minutes : 0;
    f.skippedMsPerMinute = minutes > 0 ? stats.droppedMs / minutes : 0;

    // Edges: 8 blocks (20 ms) at one level right before, 8 at the other right after, none
    // of them silent. An even camera second is loud, an odd one quiet.
    const double mid = (kLow + kHigh) / 2 / std::sqrt(2.0);
    auto level = [&](size_t b) { return rms[b] < kSilent ? 0 : (rms[b] > mid ? 1 : -1); };
    std::vector<double> latency;
    for (size_t b = first + 8; b + 8 <= rms.size(); ++b) {
        const int after = level(b);
        if (after == 0 || level(b - 1) != -after)
            continue;
        bool edge = true;
        for (size_t k = b - 8; k < b + 8 && edge; ++k)
            edge = level(k) == (k < b ? -after : after);
        if (!edge)
            continue;
        // The latest camera second of that parity that began before this moment.
        const double at = blockWall(b);
        if (at < measureFrom)
            continue;
        for (int sec = int((seconds + kWarmupMs / 1000) * p.clockRatio) + 1; sec >= 1; --sec) {
            const double wall = t0 + sec * 1000.0 / p.clockRatio;
            if (wall <= at && ((sec % 2 == 0) == (after == 1))) {
                latency.push_back(at - wall);
                break;
            }
        }
    }
    f.edges = int(latency.size());
    f.p50 = percentile(latency, 0.5);
    f.p95 = percentile(latency, 0.95);
    return f;
}

// The sound switched on at a sink (idle, or suspended when idle) to the first sample heard.
// The camera sends from the click on; the recorder joins an idle sink before the click and
// a suspended one only after the output has woken it. Returns -1 when nothing was heard.
double runStart(audiotest::QuietSink &server, bool suspended, double *recorderMs, double *firstPitch)
{
    const Pattern p{"start", 16000, 20, 0, 0, 1.0};
    QString why;
    server.setDefault(QStringLiteral("kvo_idle"), &why);
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 20000 && server.state(QStringLiteral("kvo_idle")) != QLatin1String("SUSPENDED"))
        QThread::msleep(100);
    QElapsedTimer clock;
    clock.start();
    Capture capture;
    if (!suspended) {
        capture.start(&clock, QStringLiteral("kvo_idle"));
        pumpFor(1000);
    }
    AudioDevice device(p.rate);
    const double click = clock.nsecsElapsed() / 1e6;
    device.start();
    if (suspended)
        capture.start(&clock, QStringLiteral("kvo_idle"));
    std::vector<double> arrival;
    for (int i = 0; i < 1500 / p.frameMs; ++i)
        arrival.push_back((i + 1) * p.frameMs);
    writeFrames(device, p, arrival, clock, click);
    pumpFor(2500);
    device.stop();
    capture.stop();
    *recorderMs = capture.pieces.empty() ? -1 : capture.wallOf(0) - click;
    const std::vector<double> rms = blocksOf(capture.data);
    for (size_t b = 0; b < rms.size(); ++b) {
        if (rms[b] < kSilent)
            continue;
        // The pitch of the first 20 ms heard: 500 Hz is the camera's first sound.
        const auto *s = reinterpret_cast<const int16_t *>(capture.data.constData());
        const int from = int(b * kBlockMs * kCaptureRate / 1000), to = std::min(from + kCaptureRate / 50,
                                                                                capture.data.size() / 2);
        int crossings = 0;
        for (int i = from + 1; i < to; ++i)
            crossings += (s[i - 1] < 0) != (s[i] < 0);
        *firstPitch = crossings / 2.0 * kCaptureRate / std::max(1, to - from);
        return capture.wallOf(qint64(from)) - click;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // The private audio server first, before Qt's audio looks for one.
    audiotest::QuietSink server;
    QString why;
    if (!server.start(true, &why)) {
        fprintf(stderr, "no audio server: %s\n", qPrintable(why));
        return 1;
    }
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.info=false");
    const QStringList args = app.arguments().mid(1);
    const int seconds = args.isEmpty() ? 30 : std::max(3, args.first().toInt());
    const QStringList only = args.mid(1);
    int unheard = 0;
    printf("load before: %s\n", qPrintable(loadAverage()));
    printf("%-22s %7s %9s %11s %8s %8s %6s %10s %6s\n", "pattern", "seconds", "gaps/min", "skipped/min", "lat-p50",
           "lat-p95", "edges", "underruns", "drops");
    for (const Pattern &p : kPatterns) {
        if (!only.isEmpty() && !only.contains(QLatin1String(p.name)))
            continue;
        const Figures f = runPattern(server, p, seconds);
        if (!f.heard) {
            printf("%-22s %7d nothing heard\n", p.name, seconds);
            ++unheard;
        } else {
            printf("%-22s %7d %9.1f %9.0fms %6.0fms %6.0fms %6d %10d %6d\n", p.name, seconds, f.gapsPerMinute,
                   f.skippedMsPerMinute, f.p50, f.p95, f.edges, f.queueUnderruns, f.queueDrops);
        }
        fflush(stdout);
    }
    if (only.isEmpty() || only.contains(QLatin1String("start"))) {
        for (bool suspended : {false, true}) {
            double recorder = 0, pitch = 0;
            const double ms = runStart(server, suspended, &recorder, &pitch);
            const char *name = suspended ? "start, suspended sink" : "start, idle sink";
            if (ms < 0) {
                printf("%-22s nothing heard\n", name);
                ++unheard;
            } else {
                printf("%-22s click to first heard %.0f ms, at %.0f Hz (%s)%s\n", name, ms, pitch,
                       std::abs(pitch - 500) < 100 ? "the first sound sent" : "the first sound sent was lost",
                       recorder > ms ? " (the recorder joined later: an upper bound)" : "");
            }
            fflush(stdout);
        }
    }
    printf("load after: %s\n", qPrintable(loadAverage()));
    fflush(stdout);
    server.stop();
    // Qt's audio-server plugin can hang in its exit handlers: leave as the program does.
    _exit(unheard ? 1 : 0);
}
