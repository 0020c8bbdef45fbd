// Camera sound as the user hears it, through the program's two sound roads: PlayAudioThread
// fed clear frames as the session library hands them over, and AudioPlayer fed encrypted
// frames as the TUTK receive thread does. Each frame is pushed when a camera sends it (at
// the end of its duration), by arrival patterns in real time: steady, jittered, a 700-ms
// stall then the held frames at once, a camera clock 2 % fast or slow, an audio server
// that stops for 0.6-0.9 s every 10 s, three streams at once.
//
// The tone names its own time on the camera's clock: its pitch steps through 600..1500 Hz
// every 100 ms and its loudness through four levels every second, so each 20 ms heard tells
// which 100 ms of the camera's last 4 s it is. The bench runs its own PulseAudio server
// (tests/link/AudioTestUtil.h): a null sink recorded by a recorder that asks for its data
// every two seconds (it never holds the sink at a low latency), and a sink suspended when
// idle. From the recording, after a 6-s start that is not counted (the start and its
// catch-up have their own figures):
// - gaps a minute, and the sound skipped a minute (cut where it plays, by the road's count);
// - latency from the camera's clock, p50 and p95, of every 20 ms heard;
// - catch-up: after each silence (a stall, a stopped server), the time from the sound
//   coming back to its latency being back within 50 ms of the row's median;
// - start: the sound switched on (the click) to the first sample heard, on an idle sink and
//   on a suspended one (woken by the output, the recorder joining before the camera's
//   first frame), and whether that sample is the first sound the camera sent.
//
//   sound_bench [--busy N] [SECONDS [ROW...]]   (default 20 s, every row on both roads)
//
// ROW is a pattern's name or "start". --busy N keeps N threads spinning (run the bench under
// taskset to share few cores between them, the audio server and the roads). It exits
// non-zero when a row was not heard at all, when a start lost its first sound, or when the
// latency p95 of a steady row is over 300 ms.
#include "core/DeviceProfile.h"
#include "media/sound/AudioFrame.h"
#include "media/sound/AudioPlayer.h"
#include "media/sound/PlayAudioThread.h"

#include "../../tests/link/AudioTestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using audiotest::kCaptureRate;
constexpr double kLevels[4] = {2500, 4500, 7000, 10000}; // the tone's loudness, a second each
constexpr double kSilent = 500;                          // a 2.5-ms block below this is silence
constexpr double kBlockMs = 2.5;
constexpr int kWarmupMs = 6000; // sound before a row is measured (the start and its catch-up)
constexpr int kSlotMs = 100;    // one pitch of the tone
constexpr int kCodeMs = 4000;   // the tone's (pitch, loudness) repeats this often
constexpr int kCodeBlockMs = 20;

enum class Road { Session, Tutk };
const char *roadName(Road r)
{
    return r == Road::Session ? "session" : "tutk";
}

struct Pattern {
    const char *name;
    int rate;
    int frameMs;
    int jitterMs;
    int stallEveryMs;       // a stall of 700 ms every so often, then the held frames at once
    double clockRatio;
    int serverStallEveryMs; // the audio server stops for 0.6-0.9 s every so often
    int streams;            // streams playing at once (the others silent, so one is heard)
};

const Pattern kPatterns[] = {
    {"steady-20ms-8k", 8000, 20, 0, 0, 1.0, 0, 1},
    {"steady-40ms-16k", 16000, 40, 0, 0, 1.0, 0, 1},
    {"jitter60-20ms-16k", 16000, 20, 60, 0, 1.0, 0, 1},
    {"stall700-20ms-8k", 8000, 20, 0, 10000, 1.0, 0, 1},
    {"fastclock2%-20ms-16k", 16000, 20, 0, 0, 1.02, 0, 1},
    {"slowclock2%-20ms-16k", 16000, 20, 0, 0, 0.98, 0, 1},
    {"serverstall-20ms-16k", 16000, 20, 0, 0, 1.0, 10000, 1},
    {"three-streams-20ms-16k", 16000, 20, 0, 0, 1.0, 0, 3},
};

const QByteArray kKey(32, '\x6b');

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// The roads' log lines are not the bench's table.
void quietLog(QtMsgType, const QMessageLogContext &, const QString &) {}

