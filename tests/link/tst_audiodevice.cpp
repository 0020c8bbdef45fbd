// The sound queue between a decode thread and the audio output, driven on a simulated
// clock: frames arrive by a pattern (steady, jittered, stalled, a camera clock running
// fast or slow) and a reader takes 20 ms at the output's pace, now and then late by
// 50-150 ms (a busy machine) and then catching up. A burst after a stall is caught up at
// once and never plays stale sound, a lasting surplus is played away without a cut, a
// late reader on steady input costs neither a drop nor a gap, a first read that comes
// late still plays the first sound, the sound goes on soon after an underrun, a short
// queue is logged once per play, and the queue never splits a sample.
#include "../support/TestMain.h"
#include "media/sound/AudioDevice.h"

#include "../core/LogCapture.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstdint>

namespace {

struct Pattern {
    int rate = 8000;
    int frameMs = 20;
    int jitterMs = 0;      // each frame late or early by up to this much
    int stallEveryMs = 0;  // a stall of stallMs every so often; the held frames come at once
    int stallMs = 0;
    double clockRatio = 1; // the camera's clock against the output's (>1: the camera is fast)
    bool lateReader = false; // the reader misses 50-150 ms of reads at random, then catches up
    int firstReadMs = 0;   // the output's first read comes this late (an audio server waking up)
};

struct Outcome {
    int gaps = 0;               // silences inside the sound, after it began
    qint64 silentSamples = 0;   // in those gaps
    qint64 maxDepthMs = 0;      // after the first 200 ms
    QVector<qint64> depthMs;    // after each read
    QVector<int> stallEnds;     // read index at which each stall's burst arrived
    int lateSpells = 0;         // times the reader ran late
    qint64 firstSample = -1;    // the first sample heard (1 is the first one sent)
    qint64 oldestMs = 0;        // the oldest sound played, from the camera's clock
    qint64 longestGapMs = 0;    // the longest silence inside the sound
    qint64 longestOtherGapMs = 0; // the longest one that a burst did not end
};

constexpr int kReadMs = 20;
constexpr int kSeconds = 60;

// One minute of a pattern through the device. Every source sample is non-zero, so a zero
// in what the reader gets is silence the device put in.
Outcome runPattern(AudioDevice &device, const Pattern &p)
{
    Outcome out;
    const int rate = p.rate;
    const int perFrame = rate * p.frameMs / 1000;
    const int perRead = rate * kReadMs / 1000;
    const int frames = kSeconds * 1000 / p.frameMs;
    QRandomGenerator random(4511);
    // Arrival times (ms on the output's clock), in order: a late frame holds back the next.
    QVector<qint64> arrival(frames);
    qint64 last = 0;
    for (int i = 0; i < frames; ++i) {
        qint64 t = qint64(i * p.frameMs / p.clockRatio);
        if (p.jitterMs > 0)
            t += random.bounded(2 * p.jitterMs + 1) - p.jitterMs;
        if (p.stallEveryMs > 0) {
            const qint64 phase = t % p.stallEveryMs;
            if (t >= p.stallEveryMs && phase < p.stallMs)
                t += p.stallMs - phase; // held until the stall ends
        }
        last = std::max(last, std::max<qint64>(t, 0));
        arrival[i] = last;
    }
    const qint64 inputEnd = arrival.last();
    int next = 0;
    qint64 sample = 0;
    bool began = false, inGap = false;
    QByteArray buf(perRead * 2, 0);
    // The reader's lateness: it misses the reads due until `lateUntil`, then makes them
    // all at once, as an output thread that was not run does.
    QRandomGenerator lateness(9071);
    qint64 lateUntil = p.firstReadMs, nextLate = 300 + lateness.bounded(1200);
    int owed = 0;
    qint64 gapSamples = 0;
    int lastBurstRead = -1000;
    for (qint64 now = 0; now <= inputEnd; now += kReadMs) {
        // What arrived by now, then the reads due at the output's pace.
        bool burst = false;
        int arrivedNow = 0;
        while (next < frames && arrival[next] <= now) {
            QByteArray pcm(perFrame * 2, 0);
            auto *s = reinterpret_cast<int16_t *>(pcm.data());
            for (int k = 0; k < perFrame; ++k)
                s[k] = int16_t(1 + (sample++ % 30000));
            device.writeFrame(pcm);
            ++next;
            ++arrivedNow;
        }
        burst = p.stallEveryMs > 0 && arrivedNow * p.frameMs > p.stallMs / 2;
        if (burst) {
            out.stallEnds << out.depthMs.size();
            lastBurstRead = out.depthMs.size();
        }
        if (p.lateReader && now >= nextLate && now >= lateUntil) {
            lateUntil = now + 50 + lateness.bounded(101);
            nextLate = lateUntil + 300 + lateness.bounded(1200);
            ++out.lateSpells;
        }
        if (now < p.firstReadMs)
            continue; // not reading yet: nothing owed, it starts from where it is
        ++owed;
        if (now < lateUntil)
            continue;
        for (; owed > 0; --owed) {
            if (device.read(buf.data(), buf.size()) != buf.size())
                return out;
            const auto *s = reinterpret_cast<const int16_t *>(buf.constData());
            for (int k = 0; k < perRead; ++k) {
                if (s[k] != 0) {
                    if (out.firstSample < 0)
                        out.firstSample = s[k];
                    if (inGap) {
                        const qint64 ms = gapSamples * 1000 / rate;
                        out.longestGapMs = std::max(out.longestGapMs, ms);
                        // A gap ended by a burst is the stall's own.
                        if (out.depthMs.size() - lastBurstRead > 1)
                            out.longestOtherGapMs = std::max(out.longestOtherGapMs, ms);
                    }
                    began = true;
                    inGap = false;
                    gapSamples = 0;
                } else if (began && !inGap) {
                    inGap = true;
                    ++out.gaps;
                }
                if (began && s[k] == 0) {
                    ++out.silentSamples;
                    ++gapSamples;
                }
            }
            // The age of the read's last sample (never inside a cross-fade): the sample
            // it is (the latest sent with that value) against when the camera took it.
            const int v = s[perRead - 1];
            if (v > 0 && sample > 0) {
                const qint64 index = (sample - 1) - (((sample - 1) - (v - 1)) % 30000 + 30000) % 30000;
                const qint64 takenMs = qint64(index * 1000.0 / rate / p.clockRatio);
                out.oldestMs = std::max(out.oldestMs, now - takenMs);
            }
            const qint64 depth = device.queuedBytes() * 1000 / (rate * 2);
            out.depthMs << depth;
            if (now >= 200 + p.firstReadMs && owed == 1)
                out.maxDepthMs = std::max(out.maxDepthMs, depth);
        }
    }
    return out;
}

} // namespace

