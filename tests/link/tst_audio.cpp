// Camera sound: A-law against ffmpeg's decoder, the frame decryption rule, Opus frames of
// every length, the player's states, and tones played through the
// player and the play thread heard on the test session's null sink.
#include "../support/TestMain.h"
#include "media/sound/AudioCodec.h"
#include "media/sound/AudioDecodeThread.h"
#include "media/sound/AudioDevice.h"
#include "media/sound/AudioPlayer.h"
#include "media/sound/PlayAudioThread.h"
#include "media/routines/kvomedia.h"

#include "AudioTestUtil.h"
#include "MediaTestUtil.h"
#include "../core/LogCapture.h"

#include <QAudioDeviceInfo>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sodium.h>

#include <atomic>

using namespace mediatest;
using namespace audiotest;

namespace {

AudioFrame *makeFrame(uint16_t codec, const QByteArray &payload)
{
    uint8_t header[kDeviceFrameInfoSize] = {};
    auto *f = new AudioFrame(payload, header);
    f->setCodec(codec);
    return f;
}

QByteArray encrypt(const QByteArray &clear, const QByteArray &key, uint64_t counter)
{
    QByteArray out(8 + clear.size(), 0);
    memcpy(out.data(), &counter, 8);
    crypto_stream_chacha20_xor(reinterpret_cast<uint8_t *>(out.data()) + 8,
                               reinterpret_cast<const uint8_t *>(clear.constData()),
                               static_cast<unsigned long long>(clear.size()),
                               reinterpret_cast<const uint8_t *>(out.constData()),
                               reinterpret_cast<const uint8_t *>(key.constData()));
    return out;
}

bool haveSink()
{
    return !QAudioDeviceInfo::defaultOutputDevice().isNull() && qEnvironmentVariableIsSet("PULSE_SERVER");
}

} // namespace

class TestAudio : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void g711MatchesFfmpeg_data();
    void g711MatchesFfmpeg();
    void g711Examples_data();
    void g711Examples();
    void decryptionRule_data();
    void decryptionRule();
    void opusFrames_data();
    void opusFrames();
    void opusBadRates_data();
    void opusBadRates();
    void codecTable();
    void playerStates();
    void playerToneHeard();
    void playThreadToneHeard();
    void toneHeardWhole();

private:
    QTemporaryDir dir_;
    QByteArray key_ = QByteArray(32, '\x5a');
};

void TestAudio::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(sodium_init() >= 0);
    LogCapture::install();
}

using G711Expand = QByteArray (*)(const QByteArray &);
Q_DECLARE_METATYPE(G711Expand)

void TestAudio::g711MatchesFfmpeg_data()
{
    QTest::addColumn<G711Expand>("expand");
    QTest::addColumn<int>("decoderCodec");
    QTest::newRow("A-law") << G711Expand(alawToPcm16) << int(KVOMP4_AUDIO_ALAW);
    QTest::newRow("mu-law") << G711Expand(ulawToPcm16) << int(KVOMP4_AUDIO_ULAW);
}

void TestAudio::g711MatchesFfmpeg()
{
    QFETCH(G711Expand, expand);
    QFETCH(int, decoderCodec);
    QByteArray all(256, 0);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    kvodecoder_params params{decoderCodec, 241, 0, 0, 8000, 1};
    kvodecoder_handle *dec = nullptr;
    QCOMPARE(kvodecoder_open(&params, &dec), 0);
    QByteArray ref(512, 0);
    kvodecoder_packet pkt{reinterpret_cast<const uint8_t *>(all.constData()), 256, 0,
                          reinterpret_cast<uint8_t *>(ref.data()), 0, 0, 0, ref.size()};
    QCOMPARE(kvodecoder_one_frame(dec, &pkt), 0);
    QCOMPARE(pkt.outputLength, 512);
    kvodecoder_close(dec);
    QCOMPARE(expand(all).toHex(), ref.toHex());
}