// The recording of a sink's monitor, with the wall time of each piece as it came.
struct Capture {
    QProcess proc;
    QByteArray data;
    double offsetMs = 1e18;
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

double rmsOf(const QByteArray &pcm, qint64 from, qint64 to)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    return std::sqrt(audiotest::energyOf(s, int(from), int(to)) / std::max<qint64>(1, to - from));
}

// The camera's tone: sample n of a camera sending at `rate`.
struct Tone {
    int rate;
    bool start; // the first 100 ms at 500 Hz: whether the first sound sent is heard
    double phase = 0;
    qint64 n = 0;
    QByteArray next(int samples, bool silent)
    {
        QByteArray pcm(samples * 2, 0);
        auto *s = reinterpret_cast<int16_t *>(pcm.data());
        for (int k = 0; k < samples; ++k, ++n) {
            const qint64 ms = n * 1000 / rate;
            const double freq = start && ms < 100 ? 500.0 : 600.0 + 100.0 * ((ms / kSlotMs) % 10);
            phase += 2 * M_PI * freq / rate;
            if (phase > 2 * M_PI)
                phase -= 2 * M_PI;
            s[k] = silent ? 0 : int16_t(kLevels[(ms / 1000) % 4] * std::sin(phase));
        }
        return pcm;
    }
};

// One sound road, fed as its session feeds it.
class RoadFeed {
public:
    RoadFeed(Road road, int rate) : road_(road)
    {
        if (road == Road::Session) {
            session_.reset(new PlayAudioThread(rate));
            session_->start();
        } else {
            DeviceProfile profile;
            profile.sampleRate = rate;
            tutk_.reset(new AudioPlayer(kKey, profile));
            tutk_->start();
            QElapsedTimer t;
            t.start();
            while (tutk_->statusCode() != AudioPlayer::Running && t.elapsed() < 10000)
                QThread::msleep(1);
        }
    }
    ~RoadFeed()
    {
        if (session_) {
            session_->cancel();
            session_->wait();
        }
        if (tutk_)
            tutk_->stop();
    }
    AudioDevice::PlayStats stats() { return session_ ? session_->device()->stats() : tutk_->playStats(); }
    // Raw PCM (codec 136 without ADTS plays as it is); the TUTK road's frames are encrypted.
    void push(const QByteArray &pcm)
    {
        uint8_t header[kDeviceFrameInfoSize] = {};
        QByteArray payload = pcm;
        if (road_ == Road::Tutk) {
            payload = QByteArray(8 + pcm.size(), 0);
            const uint64_t nonce = ++counter_;
            memcpy(payload.data(), &nonce, 8);
            crypto_stream_chacha20_xor(reinterpret_cast<uint8_t *>(payload.data()) + 8,
                                       reinterpret_cast<const uint8_t *>(pcm.constData()),
                                       static_cast<unsigned long long>(pcm.size()),
                                       reinterpret_cast<const uint8_t *>(payload.constData()),
                                       reinterpret_cast<const uint8_t *>(kKey.constData()));
        }
        auto *frame = new AudioFrame(payload, header);
        frame->setCodec(kAudioCodecAac);
        if (session_)
            session_->pushFrame(frame);
        else
            tutk_->pushFrame(frame);
    }

private:
    Road road_;
    std::unique_ptr<PlayAudioThread> session_;
    std::unique_ptr<AudioPlayer> tutk_;
    uint64_t counter_ = 0;
};

struct Figures {
    bool heard = false;
    double gapsPerMinute = 0, skippedMsPerMinute = 0, p50 = 0, p95 = 0;
    double catchUpMs = -1, catchUpMaxMs = -1; // mean and longest; -1: no silence to come back from
    int measured = 0, gaps = 0;
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * v.size()))];
}