class TestAudioDevice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { LogCapture::install(); }
    void patterns_data();
    void patterns();
    void depthAdapts_data();
    void depthAdapts();
    void oddChunksStayOnSamples();
    void readsNeverWait();
    void abortEndsReads();
};

void TestAudioDevice::patterns_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frameMs");
    QTest::addColumn<int>("jitterMs");
    QTest::addColumn<int>("stallEveryMs");
    QTest::addColumn<double>("clockRatio");
    QTest::addColumn<bool>("lateReader");
    QTest::addColumn<int>("firstReadMs");
    QTest::addColumn<int>("maxGaps");
    for (bool late : {false, true})
        for (int rate : {8000, 16000})
            for (int ms : {20, 40})
                QTest::newRow(qPrintable(QString("steady %1 ms at %2 Hz%3").arg(ms).arg(rate).arg(late ? ", reader late" : "")))
                    << rate << ms << 0 << 0 << 1.0 << late << 0 << 0;
    // Jitter larger than half the depth now and then: a few gaps a minute at most.
    QTest::newRow("jitter 60 ms at 8 kHz") << 8000 << 20 << 60 << 0 << 1.0 << false << 0 << 6;
    QTest::newRow("jitter 60 ms at 16 kHz") << 16000 << 40 << 60 << 0 << 1.0 << false << 0 << 6;
    // A 0.7-s stall every 10 s: one gap each, and the burst's stale part goes in it.
    QTest::newRow("stalls at 8 kHz") << 8000 << 20 << 0 << 10000 << 1.0 << false << 0 << 5;
    QTest::newRow("stalls at 16 kHz") << 16000 << 40 << 0 << 10000 << 1.0 << false << 0 << 5;
    // (A reader late just as a burst was let go may run short once more, briefly.)
    QTest::newRow("stalls at 16 kHz, reader late") << 16000 << 20 << 0 << 10000 << 1.0 << true << 0 << 10;
    // A camera clock 2% fast: the surplus is played faster, never a gap or a cut.
    QTest::newRow("fast camera clock") << 16000 << 20 << 0 << 0 << 1.02 << false << 0 << 0;
    QTest::newRow("fast camera clock, reader late") << 8000 << 40 << 0 << 0 << 1.02 << true << 0 << 0;
    // A camera clock 2% slow: 1.2 s short a minute, one gap each time the small depth a
    // play goes on with runs out.
    QTest::newRow("slow camera clock") << 8000 << 20 << 0 << 0 << 0.98 << false << 0
                                       << 1200 / AudioDevice::kResumeMs + 2;
    // The audio server reads first 1.8 s after the start (a suspended sink): what came
    // meanwhile plays from its first sample, and the backlog is played away faster.
    QTest::newRow("first read late") << 16000 << 20 << 0 << 0 << 1.0 << false << 1800 << 0;
    QTest::newRow("first read late, reader late") << 8000 << 40 << 0 << 0 << 1.0 << true << 700 << 0;
}

