// Clip playlists, encrypted segments, thumbnails and sub-brand media downloaded from
// the running stand-in cloud and decrypted; the results are checked against the
// media the stand-in encrypted and played by ffprobe.
#include "../core/LogCapture.h"
#include "cloud/CoreApi.h"
#include "cloud/DravoApi.h"
#include "cloud/KVOHttpRequester.h"
#include "StandinHarness.h"
#include "routes_common.h"

#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {
// Returns an empty array when the file cannot be read. The start-up check on segment1.ts catches a
// directory without media, where a comparison of two empty arrays would otherwise pass.
QByteArray standinMedia(const QString &name)
{
    QFile f(QString::fromLocal8Bit(qgetenv("KVO_STANDIN_MEDIA_DIR")) + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Clip segments count from 1 and the three media files are used in turn: index 1 gives
// segment1.ts, 3 gives segment3.ts, and 4 starts again with segment1.ts.
QString clipSegment(int index)
{
    return QStringLiteral("segment%1.ts").arg((index - 1) % 3 + 1);
}

// The codec names ffprobe finds in the file, or empty when it cannot read it.
QStringList probe(const QString &path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    // A program that cannot be started, runs longer than 30 seconds or reports an error ends in
    // the same empty list, which no test accepts as playable.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringList();
    QStringList codecs = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (QString &c : codecs)
        c = c.trimmed().remove(',');
    // A stream may be listed more than once and in any order. Without repeats and sorted, the list
    // can be compared with a fixed one such as aac, h264.
    codecs.removeDuplicates();
    codecs.sort();
    return codecs;
}
} // namespace

class TestEventDownload : public QObject {
    Q_OBJECT
    StandinHarness cloud_;

    // Fetches and parses the playlist of one clip in a single blocking step. After a failure the
    // playlist is a default one with no segments, so callers check "valid" or the number of
    // segments before they index into it.
    M3u8Playlist fetchPlaylist(const QString &fileId, QByteArray *text = nullptr)
    {
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::eventM3u8Ready);
        api.getEventM3u8WithFileId(fileId, "20251212",
                                   QJsonObject{{"did", "cam-quenta-01"}, {"fileId", fileId},
                                               {"model", "quenta.camera.c1"}, {"isAlarm", true}});
        M3u8Playlist pl;
        // The signal is expected to have come during the call, so its absence counts as a failure
        // and is not waited for.
        if (spy.count() != 1 || spy.at(0).at(0).toInt() != 0)
            return pl;
        if (text)
            *text = spy.at(0).at(3).toByteArray();
        bool ok = false;
        return parseM3u8(spy.at(0).at(3).toByteArray(), ok);
    }

    int mediaRequests(const QString &prefix)
    {
        int n = 0;
        for (const QJsonValue &v : cloud_.server().requestLog().entries()) {
            const QJsonObject e = v.toObject();
            if (e.value("host").toString() == "media" && e.value("path").toString().startsWith(prefix))
                ++n;
        }
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(cloud_.start());
        QVERIFY2(!standinMedia("segment1.ts").isEmpty(), "stand-in media not generated");
    }

    void playlistDownloadsAndPlays()
    {
        QByteArray text;
        const M3u8Playlist pl = fetchPlaylist("clip-0001", &text);
        QVERIFY(pl.valid);
        QVERIFY(text.startsWith("#EXTM3U\n"));
        QCOMPARE(pl.segments.size(), 3);
        // The IV is kept as hex text, and 32 digits make the 16 bytes that AES needs.
        QCOMPARE(pl.iv.size(), 32);
        QCOMPARE(pl.segments[0].extInf, QString("2.000,"));

        QTemporaryDir dir;
        DravoApi api;
        QList<QList<QVariant>> got;
        // The receiver takes all six arguments, so the order of the signals and the contents of
        // each can be checked after the blocking call.
        connect(&api, &DravoApi::eventM3u8PlayListReady, this,
                [&](int ret, QString fileId, QString date, QString path, int index, int count) {
                    got << QList<QVariant>{ret, fileId, date, path, index, count};
                });
        api.getEventM3u8PlayListFileId("clip-0001", "20251212", pl, dir.path());
        QCOMPARE(got.size(), 3); // all before the call returned
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(got[i][0].toInt(), 0);
            // Segment numbers in signals and file names start at 1, while the playlist's own list
            // starts at 0.
            QCOMPARE(got[i][4].toInt(), i + 1);
            QCOMPARE(got[i][5].toInt(), 3);
            const QString path = got[i][3].toString();
            QCOMPARE(path, segmentFilePath(dir.path(), "clip-0001", i + 1));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == standinMedia(clipSegment(i + 1)), qPrintable(path));
            QCOMPARE(probe(path), (QStringList{"aac", "h264"}));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3); // no temporary files left

        // Downloaded segments are reused: only the key is fetched again.
        const int keys = mediaRequests("/key/"), segments = mediaRequests("/segment/");
        DravoApi again;
        QSignalSpy spy(&again, &DravoApi::eventM3u8PlayListReady);
        again.getEventM3u8PlayListFileId("clip-0001", "20251212", pl, dir.path());
        // There is a signal for each segment even when nothing has to be downloaded, so a player
        // sees no difference between new and reused files.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(2).at(0).toInt(), 0);
        QCOMPARE(mediaRequests("/segment/"), segments);
        QCOMPARE(mediaRequests("/key/"), keys + 1);

        // Even then the key must arrive before any segment is handed out.
        cloud_.fault(QJsonObject{{"host", "media"}, {"path", "/key/clip-0001"}, {"status", 404}, {"count", 1}});
        DravoApi noKey;
        QSignalSpy noKeySpy(&noKey, &DravoApi::eventM3u8PlayListReady);
        noKey.getEventM3u8PlayListFileId("clip-0001", "20251212", pl, dir.path());
        cloud_.server().faults().clear();
        // A key that cannot be fetched ends the download with a single signal. Its index is 0
        // because no segment was reached, the path is empty, and the count still tells how many
        // segments the clip has.
        QCOMPARE(noKeySpy.count(), 1);
        QCOMPARE(noKeySpy.at(0).at(0).toInt(), 1);
        QVERIFY(noKeySpy.at(0).at(3).toString().isEmpty());
        QCOMPARE(noKeySpy.at(0).at(4).toInt(), 0);
        QCOMPARE(noKeySpy.at(0).at(5).toInt(), 3);
    }

    // A failed fetch of the clip's key or a segment is logged by host and path: the
    // address's query is its signature, which alone fetches the key while it is valid.
    void failedFetchesLogNoSignature_data()
    {
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("key missing") << "/key/clip-0003" << QJsonObject{{"status", 404}, {"count", 1}};
        QTest::newRow("key server error") << "/key/clip-0003" << QJsonObject{{"status", 503}, {"count", 1}};
        // A segment is tried a second time after a failure, so two refusals are needed to make the
        // download fail. For the key, one is enough.
        QTest::newRow("segment missing twice") << "/segment/clip-0003/2.ts"
                                               << QJsonObject{{"status", 404}, {"count", 2}};
    }
    void failedFetchesLogNoSignature()
    {
        QFETCH(QString, faultPath);
        QFETCH(QJsonObject, fault);
        // The playlist is fetched before the fault is set, because the signed addresses that must
        // not be logged come from it.
        const M3u8Playlist pl = fetchPlaylist("clip-0003");
        QVERIFY(pl.valid);
        const QString signature = QUrl(pl.keyUri).query();
        QVERIFY2(signature.contains("sign="), qPrintable(pl.keyUri));
        fault.insert("host", "media");
        fault.insert("path", faultPath);
        cloud_.fault(fault);
        QTemporaryDir dir;
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::eventM3u8PlayListReady);
        LogCapture::installQuiet();
        api.getEventM3u8PlayListFileId("clip-0003", "20251212", pl, dir.path());
        // The default handler is put back before any check can leave the function, so later
        // messages do not end up in the capture.
        qInstallMessageHandler(nullptr);
        const QStringList logged = LogCapture::all();
        cloud_.server().faults().clear();
        QVERIFY(spy.count() >= 1);
        // The last signal is the one to look at: with the second segment at fault, the first has
        // already been reported as good.
        QVERIFY(spy.last().at(0).toInt() != 0);
        // List position 1 is the second segment, the one that the fault path calls 2.ts.
        const QUrl failed(faultPath.startsWith("/key/") ? pl.keyUri : pl.segments.at(1).url);
        const QString where = failed.host() + ":" + QString::number(failed.port()) + failed.path();
        bool named = false;
        for (const QString &line : logged) {
            // The value after "sign=" is searched for by itself too, because a line could carry
            // the signature without its name.
            QVERIFY2(!line.contains("sign=") && !line.contains(signature.section("sign=", 1)), qPrintable(line));
            named = named || line.contains(where);
        }
        // At least one line must name the host and path. Without this check a download that logged
        // nothing would pass, and a real failure would be hard to trace.
        QVERIFY2(named, qPrintable(logged.join("\n")));
    }

    // Receivers release the API object in their slot, segment by segment; the download
    // must survive its object going away in the middle.
    void receiverReleasesApiPerSegment()
    {
        const M3u8Playlist pl = fetchPlaylist("clip-0001");
        QTemporaryDir dir;
        // The guarded pointer turns null when the object is destroyed, which is how the end of the
        // test can tell that it is gone.
        QPointer<DravoApi> api = new DravoApi(nullptr);
        int seen = 0;
        connect(api, &DravoApi::eventM3u8PlayListReady, this, [&] {
            ++seen;
            sender()->deleteLater();
        });
        api->getEventM3u8PlayListFileId("clip-0001", "20251212", pl, dir.path());
        // The number of signals is left open: once the object has been destroyed it can emit no
        // more. The files are the firm requirement, and all three must be complete.
        QVERIFY(seen >= 1);
        for (int i = 1; i <= 3; ++i) {
            QFile f(segmentFilePath(dir.path(), "clip-0001", i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == standinMedia(clipSegment(i)));
        }
        // No event loop runs here after the call, so a deletion still pending has to be carried
        // out by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(api.isNull());
    }

    // Addresses handed out in playlists are not the cloud's hosts: the session stays home.
    void plainFetchesCarryNoSession()
    {
        const M3u8Playlist pl = fetchPlaylist("clip-0001");
        CoreApi api;
        QByteArray key;
        // The plain fetch succeeds with the signed address alone, and the 16 bytes are the length
        // of an AES-128 key.
        QCOMPARE(api.getUrlData(pl.keyUri, key, 10000), 0);
        QCOMPARE(key.size(), 16);

        // The stand-in would notice: the same fetch with the session cookies is refused.
        QNetworkAccessManager manager;
        auto *jar = new QNetworkCookieJar(&manager);
        KVOHttpRequester::setSessionCookies(jar);
        manager.setCookieJar(jar);
        QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(pl.keyUri)));
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        delete reply;
    }

    void crlfPlaylist()
    {
        QByteArray text;
        // The lines of this playlist end in CR LF. A CR left at the end of an address or of the IV
        // would spoil the download or the decryption, so comparing the decrypted file also tests
        // the parser.
        const M3u8Playlist pl = fetchPlaylist("clip-0003", &text);
        QVERIFY(text.contains("\r\n"));
        QCOMPARE(pl.segments.size(), 3);
        QTemporaryDir dir;
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::eventM3u8PlayListReady);
        api.getEventM3u8PlayListFileId("clip-0003", "20251212", pl, dir.path());
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(2).at(0).toInt(), 0);
        QFile f(spy.at(2).at(3).toString());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == standinMedia(clipSegment(3)));
    }

    void singleSegment_data()
    {
        QTest::addColumn<double>("seek");
        QTest::addColumn<int>("seekOut");
        // The position is cut to whole seconds towards zero: 2.9 becomes 2, and -0.5 becomes 0,
        // where rounding down would give -1.
        QTest::newRow("2.9") << 2.9 << 2;
        QTest::newRow("-0.5") << -0.5 << 0;
    }
    void singleSegment()
    {
        QFETCH(double, seek);
        QFETCH(int, seekOut);
        const M3u8Playlist pl = fetchPlaylist("clip-0002");
        QCOMPARE(pl.segments.size(), 3);
        QTemporaryDir dir;
        const QString path = segmentFilePath(dir.path(), "clip-0002", 2);
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::eventM3u8PlayReady);
        // The caller supplies everything about the segment, including the target path. Position 1
        // in the list goes together with segment number 2 of 3, and the signal hands these numbers
        // back unchanged.
        api.getEventM3u8PlayFileId("clip-0002", pl.keyUri, pl.iv, pl.segments[1].url, pl.segments[1].extInf, 2, 3,
                                   path, seek);
        QCOMPARE(spy.count(), 1);
        const QList<QVariant> a = spy.at(0);
        QCOMPARE(a.at(0).toInt(), 0);
        QCOMPARE(a.at(2).toString(), QString("2.000,"));
        QCOMPARE(a.at(3).toString(), path);
        QCOMPARE(a.at(4).toInt(), 2);
        QCOMPARE(a.at(5).toInt(), 3);
        QCOMPARE(a.at(6).toInt(), seekOut);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == standinMedia(clipSegment(2)));
    }

    // A failed decryption writes nothing and is reported; nothing half-done is reused.
    void failuresWriteNothing_data()
    {
        QTest::addColumn<QString>("faultPath");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("fileId");
        // A null string leaves the playlist's own IV in place. Other values replace it, or the key
        // address if they begin with "file:".
        QTest::addColumn<QString>("iv");
        QTest::addColumn<int>("ret");
        QTest::addColumn<int>("signalCount");
        // This key has the right length of 16 bytes but the wrong content, so it can only be
        // noticed when decrypting. The next row has a key of the wrong length, and both end in 2;
        // a key that cannot be fetched gives 1.
        QTest::newRow("wrong key") << "/key/clip-0002"
                                   << QJsonObject{{"body", "plain"}, {"text", "0123456789abcdef"}} << "clip-0002"
                                   << QString() << 2 << 1;
        QTest::newRow("short key") << "/key/clip-0002" << QJsonObject{{"body", "plain"}, {"text", "short"}}
                                   << "clip-0002" << QString() << 2 << 1;
        QTest::newRow("key missing") << "/key/clip-0002" << QJsonObject{{"status", 404}} << "clip-0002" << QString()
                                     << 1 << 1;
        // 4096 bytes are a whole number of 16-byte blocks, so the length alone does not give the
        // damage away.
        QTest::newRow("damaged segment") << "/segment/clip-0002/1.ts"
                                         << QJsonObject{{"body", "plain"}, {"text", QString(4096, 'x')}}
                                         << "clip-0002" << QString() << 2 << 1;
        QTest::newRow("segment missing twice") << "/segment/clip-0002/1.ts" << QJsonObject{{"status", 404}, {"count", 2}}
                                               << "clip-0002" << QString() << 1 << 1;
        QTest::newRow("short IV") << "" << QJsonObject() << "clip-0002" << "0xabcd" << 2 << 1;
        // The length of 32 is right here but "g" is no hex digit, so checking the length would not
        // be enough.
        QTest::newRow("IV not hex") << "" << QJsonObject() << "clip-0002" << QString(32, 'g') << 2 << 1;
        QTest::newRow("key from a local file") << "" << QJsonObject() << "clip-0002" << "file:///etc/hostname" << 2 << 1;
        // The playlist itself is good in this row and only the id is not. The id becomes part of a
        // file name, and one that climbs out of the target directory is refused.
        QTest::newRow("file id with a path") << "" << QJsonObject() << "../clip-0002" << QString() << 2 << 1;
    }
    void failuresWriteNothing()
    {
        QFETCH(QString, faultPath);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, fileId);
        QFETCH(QString, iv);
        QFETCH(int, ret);
        QFETCH(int, signalCount);
        M3u8Playlist pl = fetchPlaylist("clip-0002");
        QVERIFY(pl.valid);
        if (iv.startsWith("file:"))
            pl.keyUri = iv; // the column also carries a replacement key address
        else if (!iv.isNull())
            pl.iv = iv.startsWith("0x") ? iv.mid(2) : iv;
        if (!faultPath.isEmpty()) {
            fault.insert("host", "media");
            fault.insert("path", faultPath);
            // Rows without a count get one use of the fault, which is enough for those that set
            // none.
            if (!fault.contains("count"))
                fault.insert("count", 1);
            cloud_.fault(fault);
        }
        QTemporaryDir dir;
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::eventM3u8PlayListReady);
        api.getEventM3u8PlayListFileId(fileId, "20251212", pl, dir.path());
        cloud_.server().faults().clear();
        QCOMPARE(spy.count(), signalCount);
        QCOMPARE(spy.last().at(0).toInt(), ret);
        // Hidden files are counted too, so a temporary file with a leading dot would also be
        // found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

        // The next download succeeds and is not fooled by anything left behind.
        if (fileId == "clip-0002") {
            // The same directory is used again on purpose. Files already present are taken as
            // finished segments, so a partial one left behind would be handed out here as good.
            DravoApi again;
            QSignalSpy ok(&again, &DravoApi::eventM3u8PlayListReady);
            // A fresh playlist is needed, as the row may have changed the key address or the IV in
            // the first one.
            again.getEventM3u8PlayListFileId(fileId, "20251212", fetchPlaylist("clip-0002"), dir.path());
            QCOMPARE(ok.count(), 3);
            QCOMPARE(ok.at(0).at(0).toInt(), 0);
            QFile f(ok.at(0).at(3).toString());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == standinMedia(clipSegment(1)));
        }
    }

    void invalidPlaylist()
    {
        // Only a segment is filled in, with no key or IV, and "valid" is never set. That gives -2,
        // a code apart from the network's 1 and the decryption's 2, and the count still reports
        // the one segment.
        M3u8Playlist pl;
        pl.segments << M3u8Segment{"2,", "http://127.0.0.1:1/x.ts"};
        DravoApi api;
        QSignalSpy spy(&api, &DravoApi::eventM3u8PlayListReady);
        api.getEventM3u8PlayListFileId("clip-0001", "20251212", pl, QDir::tempPath());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), -2);
        QCOMPARE(spy.at(0).at(5).toInt(), 1);
    }

    void thumbnailOnPoolThread()
    {
        QByteArray image;
        int ret = -1;
        QString id;
        // The object is created, used and deleted in the worker, so its signal is delivered there
        // directly. The results go into variables of this function, which is in order because they
        // are read only after wait() has returned.
        QThread *worker = QThread::create([&] {
            // As the history dialog's thumbnail tasks do: no parent, on the task's thread.
            auto *api = new DravoApi(nullptr);
            QObject::connect(api, &DravoApi::eventImgReady, api, [&](int r, QString fileId, QByteArray bytes) {
                ret = r;
                id = fileId;
                image = bytes;
            });
            // The call delivers its signal before it returns. The worker therefore needs no event
            // loop, and the object can be deleted on the next line.
            api->getEventImgWithImgStoreId("img-0003", QJsonObject{{"did", "cam-quenta-01"}, {"stoId", "img-0003"},
                                                                  {"segmentIv", QString(QByteArray(16, '\0').toBase64())}});
            delete api;
        });
        worker->start();
        QVERIFY(worker->wait(30000));
        delete worker;
        QCOMPARE(ret, 0);
        QCOMPARE(id, QString("img-0003"));
        QVERIFY(image == standinMedia("thumbnail.jpg"));
        // These two bytes begin every JPEG file. Decoding the image as well shows that the data is
        // whole and not just right at the start.
        QVERIFY(image.startsWith("\xff\xd8"));
        QImage decoded;
        QVERIFY(decoded.loadFromData(image, "JPEG"));
        QCOMPARE(decoded.size(), QSize(320, 180));

        DravoApi missing;
        QSignalSpy spy(&missing, &DravoApi::eventImgReady);
        missing.getEventImgWithImgStoreId("img-none", QJsonObject{{"stoId", "img-none"}});
        QCOMPARE(spy.count(), 1);
        // An image that does not exist still produces one signal, with an error and no bytes, so a
        // waiting task can finish.
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QVERIFY(spy.at(0).at(2).toByteArray().isEmpty());
    }

    void subBrandEventsAndMedia()
    {
        // The spy stores the list in a QVariant and needs the type to be known under this name
        // before it is created.
        qRegisterMetaType<QList<eventPellum>>("QList<eventPellum>");
        DravoApi list;
        QSignalSpy listSpy(&list, &DravoApi::eventListReadyPellum);
        list.getEventListPellum(QJsonObject{{"did", "cam-quenta-01"}});
        QVERIFY(listSpy.wait(10000));
        QCOMPARE(listSpy.at(0).at(0).toInt(), 0);
        const auto events = listSpy.at(0).at(1).value<QList<eventPellum>>();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].key, QString("sb-key-0001"));
        QCOMPARE(QStringList({events[0].value1, events[0].value2, events[0].value3, events[0].value4}),
                 (QStringList{"img-0001", "clip-0001", "6", "motion"}));
        // Values that an event does not have arrive as empty strings, so the receiver need not
        // tell absent from empty.
        QCOMPARE(QStringList({events[1].value3, events[1].value4}), (QStringList{"", ""}));

        DravoApi img;
        QSignalSpy imgSpy(&img, &DravoApi::eventImgReadyPellum);
        // The key is given twice for two purposes: inside the object it tells the cloud which
        // media is wanted, and as an argument it serves the decryption. The "e1" only comes back
        // in the signal, so the receiver can match the answer to its event.
        img.getEventImgPellum("e1", "sb-key-0001", QJsonObject{{"did", "cam-quenta-01"}, {"key", "sb-key-0001"}});
        QCOMPARE(imgSpy.count(), 1);
        QCOMPARE(imgSpy.at(0).at(0).toInt(), 0);
        QCOMPARE(imgSpy.at(0).at(1).toString(), QString("e1"));
        QVERIFY(imgSpy.at(0).at(2).toByteArray() == standinMedia("thumbnail.jpg"));

        DravoApi video;
        QSignalSpy videoSpy(&video, &DravoApi::eventVideoReadyPellum);
        video.getEventVideoPellum("e1", "sb-key-0001",
                                  QJsonObject{{"did", "cam-quenta-01"}, {"key", "sb-key-0001"}, {"type", "video"}});
        QCOMPARE(videoSpy.count(), 1);
        QCOMPARE(videoSpy.at(0).at(0).toInt(), 0);
        QVERIFY(videoSpy.at(0).at(2).toByteArray() == standinMedia("segment1.ts"));

        // Decrypted under another event's key: reported, nothing handed on.
        DravoApi wrong;
        QSignalSpy wrongSpy(&wrong, &DravoApi::eventImgReadyPellum);
        // The two keys differ on purpose: the media of the first event is fetched correctly and
        // then decrypted with the second one's key, which must be noticed and give 2.
        wrong.getEventImgPellum("e1", "sb-key-0002", QJsonObject{{"key", "sb-key-0001"}});
        QCOMPARE(wrongSpy.at(0).at(0).toInt(), 2);
        QVERIFY(wrongSpy.at(0).at(2).toByteArray().isEmpty());

        // "result" without "url": no address to fetch, a network error.
        cloud_.fault(QJsonObject{{"path", "/home/getfileurl"}, {"body", "encrypted"}, {"text", R"({"result":{}})"}, {"count", 1}});
        DravoApi noUrl;
        QSignalSpy noUrlSpy(&noUrl, &DravoApi::eventImgReadyPellum);
        noUrl.getEventImgPellum("e1", "sb-key-0001", QJsonObject{{"key", "sb-key-0001"}});
        QCOMPARE(noUrlSpy.at(0).at(0).toInt(), 1);

        DravoApi unknown;
        QSignalSpy unknownSpy(&unknown, &DravoApi::eventImgReadyPellum);
        unknown.getEventImgPellum("e9", "nothing", QJsonObject{{"key", "nothing"}});
        // An event the cloud does not know gives 2, while the reply above that merely lacks an
        // address gives 1.
        QCOMPARE(unknownSpy.at(0).at(0).toInt(), 2);
    }

    void subBrandMediaOnlyFromTheWeb()
    {
        // A reply naming a local file, even one that holds properly encrypted media,
        // is refused: file addresses from the cloud lead to web servers only.
        QByteArray encrypted;
        // The bytes are real encrypted media for this very key. If the local file were read, it
        // would decrypt well and give 0, so the 2 expected below can only come from refusing the
        // address.
        CoreApi fetcher;
        QCOMPARE(fetcher.getUrlData(standin::serverBaseUrl(standin::Host::Media) + "/subbrand/img/sb-key-0001",
                                    encrypted, 10000),
                 0);
        QVERIFY(!encrypted.isEmpty());
        QTemporaryDir dir;
        QFile local(dir.filePath("media.bin"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(encrypted);
        // Closing writes the buffered bytes to disk, so the file is complete before its address is
        // handed out.
        local.close();
        const QString url = QUrl::fromLocalFile(local.fileName()).toString();
        // A second scheme is tried as well, since refusing "file:" alone would not limit addresses
        // to the web.
        for (const QString &address : {url, QStringLiteral("qrc:/nothing")}) {
            cloud_.fault(QJsonObject{{"path", "/home/getfileurl"}, {"body", "encrypted"},
                                     {"text", QString(R"({"result":{"url":"%1"}})").arg(address)}, {"count", 1}});
            DravoApi api;
            QSignalSpy spy(&api, &DravoApi::eventImgReadyPellum);
            api.getEventImgPellum("e1", "sb-key-0001", QJsonObject{{"key", "sb-key-0001"}});
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toInt(), 2);
            QVERIFY(spy.at(0).at(2).toByteArray().isEmpty());
        }
    }
};

// A QCoreApplication is enough here: it supports the network and timers, and QImage decodes
// without a window system.
QTEST_GUILESS_MAIN(TestEventDownload)
#include "tst_eventdownload.moc"