// Pushes the tone into the feeds at their arrival times (ms after t0 on `clock`), on a
// thread of its own; feed 0 carries the tone, the others the same frames silent.
void pushFrames(std::vector<std::unique_ptr<RoadFeed>> &feeds, const Pattern &p, const std::vector<double> &arrival,
                QElapsedTimer &clock, double t0, bool start, AudioDevice::PlayStats *atWarmupEnd = nullptr)
{
    const int perFrame = p.rate * p.frameMs / 1000;
    std::atomic<bool> done{false};
    QThread *writer = QThread::create([&]() {
        Tone tone{p.rate, start};
        for (size_t i = 0; i < arrival.size(); ++i) {
            const double wait = t0 + arrival[i] - clock.nsecsElapsed() / 1e6;
            if (wait > 0)
                QThread::usleep(static_cast<unsigned long>(wait * 1000));
            if (atWarmupEnd && int(i) == kWarmupMs / p.frameMs)
                *atWarmupEnd = feeds[0]->stats();
            const QByteArray pcm = tone.next(perFrame, false);
            for (size_t f = 0; f < feeds.size(); ++f)
                feeds[f]->push(f == 0 ? pcm : QByteArray(pcm.size(), 0));
        }
        done = true;
    });
    writer->start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    writer->wait();
    delete writer;
}

// Stops the audio server for 0.6-0.9 s every `everyMs`, until told to end.
class ServerStalls {
public:
    ServerStalls(qint64 pid, int everyMs)
    {
        if (everyMs <= 0 || pid <= 0)
            return;
        thread_.reset(QThread::create([this, pid, everyMs] {
            QRandomGenerator random(77);
            QElapsedTimer t;
            t.start();
            qint64 next = kWarmupMs + everyMs / 2;
            while (!done_) {
                QThread::msleep(10);
                if (t.elapsed() < next)
                    continue;
                kill(pid_t(pid), SIGSTOP);
                QThread::msleep(600 + random.bounded(301));
                kill(pid_t(pid), SIGCONT);
                next += everyMs;
            }
        }));
        thread_->start();
    }
    ~ServerStalls()
    {
        done_ = true;
        if (thread_)
            thread_->wait();
    }

private:
    std::atomic<bool> done_{false};
    std::unique_ptr<QThread> thread_;
};

