// Sound switched on while the computer's audio sink sleeps (suspended when idle, as
// desktops do) and nothing else plays, through both sound roads (the session library's
// clear frames into PlayAudioThread, the TUTK road's encrypted frames into AudioPlayer):
// the camera's first sound is heard, not thrown away while the audio server wakes up. The sinks are a private server's: one whose
// sound is read from a FIFO afterwards, so no recorder keeps it awake, and a null sink
// heard by a recorder that joins once the sound is on and asks for no low latency, so
// the sink wakes as it does on a desktop (the server reads again only ~2 s after the
// output's first fill).
#include "../support/TestMain.h"
#include "core/DeviceProfile.h"
#include "media/sound/AudioFrame.h"
#include "media/sound/AudioPlayer.h"
#include "media/sound/PlayAudioThread.h"

#include "AudioTestUtil.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>
#include <QScopedPointer>
#include <QThread>
#include <QtTest>

#include <sodium.h>

#include <cmath>
#include <memory>

using namespace audiotest;

namespace {

const QByteArray kKey(32, '\x2e');

// One frame of raw PCM (codec 136 without ADTS plays as it is): a tone of `freq`; for the
// TUTK road encrypted under the session key.
AudioFrame *toneFrame(int rate, int ms, double freq, qint64 *phase, bool encrypted)
{
    const int n = rate * ms / 1000;
    QByteArray pcm(n * 2, 0);
    auto *s = reinterpret_cast<int16_t *>(pcm.data());
    for (int k = 0; k < n; ++k, ++*phase)
        s[k] = int16_t(8000 * std::sin(2 * M_PI * freq * double(*phase) / rate));
    if (encrypted) {
        QByteArray sealed(8 + pcm.size(), 0);
        const uint64_t nonce = uint64_t(*phase);
        memcpy(sealed.data(), &nonce, 8);
        crypto_stream_chacha20_xor(reinterpret_cast<uint8_t *>(sealed.data()) + 8,
                                   reinterpret_cast<const uint8_t *>(pcm.constData()),
                                   static_cast<unsigned long long>(pcm.size()),
                                   reinterpret_cast<const uint8_t *>(sealed.constData()),
                                   reinterpret_cast<const uint8_t *>(kKey.constData()));
        pcm = sealed;
    }
    uint8_t header[kDeviceFrameInfoSize] = {};
    auto *f = new AudioFrame(pcm, header);
    f->setCodec(kAudioCodecAac);
    return f;
}

// A sound road as its session drives it: started at the click, fed frames, stopped.
class Road {
public:
    Road(bool tutk, int rate)
    {
        if (!tutk) {
            session_.reset(new PlayAudioThread(rate));
            session_->start();
            return;
        }
        DeviceProfile profile;
        profile.sampleRate = rate;
        player_.reset(new AudioPlayer(kKey, profile));
        player_->start();
    }
    ~Road() { stop(); }
    // True once frames pushed are played (the TUTK road starts on a thread of its own).
    bool ready() const { return session_ || player_->statusCode() == AudioPlayer::Running; }
    void push(AudioFrame *frame)
    {
        if (session_)
            session_->pushFrame(frame);
        else
            player_->pushFrame(frame);
    }
    bool stop()
    {
        if (session_) {
            session_->cancel();
            return session_->wait(30000);
        }
        if (player_->status())
            player_->stop();
        return true;
    }

private:
    std::unique_ptr<PlayAudioThread> session_;
    std::unique_ptr<AudioPlayer> player_;
};

// Pitch of each loud 10-ms stretch of 16-kHz PCM, from its first loud one on.
QVector<double> pitches(const QByteArray &pcm)
{
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    const int n = pcm.size() / 2, block = kCaptureRate / 100;
    QVector<double> out;
    for (int b = 0; b + block <= n; b += block) {
        if (std::sqrt(energyOf(s, b, b + block) / block) < 1000) {
            if (!out.isEmpty())
                out << 0;
            continue;
        }
        int crossings = 0;
        for (int i = b + 1; i < b + block; ++i)
            crossings += (s[i - 1] < 0) != (s[i] < 0);
        out << crossings / 2.0 * 100;
    }
    while (!out.isEmpty() && out.last() == 0)
        out.removeLast();
    return out;
}

} // namespace