void TestAudioDevice::patterns()
{
    QFETCH(int, rate);
    QFETCH(int, frameMs);
    QFETCH(int, jitterMs);
    QFETCH(int, stallEveryMs);
    QFETCH(double, clockRatio);
    QFETCH(bool, lateReader);
    QFETCH(int, firstReadMs);
    QFETCH(int, maxGaps);
    Pattern p;
    p.rate = rate;
    p.frameMs = frameMs;
    p.jitterMs = jitterMs;
    p.stallEveryMs = stallEveryMs;
    p.stallMs = stallEveryMs ? 700 : 0;
    p.clockRatio = clockRatio;
    p.lateReader = lateReader;
    p.firstReadMs = firstReadMs;

    LogCapture::clear();
    AudioDevice device(rate, nullptr, AudioDevice::Output::None);
    QVERIFY(device.start());
    const Outcome o = runPattern(device, p);
    const AudioDevice::PlayStats stats = device.stats();
    device.stop();
    const QString seen = QString("%1 gaps, %2 ms silent, deepest %3 ms, %4 underruns, %5 drops (%6 ms), "
                                 "%7 ms let go in silences, %8 ms played faster, late %9 times")
                             .arg(o.gaps).arg(o.silentSamples * 1000 / rate).arg(o.maxDepthMs).arg(stats.underruns)
                             .arg(stats.drops).arg(stats.droppedMs).arg(stats.silencedMs).arg(stats.fasterMs)
                             .arg(o.lateSpells);
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(seen));
    QVERIFY2(o.depthMs.size() >= int((kSeconds * 1000 / clockRatio - firstReadMs) / kReadMs) - 10, qPrintable(seen));
    QVERIFY2(o.gaps <= maxGaps, qPrintable(seen));
    if (lateReader)
        QVERIFY2(o.lateSpells >= 30, qPrintable(seen));
    // The first sound sent is the first heard, however late the output first reads.
    QCOMPARE(o.firstSample, qint64(1));
    const bool steadyInput = jitterMs == 0 && stallEveryMs == 0 && clockRatio == 1.0;
    // Steady input loses nothing, whenever the reader comes: no cut and no underrun (a
    // first read's backlog is played faster, never cut).
    if (steadyInput) {
        QVERIFY2(stats.underruns == 0, qPrintable(seen));
        QVERIFY2(stats.drops == 0 && stats.silencedMs == 0, qPrintable(seen));
        QVERIFY2((stats.fasterMs > 0) == (firstReadMs > 200), qPrintable(seen));
    }
    // Never more than about twice the depth waits for the output (a frame on top, and a
    // jittery camera's clumps) once it reads steadily, but for the bursts after stalls.
    const int target = AudioDevice::kTargetMs;
    if (firstReadMs == 0 && stallEveryMs == 0)
        QVERIFY2(o.maxDepthMs <= 2 * target + 2 * jitterMs + frameMs, qPrintable(seen));
    // Each stall's burst is caught up within 250 ms; a first read's backlog of seconds is
    // played away within five.
    QVector<QPair<int, int>> backAt;
    for (int at : o.stallEnds)
        backAt << qMakePair(at, 250);
    if (firstReadMs > 0)
        backAt << qMakePair(0, 5000);
    for (const auto &b : backAt) {
        // (A late reader's own pile-up, read away by itself, is not a surplus: the lowest
        // depth over the next 300 ms is.)
        const int from = b.first + b.second / kReadMs;
        QVERIFY(from + 300 / kReadMs < o.depthMs.size());
        const qint64 depth = *std::min_element(o.depthMs.begin() + from, o.depthMs.begin() + from + 300 / kReadMs);
        QVERIFY2(depth <= target + frameMs,
                 qPrintable(seen + QString(", %1 ms %2 ms after a burst").arg(depth).arg(b.second)));
    }
    if (stallEveryMs) {
        QVERIFY2(o.stallEnds.size() >= 5, qPrintable(QString::number(o.stallEnds.size())));
        // No stale sound after a stall, and nothing cut where sound plays.
        QVERIFY2(o.oldestMs <= 300, qPrintable(seen + QString(", oldest sound %1 ms").arg(o.oldestMs)));
        QVERIFY2(stats.drops == 0 && stats.silencedMs > 0, qPrintable(seen));
    }
    // Sound that keeps coming plays on: a silence a burst did not end lasts no longer than
    // one frame, but where the camera sends too little (a slow clock, jitter).
    // (A reader late just as a burst was let go reads that silence on: at most its lateness.)
    if (jitterMs == 0 && clockRatio >= 1.0)
        QVERIFY2(o.longestOtherGapMs <= frameMs + (lateReader && stallEveryMs ? 150 : 0),
                 qPrintable(seen + QString(", a gap of %1 ms").arg(o.longestOtherGapMs)));
    if (firstReadMs == 0)
        QVERIFY2(o.oldestMs <= 300 || jitterMs > 0,
                 qPrintable(seen + QString(", oldest sound %1 ms").arg(o.oldestMs)));
    // After an underrun the sound goes on with the next frame or two, not a fresh depth:
    // a slow camera's gaps stay short.
    if (clockRatio < 1.0)
        QVERIFY2(o.longestGapMs <= 70, qPrintable(seen + QString(", a gap of %1 ms").arg(o.longestGapMs)));
    // The steady patterns sit near the target: latency stays small and flat.
    if (steadyInput && !lateReader && firstReadMs == 0) {
        QVector<qint64> d = o.depthMs.mid(200 / kReadMs);
        std::sort(d.begin(), d.end());
        QVERIFY2(d.first() >= target - kReadMs - frameMs && d.last() <= target + frameMs,
                 qPrintable(seen + QString(", depth %1..%2 ms").arg(d.first()).arg(d.last())));
    }
    // One line for a short queue and one for a cut per play, and the count at its end.
    QVERIFY2(LogCapture::count("frame buffer is not enough") <= 1, qPrintable(LogCapture::all().join('\n')));
    QVERIFY2(LogCapture::count("the oldest is dropped") <= 1, qPrintable(LogCapture::all().join('\n')));
    const bool eventful = stats.underruns > 0 || stats.drops > 0 || stats.silencedMs > 0 || stats.fasterMs > 0;
    QCOMPARE(LogCapture::count("sound play ended"), eventful ? 1 : 0);
    if (o.gaps > 0)
        QVERIFY2(LogCapture::count(QString("sound play ended: %1 underruns").arg(stats.underruns)) == 1,
                 qPrintable(LogCapture::all().join('\n')));
}

