#pragma once
// Helpers of the sound tests: a tone's frequency measured by zero crossings, how much of
// its energy is the tone, its silent stretches, and the test session's null sink heard through its monitor source.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopedPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace audiotest {

constexpr int kCaptureRate = 16000;

// The energy of samples [from, to) of 16-bit PCM.
inline double energyOf(const int16_t *s, int from, int to)
{
    double e = 0;
    for (int i = from; i < to; ++i)
        e += double(s[i]) * s[i];
    return e;
}

// Median frequency of the loud 100 ms blocks of 16-bit mono PCM; `loudBlocks` counts them.
// `wholeBlocksOnly`: only blocks loud all through count (a gap's edges, many on a busy
// machine, bend the count of a block they cut).
inline double toneFrequency(const QByteArray &pcm, int rate, int *loudBlocks = nullptr, bool wholeBlocksOnly = false)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const int n = pcm.size() / 2, block = rate / 10;
    QVector<double> found;
    // Crossings are counted only in the block's loud 2.5-ms stretches and over their time:
    // a gap of silence inside a block (a busy machine) is not heard as a lower pitch.
    const int sub = qMax(1, rate / 400);
    for (int start = 0; start + block <= n; start += block) {
        double energy = 0;
        int crossings = 0, loudSamples = 0;
        bool gap = false;
        for (int w = start; w < start + block; w += sub) {
            const int end = qMin(w + sub, start + block);
            const double e = energyOf(s, w, end);
            energy += e;
            if (std::sqrt(e / (end - w)) <= 300) {
                gap = true;
                continue;
            }
            loudSamples += end - w;
            for (int i = qMax(w, start + 1); i < end; ++i)
                if ((s[i - 1] < 0) != (s[i] < 0))
                    ++crossings;
        }
        if (std::sqrt(energy / block) > 300 && loudSamples > 0 && !(wholeBlocksOnly && gap))
            found << crossings / 2.0 / (double(loudSamples) / rate);
    }
    if (loudBlocks)
        *loudBlocks = found.size();
    if (found.isEmpty())
        return 0;
    std::sort(found.begin(), found.end());
    return found[found.size() / 2];
}

// Median share of the energy of the loud 100 ms blocks of 16-bit mono PCM that lies in one
// frequency within `freq` +-50 Hz (1 for a pure tone). A tone expanded by the wrong G.711
// law keeps its zero crossings, so its pitch, but not all of its purity. Only blocks loud
// throughout count: a gap of silence (a busy machine) is not a fault of the sound.
inline double toneShare(const QByteArray &pcm, int rate, double freq)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const int n = pcm.size() / 2, block = rate / 10, sub = qMax(1, rate / 400);
    QVector<double> found;
    for (int start = 0; start + block <= n; start += block) {
        double energy = 0;
        bool gap = false;
        for (int w = start; w < start + block; w += sub) {
            const int end = qMin(w + sub, start + block);
            const double e = energyOf(s, w, end);
            energy += e;
            gap = gap || std::sqrt(e / (end - w)) <= 300;
        }
        if (gap)
            continue;
        double best = 0;
        for (double f = freq - 50; f <= freq + 50; f += 2) {
            // Goertzel: the power of one frequency over the block.
            const double c = 2 * std::cos(2 * M_PI * f / rate);
            double p1 = 0, p2 = 0;
            for (int i = start; i < start + block; ++i) {
                const double p0 = s[i] + c * p1 - p2;
                p2 = p1;
                p1 = p0;
            }
            const double power = p1 * p1 + p2 * p2 - c * p1 * p2;
            best = std::max(best, 2 * power / (double(block) * energy));
        }
        found << best;
    }
    if (found.isEmpty())
        return 0;
    std::sort(found.begin(), found.end());
    return found[found.size() / 2];
}