void TestAudio::g711Examples_data()
{
    QTest::addColumn<G711Expand>("expand");
    QTest::addColumn<QByteArray>("codes");
    QTest::addColumn<QVector<int>>("samples");
    QTest::addColumn<char>("silence");
    QTest::newRow("A-law") << G711Expand(alawToPcm16) << QByteArray::fromHex("0055d580")
                           << QVector<int>{-5504, -8, 8, 5504} << '\xd5';
    // G.711 mu-law: codes are sent complemented, 0xFF and 0x7F are the two zeros.
    QTest::newRow("mu-law") << G711Expand(ulawToPcm16) << QByteArray::fromHex("0080ff7fef7e")
                            << QVector<int>{-32124, 32124, 0, 0, 132, -8} << '\xff';
}

void TestAudio::g711Examples()
{
    QFETCH(G711Expand, expand);
    QFETCH(QByteArray, codes);
    QFETCH(QVector<int>, samples);
    QFETCH(char, silence);
    const QByteArray pcm = expand(codes);
    QCOMPARE(pcm.size(), 2 * codes.size());
    const auto *s = reinterpret_cast<const int16_t *>(pcm.constData());
    for (int i = 0; i < samples.size(); ++i)
        QCOMPARE(int(s[i]), samples[i]);
    // Low byte first.
    QCOMPARE(uint8_t(pcm[0]), uint8_t(uint16_t(samples[0]) & 0xFF));
    QCOMPARE(uint8_t(pcm[1]), uint8_t(uint16_t(samples[0]) >> 8));
    QCOMPARE(expand(QByteArray(160, silence)).size(), 320);
}

void TestAudio::decryptionRule_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<int>("expected");
    QTest::newRow("23 bytes stay") << 23 << true << 23;
    QTest::newRow("24 bytes become 16") << 24 << true << 16;
    QTest::newRow("328 bytes") << 328 << true << 320;
    QTest::newRow("no key") << 100 << false << 100;
}

void TestAudio::decryptionRule()
{
    QFETCH(int, size);
    QFETCH(bool, withKey);
    QFETCH(int, expected);
    QByteArray clear(size - 8, 0);
    for (int i = 0; i < clear.size(); ++i)
        clear[i] = char(i * 7);
    const QByteArray frame = encrypt(clear, key_, 0x1122334455667788ull);
    const QByteArray out = decryptAudioFrame(frame, withKey ? key_ : QByteArray());
    QCOMPARE(out.size(), expected);
    if (expected == size)
        QCOMPARE(out, frame);
    else
        QCOMPARE(out, clear);
}

void TestAudio::opusFrames_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("ms");
    for (int rate : {16000, 48000})
        for (int ms : {20, 60, 120})
            QTest::newRow(qPrintable(QString("%1 Hz %2 ms").arg(rate).arg(ms))) << rate << ms;
}

void TestAudio::opusFrames()
{
    QFETCH(int, rate);
    QFETCH(int, ms);
    const QString file = dir_.filePath(QString("tone-%1-%2.opus").arg(rate).arg(ms));
    const Run enc = run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   QString("sine=frequency=1000:sample_rate=%1").arg(rate), "-t", "1.2", "-ac", "1",
                                   "-c:a", "libopus", "-b:a", "32k", "-frame_duration", QString::number(ms), "-f",
                                   "ogg", file});
    QCOMPARE(enc.exitCode, 0);
    const QVector<Packet> packets = readPackets(file);
    QVERIFY(packets.size() >= 1200 / ms);
    PlayAudioThread thread(rate);
    QByteArray pcm;
    for (const Packet &p : packets) {
        const QByteArray out = thread.decodeOpus(p.data);
        QCOMPARE(out.size(), rate * ms / 1000 * 2);
        pcm += out;
    }
    int loud = 0;
    const double f = toneFrequency(pcm, rate, &loud);
    QVERIFY(loud >= 8);
    QVERIFY2(qAbs(f - 1000) < 20, qPrintable(QString::number(f)));
    // Junk yields nothing and the decoder goes on.
    QVERIFY(thread.decodeOpus(QByteArray("\xff\xff\xff", 3)).isEmpty());
    QCOMPARE(thread.decodeOpus(packets[1].data).size(), rate * ms / 1000 * 2);
}

void TestAudio::opusBadRates_data()
{
    QTest::addColumn<int>("rate");
    for (int rate : {11025, 32000, 44100})
        QTest::newRow(qPrintable(QString("%1 Hz").arg(rate))) << rate;
}