Figures runPattern(audiotest::QuietSink &server, Road road, const Pattern &p, int seconds)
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
    std::vector<std::unique_ptr<RoadFeed>> feeds;
    for (int s = 0; s < p.streams; ++s)
        feeds.emplace_back(new RoadFeed(road, p.rate));
    const double t0 = clock.nsecsElapsed() / 1e6 + 200; // the camera's time 0
    AudioDevice::PlayStats warm;
    {
        ServerStalls stalls(server.serverPid(), p.serverStallEveryMs);
        pushFrames(feeds, p, arrival, clock, t0, false, &warm);
    }
    const double inputEnd = t0 + arrival.back();
    const double measureFrom = t0 + kWarmupMs / p.clockRatio;
    pumpFor(2500); // the recorder's last two seconds
    // Sound cut where it plays, after the start (which has its own figure).
    const qint64 droppedMs = feeds[0]->stats().droppedMs - warm.droppedMs;
    feeds.clear();
    capture.stop();

    Figures f;
    const QByteArray &pcm = capture.data;
    const qint64 block = qint64(kCaptureRate * kBlockMs / 1000);
    const qint64 blocks = pcm.size() / 2 / block;
    auto blockWall = [&](qint64 b) { return capture.wallOf(b * block); };
    auto silentBlock = [&](qint64 b) { return rmsOf(pcm, b * block, (b + 1) * block) < kSilent; };
    qint64 first = 0;
    while (first < blocks && silentBlock(first))
        ++first;
    if (first == blocks)
        return f;
    f.heard = true;
    qint64 lastLoud = first;
    for (qint64 b = first; b < blocks; ++b)
        if (!silentBlock(b) && blockWall(b) <= inputEnd + 1500)
            lastLoud = b;
    const double soundFrom = std::max(blockWall(first) + 200, measureFrom + 200);
    bool inGap = false;
    int counted = 0;
    std::vector<double> backAt; // wall ms at which sound came back after a silence
    for (qint64 b = first; b <= lastLoud; ++b) {
        if (blockWall(b) < soundFrom)
            continue;
        ++counted;
        const bool silent = silentBlock(b);
        if (silent && !inGap)
            ++f.gaps;
        if (!silent && inGap)
            backAt.push_back(blockWall(b));
        inGap = silent;
    }
    const double minutes = counted * kBlockMs / 60000.0;
    f.gapsPerMinute = minutes > 0 ? f.gaps / minutes : 0;
    f.skippedMsPerMinute = minutes > 0 ? droppedMs / minutes : 0;

    // The camera time of each 20 ms heard, from its pitch and loudness; counted only when
    // the 20 ms before and after name the same 100 ms (so it lies well inside it).
    const qint64 code = kCaptureRate * kCodeBlockMs / 1000;
    const qint64 codes = pcm.size() / 2 / code;
    std::vector<int> named(size_t(std::max<qint64>(codes, 0)), -1);
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    for (qint64 c = 0; c < codes; ++c) {
        bool loud = true;
        for (qint64 b = c * code / block; b < (c + 1) * code / block && loud; ++b)
            loud = !silentBlock(b);
        if (!loud)
            continue;
        int crossings = 0;
        for (qint64 i = c * code + 1; i < (c + 1) * code; ++i)
            crossings += (s[i - 1] < 0) != (s[i] < 0);
        const double freq = crossings / 2.0 * 1000 / kCodeBlockMs;
        const int slot = int(std::lround((freq - 600) / 100));
        if (slot < 0 || slot > 9 || std::abs(freq - 600 - 100 * slot) > 35)
            continue;
        const double rms = rmsOf(pcm, c * code, (c + 1) * code) * std::sqrt(2.0);
        int level = 0;
        for (int l = 1; l < 4; ++l)
            if (rms > (kLevels[l - 1] + kLevels[l]) / 2)
                level = l;
        named[size_t(c)] = level * 1000 + slot * kSlotMs + kSlotMs / 2;
    }
    std::vector<std::pair<double, double>> trace; // (wall ms, latency ms)
    for (qint64 c = 1; c + 1 < codes; ++c) {
        const int at = named[size_t(c)];
        if (at < 0 || named[size_t(c - 1)] != at || named[size_t(c + 1)] != at)
            continue;
        const double wall = capture.wallOf(c * code + code / 2);
        if (wall < measureFrom || wall > inputEnd + 1500)
            continue;
        // The camera's time of that sound: the latest one with this name that gives a
        // latency between -300 ms and the code's length.
        const double cameraNow = (wall - t0) * p.clockRatio;
        double cam = at + std::floor((cameraNow + 300 - at) / kCodeMs) * kCodeMs;
        trace.emplace_back(wall, wall - (t0 + cam / p.clockRatio));
    }
    std::vector<double> latency;
    for (const auto &t : trace)
        latency.push_back(t.second);
    f.measured = int(latency.size());
    f.p50 = percentile(latency, 0.5);
    f.p95 = percentile(latency, 0.95);
    // Catch-up: from the sound's return to the first 20 ms within 50 ms of the median.
    double sum = 0;
    int events = 0;
    for (double back : backAt) {
        for (const auto &t : trace) {
            if (t.first < back || t.second > f.p50 + 50)
                continue;
            const double took = std::max(0.0, t.first - back - kCodeBlockMs * 1.5);
            sum += took;
            f.catchUpMaxMs = std::max(f.catchUpMaxMs, took);
            ++events;
            break;
        }
    }
    if (events)
        f.catchUpMs = sum / events;
    return f;
}