class TestSoundStart : public QObject {
    Q_OBJECT
    QuietSink sink_;

private slots:
    void initTestCase()
    {
        QString why;
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            QSKIP("no pulseaudio on this computer");
        QVERIFY(sodium_init() >= 0);
        QVERIFY2(sink_.start(true, &why), qPrintable(why));
    }
    void cleanupTestCase() { sink_.stop(); }

    void firstSoundHeard_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frameMs");
        QTest::addColumn<bool>("tutk");
        for (bool tutk : {false, true}) {
            const QString road = tutk ? "TUTK road" : "session road";
            // The camera sends from the click on while the sink wakes.
            QTest::newRow(qPrintable(road + ", suspended FIFO sink, 16 kHz in 20-ms frames"))
                << "kvo_quiet" << 16000 << 20 << tutk;
            QTest::newRow(qPrintable(road + ", suspended null sink, 8 kHz in 40-ms frames"))
                << "kvo_idle" << 8000 << 40 << tutk;
        }
    }

    // 100 ms of a 500-Hz tone, then a second of 1 kHz, paced as a camera sends them, from
    // the moment the sound is switched on: the sink plays the 500-Hz start, first.
    void firstSoundHeard()
    {
        QFETCH(QString, sink);
        QFETCH(int, rate);
        QFETCH(int, frameMs);
        QFETCH(bool, tutk);
        QString why;
        QVERIFY2(sink_.setDefault(sink, &why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(QAudioDeviceInfo::defaultOutputDevice().deviceName(), sink, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sink_.state(sink), QStringLiteral("SUSPENDED"), 20000);
        sink_.drain();
        QByteArray heard;
        Road road(tutk, rate);
        QTRY_VERIFY_WITH_TIMEOUT(road.ready(), 20000);
        SinkCapture recorder;
        const bool fifo = sink == QLatin1String("kvo_quiet");
        if (!fifo) {
            // The output has woken the sink; the recorder joins before the camera's first
            // frame, asking for its data every two seconds.
            QTRY_COMPARE_WITH_TIMEOUT(sink_.state(sink), QStringLiteral("RUNNING"), 20000);
            QVERIFY(recorder.start(sink, 2000));
            QTRY_VERIFY_WITH_TIMEOUT(sink_.recorded(), 20000);
        }
        const int frames = 1100 / frameMs;
        QScopedPointer<QThread> camera(QThread::create([&]() {
            QElapsedTimer clock;
            clock.start();
            qint64 phase = 0;
            for (int i = 0; i < frames; ++i) {
                // A frame leaves the camera once its last sample has been taken.
                const qint64 wait = qint64(i + 1) * frameMs - clock.elapsed();
                if (wait > 0)
                    QThread::msleep(static_cast<unsigned long>(wait));
                road.push(toneFrame(rate, frameMs, i * frameMs < 100 ? 500 : 1000, &phase, tutk));
            }
        }));
        camera->start();
        // Until the 1-kHz tone has been played and the sink has gone quiet after it.
        QVector<double> p;
        const bool whole = QTest::qWaitFor([&] {
            heard = fifo ? heard + sink_.drain() : recorder.data();
            p = pitches(heard);
            const QByteArray tail = heard.right(kCaptureRate / 5 * 2);
            // (A start that waited for a late server may have been cut back afterwards.)
            return camera->isFinished() && p.count(950) + p.count(1000) + p.count(1050) >= 20
                && std::sqrt(energyOf(reinterpret_cast<const int16_t *>(tail.constData()), 0, tail.size() / 2)
                             / qMax(1, tail.size() / 2)) < 100;
        }, 30000);
        QVERIFY(road.stop());
        QVERIFY(camera->wait(30000));
        QString seen;
        for (int i = 0; i < qMin(20, p.size()); ++i)
            seen += QString::number(p[i]) + QLatin1Char(' ');
        qInfo("first pitches heard: %s(%d stretches)", qPrintable(seen), p.size());
        QVERIFY2(whole, qPrintable(seen));
        // The first sound heard is the first sent: the 500-Hz start, nearly all of it, before
        // any of the 1-kHz tone (a stretch split by an edge or a gap reads as neither).
        int low = 0;
        for (int i = 0; i < p.size() && p[i] < 900; ++i)
            low += qAbs(p[i] - 500) <= 60 ? 1 : 0;
        QVERIFY2(low >= 8, qPrintable(QString("%1 stretches at 500 Hz before the 1-kHz tone: %2").arg(low).arg(seen)));
    }
};

KVO_GUILESS_TEST_MAIN(TestSoundStart)
#include "tst_soundstart.moc"