// A rate Opus does not have is refused once, with one line, not again per packet.
void TestAudio::opusBadRates()
{
    QFETCH(int, rate);
    const QVector<Packet> packets = readPackets(mediaPath("opus_48k_20ms.opus"));
    QVERIFY(packets.size() >= 50);
    LogCapture::clear();
    {
        PlayAudioThread thread(rate);
        thread.start();
        for (int i = 0; i < 50; ++i)
            thread.pushFrame(makeFrame(144, packets[i].data));
        thread.cancel();
        QVERIFY(thread.wait(30000));
    }
    QVERIFY2(LogCapture::count("Cannot create decoder") <= 1, qPrintable(LogCapture::all().join('\n')));
    QVERIFY2(LogCapture::count("didn't create") <= 1, qPrintable(LogCapture::all().join('\n')));
}

void TestAudio::codecTable()
{
    AacToPcm aac(16000);
    // 136 without ADTS: PCM as it is; with ADTS: decoded AAC.
    const QByteArray pcm(640, '\x10');
    QScopedPointer<AudioFrame> raw(makeFrame(136, pcm));
    QCOMPARE(audioFrameToPcm(*raw, aac), pcm);
    const QVector<QByteArray> adts = adtsFrames(mediaPath("aac_16k.aac"));
    QByteArray decoded;
    for (int i = 0; i < 10; ++i) {
        QScopedPointer<AudioFrame> f(makeFrame(136, adts[i]));
        decoded += audioFrameToPcm(*f, aac);
    }
    QVERIFY(decoded.size() > 8 * 2048 && decoded.size() <= 10 * 2048);
    QVERIFY2(qAbs(toneFrequency(decoded, 16000) - 1000) < 20, "AAC tone");
    // 144 on the TUTK path writes nothing; anything else is A-law.
    QScopedPointer<AudioFrame> opus(makeFrame(144, QByteArray(40, '\x01')));
    QVERIFY(audioFrameToPcm(*opus, aac).isEmpty());
    QScopedPointer<AudioFrame> alaw(makeFrame(138, QByteArray(160, '\xd5')));
    QCOMPARE(audioFrameToPcm(*alaw, aac), alawToPcm16(QByteArray(160, '\xd5')));
    // 137 is mu-law: a mu-law tone expanded as A-law is distorted (the pitch stays).
    QFile f(mediaPath("ulaw_16k.ulaw"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray tone = f.read(16000);
    QCOMPARE(tone.size(), 16000);
    QScopedPointer<AudioFrame> ulaw(makeFrame(137, tone));
    const QByteArray heard = audioFrameToPcm(*ulaw, aac);
    QCOMPARE(heard, ulawToPcm16(tone));
    QVERIFY2(qAbs(toneFrequency(heard, 16000) - 1000) < 20, "mu-law tone");
    QVERIFY2(toneShare(heard, 16000, 1000) > 0.99, "mu-law tone heard pure");
}

void TestAudio::playerStates()
{
    DeviceProfile profile;
    profile.sampleRate = 8000;
    AudioPlayer player(key_, profile);
    QCOMPARE(player.statusCode(), 3);
    QVERIFY(!player.status());
    // A frame pushed while stopped is discarded.
    player.pushFrame(makeFrame(138, QByteArray(168, 'a')));
    QTest::ignoreMessage(QtWarningMsg, "cannot stop audio again for not started!");
    player.stop();
    for (int round = 0; round < 2; ++round) {
        player.start();
        QVERIFY(player.status());
        QTest::ignoreMessage(QtWarningMsg, "cannot start audio again for status not ready!");
        player.start();
        QTRY_COMPARE_WITH_TIMEOUT(player.statusCode(), 1, 10000);
        player.pushFrame(makeFrame(138, encrypt(QByteArray(160, '\xd5'), key_, 1)));
        player.stop();
        QCOMPARE(player.statusCode(), 3);
        QVERIFY(!player.status());
    }
    // Stopped at once after its start.
    player.start();
    player.stop();
    QCOMPARE(player.statusCode(), 3);
}

namespace {
// How far the sound pushed (ms) runs ahead of what the sink has played (captured bytes).
qint64 sentAhead(qint64 pushedMs, qint64 capturedBytes)
{
    return pushedMs - capturedBytes * 1000 / (kCaptureRate * 2);
}
} // namespace

void TestAudio::playerToneHeard()
{
    if (!haveSink())
        QSKIP("no audio server in this session (scripts/with-test-session.sh starts one)");
    SinkCapture capture;
    QVERIFY(capture.start());
    QTRY_VERIFY_WITH_TIMEOUT(capture.data().size() > 0 || !capture.running(), 10000);
    QVERIFY2(capture.running(), capture.stderrText().constData());
    DeviceProfile profile;
    profile.sampleRate = 8000;
    AudioPlayer player(key_, profile);
    player.start();
    QTRY_COMPARE_WITH_TIMEOUT(player.statusCode(), 1, 10000);
    QFile f(mediaPath("alaw_8k.alaw"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray alaw = f.readAll();
    const int start = capture.data().size();
    uint64_t counter = 1;
    // Pushed at the pace the sink plays, as a camera sends it: the player keeps no more
    // than a fraction of a second of sound waiting.
    for (int i = 0; i + 160 <= alaw.size(); i += 160) {
        QTRY_VERIFY_WITH_TIMEOUT(sentAhead(i / 8, capture.data().size() - start) < 200, 20000);
        player.pushFrame(makeFrame(138, encrypt(alaw.mid(i, 160), key_, counter++)));
    }
    int loud = 0;
    QTRY_VERIFY_WITH_TIMEOUT((toneFrequency(capture.data().mid(start), kCaptureRate, &loud), loud >= 10), 20000);
    player.stop();
    const double freq = toneFrequency(capture.data().mid(start), kCaptureRate, &loud);
    QVERIFY2(qAbs(freq - 1000) < 30, qPrintable(QString::number(freq)));
}

void TestAudio::playThreadToneHeard()
{
    if (!haveSink())
        QSKIP("no audio server in this session (scripts/with-test-session.sh starts one)");
    const QString file = dir_.filePath("tone1500.opus");
    const Run enc = run("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=1500:sample_rate=48000", "-t", "2", "-ac", "1", "-c:a", "libopus",
                                   "-b:a", "48k", "-frame_duration", "60", "-f", "ogg", file});
    QCOMPARE(enc.exitCode, 0);
    const QVector<Packet> packets = readPackets(file);
    QVERIFY(packets.size() > 30);
    SinkCapture capture;
    QVERIFY(capture.start());
    QTRY_VERIFY_WITH_TIMEOUT(capture.data().size() > 0 || !capture.running(), 10000);
    QVERIFY2(capture.running(), capture.stderrText().constData());
    PlayAudioThread thread(48000);
    thread.start();
    const int start = capture.data().size();
    for (int i = 0; i < packets.size(); ++i) { // 60 ms each, at the pace the sink plays
        QTRY_VERIFY_WITH_TIMEOUT(sentAhead(i * 60, capture.data().size() - start) < 200, 20000);
        thread.pushFrame(makeFrame(144, packets[i].data));
    }
    int loud = 0;
    QTRY_VERIFY_WITH_TIMEOUT((toneFrequency(capture.data().mid(start), kCaptureRate, &loud), loud >= 10), 20000);
    thread.cancel();
    QVERIFY(thread.wait(30000));
    const double freq = toneFrequency(capture.data().mid(start), kCaptureRate, &loud);
    QVERIFY2(qAbs(freq - 1500) < 40, qPrintable(QString::number(freq)));
}

// A camera's steady 16-kHz A-law in 20-ms frames, paced by a thread of its own as the
// link delivers it: the sink plays the tone at its pitch and in one piece.
void TestAudio::toneHeardWhole()
{
    if (!haveSink())
        QSKIP("no audio server in this session (scripts/with-test-session.sh starts one)");
    QFile f(mediaPath("alaw_16k.alaw"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray alaw = f.readAll();
    QVERIFY(alaw.size() >= 16000);
    SinkCapture capture;
    QVERIFY(capture.start());
    QTRY_VERIFY_WITH_TIMEOUT(capture.data().size() > 0 || !capture.running(), 10000);
    QVERIFY2(capture.running(), capture.stderrText().constData());
    LogCapture::clear();
    // Late by more than a frame: after an underrun play goes on with kResumeMs (two frames)
    // queued, so a thread that runs a frame late can dry the queue again.
    constexpr int kFrameMs = 20;
    MachineStalls stalls(kFrameMs);
    PlayAudioThread thread(16000);
    thread.start();
    const int start = capture.data().size();
    const int frames = 150; // 3 s
    // Times the camera itself fell behind (a busy machine did not run it): the queue may
    // run dry then, and that gap is the machine's, not the sound road's.
    std::atomic<int> lateSpells{0};
    std::atomic<int> cameraLateMs{0}; // the most each spell was late by, in all
    QScopedPointer<QThread> camera(QThread::create([&]() {
        QElapsedTimer clock;
        clock.start();
        qint64 spellMost = 0;
        for (int i = 0; i < frames; ++i) {
            const qint64 wait = qint64(i) * 20 - clock.elapsed();
            if (wait > 0)
                QThread::msleep(static_cast<unsigned long>(wait));
            const qint64 over = clock.elapsed() - qint64(i) * 20;
            if (over > kFrameMs) {
                lateSpells += spellMost == 0 ? 1 : 0;
                spellMost = qMax(spellMost, over);
            } else if (spellMost > 0) {
                cameraLateMs += int(spellMost);
                spellMost = 0;
            }
            thread.pushFrame(makeFrame(138, alaw.mid((i * 320) % (alaw.size() - 320), 320)));
        }
        cameraLateMs += int(spellMost);
    }));
    camera->start();
    while (!camera->isFinished())
        QTest::qWait(20);
    // Until the tone has ended on the sink (a stretch of silence after it).
    QVERIFY(QTest::qWaitFor([&] {
        int loud = 0;
        toneFrequency(capture.data().mid(start), kCaptureRate, &loud);
        const QByteArray tail = capture.data().right(kCaptureRate / 5 * 2);
        int tailLoud = 0;
        toneFrequency(tail, kCaptureRate, &tailLoud);
        return loud >= 25 && tailLoud == 0;
    }, 30000));
    thread.cancel();
    QVERIFY(thread.wait(30000));
    stalls.stop();
    const QByteArray heard = capture.data().mid(start);
    int loud = 0, silentMs = 0;
    const double freq = toneFrequency(heard, kCaptureRate, &loud);
    QVERIFY2(qAbs(freq - 1000) < 30, qPrintable(QString::number(freq)));
    const int gaps = silentGaps(heard, kCaptureRate, &silentMs);
    // At most one gap of its own (the output's start, or the first read of an output that
    // ran late by up to its own buffer, which raises the depth: until the resume depth is
    // queued again), and one for each time the camera or the whole machine was late, as
    // long as that lateness. Sound sent on time on a machine that ran its threads is never
    // dropped.
    const int late = lateSpells + stalls.spells();
    const int allowed = 1 + late;
    const int ownGapMs = AudioDevice::kOutputBufferMs + AudioDevice::kResumeMs;
    const AudioDevice::PlayStats stats = thread.device()->stats();
    const QString seen = QString("%1 gaps, %2 ms silent, camera late %3 times (%4 ms), machine stalled %5 times "
                                 "(%6 ms), %7 underruns, %8 drops")
                             .arg(gaps).arg(silentMs).arg(lateSpells).arg(cameraLateMs).arg(stalls.spells())
                             .arg(stalls.lateMs()).arg(stats.underruns).arg(stats.drops);
    QVERIFY2(gaps <= allowed && silentMs <= ownGapMs + 40 * late + cameraLateMs + stalls.lateMs(), qPrintable(seen));
    QVERIFY2(stats.drops <= late, qPrintable(seen));
    // A-law needs no Opus decoder, and the output was ended before it could read again.
    QCOMPARE(LogCapture::count("opus decoder"), 0);
    QCOMPARE(LogCapture::count("stopped and read data again"), 0);
}

KVO_GUILESS_TEST_MAIN(TestAudio)
#include "tst_audio.moc"