// The sound switched on at a sink (idle, or suspended when idle) to the first sample heard.
// The camera sends from the click on; the recorder joins an idle sink before the click and
// a suspended one only after the output has woken it. Returns -1 when nothing was heard.
double runStart(audiotest::QuietSink &server, Road road, bool suspended, double *recorderMs, double *firstPitch)
{
    const Pattern p{"start", 16000, 20, 0, 0, 1.0, 0, 1};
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
    const double click = clock.nsecsElapsed() / 1e6;
    std::vector<std::unique_ptr<RoadFeed>> feeds;
    feeds.emplace_back(new RoadFeed(road, p.rate));
    if (suspended) {
        // The output wakes the sink; the recorder joins before the camera's first frame
        // leaves (frames due meanwhile go at once): a recorder that joined after the first
        // sound played would take a late join for a lost sound.
        wait.restart();
        while (wait.elapsed() < 20000 && server.state(QStringLiteral("kvo_idle")) == QLatin1String("SUSPENDED"))
            pumpFor(20);
        capture.start(&clock, QStringLiteral("kvo_idle"));
        wait.restart();
        while (wait.elapsed() < 20000 && !server.recorded())
            pumpFor(20);
    }
    std::vector<double> arrival;
    for (int i = 0; i < 1500 / p.frameMs; ++i)
        arrival.push_back((i + 1) * p.frameMs);
    pushFrames(feeds, p, arrival, clock, click, true);
    pumpFor(2500);
    feeds.clear();
    capture.stop();
    *recorderMs = capture.pieces.empty() ? -1 : capture.wallOf(0) - click;
    const QByteArray &pcm = capture.data;
    const qint64 block = qint64(kCaptureRate * kBlockMs / 1000);
    for (qint64 b = 0; (b + 1) * block <= pcm.size() / 2; ++b) {
        if (rmsOf(pcm, b * block, (b + 1) * block) < kSilent)
            continue;
        // The pitch of the first 20 ms heard: 500 Hz is the camera's first sound.
        const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
        const int from = int(b * block), to = std::min(from + kCaptureRate / 50, pcm.size() / 2);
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
    qInstallMessageHandler(quietLog);
    if (sodium_init() < 0)
        return 1;
    QStringList args = app.arguments().mid(1);
    int busy = 0;
    if (args.size() >= 2 && args.first() == QLatin1String("--busy")) {
        busy = args.at(1).toInt();
        args = args.mid(2);
    }
    std::atomic<bool> spinning{true};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i)
        spinners.emplace_back([&spinning] {
            volatile unsigned x = 0;
            while (spinning)
                x = x + 1;
        });
    const int seconds = args.isEmpty() ? 20 : std::max(3, args.first().toInt());
    const QStringList only = args.mid(1);
    int failed = 0;
    printf("load before: %s, %d busy threads\n", qPrintable(loadAverage()), busy);
    printf("%-23s %-7s %7s %9s %11s %8s %8s %14s %6s\n", "row", "road", "seconds", "gaps/min", "skipped/min",
           "lat-p50", "lat-p95", "catch-up avg/max", "heard");
    for (const Pattern &p : kPatterns) {
        if (!only.isEmpty() && !only.contains(QLatin1String(p.name)))
            continue;
        for (Road road : {Road::Session, Road::Tutk}) {
            const Figures f = runPattern(server, road, p, seconds);
            if (!f.heard) {
                printf("%-23s %-7s %7d nothing heard\n", p.name, roadName(road), seconds);
                ++failed;
                continue;
            }
            const QString catchUp = f.catchUpMs < 0 ? QStringLiteral("-")
                                                    : QString("%1/%2ms").arg(f.catchUpMs, 0, 'f', 0).arg(f.catchUpMaxMs, 0, 'f', 0);
            printf("%-23s %-7s %7d %9.1f %9.0fms %6.0fms %6.0fms %16s %6d\n", p.name, roadName(road), seconds,
                   f.gapsPerMinute, f.skippedMsPerMinute, f.p50, f.p95, qPrintable(catchUp), f.measured);
            // The steady rows' sound keeps up with its camera.
            if (p.jitterMs == 0 && p.stallEveryMs == 0 && p.clockRatio == 1.0 && p.serverStallEveryMs == 0
                && p.streams == 1 && (f.p95 > 300 || f.measured == 0)) {
                printf("  latency p95 over 300 ms (or none measured) on a steady row\n");
                ++failed;
            }
            fflush(stdout);
        }
    }
    if (only.isEmpty() || only.contains(QLatin1String("start"))) {
        for (Road road : {Road::Session, Road::Tutk}) {
            for (bool suspended : {false, true}) {
                double recorder = 0, pitch = 0;
                const double ms = runStart(server, road, suspended, &recorder, &pitch);
                const char *name = suspended ? "start, suspended sink" : "start, idle sink";
                if (ms < 0) {
                    printf("%-23s %-7s nothing heard\n", name, roadName(road));
                    ++failed;
                } else {
                    const bool first = std::abs(pitch - 500) < 100;
                    printf("%-23s %-7s click to first heard %.0f ms, at %.0f Hz (%s)%s\n", name, roadName(road), ms,
                           pitch, first ? "the first sound sent" : "the first sound sent was lost",
                           recorder > ms ? " (the recorder joined later: an upper bound)" : "");
                    failed += first ? 0 : 1;
                }
                fflush(stdout);
            }
        }
    }
    spinning = false;
    for (std::thread &t : spinners)
        t.join();
    printf("load after: %s\n", qPrintable(loadAverage()));
    fflush(stdout);
    server.stop();
    // Qt's audio-server plugin can hang in its exit handlers: leave as the program does.
    _exit(failed ? 1 : 0);
}