void TestAudioDevice::depthAdapts_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frameMs");
    QTest::newRow("20-ms frames at 8 kHz") << 8000 << 20;
    QTest::newRow("40-ms frames at 16 kHz") << 16000 << 40;
}

// Steady sound read by an output that now and then reads ahead in a lump (a busy audio
// server) for a minute, then by a steady output for a minute. The gaps the user
// hears thin out as the depth rises; once the output is steady the depth and the
// latency come back down without a gap or a cut.
void TestAudioDevice::depthAdapts()
{
    QFETCH(int, rate);
    QFETCH(int, frameMs);
    AudioDevice device(rate, nullptr, AudioDevice::Output::None);
    QVERIFY(device.start());
    const int perFrame = rate * frameMs / 1000;
    const int perRead = rate * kReadMs / 1000;
    const qint64 bytesPerMs = rate * 2 / 1000;
    constexpr qint64 kUneven = 60000, kEnd = 120000;
    QRandomGenerator random(7207);
    QByteArray buf(perRead * 2, 0);
    qint64 sample = 0, nextFrame = 0, nextRead = 0, aheadFrom = 1000, aheadMs = 0;
    int reads = 0;
    bool began = false, inGap = false;
    QVector<int> gapsPer10s(int(kEnd / 10000), 0);
    QVector<qint64> latencySum(int(kEnd / 10000), 0), latencyCount(int(kEnd / 10000), 0);
    qint64 raisedTarget = 0, floorTarget = 0;
    for (qint64 now = 0; now < kEnd; ++now) {
        for (; nextFrame <= now; nextFrame += frameMs) {
            QByteArray pcm(perFrame * 2, 0);
            auto *s = reinterpret_cast<int16_t *>(pcm.data());
            for (int k = 0; k < perFrame; ++k)
                s[k] = int16_t(1 + (sample++ % 30000));
            device.writeFrame(pcm);
        }
        if (now == 0)
            floorTarget = device.targetBytes();
        while (nextRead <= now) {
            QCOMPARE(device.read(buf.data(), buf.size()), qint64(buf.size()));
            const auto *s = reinterpret_cast<const int16_t *>(buf.constData());
            const int slot = int(now / 10000);
            for (int k = 0; k < perRead; ++k) {
                if (s[k] != 0) {
                    began = true;
                    inGap = false;
                } else if (began && !inGap) {
                    inGap = true;
                    ++gapsPer10s[slot];
                }
            }
            const int v = s[perRead - 1];
            if (v > 0) {
                const qint64 index = (sample - 1) - (((sample - 1) - (v - 1)) % 30000 + 30000) % 30000;
                latencySum[slot] += now - index * 1000 / rate;
                ++latencyCount[slot];
            }
            ++reads;
            // Its next read is due kReadMs after this one's slot; while the output is uneven
            // it now and then reads 40-100 ms ahead at once (a server refilling its sink in
            // a lump), then waits for its slots again.
            const qint64 due = qint64(reads) * kReadMs;
            if (due >= aheadFrom + aheadMs) {
                aheadFrom = due + 300 + random.bounded(1000);
                aheadMs = 40 + random.bounded(61);
            }
            nextRead = due < kUneven && due >= aheadFrom ? aheadFrom : due;
        }
        if (now == kUneven - 1)
            raisedTarget = device.targetBytes();
    }
    const AudioDevice::PlayStats stats = device.stats();
    const qint64 endTarget = device.targetBytes();
    device.stop();
    QStringList lines;
    for (int i = 0; i < gapsPer10s.size(); ++i)
        lines << QString("%1-%2 s: %3 gaps, latency %4 ms").arg(i * 10).arg(i * 10 + 10).arg(gapsPer10s[i])
                     .arg(latencyCount[i] ? latencySum[i] / latencyCount[i] : -1);
    const QString seen = lines.join("; ") + QString("; depth %1 -> %2 -> %3 ms, %4 underruns, %5 drops, %6 ms let go, %7 ms faster")
                                               .arg(floorTarget / bytesPerMs).arg(raisedTarget / bytesPerMs)
                                               .arg(endTarget / bytesPerMs).arg(stats.underruns).arg(stats.drops)
                                               .arg(stats.silencedMs).arg(stats.fasterMs);
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(seen));
    // The uneven output is heard as gaps at the small depth, which thin out as the depth
    // rises: a kept small depth gives 4-10 every 10 s all the minute long.
    QVERIFY2(gapsPer10s[0] >= 3, qPrintable(seen));
    int laterGaps = 0;
    for (int i = 1; i < int(kUneven / 10000); ++i)
        laterGaps += gapsPer10s[i];
    QVERIFY2(laterGaps <= 6, qPrintable(seen));
    QVERIFY2(raisedTarget > floorTarget && raisedTarget <= AudioDevice::kCeilingMs * bytesPerMs, qPrintable(seen));
    // The steady output hears no gap, and the depth comes back to where it began, the
    // latency with it, by playing faster: nothing is cut, nothing let go.
    for (int i = int(kUneven / 10000); i < gapsPer10s.size(); ++i)
        QVERIFY2(gapsPer10s[i] == 0, qPrintable(seen));
    QCOMPARE(endTarget, floorTarget);
    const qint64 latencyRaised = latencySum[5] / latencyCount[5];
    const qint64 latencyEnd = latencySum[11] / latencyCount[11];
    QVERIFY2(latencyEnd + AudioDevice::kStepMs <= latencyRaised, qPrintable(seen));
    QVERIFY2(latencyEnd <= floorTarget / bytesPerMs + frameMs + kReadMs, qPrintable(seen));
    QVERIFY2(stats.drops == 0 && stats.silencedMs == 0 && stats.fasterMs > 0, qPrintable(seen));
}

