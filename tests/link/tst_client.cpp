// The camera client and its session-library driver, end to end: the stand-in cloud in this
// process, simulated cameras (kvo-camera) in processes of their own streaming real media.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "StandinHarness.h"
#include "SurfaceStandIn.h"

#include "media/frame/KVOVideoFrame.h"
#include "link/VASKClientDriver.h"
#include "media/video/VideoBuffer.h"
#include "link/VuCameraClient.h"
#include "core/DeviceProfile.h"
#include "vask.h"

#include <QImage>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

#include <atomic>

using namespace clienttest;

namespace {

// The picture hashes of ffmpeg's framemd5 of a file, one per decoded frame.
QStringList frameHashes(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral(KVO_FFMPEG_PROGRAM), {"-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
                                                 "-f", "framemd5", "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QStringList out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            out << QString::fromLatin1(line.split(',').last().trimmed());
    return out;
}

} // namespace

class TestClient : public QObject {
    Q_OBJECT
    StandinHarness cloud_;
    QVector<QImage> reference_;

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(vask_client_init(), 0);
        LogCapture::install();
        QVERIFY(cloud_.start());
        prepareClients();
        // Downloaded profiles for the transport table: a line that never uses the session
        // library, and one that does from build 500 with whole-frame encryption from 700.
        auto *never = new DeviceProfile;
        never->model = QStringLiteral("quenta.camera.n1x");
        never->vask_version = -1;
        never->full_encrypt = 0;
        auto *later = new DeviceProfile;
        later->model = QStringLiteral("quenta.camera.l5x");
        later->vask_version = 500;
        later->full_encrypt = 700;
        deviceProfileList() << never << later;

        // What the camera's clip decodes to through the same decoder, frame by frame.
        const QVector<ClipPacket> clip = loadClip(QStringLiteral("h265_360p.h265"));
        QVERIFY(!clip.isEmpty());
        VideoBuffer ref(true, QByteArray(), nullptr, VideoBuffer::Mode::Software);
        for (int i = 0; i < 12; ++i) {
            uint8_t info[kDeviceFrameInfoSize] = {};
            info[0] = 80;
            KVOVideoFrame f(reinterpret_cast<const uint8_t *>(clip[i].data.constData()), clip[i].data.size(), info);
            bool decoded = false;
            QPixmap p = ref.decodeFrame(&f, decoded, true);
            if (!p.isNull())
                reference_ << p.toImage();
        }
        QVERIFY(reference_.size() >= 8);
    }

    void cleanupTestCase() { vask_client_finish(); }