// Spells in which the machine ran nobody on time: a thread that wakes every 5 ms notes
// each time it woke more than `lateMs` late, and by how much in all. A gap in the sound
// over such a spell is the machine's (the decode or output thread was not run either),
// not the sound road's.
class MachineStalls {
public:
    explicit MachineStalls(int lateMs) : lateMs_(lateMs)
    {
        thread_.reset(QThread::create([this] {
            QElapsedTimer clock;
            clock.start();
            bool late = false;
            while (!done_) {
                const qint64 before = clock.elapsed();
                QThread::msleep(5);
                const qint64 over = clock.elapsed() - before - 5;
                const bool nowLate = over > lateMs_;
                if (nowLate) {
                    spells_ += late ? 0 : 1;
                    stalledMs_ += int(over);
                }
                late = nowLate;
            }
        }));
        thread_->start();
    }
    ~MachineStalls() { stop(); }
    void stop()
    {
        done_ = true;
        thread_->wait();
    }
    int spells() const { return spells_; }
    int lateMs() const { return stalledMs_; }

private:
    const int lateMs_;
    std::atomic<bool> done_{false};
    std::atomic<int> spells_{0};
    std::atomic<int> stalledMs_{0};
    QScopedPointer<QThread> thread_;
};

// Silent stretches (5-ms blocks under the loudness of a tone) between the first and the
// last loud block of 16-bit mono PCM: a tone played whole has none.
inline int silentGaps(const QByteArray &pcm, int rate, int *silentMs = nullptr)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const int n = pcm.size() / 2, block = rate / 200;
    QVector<bool> loud;
    for (int start = 0; start + block <= n; start += block) {
        double energy = 0;
        for (int i = start; i < start + block; ++i)
            energy += double(s[i]) * s[i];
        loud << (std::sqrt(energy / block) > 300);
    }
    const int first = loud.indexOf(true), last = loud.lastIndexOf(true);
    int gaps = 0, silent = 0;
    for (int i = first + 1; first >= 0 && i <= last; ++i) {
        silent += loud[i] ? 0 : 1;
        gaps += (!loud[i] && loud[i - 1]) ? 1 : 0;
    }
    if (silentMs)
        *silentMs = silent * 5;
    return gaps;
}

// Records what the default (null) sink plays, as 16 kHz mono PCM.
class SinkCapture {
public:
    // latencyMs: how often the recorder wants its data; a small one holds the sink at that
    // latency, a large one leaves the sink's own.
    bool start(const QString &sink = QStringLiteral("kvo_null"), int latencyMs = 20)
    {
        proc_.setProgram("parec");
        proc_.setArguments({"--device=" + sink + ".monitor", "--raw", "--format=s16le", "--rate=16000",
                            "--channels=1", "--latency-msec=" + QString::number(latencyMs)});
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput,
                         [this]() { data_ += proc_.readAllStandardOutput(); });
        proc_.start();
        return proc_.waitForStarted(10000);
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    const QByteArray &data() const { return data_; }
    QByteArray stderrText() { return proc_.readAllStandardError(); }
    ~SinkCapture()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(10000))
                proc_.kill();
            proc_.waitForFinished(10000);
        }
    }

private:
    QProcess proc_;
    QByteArray data_;
};