// Chunks of odd length (a payload that is not PCM passed through as PCM): what the reader
// gets stays on the sample grid through drops and reads, so the sound is not shifted.
void TestAudioDevice::oddChunksStayOnSamples()
{
    AudioDevice device(16000, nullptr, AudioDevice::Output::None);
    QVERIFY(device.start());
    QByteArray stream(640000 * 2, 0);
    auto *src = reinterpret_cast<int16_t *>(stream.data());
    for (int k = 0; k < 640000; ++k)
        src[k] = int16_t(1 + k % 30000);
    QByteArray out;
    QByteArray buf(640, 0);
    // 161-byte chunks, four reads' worth at a time now and then, so the queue is cut often.
    int at = 0, round = 0;
    while (at < stream.size()) {
        const int chunks = (++round % 50 == 0) ? 80 : 4;
        for (int c = 0; c < chunks && at < stream.size(); ++c, at += 161)
            device.writeFrame(stream.mid(at, 161));
        QCOMPARE(device.read(buf.data(), buf.size()), qint64(buf.size()));
        out += buf;
    }
    const int drops = device.stats().drops;
    const qint64 faster = device.stats().fasterMs;
    device.stop();
    const auto *s = reinterpret_cast<const int16_t *>(out.constData());
    int jumps = 0, heard = 0;
    int16_t prev = 0;
    int lastBreak = -1000;
    for (int k = 0; k < out.size() / 2; ++k) {
        if (s[k] == 0)
            continue;
        QVERIFY2(s[k] >= 1 && s[k] <= 30000, qPrintable(QString("sample %1 is %2").arg(k).arg(s[k])));
        const bool next = prev == 0 || s[k] == prev % 30000 + 1;
        // Breaks within 12.5 ms are one cut and its cross-fade.
        if (!next && k - lastBreak > 200)
            ++jumps;
        if (!next)
            lastBreak = k;
        prev = s[k];
        ++heard;
    }
    QVERIFY(heard > 400000);
    // A jump where sound was taken out (each cut of 4 ms or more with its cross-fade),
    // no more; and the bursts were taken out.
    QVERIFY2(jumps <= drops + faster / 4 && faster + drops > 0,
             qPrintable(QString("%1 jumps, %2 cuts, %3 ms played faster in %4 rounds").arg(jumps).arg(drops).arg(faster).arg(round)));
}

