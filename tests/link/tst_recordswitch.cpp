// A recording through the real receive path of both drivers: the camera client plays a
// simulated camera (kvo-camera, its own process; over the session library, and as an
// older camera over TUTK alone) that answers the recording's quality request at once and
// changes its picture size two seconds later, mid-recording. Every recorded picture must be
// the camera's own, decoded as ffmpeg decodes what the camera sent.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "MediaTestUtil.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

using namespace clienttest;

class TestRecordSwitch : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        // The program's order: the TUTK SDK first, then the session library over it.
        QVERIFY(LibTutk::initialize() > 0);
        QCOMPARE(vask_client_init(), 0);
        QVERIFY(cloud_.start());
        prepareClients();
    }

    void cleanupTestCase()
    {
        vask_client_finish();
        LibTutk::deInitialize();
    }

    void recordsAcrossQualitySwitch_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::newRow("session library") << false;
        QTest::newRow("TUTK") << true;
    }

    void recordsAcrossQualitySwitch()
    {
        QFETCH(bool, tutk);
        const QString low = mediaPath(QStringLiteral("h265_360p.h265"));
        const QString high = mediaPath(QStringLiteral("h265_1080p.h265"));
        SimCamera cam;
        cam.did = uniqueDid("switch");
        if (tutk) {
            // The older camera of the seeded line, H.265 with whole-frame encryption; its
            // line comes from the downloaded profiles (loaded here, after the other road,
            // whose model the built-in defaults describe).
            loadDeviceProfiles(deviceProfileList());
            QVERIFY(findDeviceProfile(kT3)->vask_version == -1);
            QVERIFY(startTutkCamera(cam, cloud_, QStringLiteral("cam-v2-04"), {"--media", low, "--media-high", high}));
        } else {
            QVERIFY(startCamera(cam, cloud_, {"--media", low, "--media-high", high, "--fps", "20"}));
        }
        auto *c = new VuCameraClient(statOf(cam.did, tutk));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy title(c, &VuCameraClient::upDateTimeTitle);
        c->play(tutk ? 2 : 0, tutk, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);

        const QString path = QDir::temp().filePath(cam.did + QStringLiteral(".mp4"));
        QFile::remove(path);
        c->PlayVideoRecordOn(path);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(tutk ? int(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ) : int(VASK_CMD_STREAM_CTRL_REQ)).size() == 1, 20000);
        // The file begins at a key frame of the old size; the new size follows.
        QVERIFY(readUntil(c, [&] { return cam.count("switched ") == 1; }));
        // Four seconds on the recording's clock and 70 frames sent after the switch: a busy
        // machine sends fewer a second.
        const auto sentSinceSwitch = [&] {
            const uint at = cam.with(QStringLiteral("switched ")).value(0).split(' ').value(2).toUInt();
            int n = 0;
            for (const QString &line : cam.with(QStringLiteral("sent ")))
                n += line.split(' ').value(2).toUInt() >= at ? 1 : 0;
            return n;
        };
        // A busy machine receives and records well behind what the camera sent: the file
        // on disk (whole fragments only) must hold pictures of the new size before the stop.
        // It holds more than 60 pictures, some of them of the new size. Looked at once a
        // second at most; once seen, it stays seen.
        QElapsedTimer lastLook;
        bool newSizeSeen = false;
        const auto newSizeRecorded = [&] {
            if (newSizeSeen || (lastLook.isValid() && lastLook.elapsed() < 1000))
                return newSizeSeen;
            lastLook.start();
            const QStringList onDisk = mediatest::probe(path, "frame=width", "v:0").split('\n');
            newSizeSeen = onDisk.size() > 60 && onDisk.contains(QStringLiteral("1920"));
            return newSizeSeen;
        };
        QVERIFY(readUntil(
            c, [&] { return title.count() && title.last().at(0).toInt() >= 4 && sentSinceSwitch() >= 70 && newSizeRecorded(); },
            180000));
        c->PlayVideoRecordOff();
        QVERIFY(readUntil(c, [&] { return title.count() && title.last().at(0).toInt() == -1; }));
        QVERIFY(release(c));

        // What the camera sent, frame by frame, and how ffmpeg decodes it.
        const QVector<ClipPacket> lowClip = loadClip(QStringLiteral("h265_360p.h265"));
        const QVector<ClipPacket> highClip = loadClip(QStringLiteral("h265_1080p.h265"));
        QMap<uint, const QVector<ClipPacket> *> switches{{0u, &lowClip}};
        uint last = 0;
        for (const QString &line : cam.lines) {
            const QStringList f = line.split(' ');
            if (f.value(0) == QLatin1String("switched"))
                switches.insert(f.value(2).toUInt(), f.value(3).toInt() == 3 ? &highClip : &lowClip);
            else if (f.value(0) == QLatin1String("sent"))
                last = qMax(last, f.value(2).toUInt());
        }
        QByteArray sent;
        for (uint seq = 0; seq <= last; ++seq) {
            auto from = std::prev(switches.upperBound(seq));
            const QVector<ClipPacket> &clip = *from.value();
            sent += clip[int((seq - from.key()) % uint(clip.size()))].data;
        }
        const QString sentPath = QDir::temp().filePath(cam.did + QStringLiteral(".h265"));
        QFile out(sentPath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(sent);
        out.close();
        const QStringList shown = mediatest::frameMd5(sentPath);

        QCOMPARE(mediatest::decodeErrors(path), QByteArray());
        QCOMPARE(mediatest::probe(path, "stream=codec_name", "v:0"), QStringLiteral("hevc"));
        // Described by its first picture, and both sizes in it.
        const QStringList widths = mediatest::probe(path, "frame=width", "v:0").split('\n');
        QCOMPARE(mediatest::probe(path, "stream=width", "v:0"), widths.first());
        QVERIFY2(widths.contains(QStringLiteral("640")) && widths.contains(QStringLiteral("1920")),
                 qPrintable(widths.join(' ')));
        const QStringList recorded = mediatest::frameMd5(path);
        QVERIFY2(recorded.size() > 60, qPrintable(QString::number(recorded.size())));
        // The camera loops its clips: the recording is one stretch of what it sent.
        int from = -1;
        for (int i = shown.indexOf(recorded.first()); i >= 0 && from < 0; i = shown.indexOf(recorded.first(), i + 1))
            if (shown.mid(i, recorded.size()) == recorded)
                from = i;
        QVERIFY2(from >= 0, qPrintable(QStringLiteral("%1 recorded, %2 sent").arg(recorded.size()).arg(shown.size())));
        QFile::remove(path);
        QFile::remove(sentPath);
    }
};

KVO_TEST_MAIN(TestRecordSwitch)
#include "tst_recordswitch.moc"