// A PulseAudio server of the calling process alone with two sinks, both suspended once
// idle for a second, as desktops do (suspendOnIdle): "kvo_quiet" writes what it plays,
// 16 kHz mono, into a FIFO on the system clock, so what was heard is read after the fact
// with no recorder attached to the sink to hold it awake or at a low latency; "kvo_idle"
// is a null sink, which wakes up as a desktop's does (the server's first reads after a
// start come up to two seconds late). start() points this process's PULSE_SERVER at it:
// call it before anything touches Qt's audio. The server ends with the object.
class QuietSink {
public:
    bool start(bool suspendOnIdle, QString *why)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (daemon.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
            *why = QStringLiteral("no pulseaudio or pactl on this computer");
            return false;
        }
        if (!dir_.isValid() || !QDir(dir_.path()).mkpath(QStringLiteral("rt"))) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        fifo_ = dir_.filePath(QStringLiteral("sink.fifo"));
        socket_ = dir_.filePath(QStringLiteral("rt/native"));
        if (mkfifo(QFile::encodeName(fifo_).constData(), 0600) != 0) {
            *why = QStringLiteral("mkfifo failed");
            return false;
        }
        // Opened first, so the sink's writes never block; the pipe is made large enough
        // to keep seconds of sound between two reads.
        fd_ = ::open(QFile::encodeName(fifo_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            *why = QStringLiteral("cannot open the FIFO");
            return false;
        }
        fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("rt")));
        server_.setProcessEnvironment(env);
        server_.setProcessChannelMode(QProcess::MergedChannels);
        // It ends by itself ten seconds after its last client has gone, should this
        // process end without its destructor (a crash, a test's quick exit).
        QStringList args{"-n", "--daemonize=no", "--exit-idle-time=10", "--disable-shm=yes", "-F", "/dev/null",
                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                         "--load=module-pipe-sink file=" + fifo_ +
                             " sink_name=kvo_quiet format=s16le rate=16000 channels=1 use_system_clock_for_timing=yes",
                         "--load=module-null-sink sink_name=kvo_idle rate=48000"};
        if (suspendOnIdle)
            args << QStringLiteral("--load=module-suspend-on-idle timeout=1");
        server_.start(daemon, args);
        if (!server_.waitForStarted(10000)) {
            *why = QStringLiteral("pulseaudio did not start");
            return false;
        }
        qputenv("PULSE_SERVER", ("unix:" + socket_).toLocal8Bit());
        // A busy machine may take its time to start the server and to let the sink idle.
        QElapsedTimer t;
        t.start();
        QString last;
        while (t.elapsed() < 90000 && server_.state() == QProcess::Running) {
            last = state();
            if (last == (suspendOnIdle ? QLatin1String("SUSPENDED") : QLatin1String("IDLE")))
                return setDefault(QStringLiteral("kvo_quiet"), why);
            QThread::msleep(50);
        }
        *why = QStringLiteral("the sink did not come up (last state \"%1\", server %2): ")
                   .arg(last, server_.state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("ended"))
             + QString::fromLocal8Bit(server_.readAll());
        return false;
    }

    // The sink Qt's default output plays on.
    bool setDefault(const QString &sink, QString *why)
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), sink});
        if (p.waitForFinished(10000) && p.exitCode() == 0)
            return true;
        *why = QStringLiteral("pactl set-default-sink failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }

    // Whether a recorder is attached to a sink's monitor.
    bool recorded()
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs"), QStringLiteral("short")});
        return p.waitForFinished(10000) && !p.readAllStandardOutput().trimmed().isEmpty();
    }

    // A sink's state as the server reports it: SUSPENDED, IDLE or RUNNING.
    QString state(const QString &sink = QStringLiteral("kvo_quiet"))
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks"), QStringLiteral("short")});
        if (!p.waitForFinished(10000))
            return QString();
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (line.split('\t').value(1) == sink.toLatin1())
                return QString::fromLatin1(line.split('\t').value(4).trimmed());
        return QString();
    }

    // What the sink has played since the last call (16 kHz mono 16-bit).
    QByteArray drain()
    {
        QByteArray out;
        char buf[65536];
        for (;;) {
            const ssize_t n = fd_ >= 0 ? ::read(fd_, buf, sizeof buf) : -1;
            if (n <= 0)
                break;
            out.append(buf, int(n));
        }
        return out;
    }

    ~QuietSink() { stop(); }

    // The server's process, to stop and go on as a busy or stalled audio server does.
    qint64 serverPid() const { return server_.processId(); }

    void stop()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(10000))
                server_.kill();
            server_.waitForFinished(10000);
        }
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    // The server's socket path must fit a socket address (108 bytes): a deep temporary
    // folder gives way to /tmp.
    static QString folderTemplate()
    {
        const QString base = QDir::tempPath().size() <= 60 ? QDir::tempPath() : QStringLiteral("/tmp");
        return base + QStringLiteral("/kvo-quiet-XXXXXX");
    }

    QTemporaryDir dir_{folderTemplate()};
    QString fifo_, socket_;
    QProcess server_;
    int fd_ = -1;
};

} // namespace audiotest
