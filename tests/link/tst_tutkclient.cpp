// The camera client on the TUTK road: the older simulated camera (kvo-camera --tutk) in a
// process of its own, the stand-in cloud in this one. Commands as the camera received
// them, pictures against the reference decode in both frame layouts, recording, the
// timeline in both reply forms, and the ways a session ends or never starts.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "StandinHarness.h"
#include "camera_timeline.h"
#include "p2p_controls.h"

#include "core/DeviceProfile.h"
#include "media/frame/KVOVideoFrame.h"
#include "link/LibTutk.h"
#include "link/TUTKClientDriver.h"
#include "link/TutkRecvThreads.h"
#include "media/video/VideoBuffer.h"
#include "link/VuCameraClient.h"

#include <QImage>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>

using namespace clienttest;

namespace {

// The reference decode: the clip's first units through the same decoder, unencrypted.
QVector<QImage> referenceDecode(const QString &clipName, bool h265, int n)
{
    const QVector<ClipPacket> clip = loadClip(clipName);
    // Software mode keeps the reference independent of the computer's graphics hardware.
    VideoBuffer ref(h265, QByteArray(), nullptr, VideoBuffer::Mode::Software);
    QVector<QImage> out;
    // Stops at n pictures or at the end of the clip, so the result may be shorter than n; the
    // caller checks its size before indexing.
    for (int i = 0; i < clip.size() && out.size() < n; ++i) {
        uint8_t info[kDeviceFrameInfoSize] = {};
        // The first info byte tells the codec: 80 for H.265 and 78 for H.264. The rest stays zero.
        info[0] = h265 ? 80 : 78;
        KVOVideoFrame f(reinterpret_cast<const uint8_t *>(clip[i].data.constData()), clip[i].data.size(), info);
        bool decoded = false;
        const QPixmap p = ref.decodeFrame(&f, decoded, true);
        // A unit that yields no picture is passed over and leaves no gap in the list.
        if (!p.isNull())
            out << p.toImage();
    }
    return out;
}

} // namespace

