// Recordings made by the camera client on both roads, against simulated cameras in
// processes of their own: the size the file declares is the stream's, a recording
// turned off (and on again at once, or while the tile is hidden) leaves finished files,
// and one turned off before its first key frame leaves none, as its notice says.
#include "../support/TestMain.h"
#include "ClientTestUtil.h"
#include "MediaClip.h"
#include "StandinHarness.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/DeviceClientDriver.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <sodium.h>

#include <atomic>

using namespace clienttest;

namespace {

quint32 be32(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8 |
           quint32(quint8(b[at + 3]));
}
quint16 be16(const QByteArray &b, int at) { return quint16(quint8(b[at]) << 8 | quint8(b[at + 1])); }

// What the file's boxes say: the largest track header size (the video track's), the video
// sample entry's size, and whether the file ends with the fragment index a finished
// fragmented file carries.
struct Declared {
    QSize track, sample;
    bool finished = false;
};

// Walks the boxes, descending into the containers on the way to the sample entries.
void walk(const QByteArray &b, int from, int to, Declared &d)
{
    static const QByteArrayList containers{"moov", "trak", "mdia", "minf", "stbl"};
    int at = from;
    while (at + 8 <= to) {
        quint64 size = be32(b, at);
        const QByteArray type = b.mid(at + 4, 4);
        int header = 8;
        if (size == 1 && at + 16 <= to) {
            size = quint64(be32(b, at + 8)) << 32 | be32(b, at + 12);
            header = 16;
        } else if (size == 0) {
            size = quint64(to - at);
        }
        if (size < quint64(header) || at + qint64(size) > to)
            return;
        const int body = at + header;
        if (containers.contains(type)) {
            walk(b, body, at + int(size), d);
        } else if (type == "tkhd") {
            const int off = body + (quint8(b[body]) == 1 ? 88 : 76);
            if (off + 8 <= at + int(size)) {
                const QSize s(int(be32(b, off) >> 16), int(be32(b, off + 4) >> 16));
                if (s.width() > d.track.width())
                    d.track = s;
            }
        } else if (type == "stsd") {
            // version/flags, count, then the entries.
            const int entry = body + 8;
            const QByteArray kind = b.mid(entry + 4, 4);
            if ((kind == "avc1" || kind == "hev1" || kind == "hvc1") && entry + 36 <= at + int(size))
                d.sample = QSize(be16(b, entry + 32), be16(b, entry + 34));
        } else if (type == "mfra") {
            d.finished = at + qint64(size) == b.size();
        }
        at += int(size);
    }
}

Declared declared(const QString &path)
{
    Declared d;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return d;
    const QByteArray b = f.readAll();
    walk(b, 0, b.size(), d);
    return d;
}

// The size ffprobe finds by decoding the stream.
QSize probed(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral(KVO_FFPROBE_PROGRAM), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                  "stream=width,height", "-of", "csv=p=0", path});
    if (!p.waitForFinished(60000))
        return QSize();
    const QStringList f = QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(',');
    return f.size() == 2 ? QSize(f[0].toInt(), f[1].toInt()) : QSize();
}

} // namespace

class TestClientRecording : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

