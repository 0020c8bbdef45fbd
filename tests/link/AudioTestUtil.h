#pragma once
// Helpers of the sound tests: a tone's frequency measured by zero crossings, how much of
// its energy is the tone, its silent stretches, and the test session's null sink heard through its monitor source.

#include <QByteArray>
#include <QProcess>
#include <QVector>

#include <algorithm>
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
inline double toneFrequency(const QByteArray &pcm, int rate, int *loudBlocks = nullptr)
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
        for (int w = start; w < start + block; w += sub) {
            const int end = qMin(w + sub, start + block);
            const double e = energyOf(s, w, end);
            energy += e;
            if (std::sqrt(e / (end - w)) <= 300)
                continue;
            loudSamples += end - w;
            for (int i = qMax(w, start + 1); i < end; ++i)
                if ((s[i - 1] < 0) != (s[i] < 0))
                    ++crossings;
        }
        if (std::sqrt(energy / block) > 300 && loudSamples > 0)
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
    bool start()
    {
        proc_.setProgram("parec");
        proc_.setArguments({"--device=kvo_null.monitor", "--raw", "--format=s16le", "--rate=16000",
                            "--channels=1", "--latency-msec=20"});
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

} // namespace audiotest