// The cases share one cloud, so each registers a camera under an id of its own. A case then checks
// both ends: the client through its signals and the camera through the lines it prints, which come
// from another process and mostly have to be waited for.
class TestTutkClient : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

    // A camera of the given seeded kind, started and ready.
    bool startCamera(SimCamera &cam, const QString &seeded, const QString &clip)
    {
        // The 20 after --timeline has to match the count in seededTimeline(), or the lists will
        // not compare equal.
        return startTutkCamera(cam, cloud_, seeded,
                               {"--media", mediaPath(clip), "--audio", mediaPath("alaw_8k.alaw"), "--timeline", "20"});
    }

    // The seeded timeline as the camera serves it, without its skipped entries.
    static QVector<RecordFileHeader> seededTimeline()
    {
        QVector<RecordFileHeader> out;
        for (const kvocam::TimelineEntry &e : kvocam::timelineEntries(20)) {
            if (e.skip == 1)
                continue;
            RecordFileHeader h;
            // Both types lay out an entry in the same way, so one copy carries all the fields
            // over.
            memcpy(static_cast<void *>(&h), &e, sizeof h);
            out << h;
        }
        return out;
    }

    static bool sameEntries(const QVector<RecordFileHeader> &a, const QVector<RecordFileHeader> &b)
    {
        // The sizes are compared first, which keeps memcmp within both lists.
        return a.size() == b.size() && memcmp(a.constData(), b.constData(), size_t(a.size()) * 8) == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startClientTest(cloud_));
        // The lookup is tested for null before its field is read. A vask_version of -1 is what the
        // cases below count on when they expect the TUTK road.
        QVERIFY(findDeviceProfile(kT3) && findDeviceProfile(kT3)->vask_version == -1);
        // Done once for the whole program and undone in cleanupTestCase(), since the cases each
        // make clients of their own.
        QVERIFY(LibTutk::initialize() > 0);
    }

    void cleanupTestCase() { LibTutk::deInitialize(); }
    // A failed check must not leave its limits to the cases after it.
    void cleanup()
    {
        // Qt Test calls cleanup() after each row, also when a failed check has left the case early
        // and the resets at its end were not reached. 30000 ms and 30 s are the values the cases
        // themselves go back to.
        AvframeRecvThread::setIdleLimitMs(30000);
        TUTKClientDriver::setConnectTimeoutSeconds(30);
        kvo_p2p_set_read_limit(0);
        kvo_p2p_set_no_resend(0);
    }

    // Both layouts: the t3 sends whole-encrypted H.265 and an encrypted timeline, the hub
    // partial-encrypted H.264 and a plain one.
    void liveVideoAndTimeline_data()
    {
        QTest::addColumn<QString>("seeded");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("layout");
        // The reliable-data channel on which the timeline is expected; -1 leaves that check out.
        QTest::addColumn<int>("channel");
        QTest::newRow("t3, whole layout, encrypted timeline")
            << "cam-v2-04" << kT3 << kT3Fw << "h265_360p.h265" << "whole" << 28;
        QTest::newRow("hub, partial layout, plain timeline")
            << "cam-hub-05" << kHub << kHubFw << "h264_360p.h264" << "partial" << -1;
    }
    void liveVideoAndTimeline()
    {
        QFETCH(QString, seeded);
        QFETCH(QString, model);
        QFETCH(QString, fw);
        QFETCH(QString, clip);
        QFETCH(QString, layout);
        QFETCH(int, channel);
        SimCamera cam;
        cam.did = uniqueDid("live");
        QVERIFY(startCamera(cam, seeded, clip));
        // The ready line's fourth word names the layout, which proves that the seeded kind gave
        // the camera this row is about.
        QCOMPARE(cam.with("ready tutk ").at(0).section(' ', 3), layout);

        auto *c = new VuCameraClient(statOf(cam.did, model, fw));
        QVERIFY(!c->supportsVask());
        QVERIFY(c->driver()->usesTutk());
        // The spies are in place before play(), so that no early signal is missed.
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy stopped(c, &VuCameraClient::playStopped);
        QSignalSpy timeline(c, &VuCameraClient::timeLineReady);

        c->play(2, true, QString());
        // Also ends on a failure or a stop, so a broken connect shows at the next check instead of
        // after a minute.
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count() || stopped.count(), 60000);
        // The three stages have to come in this order, each once.
        QCOMPARE(playedStages(played), (QList<int>{2, 3, 4}));
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!cam.bodies(IOTYPE_USER_IPCAM_START).isEmpty(), 20000);
        // Quality 2 and sound on, as given to play().
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_START).at(0), QStringLiteral("{\"enableaudio\":1,\"mac\":\"\",\"videoquality\":2}"));
        QVERIFY(cam.with("login ").at(0).contains(QLatin1String(" signed ")));

        // The camera starts at the clip's first unit, a key frame: picture i is unit i.
        const QVector<QImage> reference = referenceDecode(clip, clip.endsWith(QLatin1String("h265")), 10);
        // The loop below indexes the reference up to 9, and a short decode would leave it with
        // fewer.
        QCOMPARE(reference.size(), 10);
        QVector<FrameInfo> infos;
        const QVector<QImage> got = readPictures(c, 10, &infos);
        QCOMPARE(got.size(), 10);
        for (int i = 0; i < 10; ++i)
            QVERIFY2(got[i] == reference[i], qPrintable(QStringLiteral("picture %1 differs").arg(i)));
        // The clip is 360 lines high and 640 wide; live pictures must not be marked as playback.
        QCOMPARE(infos[0].width, 640);
        QVERIFY(!infos[0].playback);

        // The timeline in its reply form, every seeded entry but the skipped ones.
        QTRY_VERIFY_WITH_TIMEOUT(timeline.count() >= 1, 30000);
        // The first at(0) picks the first emission, the second its only argument of interest, the
        // list.
        QVERIFY(sameEntries(timeline.at(0).at(0).value<QVector<RecordFileHeader>>(), seededTimeline()));
        // The camera's own lines may come a moment after the client has the list.
        QTRY_VERIFY_WITH_TIMEOUT(!cam.with("rdt 0 ").isEmpty() && !cam.with("timeline 0 ").isEmpty(), 20000);
        // The 0 after "rdt" counts the camera's sessions; the replay below is session 1.
        if (channel >= 0)
            QCOMPARE(cam.with("rdt 0 ").at(0), QStringLiteral("rdt 0 %1 open").arg(channel));
        // The third word gives the reply form: 2 for the encrypted timeline, 6 for the plain one.
        QCOMPARE(cam.with("timeline 0 ").at(0).section(' ', 2, 2), channel == 28 ? QStringLiteral("2") : QStringLiteral("6"));

        // Stop, and play the same client again: the timeline comes again on the new session.
        c->stopPlay();
        // The old session has to be over before play() is called again, or its last signals could
        // be counted for the new one.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 30000);
        // Only these two spies start afresh. `failed` keeps counting, so the check at the end
        // covers both sessions.
        played.clear();
        timeline.clear();
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3 || failed.count(), 60000);
        QCOMPARE(playedStages(played), (QList<int>{2, 3, 4}));
        QTRY_VERIFY_WITH_TIMEOUT(timeline.count() >= 1, 30000);
        QVERIFY(sameEntries(timeline.at(0).at(0).value<QVector<RecordFileHeader>>(), seededTimeline()));
        // A new session number shows that the list was fetched again and not repeated from the
        // first session.
        QTRY_VERIFY_WITH_TIMEOUT(!cam.with("rdt 1 ").isEmpty(), 20000);
        QVERIFY(cam.with("rdt 1 ").at(0).endsWith(QLatin1String(" open")));
        QCOMPARE(readPictures(c, 3).size(), 3);
        QCOMPARE(failed.count(), 0);
        QVERIFY(release(c));
    }

    // Odd and broken timeline replies from the camera, read in pieces of 5 bytes: the
    // whole list still arrives, a broken reply is refused with its log line and nothing else.
    void timelineEdges_data()
    {
        QTest::addColumn<QString>("seeded");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("fw");
        QTest::addColumn<QString>("clip");
        // The word sent to the camera to choose how its timeline reply is built.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("refusal"); // empty: the seeded list arrives
        QTest::newRow("plain, length not a multiple of 8")
            << "cam-hub-05" << kHub << kHubFw << "h264_360p.h264" << "odd" << "";
        QTest::newRow("encrypted, length not a multiple of 8")
            << "cam-v2-04" << kT3 << kT3Fw << "h265_360p.h265" << "odd" << "";
        QTest::newRow("plain, length above the cap")
            << "cam-hub-05" << kHub << kHubFw << "h264_360p.h264" << "huge" << "above the limit";
        QTest::newRow("encrypted, S = 0")
            << "cam-v2-04" << kT3 << kT3Fw << "h265_360p.h265" << "s0" << "error filesize is 0";
        QTest::newRow("encrypted, S > L - 12")
            << "cam-v2-04" << kT3 << kT3Fw << "h265_360p.h265" << "sbig" << ", outDataLen is ";
        QTest::newRow("encrypted, L under 12")
            << "cam-v2-04" << kT3 << kT3Fw << "h265_360p.h265" << "short" << "Encrypt data_length err[8].";
    }
    void timelineEdges()
    {
        QFETCH(QString, seeded);
        QFETCH(QString, model);
        QFETCH(QString, fw);
        QFETCH(QString, clip);
        QFETCH(QString, mode);
        QFETCH(QString, refusal);
        SimCamera cam;
        cam.did = uniqueDid("edge");
        QVERIFY(startCamera(cam, seeded, clip));
        cam.tell("timeline " + mode.toLatin1());
        // The camera confirms the mode before the client connects; otherwise the client could
        // still be served the ordinary reply.
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("timeline-mode " + mode) == 1, 20000);
        // Five bytes are less than the 12-byte reply header, so even that has to be put together
        // from several reads.
        kvo_p2p_set_read_limit(5);
        // The log collects lines over all rows, so only a rise above this count belongs to the
        // present one.
        const int refusalsBefore = refusal.isEmpty() ? 0 : LogCapture::count(refusal);
        auto *c = new VuCameraClient(statOf(cam.did, model, fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy timeline(c, &VuCameraClient::timeLineReady);
        c->play(2, false, QString());
        // All three stages are reached in the broken rows as well: play does not depend on a good
        // timeline.
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        if (refusal.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(timeline.count() >= 1, 30000);
            QVERIFY(sameEntries(timeline.at(0).at(0).value<QVector<RecordFileHeader>>(), seededTimeline()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(refusal) > refusalsBefore, 30000);
            // A refused reply gives no signal at all, not one with an empty list.
            QCOMPARE(timeline.count(), 0);
        }
        // The picture stream goes on whatever became of the timeline.
        QCOMPARE(readPictures(c, 3).size(), 3);
        kvo_p2p_set_read_limit(0);
        QVERIFY(release(c));
    }

    // Playback, speed and pan/tilt commands with their bodies; the camera's answers.
    void commandsAndMotor()
    {
        SimCamera cam;
        cam.did = uniqueDid("cmd");
        QVERIFY(startCamera(cam, "cam-v2-04", "h265_360p.h265"));
        auto *c = new VuCameraClient(statOf(cam.did, kT3, kT3Fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy ptz(c, &VuCameraClient::showPTZTip);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        // The commands below need a session that is up, so the case waits for Playing first.
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);

        // Sent during live, the command carries session id 0. The client also keeps the speed: the
        // playback request below goes out with 4.
        c->setVideoPlayBackSpeed(4);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ).size() == 1, 20000);
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ).at(0), QStringLiteral("{\"sessionid\":0,\"speed\":4}"));
        // The arguments are start, offset and end. An end of 0 sets autoswitchtolive to 1, and the
        // start doubles as the session id.
        c->setPlayTime(1765500000, 10, 0);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_PLAYBACK_CTRL_REQ).size() == 1, 20000);
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_PLAYBACK_CTRL_REQ).at(0),
                 QStringLiteral("{\"autoswitchtolive\":1,\"endtime\":0,\"offset\":10,\"sessionid\":1765500000,"
                                "\"speed\":4,\"starttime\":1765500000}"));
        bool sawPlayback = false;
        // Live pictures may still be on their way when playback begins, so up to 300 are read
        // until one is marked as playback and is no older than start + offset, 1765500010.
        for (int round = 0; round < 300 && !sawPlayback; ++round) {
            QVector<FrameInfo> more;
            readPictures(c, 1, &more);
            sawPlayback = !more.isEmpty() && more[0].playback && more[0].time >= 1765500010u;
        }
        QVERIFY(sawPlayback);
        // A start of 0 goes back to live, seen as a second START. Its body is shown in hex after
        // "#": eight zero bytes, not the JSON of the first START.
        c->setPlayTime(0, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_START).size() == 2, 20000);
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_START).at(1), QStringLiteral("#0000000000000000"));
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_AUDIOSTART).size() == 1, 20000);

        // Up at the start answers {"angle":50,"ret":0}: 50 x 3.6 degrees.
        c->controlMotor(3);
        // Operation 3, up, goes out as code 1 in a body of 16 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).size() == 1, 20000);
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).at(0), QStringLiteral("#01000000000000000000000000000000"));
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral("motor angle changed: 180")) == 1, 20000);
        // Right until past the limit: {"ret":-2} gives the tip once.
        for (int i = 0; i < 6; ++i)
            c->controlMotor(2);
        // One move up and six to the right make 7, so index 1 is the first move right, code 6.
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).size() == 7, 20000);
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).at(1), QStringLiteral("#06000000000000000000000000000000"));
        QTRY_COMPARE_WITH_TIMEOUT(ptz.count(), 1, 20000);
        c->controlMotor(1);
        c->controlMotor(4);
        // Left and down bring the total to 9; they are at indexes 7 and 8 with codes 3 and 2.
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).size() == 9, 20000);
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).at(7), QStringLiteral("#03000000000000000000000000000000"));
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_PTZ_COMMAND).at(8), QStringLiteral("#02000000000000000000000000000000"));
        // Moving away from the limit must not bring the tip up again.
        QCOMPARE(ptz.count(), 1);
        QVERIFY(release(c));
    }

    // A quality switch answered by IOTYPE_USER_IPCAM_SETSTREAMCTRL_RESP lets the recording start at a key frame; the
    // file holds the pictures and an A-law track.
    void recording()
    {
        SimCamera cam;
        cam.did = uniqueDid("rec");
        QVERIFY(startCamera(cam, "cam-v2-04", "h265_360p.h265"));
        auto *c = new VuCameraClient(statOf(cam.did, kT3, kT3Fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy title(c, &VuCameraClient::upDateTimeTitle);
        // Sound is on, since the file is expected to have an audio track.
        c->play(2, true, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 5).size(), 5);

        const QString path = QDir::temp().filePath(cam.did + QStringLiteral(".mp4"));
        // A file left from an earlier run could otherwise be probed in place of the new one.
        QFile::remove(path);
        c->PlayVideoRecordOn(path);
        QTRY_VERIFY_WITH_TIMEOUT(cam.bodies(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ).size() == 1, 20000);
        // Switching the recording on is what asks the camera for quality 3.
        QCOMPARE(cam.bodies(IOTYPE_USER_IPCAM_SETSTREAMCTRL_REQ).at(0), QStringLiteral("{\"videoquality\":3}"));
        // The title's argument rises while the recording runs. Pictures are read in the meantime
        // to keep the stream moving, and the count of rounds ends the loop if the title never gets
        // to 3. title.count() is tested first because last() needs at least one emission.
        for (int i = 0; i < 1000 && !(title.count() && title.last().at(0).toInt() >= 3); ++i)
            readPictures(c, 1);
        QVERIFY(title.count() > 0 && title.last().at(0).toInt() >= 3);
        c->PlayVideoRecordOff();
        // The recording does not end within the call: pictures are read on until the title reports
        // -1, and only then is the file looked at.
        for (int i = 0; i < 300 && !(title.count() && title.last().at(0).toInt() == -1); ++i)
            readPictures(c, 1);
        QCOMPARE(title.last().at(0).toInt(), -1);

        const QString streams = mediaProbe(path);
        QVERIFY2(streams.contains(QLatin1String("hevc")), qPrintable(streams));
        QVERIFY2(streams.contains(QLatin1String("pcm_alaw")), qPrintable(streams));
        QProcess md5;
        // Decodes the whole video track and prints a line for each frame, so a damaged picture or
        // a cut file shows in the exit code or in too few lines.
        md5.start(QStringLiteral(KVO_FFMPEG_PROGRAM), {"-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
        QVERIFY(md5.waitForFinished(60000));
        QCOMPARE(md5.exitCode(), 0);
        QVERIFY(md5.readAllStandardOutput().count('\n') > 20);
        QFile::remove(path);
        QVERIFY(release(c));
    }

    // The camera dies mid-stream with a recording open: failed once, the file closed.
    void cameraKilledWhileRecording()
    {
        SimCamera cam;
        cam.did = uniqueDid("kill");
        QVERIFY(startCamera(cam, "cam-v2-04", "h265_360p.h265"));
        auto *c = new VuCameraClient(statOf(cam.did, kT3, kT3Fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy title(c, &VuCameraClient::upDateTimeTitle);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        const QString path = QDir::temp().filePath(cam.did + QStringLiteral(".mp4"));
        QFile::remove(path);
        // Earlier cases may have logged this line too, so the check below asks for exactly one
        // more.
        const int closedBefore = LogCapture::count(QStringLiteral("tk Error Save File Return:"));
        c->PlayVideoRecordOn(path);
        // The camera is killed only once the recording has got going, so that the file has
        // something in it to close.
        for (int i = 0; i < 1000 && !(title.count() && title.last().at(0).toInt() >= 1); ++i)
            readPictures(c, 1);
        QVERIFY(title.count() > 0);
        cam.kill();
        // The process is gone without a goodbye, so the client has to find out by itself that the
        // session has ended.
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count(QStringLiteral("tk Error Save File Return:")), closedBefore + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(title.last().at(0).toInt(), -1, 20000);
        // Leaves time for a second failure signal, which the count would then show.
        QTest::qWait(500);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(c->status(), int(VuCameraClient::Disconnected));
        // ffprobe can name the codec only if the file was finished properly despite the lost
        // session.
        QVERIFY(mediaProbe(path).contains(QLatin1String("hevc")));
        QFile::remove(path);
        QVERIFY(release(c));
    }

    // No data for the idle limit: -20011, once.
    void idleLimit()
    {
        // Set before play(), so that the session runs with 1.5 s instead of the usual 30.
        AvframeRecvThread::setIdleLimitMs(1500);
        SimCamera cam;
        cam.did = uniqueDid("idle");
        QVERIFY(startCamera(cam, "cam-v2-04", "h265_360p.h265"));
        auto *c = new VuCameraClient(statOf(cam.did, kT3, kT3Fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        // Pictures have to come first, so that the failure is due to the pause and not to a stream
        // that never began.
        QCOMPARE(readPictures(c, 2).size(), 2);
        // The camera process lives on and merely falls silent, unlike in the case before, where it
        // is killed.
        cam.tell("pause");
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 30000);
        QCOMPARE(failed.at(0).at(0).toInt(), -20011);
        QTest::qWait(300);
        QCOMPARE(failed.count(), 1);
        QVERIFY(release(c));
        AvframeRecvThread::setIdleLimitMs(30000);
    }

    // Connects that fail, and what the tile hears: asleep, busy, a camera that never
    // answers at the connect limit.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("asleep") << "asleep";
        QTest::newRow("busy") << "busy";
        QTest::newRow("never answers") << "silent";
        QTest::newRow("resend refused") << "noresend";
    }
    void connectFailures()
    {
        QFETCH(QString, kind);
        SimCamera cam;
        cam.did = uniqueDid("fail");
        QVERIFY(startCamera(cam, "cam-v2-04", "h265_360p.h265"));
        if (kind == QLatin1String("asleep")) {
            // Sleep is set in the cloud's account, not by a word to the camera, and the case waits
            // until the camera has taken it over.
            cloud_.server().account().updateCamera(cam.did, QJsonObject{{"power", 2}});
            QTRY_VERIFY_WITH_TIMEOUT(cam.count("state asleep") == 1, 20000);
        } else if (kind == QLatin1String("busy")) {
            cam.tell("state busy");
            QTRY_VERIFY_WITH_TIMEOUT(cam.count("state busy") == 1, 20000);
        } else if (kind == QLatin1String("noresend")) {
            // This switch is on the client's side, in this process, so there is no camera line to
            // wait for.
            kvo_p2p_set_no_resend(1);
        } else {
            // Two seconds instead of 30 keep the wait on the silent camera short.
            TUTKClientDriver::setConnectTimeoutSeconds(2);
            cam.tell("deaf");
            QTRY_VERIFY_WITH_TIMEOUT(cam.count("deaf") == 1, 20000);
        }
        auto *c = new VuCameraClient(statOf(cam.did, kT3, kT3Fw));
        QSignalSpy failed(c, &VuCameraClient::failed);
        QSignalSpy power(c, &VuCameraClient::powerStateChanged);
        QSignalSpy played(c, &VuCameraClient::played);
        c->play(2, false, QString());
        if (kind == QLatin1String("asleep")) {
            // Sleep is not a failure: the tile hears powerStateChanged(false), and `failed` stays
            // silent.
            QTRY_COMPARE_WITH_TIMEOUT(power.count(), 1, 30000);
            QCOMPARE(power.at(0).at(0).toBool(), false);
            QCOMPARE(failed.count(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
            // The code tells the causes apart: 5 for busy, -5 for the refused resend, -13 for the
            // connect limit.
            const int expected = kind == QLatin1String("busy") ? 5 : kind == QLatin1String("noresend") ? -5 : -13;
            QCOMPARE(failed.at(0).at(0).toInt(), expected);
            QTest::qWait(300);
            QCOMPARE(failed.count(), 1);
        }
        // Only the first stage was announced; none of these connects gets as far as stage 3.
        QCOMPARE(playedStages(played), (QList<int>{2}));
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Disconnected), 20000);
        QVERIFY(!c->driver()->isConnected());
        kvo_p2p_set_no_resend(0);
        // Here the camera had already accepted a session, so the client must close it although the
        // connect failed.
        if (kind == QLatin1String("noresend")) // the session the camera had is gone again
            QTRY_VERIFY_WITH_TIMEOUT(cam.count("disconnect ") == 1, 20000);
        if (kind == QLatin1String("silent"))
            TUTKClientDriver::setConnectTimeoutSeconds(30);
        QVERIFY(release(c));
    }

    // Destroy while the connect waits on a camera that never answers: the connect is
    // stopped, not waited out.
    void destroyWhileConnecting()
    {
        SimCamera cam;
        cam.did = uniqueDid("abort");
        QVERIFY(startCamera(cam, "cam-v2-04", "h265_360p.h265"));
        // The connect limit stays at its usual 30 s, so the connect is still waiting when the
        // client is released.
        cam.tell("deaf");
        QTRY_VERIFY_WITH_TIMEOUT(cam.count("deaf") == 1, 20000);
        auto *c = new VuCameraClient(statOf(cam.did, kT3, kT3Fw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy failed(c, &VuCameraClient::failed);
        // Both counts are taken before play(), as earlier cases leave lines of the same kind in
        // the log.
        const int stopsBefore = LogCapture::count(QStringLiteral("stop connection for session"));
        const int connectsBefore = LogCapture::count(QStringLiteral(" connecting on session "));
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 1, 30000);
        // The session is taken before the connect begins; a stop that comes before the
        // connect has begun still ends it.
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral(" connecting on session ")) > connectsBefore, 30000);
        QVERIFY(release(c));
        // Exactly one stop for this session, and no failure signal: giving up on purpose is not
        // reported as an error.
        QCOMPARE(LogCapture::count(QStringLiteral("stop connection for session")), stopsBefore + 1);
        QCOMPARE(failed.count(), 0);
    }

private:
    // Returns the codec name of each stream, one to a line, such as "hevc" and "pcm_alaw". If the
    // file cannot be read the text is empty, and the callers' contains() checks fail.
    static QString mediaProbe(const QString &path)
    {
        QProcess probe;
        probe.start(QStringLiteral(KVO_FFPROBE_PROGRAM),
                    {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
        probe.waitForFinished(60000);
        return QString::fromLatin1(probe.readAllStandardOutput());
    }
};

// Not the guiless main that tst_tutk.cpp uses: the decoded pictures are QPixmaps, which need a GUI
// application.
KVO_TEST_MAIN(TestTutkClient)
#include "tst_tutkclient.moc"