private slots:
    void initTestCase()
    {
        // In pixmap mode the picture is scaled for the tile; the recording must not be.
        QVERIFY(startClientTest(cloud_));
        // A session-library model with A-law sound, which the recorder writes.
        auto *alaw = new DeviceProfile;
        alaw->model = QStringLiteral("quenta.camera.r2x");
        alaw->vask_version = 400;
        alaw->full_encrypt = 420;
        alaw->videoCodec = 1;
        alaw->audioCodec = 2;
        alaw->sampleRate = 8000;
        alaw->sampleSize = 16;
        alaw->channelCount = 1;
        deviceProfileList() << alaw;
        QVERIFY(LibTutk::initialize() > 0);
        QCOMPARE(vask_client_init(), 0);
    }
    void cleanupTestCase() { vask_client_finish(); }

    void recordingsAreFinishedAndDeclareTheStreamSize_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<QString>("how"); // how the first recording ends
        QTest::newRow("session library, off") << false << "off";
        QTest::newRow("session library, off and on again at once") << false << "again";
        QTest::newRow("session library, off while hidden") << false << "hidden";
        QTest::newRow("older camera, off") << true << "off";
        QTest::newRow("older camera, off and on again at once") << true << "again";
        QTest::newRow("older camera, off while hidden") << true << "hidden";
    }
    void recordingsAreFinishedAndDeclareTheStreamSize()
    {
        QFETCH(bool, tutk);
        QFETCH(QString, how);
        SimCamera cam;
        cam.did = uniqueDid("rec");
        QString model, fw;
        if (tutk) {
            model = kT3;
            fw = kT3Fw;
            QVERIFY(startTutkCamera(cam, cloud_, QStringLiteral("cam-v2-04"), {"--media", mediaPath("h265_360p.h265")}));
        } else {
            model = QStringLiteral("quenta.camera.r2x");
            fw = kVaskFw;
            QVERIFY(startCamera(cam, cloud_, {"--media", mediaPath("h265_360p.h265"), "--fps", "25"}, model, fw));
        }
        auto *c = new VuCameraClient(statOf(cam.did, model, fw));
        QCOMPARE(c->driver()->usesTutk(), tutk);
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy title(c, &VuCameraClient::upDateTimeTitle);
        c->setVideoFrameSize(1920, 1080);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 3).size(), 3);

        const QString first = QDir::temp().filePath(cam.did + QStringLiteral("-1.mp4"));
        const QString second = QDir::temp().filePath(cam.did + QStringLiteral("-2.mp4"));
        auto lastTitle = [&] { return title.isEmpty() ? 0 : title.last().at(0).toInt(); };
        c->PlayVideoRecordOn(first);
        QVERIFY(readUntil(c, [&] { return lastTitle() >= 2; }));
        QStringList files{first};
        if (how == QLatin1String("again")) {
            // Off and on again before the receive path has seen a frame in between.
            c->PlayVideoRecordOff();
            c->PlayVideoRecordOn(second);
            QVERIFY(readUntil(c, [&] { return QFileInfo(second).size() > 0; }));
            title.clear();
            QVERIFY(readUntil(c, [&] { return lastTitle() >= 2; }));
            files << second;
            c->PlayVideoRecordOff();
            QVERIFY(readUntil(c, [&] { return lastTitle() == -1; }));
        } else if (how == QLatin1String("off")) {
            c->PlayVideoRecordOff();
            QVERIFY(readUntil(c, [&] { return lastTitle() == -1; }));
        } else {
            c->showVideo(false);
            c->PlayVideoRecordOff();
            // Hidden: nothing is read, the frames are dropped on the receive path.
            QTRY_COMPARE_WITH_TIMEOUT(lastTitle(), -1, 30000);
            c->showVideo(true);
        }
        for (const QString &path : files) {
            const Declared d = declared(path);
            QVERIFY2(d.finished, qPrintable(path + QStringLiteral(" was never finished")));
            QCOMPARE(probed(path), QSize(640, 360));
            QCOMPARE(d.track, QSize(640, 360));
            QCOMPARE(d.sample, QSize(640, 360));
            QFile::remove(path);
        }
        QVERIFY(release(c));
    }

    // Record-off before the recording's first key frame: the notice says no file was
    // begun, and none is begun at the key frame that comes while the client's thread is
    // still busy (a replay's connect, say) and has not yet turned the recording off.
    void recordOffBeforeTheFirstKeyFrameLeavesNoFile()
    {
        // A key frame every 4 s, so the recording waits for one.
        // The model's profile names H.265.
        const QString clip = QDir::temp().filePath(QStringLiteral("long-gop.h265"));
        QProcess enc;
        enc.start(QStringLiteral(KVO_FFMPEG_PROGRAM),
                  {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=20", "-t", "8",
                   "-pix_fmt", "yuv420p", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                   "bframes=0:keyint=80:min-keyint=80:scenecut=0:repeat-headers=1:log-level=error", "-f", "hevc",
                   clip});
        QVERIFY(enc.waitForFinished(120000) && enc.exitCode() == 0);
        QProcess idx;
        idx.start(QStringLiteral(KVO_FFPROBE_PROGRAM),
                  {"-v", "error", "-show_entries", "packet=size,flags", "-of", "csv=p=0", clip});
        QVERIFY(idx.waitForFinished(60000) && idx.exitCode() == 0);
        QFile index(clip + QStringLiteral(".idx"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        int n = 0;
        for (const QByteArray &line : idx.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(',');
            if (f.size() >= 2)
                index.write(QByteArray::number(f[0].toInt()) + (f[1].contains('K') ? " 1 " : " 0 ")
                            + QByteArray::number(50 * n++) + "\n");
        }
        index.close();
        QCOMPARE(n, 160);

        SimCamera cam;
        cam.did = uniqueDid("recoff");
        QVERIFY(startCamera(cam, cloud_, {"--media", clip, "--fps", "20"}, QStringLiteral("quenta.camera.r2x"),
                            kVaskFw));
        auto *c = new VuCameraClient(statOf(cam.did, QStringLiteral("quenta.camera.r2x"), kVaskFw));
        QSignalSpy played(c, &VuCameraClient::played);
        QSignalSpy closed(c, &VuCameraClient::recordingClosed);
        c->play(2, false, QString());
        QTRY_VERIFY_WITH_TIMEOUT(played.count() == 3, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(c->status(), int(VuCameraClient::Playing), 20000);
        QCOMPARE(readPictures(c, 3).size(), 3);

        const QString path = QDir::temp().filePath(cam.did + QStringLiteral(".mp4"));
        c->PlayVideoRecordOn(path);
        QVERIFY(QMetaObject::invokeMethod(c, [] {}, Qt::BlockingQueuedConnection)); // the client took it
        // The client's thread is busy until the next key frame has surely come.
        std::atomic<bool> busy{true};
        QVERIFY(QMetaObject::invokeMethod(c, [&busy] {
            while (busy)
                QThread::msleep(5);
        }));
        c->PlayVideoRecordOff();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(closed.first().first().toInt(), -1);
        const bool passed = readPictures(c, 100, 60000).size() == 100; // 5 s of pictures: a key frame among them
        busy = false;
        QVERIFY(passed);
        QVERIFY(QMetaObject::invokeMethod(c, [] {}, Qt::BlockingQueuedConnection));
        QVERIFY(readPictures(c, 10).size() == 10);
        QVERIFY2(!QFileInfo::exists(path), "a file was begun after the notice said none was");
        QVERIFY(release(c));
        QFile::remove(clip);
        QFile::remove(clip + QStringLiteral(".idx"));
    }
};

KVO_TEST_MAIN(TestClientRecording)
#include "tst_clientrecording.moc"