    void liveVideoCommandsAndTimeline()
    {
        SimCamera cam;
        cam.did = uniqueDid("live");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--audio", mediaPath("alaw_8k.alaw"),
                                   "--timeline", "300", "--fps", "25"}));

        auto *c = new VuCameraClient(statOf(cam.did));
        QVERIFY(c->supportsVask());
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy timeline(c, &VuCameraClient::timeLineReady);
        QSignalSpy ptz(c, &VuCameraClient::showPTZTip);

        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count() || stopped.count(), 60000);
        QCOMPARE(playedStages(played), (QList<int>{2, 3, 4}));
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);

        // Pictures equal the reference decode of the clip, from its first frame on.
        QVector<FrameInfo> infos;
        const QVector<QImage> got = readPictures(c, 8, &infos);
        QCOMPARE(got.size(), 8);
        for (int i = 0; i < 8; ++i)
            QVERIFY2(got[i] == reference_[i], qPrintable(QStringLiteral("picture %1 differs").arg(i)));
        QVERIFY(!infos[0].playback);
        QVERIFY(infos[0].time > 1356969599u);

        // The timeline: 300 entries in pieces, every seventh marked skipped.
        QTRY_VERIFY_WITH_TIMEOUT(timeline.count() >= 1, 20000);
        const auto entries = timeline.at(0).at(0).value<QVector<RecordFileHeader>>();
        QCOMPARE(entries.size(), 300 - 300 / 7);
        QCOMPARE(entries[0].startTime, 1765500000);
        for (const RecordFileHeader &e : entries)
            QVERIFY(e.skip != 1);

        // Commands with their bodies as the camera received them.
        c->setVideoQuality(2);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(VASK_CMD_STREAM_CTRL_REQ).size() == 1, 20000);
        QCOMPARE(cam.bodies(VASK_CMD_STREAM_CTRL_REQ).at(0), QStringLiteral("{\"videoquality\":2}"));
        c->setVideoPlayBackSpeed(4);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(VASK_CMD_PLAYBACK_SET_SPEED).size() == 1, 20000);
        QCOMPARE(cam.bodies(VASK_CMD_PLAYBACK_SET_SPEED).at(0), QStringLiteral("{\"sessionid\":0,\"speed\":4}"));
        for (int i = 0; i < 4; ++i)
            c->controlMotor(4);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(VASK_CMD_MOTOR_REQ).size() == 4, 20000);
        QCOMPARE(cam.bodies(VASK_CMD_MOTOR_REQ).at(0), QStringLiteral("{\"operation\":4}"));
        QTRY_COMPARE_WITH_TIMEOUT(ptz.count(), 1, 20000); // the fourth step down is past the limit

        c->setPlayTime(1765500000, 30, 0);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(VASK_CMD_PLAYBACK_REQ).size() == 1, 20000);
        QCOMPARE(cam.bodies(VASK_CMD_PLAYBACK_REQ).at(0),
                 QStringLiteral("{\"autoswitchtolive\":1,\"endtime\":0,\"offset\":30,\"sessionid\":1765500000,"
                                "\"speed\":4,\"starttime\":1765500000}"));
        // Recorded frames carry the playback mark and the recording's clock.
        bool sawPlayback = false;
        for (int round = 0; round < 200 && !sawPlayback; ++round) {
            QVector<FrameInfo> more;
            readPictures(c, 1, &more);
            sawPlayback = !more.isEmpty() && more[0].playback && more[0].time >= 1765500030u;
        }
        QVERIFY(sawPlayback);

        // Stop, then play again on a fresh session.
        c->stopPlay();
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("disconnect ") == 1, 30000);
        played.clear();
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QCOMPARE(playedStages(played), (QList<int>{2, 3, 4}));
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 3).size(), 3);
        QCOMPARE(failed.count(), 0);
        QVERIFY(release(c));
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("disconnect ") == 2, 30000);
    }

    // The video counts as started as soon as the start command is out: the tile may pull
    // pictures while the timeline request waits its fixed time, and that request still
    // goes out once, after the start.
    void videoStartsBeforeTheTimelineRequest()
    {
        SimCamera cam;
        cam.did = uniqueDid("order");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--timeline", "10", "--fps", "25"}));
        auto *c = new VuCameraClient(statOf(cam.did));
        const QString started = QStringLiteral("played 4 %1").arg(cam.did);
        const QString asked = QStringLiteral("camera %1 rdt").arg(cam.did);
        // Noted on the worker as it is emitted, beside the driver's log line of the request.
        QObject::connect(c, &VuCameraClient::played, c, [started](PlayStatus s) {
            if (s == PlayVideoStarted)
                qInfo("%s", qPrintable(started));
        }, Qt::DirectConnection);
        QSignalSpy timeline(c, &VuCameraClient::timeLineReady);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::all().indexOf(started) >= 0 && LogCapture::all().indexOf(asked) >= 0, 60000);
        QVERIFY2(LogCapture::all().indexOf(started) < LogCapture::all().indexOf(asked), "the video started only after the timeline request");
        QCOMPARE(c->status(), int(VuCameraClient::Playing));
        QTRY_VERIFY_WITH_TIMEOUT(timeline.count() == 1, 20000);
        // The camera's report line reaches this process through its output pipe, which
        // may come after the timeline itself.
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("timeline "), 1, 20000);
        QVERIFY(release(c));
    }

    // On the OpenGL path the tile learns of the stream from every fifth frame, beginning
    // with the first, so the first picture is counted without waiting for four more.
    void firstFrameReachesTheTileOnTheGlPath()
    {
        VuCameraClient::setRenderModeForTests(1);
        auto restore = qScopeGuard([] { VuCameraClient::setRenderModeForTests(0); });
        SimCamera cam;
        cam.did = uniqueDid("glfirst");
        cam.add(cloud_);
        // One frame a second: four more frames would take four seconds.
        QVERIFY(cam.start(cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("ready ") == 1, 30000);
        SurfaceStandIn surface;
        auto *c = new VuCameraClient(statOf(cam.did));
        // Counted on the thread that decodes, as each frame is drawn.
        std::atomic<int> drawn{0};
        QObject::connect(c, &VuCameraClient::updateOpenGL, c, [&drawn] { ++drawn; }, Qt::DirectConnection);
        c->playNV12(0, false, QString(), &surface);
        FrameInfo info;
        QTRY_VERIFY_WITH_TIMEOUT((c->readFrame(&info, false, nullptr), info.time != 0), 60000);
        // The frames drawn by the time the tile counted the first.
        const int before = drawn;
        QVERIFY2(before < 5, qPrintable(QStringLiteral("%1 frames drawn first").arg(before)));
        QVERIFY(info.time > 1356969599u);
        QVERIFY(release(c));
    }

    // The camera dies mid-stream: one failure that says the session dropped (never the
    // success code), and the client can be released.
    void cameraKilledMidStream()
    {
        SimCamera cam;
        cam.did = uniqueDid("kill");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}));
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QCOMPARE(readPictures(c, 2).size(), 2);
        cam.kill();
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 60000);
        QCOMPARE(failed.at(0).at(0).toInt(), int(DeviceClientDriver::kSessionDropped));
        QTest::qWait(200);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QVERIFY(release(c));
    }

    // Stop or destroy while the frame queue is full and nobody reads: bounded, never
    // left Playing, destroyed emitted, the client deleted.
    void stopAndDestroyWithFullQueue_data()
    {
        QTest::addColumn<bool>("destroyInstead");
        QTest::addColumn<bool>("gl");
        QTest::newRow("stop") << false << false;
        QTest::newRow("destroy") << true << false;
        QTest::newRow("stop, OpenGL") << false << true;
        QTest::newRow("destroy, OpenGL") << true << true;
    }
    void stopAndDestroyWithFullQueue()
    {
        QFETCH(bool, destroyInstead);
        QFETCH(bool, gl);
        SurfaceStandIn surface;
        VuCameraClient::setRenderModeForTests(gl ? 1 : 0);
        auto restore = qScopeGuard([] { VuCameraClient::setRenderModeForTests(0); });
        SimCamera cam;
        cam.did = uniqueDid("full");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "200"}));
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        if (gl)
            c->playNV12(0, false, QString(), &surface);
        else
            c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        // 50 queued pictures (every fifth frame on the OpenGL path) and the receive path
        // waiting for room.
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("sent ") > (gl ? 300 : 80), 30000);
        if (destroyInstead) {
            QVERIFY(release(c));
        } else {
            c->stopPlay();
            QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
            QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
            QVERIFY(release(c));
        }
    }

    // The tile (and its surface) may go while the play waits for the camera: the video
    // starts without it and nothing reaches the surface that is gone.
    void surfaceGoneBeforeTheVideoStarts()
    {
        VuCameraClient::setRenderModeForTests(1);
        auto restore = qScopeGuard([] { VuCameraClient::setRenderModeForTests(0); });
        SimCamera cam;
        cam.did = uniqueDid("gone");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}));
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy played(c, &VuCameraClient::played);
        auto *surface = new SurfaceStandIn;
        c->playNV12(0, false, QString(), surface);
        delete surface;
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 && played.last().at(0).toInt() == PlayVideoStarted, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("sent ") > 50, 30000);
        QCOMPARE(c->status(), int(VuCameraClient::Playing));
        QVERIFY(release(c));
    }

    // Destroy while the connect is still waiting: the wait ends at once.
    void destroyWhileStarting()
    {
        VASKClientDriver::setConnectTimeoutMs(120000);
        const QString did = uniqueDid("nolisten");
        // A camera the cloud knows but that never listens.
        SimCamera cam;
        cam.did = did;
        cam.add(cloud_);
        auto *c = new VuCameraClient(statOf(did));
        QSignalSpy played(c, &VuCameraClient::played);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 1, 30000);
        QTest::qWait(300);
        QVERIFY(release(c));
        VASKClientDriver::setConnectTimeoutMs(60000);
    }

    // Play failures and what the tile hears of them.
    void playFailures_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("pinFlag");
        QTest::addColumn<QString>("supplied");
        QTest::addColumn<int>("failedWith"); // 0: playStopped expected instead
        QTest::newRow("wrong PIN") << "4821" << true << "1111" << -20009;
        QTest::newRow("no PIN set, refused") << "4821" << false << "" << 0;
    }
    void playFailures()
    {
        QFETCH(QString, pin);
        QFETCH(bool, pinFlag);
        QFETCH(QString, supplied);
        QFETCH(int, failedWith);
        SimCamera cam;
        cam.did = uniqueDid("pin");
        cam.add(cloud_, kVaskModel, kVaskFw, pin);
        auto *c = new VuCameraClient(statOf(cam.did, false, pinFlag));
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        c->play(0, false, supplied);
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() + stopped.count() >= 1, 30000);
        if (failedWith) {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toInt(), failedWith);
        } else {
            QCOMPARE(failed.count(), 0);
            QCOMPARE(stopped.count(), 1);
        }
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QVERIFY(release(c));
    }

    // The right PIN: the stage of a supplied PIN comes first.
    void playWithPin()
    {
        SimCamera cam;
        cam.did = uniqueDid("pinok");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}, kVaskModel, kVaskFw, QStringLiteral("4821")));
        auto *c = new VuCameraClient(statOf(cam.did, false, true));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        c->play(0, false, QStringLiteral("4821"));
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 4 || failed.count(), 60000);
        QCOMPARE(playedStages(played), (QList<int>{0, 2, 3, 4}));
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 2).size(), 2);
        QVERIFY(release(c));
    }

    // Which transport the firmware selects, and the full-encryption flag.
    void transportChoice_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<bool>("vask");
        QTest::addColumn<bool>("fullEncrypt");
        const QString builtIn = QStringLiteral("quenta.camera.c1"); // session library from 0, full from 300
        const QString never = QStringLiteral("quenta.camera.n1x");  // vask_version -1
        const QString later = QStringLiteral("quenta.camera.l5x");  // vask_version 500, full 700
        QTest::newRow("above both") << builtIn << "3.2.1_0450" << true << true;
        QTest::newRow("full encryption equal") << builtIn << "3.2.1_0300" << true << true;
        QTest::newRow("below full encryption") << builtIn << "3.2.1_0299" << true << false;
        QTest::newRow("vask_version -1") << never << "3.2.1_9999" << false << true;
        QTest::newRow("vask_version equal") << later << "3.2.1_0500" << true << false;
        QTest::newRow("vask_version below") << later << "3.2.1_0499" << false << false;
        QTest::newRow("vask_version above") << later << "3.2.1_0701" << true << true;
        QTest::newRow("bad firmware") << builtIn << "3.2.x" << false << false;
        QTest::newRow("bad build") << later << "3.2.1_x500" << false << false;
        QTest::newRow("empty firmware") << builtIn << "" << false << false;
        QTest::newRow("no profile") << "ostra.doorbell.z9" << "3.2.1_0450" << false << false;
    }
    void transportChoice()
    {
        QFETCH(QString, model);
        QFETCH(QString, fw);
        QFETCH(bool, vask);
        QFETCH(bool, fullEncrypt);
        VuCameraClient *c = new VuCameraClient(statOf(uniqueDid("choice"), model, fw));
        QCOMPARE(c->supportsVask(), vask);
        QCOMPARE(c->fullEncryptFlag(), fullEncrypt);
        QVERIFY(c->driver() != nullptr);
        QCOMPARE(c->driver()->usesTutk(), !vask);
        QVERIFY(release(c));
    }

    // Recording through the quality confirmation, the timeline refresh after 91 s of the
    // injectable clock (not before), and the camera's sound on the null sink.
    void recordingRefreshAndSound()
    {
        QDateTime base = QDateTime::currentDateTime();
        std::atomic<qint64> offset{0};
        VASKClientDriver::setClock([&] { return base.addSecs(offset.load()); });
        // The clock reads this test's locals: it goes with them, however the test ends.
        struct ClockReset {
            ~ClockReset() { VASKClientDriver::setClock(nullptr); }
        } clockReset;
        SimCamera cam;
        cam.did = uniqueDid("rec");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--audio", mediaPath("alaw_8k.alaw"),
                                   "--timeline", "20", "--fps", "25"}));
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy title(c, &VuCameraClient::upDateTimeTitle);
        QSignalSpy audio(c, &VuCameraClient::audioPlayed);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("timeline "), 1, 20000);

        c->checkPowerOnce();
        QTRY_VERIFY_WITH_TIMEOUT(c->hasSdcard(), 20000);
        offset = 90;
        QCOMPARE(readPictures(c, 30).size(), 30);
        QCOMPARE(cam.count("timeline "), 1);
        offset = 91;
        for (int i = 0; i < 100 && cam.count("timeline ") < 2; ++i)
            readPictures(c, 1);
        QCOMPARE(cam.count("timeline "), 2);

        // Sound on.
        audiotest::SinkCapture sink;
        QVERIFY(sink.start());
        c->playAudio();
        QTRY_COMPARE_WITH_TIMEOUT(audio.count(), 1, 20000);
        QVERIFY2(soundHeard(c, sink), "no sound reached the sink");

        // Recording: quality 3 asked, confirmed by VASK_CMD_STREAM_CTRL_RESP, the file opens at a key frame.
        const QString path = QDir::temp().filePath(cam.did + QStringLiteral(".mp4"));
        QFile::remove(path);
        c->PlayVideoRecordOn(path);
        int pictures = 0;
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(VASK_CMD_STREAM_CTRL_REQ).size() == 1, 20000);
        QCOMPARE(cam.bodies(VASK_CMD_STREAM_CTRL_REQ).at(0), QStringLiteral("{\"videoquality\":3}"));
        // Two seconds on the recording's clock and 45 frames received since it began (the
        // file starts at the next key frame, one in 20): a frame is recorded as it is
        // received, and a busy machine receives fewer a second than the camera sends. The
        // pictures read since then are that many past the ones the client's buffer held.
        QElapsedTimer recording;
        recording.start();
        while (!(title.count() && title.last().at(0).toInt() >= 2 && pictures >= 45 + VideoBuffer::kMaxQueued)
               && recording.elapsed() < 120000)
            pictures += readPictures(c, 1, 200).size();
        QVERIFY2(pictures >= 45 + VideoBuffer::kMaxQueued, qPrintable(QString::number(pictures)));
        QVERIFY(title.count() > 0);
        c->PlayVideoRecordOff();
        for (int i = 0; i < 300 && !(title.count() && title.last().at(0).toInt() == -1); ++i)
            readPictures(c, 1);
        QCOMPARE(title.last().at(0).toInt(), -1);
        QProcess probe;
        probe.start(QStringLiteral(KVO_FFPROBE_PROGRAM),
                    {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
        QVERIFY(probe.waitForFinished(60000));
        const QString streams = QString::fromLatin1(probe.readAllStandardOutput());
        QVERIFY2(streams.contains(QLatin1String("hevc")), qPrintable(streams));
        // Every recorded picture is the clip's own, in order from a key frame on (the
        // camera loops the clip).
        const QStringList clip = frameHashes(mediaPath("h265_360p.h265"));
        const QStringList recorded = frameHashes(path);
        QVERIFY(!clip.isEmpty());
        QVERIFY2(recorded.size() > 20, qPrintable(QString::number(recorded.size())));
        const int from = clip.indexOf(recorded.first());
        QVERIFY(from >= 0);
        for (int i = 0; i < recorded.size(); ++i)
            QVERIFY2(recorded[i] == clip[(from + i) % clip.size()], qPrintable(QStringLiteral("frame %1").arg(i)));
        QVERIFY(release(c));
        VASKClientDriver::setClock(nullptr);
    }

    // The cloud's vendor call fails: the connect gives up within seconds, not after its
    // full wait.
    void vendorCallFails()
    {
        VASKClientDriver::setConnectTimeoutMs(240000);
        SimCamera cam;
        cam.did = uniqueDid("vendor");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265")}));
        cloud_.fault(QJsonObject{{"path", "/v2/device/vask_get_vendor"}, {"status", 500}, {"count", 1}});
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy failed(c, &VuCameraClient::failed);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(stopped.count() + failed.count() >= 1, 60000);
        QCOMPARE(stopped.count(), 1);
        QVERIFY(release(c));
        VASKClientDriver::setConnectTimeoutMs(60000);
    }

    // What the camera's state at connect time makes of a play request.
    void deviceStates_data()
    {
        QTest::addColumn<QString>("control"); // the camera process's device-state control
        QTest::addColumn<bool>("running");    // false: the cloud knows it, nobody listens
        QTest::addColumn<int>("failedWith");  // 0: none
        QTest::addColumn<bool>("powerOff");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("asleep") << "KVO_P2P_ASLEEP" << true << 0 << true << false;
        QTest::newRow("busy") << "KVO_P2P_BUSY" << true << 5 << false << false;
        QTest::newRow("not listening") << "" << false << 0 << false << true;
    }
    void deviceStates()
    {
        QFETCH(QString, control);
        QFETCH(bool, running);
        QFETCH(int, failedWith);
        QFETCH(bool, powerOff);
        QFETCH(bool, stopped);
        SimCamera cam;
        cam.did = uniqueDid("state");
        cam.add(cloud_);
        if (!control.isEmpty())
            cam.env << control + QLatin1Char('=') + cam.p2pId();
        if (running) {
            QVERIFY(cam.start(cloud_, {"--media", mediaPath("h265_360p.h265")}));
            QTRY_VERIFY_WITH_TIMEOUT(cam.count("ready ") == 1, 30000);
        }
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stop(c, &VuCameraClient::playStopped);
        QSignalSpy power(c, &VuCameraClient::powerStateChanged);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() + stop.count() + power.count() >= 1, 90000);
        QCOMPARE(failed.count(), failedWith ? 1 : 0);
        if (failedWith)
            QCOMPARE(failed.at(0).at(0).toInt(), failedWith);
        QCOMPARE(power.count(), powerOff ? 1 : 0);
        if (powerOff) {
            QCOMPARE(power.at(0).at(0).toBool(), false);
            QVERIFY(!c->isPowerOn());
        }
        QCOMPARE(stop.count(), stopped ? 1 : 0);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QVERIFY(release(c));
    }

    // Stop or destroy at each stage of a start: bounded, never left Playing; a stopped
    // client plays again, a destroyed one says so and is deleted.
    void stopOrDestroyWhileStarting_data()
    {
        QTest::addColumn<int>("stage"); // -1: at once, else on that `played` stage
        QTest::addColumn<bool>("destroyInstead");
        for (int stage : {-1, 2, 3, 4}) {
            const QByteArray at = stage < 0 ? QByteArray("at once") : "on played " + QByteArray::number(stage);
            QTest::newRow("stop " + at) << stage << false;
            QTest::newRow("destroy " + at) << stage << true;
        }
    }
    void stopOrDestroyWhileStarting()
    {
        QFETCH(int, stage);
        QFETCH(bool, destroyInstead);
        SimCamera cam;
        cam.did = uniqueDid("stage");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}));
        // The cloud's vendor answer, which the connect waits for in a local event loop
        // of the worker thread, takes long enough for the request to land inside it.
        if (stage == 2)
            cloud_.fault(QJsonObject{{"path", "/v2/device/vask_get_vendor"}, {"delay_ms", 1500}, {"count", 1}});
        auto *c = new VuCameraClient(statOf(cam.did));
        QPointer<VuCameraClient> alive(c);
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy gone(c, &VuCameraClient::destroyed);
        bool acted = false;
        auto act = [&] {
            if (acted)
                return;
            acted = true;
            if (destroyInstead)
                c->destroy();
            else
                c->stopPlay();
        };
        // How many vendor answers the cloud had given when the stop was reported, and
        // whether the slow answer's request had reached it by then (the stand-in takes its
        // rule when a request arrives and logs the request once answered).
        const QString vendorPath = QStringLiteral("/v2/device/vask_get_vendor");
        const int vendorBefore = cloud_.requests(vendorPath).size();
        std::atomic<int> vendorAtStop{-1};
        std::atomic<bool> vendorAskedAtStop{false};
        connect(
            c, &VuCameraClient::playStopped, this,
            [&] {
                if (vendorAtStop < 0) {
                    vendorAskedAtStop = cloud_.server().faults().list().isEmpty();
                    vendorAtStop = cloud_.requests(vendorPath).size() - vendorBefore;
                }
            },
            Qt::DirectConnection);
        QMetaObject::Connection hook = connect(c, &VuCameraClient::played, this, [&](PlayStatus s) {
            if (int(s) == stage)
                act();
        });
        c->play(0, false, QString());
        if (stage < 0)
            act();
        QTRY_VERIFY_WITH_TIMEOUT(acted, 60000);
        disconnect(hook);
        if (destroyInstead) {
            QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
            QVERIFY(c->isDestroying());
            c->deleteLater();
            QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 30000);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        QCOMPARE(failed.count(), 0);
        QVERIFY(c->readFrame(nullptr, false, nullptr).isNull());
        // A stop that came while the connect waited for the cloud did not run inside that
        // wait: the start ended (its answer came) before the stop was reported. (On a busy
        // machine the stop may come before the connect asks at all: then nothing was asked.)
        if (stage == 2)
            QCOMPARE(vendorAtStop.load(), vendorAskedAtStop ? 1 : 0);
        // The camera reports a session's end after the client has closed it; a stop that
        // ran inside the start would leave that session open, and this wait would fail.
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("disconnect "), cam.count("connect "), 30000);
        // Not stuck: the next play runs to the end.
        played.clear();
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QCOMPARE(playedStages(played), (QList<int>{2, 3, 4}));
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 2).size(), 2);
        QVERIFY(release(c));
        // One session at a time: the stop never ran inside the start it stopped.
        QTRY_COMPARE_WITH_TIMEOUT(cam.count("disconnect "), cam.count("connect "), 30000);
        int live = 0, most = 0;
        for (const QString &l : cam.lines) {
            live += l.startsWith(QLatin1String("connect ")) - l.startsWith(QLatin1String("disconnect "));
            most = qMax(most, live);
        }
        QCOMPARE(most, 1);
    }

    // Opus sound from the camera (1032) reaches the null sink.
    void opusSound()
    {
        SimCamera cam;
        cam.did = uniqueDid("opus");
        QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--audio", mediaPath("opus_16k_20ms.opus"),
                                   "--fps", "25"}));
        auto *c = new VuCameraClient(statOf(cam.did));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy audio(c, &VuCameraClient::audioPlayed);
        c->play(0, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        audiotest::SinkCapture sink;
        QVERIFY(sink.start());
        c->playAudio();
        QTRY_COMPARE_WITH_TIMEOUT(audio.count(), 1, 20000);
        QVERIFY2(soundHeard(c, sink), "no sound reached the sink");
        QVERIFY(release(c));
    }

    void codecMapping()
    {
        const int in[] = {1, 4, 5, 1024, 1026, 1027, 1029, 1030, 1032, 99};
        const int out[] = {76, 78, 80, 140, 137, 138, 142, 136, 144, 99};
        for (int i = 0; i < 10; ++i)
            QCOMPARE(VASKClientDriver::convertCodec(in[i]), out[i]);
    }
};

KVO_TEST_MAIN(TestClient)
#include "tst_client.moc"