// The output's thread never waits: an empty or filling queue reads as silence at once,
// and the queued bytes wait until the depth is reached.
void TestAudioDevice::readsNeverWait()
{
    AudioDevice device(16000, nullptr, AudioDevice::Output::None);
    QVERIFY(device.start());
    QByteArray buf(640, 'x');
    QCOMPARE(device.read(buf.data(), buf.size()), qint64(640));
    QCOMPARE(buf, QByteArray(640, '\0'));
    const qint64 target = device.targetBytes();
    QCOMPARE(target, qint64(16000 * 2 * AudioDevice::kTargetMs / 1000));
    // In 10-ms frames (a frame larger than half the depth raises it).
    for (qint64 left = target - 2; left > 0; left -= 320)
        device.writeFrame(QByteArray(int(qMin<qint64>(left, 320)), 'a'));
    QCOMPARE(device.read(buf.data(), buf.size()), qint64(640));
    QCOMPARE(buf, QByteArray(640, '\0'));
    QVERIFY(!device.playing());
    QCOMPARE(device.queuedBytes(), target - 2);
    device.writeFrame(QByteArray(2, 'b'));
    QCOMPARE(device.read(buf.data(), buf.size()), qint64(640));
    QCOMPARE(buf, QByteArray(640, 'a'));
    QVERIFY(device.playing());
    // A read larger than the depth raises the depth to it, so reads can be served whole.
    QByteArray big(int(target) * 2, 'x');
    QCOMPARE(device.read(big.data(), big.size()), qint64(big.size()));
    QCOMPARE(device.targetBytes(), qint64(big.size()));
    QCOMPARE(device.stats().underruns, 1);
    device.stop();
}

void TestAudioDevice::abortEndsReads()
{
    AudioDevice device(8000, nullptr, AudioDevice::Output::None);
    QVERIFY(device.start());
    device.abort();
    QByteArray buf(100, 0);
    QTest::ignoreMessage(QtWarningMsg, "stopped and read data again");
    QCOMPARE(device.read(buf.data(), buf.size()), qint64(-1));
    device.writeFrame(QByteArray(100, 'q')); // dropped
    device.stop();
    // Started again, it plays again once the depth is reached.
    QVERIFY(device.start());
    device.writeFrame(QByteArray(int(device.targetBytes()) / 2, 'q'));
    device.writeFrame(QByteArray(int(device.targetBytes()) / 2, 'q'));
    QCOMPARE(device.read(buf.data(), buf.size()), qint64(100));
    QCOMPARE(buf, QByteArray(100, 'q'));
    device.stop();
}

KVO_GUILESS_TEST_MAIN(TestAudioDevice)
#include "tst_audiodevice.moc"
