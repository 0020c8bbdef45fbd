// The demo's cameras as scripts/run.sh starts them (platform/login/demo_cameras.py picks
// each one's clip, sound file and rate from the seeded account): each camera's sound is
// played through the camera client into the test session's null sink and must come out
// at the source's pitch, 1 kHz, not an octave off, and pure (each G.711 law expanded as
// itself).
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaTestUtil.h"
#include "StandinHarness.h"

#include "link/LibTutk.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace clienttest;
using namespace mediatest;

namespace {

struct DemoCamera {
    QString road, did, model, fw, clip, sound;
    int rate = 0;
};

QVector<DemoCamera> demoCameras(QString *problem)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral(KVO_SOURCE_DIR "/platform/login/demo_cameras.py"),
                                        QStringLiteral(KVO_SOURCE_DIR "/platform/cloud/fixtures/account.json")});
    QVector<DemoCamera> out;
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *problem = QString::fromLocal8Bit(p.readAllStandardError());
        return out;
    }
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(' ', Qt::SkipEmptyParts);
        if (f.size() != 8)
            continue;
        out << DemoCamera{f[0], f[1], f[2], f[3], f[5], f[6], f[7].toInt()};
    }
    *problem = QString::fromLocal8Bit(p.readAllStandardError());
    return out;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

} // namespace

class TestDemoSound : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

private slots:
    void initTestCase()
    {
        QVERIFY(startClientTest(cloud_));
        // As the program does: the SDK first, then the session library over it.
        QVERIFY(LibTutk::initialize() > 0);
        QCOMPARE(vask_client_init(), 0);
    }
    void cleanupTestCase() { vask_client_finish(); }

    void cameraPitch_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("seeded");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<int>("rate");
        QString problem;
        const QVector<DemoCamera> cams = demoCameras(&problem);
        // Every codec of the seeded profiles is one the program plays.
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(cams.size() >= 4, qPrintable(problem));
        for (const DemoCamera &c : cams)
            QTest::newRow(qPrintable(c.did + QLatin1Char(' ') + c.model))
                << c.road << c.did << c.model << c.fw << c.clip << c.sound << c.rate;
    }

    void cameraPitch()
    {
        QFETCH(QString, road);
        QFETCH(QString, seeded);
        QFETCH(QString, model);
        QFETCH(QString, fw);
        QFETCH(QString, clip);
        QFETCH(QString, sound);
        QFETCH(int, rate);
        if (QAudioDeviceInfo::defaultOutputDevice().isNull() || !qEnvironmentVariableIsSet("PULSE_SERVER"))
            QSKIP("no audio server in this session (scripts/with-test-session.sh starts one)");
        const QStringList media{"--media", mediaPath(clip), "--audio", mediaPath(sound), "--audio-rate",
                                QString::number(rate)};
        SimCamera cam;
        cam.did = uniqueDid("demo");
        if (road == QLatin1String("vask"))
            // On the wall clock, as the demo runs it (and as a camera sends its sound).
            QVERIFY(startCamera(cam, cloud_, media + QStringList{"--fps", "25", "--join-live", "1"}, model, fw));
        else
            QVERIFY(startTutkCamera(cam, cloud_, seeded, media));
        auto *c = new VuCameraClient(statOf(cam.did, model, fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy audio(c, &VuCameraClient::audioPlayed);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QCOMPARE(playedStages(played), (QList<int>{2, 3, 4}));
        audiotest::SinkCapture sink;
        QVERIFY(sink.start());
        c->playAudio();
        QTRY_COMPARE_WITH_TIMEOUT(audio.count(), 1, 60000);
        // A second and a half of the tone heard without a gap, in 100-ms blocks (pictures
        // read meanwhile, as a tile does): its pitch is that of those blocks.
        int loud = 0;
        QVERIFY2(readUntil(c, [&] {
            audiotest::toneFrequency(sink.data(), audiotest::kCaptureRate, &loud, true);
            return loud >= 15;
        }), qPrintable(QString("%1 loud blocks").arg(loud)));
        const double pitch = audiotest::toneFrequency(sink.data(), audiotest::kCaptureRate, &loud, true);
        const double purity = audiotest::toneShare(sink.data(), audiotest::kCaptureRate, 1000);
        // By hand only (KVO_DEMOSOUND_LISTEN_S=60): how often this road's sound breaks up
        // while a tile would play it, measured after its first second; judged by nobody.
        if (const int listen = qEnvironmentVariableIntValue("KVO_DEMOSOUND_LISTEN_S"); listen > 0) {
            const int from = sink.data().size();
            QElapsedTimer t;
            t.start();
            readUntil(c, [&] { return t.elapsed() >= listen * 1000; }, listen * 1000 + 1000);
            int silentMs = 0;
            const QByteArray heard = sink.data().mid(from);
            const int gaps = audiotest::silentGaps(heard, audiotest::kCaptureRate, &silentMs);
            const double minutes = heard.size() / 2.0 / audiotest::kCaptureRate / 60;
            qInfo("%s road, %s: %.1f gaps/min, %.0f ms silent/min over %.0f s (load %s)", qPrintable(road),
                  qPrintable(sound), gaps / minutes, silentMs / minutes, minutes * 60,
                  qPrintable(loadAverage()));
        }
        QVERIFY(release(c));
        qInfo("%s: %.0f Hz, %.3f of it the tone", qPrintable(sound), pitch, purity);
        QVERIFY2(qAbs(pitch - 1000) < 30, qPrintable(QString("heard %1 Hz for a 1000-Hz tone").arg(pitch)));
        // Each G.711 law expanded as itself: 1.000 heard; mu-law expanded as A-law keeps the
        // pitch but came out at 0.955, the rest a harsh buzz over the tone.
        QVERIFY2(purity > 0.99, qPrintable(QString("%1 of the sound is the tone (%2)").arg(purity).arg(sound)));
    }
};

KVO_TEST_MAIN(TestDemoSound)
#include "tst_demosound.moc"
