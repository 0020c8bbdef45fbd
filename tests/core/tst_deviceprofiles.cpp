// Device profiles from a real file-storage server on 127.0.0.1, the cache and the
// built-in defaults.
#include "core/DeviceProfile.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The first device fills in every field the test checks; the second gives only a model and -1, so
// its other fields show the defaults. The text is also compared byte for byte with the cache file,
// so its line breaks count.
const QByteArray kListA = R"({"devices":[
 {"model":"vantrel.camera.lumo2","vask_version":"2000","full_encrypt":300,
  "video_encoding":{"codec":1},
  "audio_encoding":{"codec":2,"sampleRate":16000,"sampleSize":16,"channelCount":1},
  "ptz_direction":1,"version":1},
 {"model":"quenta.camera.c1","vask_version":-1}]})";
const QByteArray kListB = R"({"devices":[{"model":"ostra.camera.pano8","ptz_direction":2}]})";

// What the server answers next. A plain enum, so that its values convert to int for m_mode and for
// the test table.
enum Mode { ServeA, ServeB, NotFound, NotJson, WrongShape, EmptyBody, Silent };

// Only the model names, in list order, so that a failed comparison prints something readable.
QStringList models(const DeviceProfileList &list)
{
    QStringList m;
    for (const DeviceProfile *p : list)
        m << p->model;
    return m;
}

} // namespace

// The handler set up in initTestCase() answers each download as m_mode says. A test sets the mode,
// calls loadDeviceProfiles() and then looks at three results: the shared list, the cache file and
// the captured log. Qt Test runs the tests in the order they are declared, and this order matters:
// the first test counts all requests so far, and the last two need the server stopped.
class DeviceProfilesTest : public QObject
{
    Q_OBJECT

    LocalHttpServer m_http;
    // Atomic because the tests set it while the handler reads it on a thread of the server.
    std::atomic<int> m_mode{ServeA};
    // Guards m_guids and m_release, which the handler and the tests share.
    std::mutex m_lock;
    std::condition_variable m_released;
    // Never set back to false. Once released, a further Silent request would be answered at once,
    // so a second test of a hanging server would have to reset it.
    bool m_release = false;
    // The guid of each request since the start, not cleared between tests.
    QStringList m_guids;

    // A failing QVERIFY here returns only from this helper; the test is marked as failed but its
    // caller goes on.
    static void writeCache(const QByteArray &bytes)
    {
        QFile f(kDeviceProfileCacheFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Lets a held request go, so stopping the server need not wait for it.
    void releaseSilentRequests()
    {
        {
            // Set under the lock, so the handler cannot test the flag, miss the change and then go
            // to sleep after the notification.
            std::lock_guard<std::mutex> g(m_lock);
            m_release = true;
        }
        m_released.notify_all();
    }

    // The marker keeps a missing file apart from an empty one.
    static QByteArray cache()
    {
        QFile f(kDeviceProfileCacheFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }

private slots:
    void initTestCase()
    {
        LogCapture::install();
        m_http.server().Get("/desktop-client-config/p2p_type_pc.conf",
                            [this](const httplib::Request &req, httplib::Response &res) {
            {
                // The inner block gives the lock back before the switch. The Silent case takes the
                // same mutex again, and a std::mutex locked twice by one thread would hang.
                std::lock_guard<std::mutex> g(m_lock);
                m_guids << QString::fromStdString(req.get_param_value("guid"));
            }
            switch (m_mode.load()) {
            case ServeA: res.set_content(kListA.toStdString(), "application/json"); break;
            case ServeB: res.set_content(kListB.toStdString(), "application/json"); break;
            case NotFound: res.status = 404; res.set_content("no", "text/plain"); break;
            case NotJson: res.set_content("<html>maintenance</html>", "text/html"); break;
            // Valid JSON, but "devices" is an object where a list belongs.
            case WrongShape: res.set_content(R"({"devices":{"model":"x"}})", "application/json"); break;
            case EmptyBody: res.status = 200; break;
            case Silent: {
                std::unique_lock<std::mutex> g(m_lock);
                // The lock is free while waiting, so releaseSilentRequests() can get in. The
                // condition is tested again at each wake-up, and the limit of 60 seconds frees the
                // thread even if nobody releases it.
                m_released.wait_for(g, std::chrono::seconds(60), [this] { return m_release; });
                res.status = 200;
                break;
            }
            }
        });
        // The port is known only once the server runs, so the deployment file is written after
        // this.
        QVERIFY(m_http.start() > 0);
        QFile ini("deployment.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[filestorage]\nhost=127.0.0.1\nscheme=http\nport=%1\n")
                      .arg(m_http.port()).toUtf8());
        // Closed so that the text is on disk before anything reads the file by its name.
        ini.close();
        // Set before the first download, as the process reads its deployment only once.
        qputenv("KVO_DEPLOYMENT_FILE", QFileInfo(ini).absoluteFilePath().toUtf8());
    }

    // Runs before each test and each table row, so the cache is absent and the log counts start
    // from zero. The profile list itself is not emptied and still holds what the previous test
    // loaded.
    void init()
    {
        QFile::remove(kDeviceProfileCacheFile);
        LogCapture::clear();
    }

    void cleanupTestCase()
    {
        // Requests are released before the server is stopped, or stopping could wait for one that
        // is still held.
        releaseSilentRequests();
        m_http.stop();
    }

    void goodReplyFillsTheListAndTheCache()
    {
        m_mode = ServeA;
        loadDeviceProfiles(deviceProfileList());
        QCOMPARE(models(deviceProfileList()),
                 (QStringList{"vantrel.camera.lumo2", "quenta.camera.c1"}));
        const DeviceProfile *lumo = deviceProfileList().first();
        QCOMPARE(lumo->vask_version, qint64(2000));
        QCOMPARE(lumo->full_encrypt, qint64(300));
        QCOMPARE(lumo->videoCodec, 1);
        QCOMPARE(lumo->audioCodec, 2);
        QCOMPARE(lumo->sampleRate, 16000);
        QCOMPARE(lumo->sampleSize, 16);
        QCOMPARE(lumo->channelCount, 1);
        QCOMPARE(lumo->ptz_direction, 1);
        QCOMPARE(lumo->version, 1);
        // -1 must survive as it is and not be taken for a missing value, which would give 0.
        QCOMPARE(deviceProfileList().at(1)->vask_version, qint64(-1));
        // The cache holds the reply's own bytes, not JSON written anew.
        QCOMPARE(cache(), kListA);
        QCOMPARE(LogCapture::count("there are 2 devices in p2p_type"), 1);

        // A newer good list replaces the cache; every request has its own guid.
        m_mode = ServeB;
        loadDeviceProfiles(deviceProfileList());
        // One model, not three: a load replaces the list and does not add to it.
        QCOMPARE(models(deviceProfileList()), QStringList{"ostra.camera.pano8"});
        QCOMPARE(cache(), kListB);
        // The server's threads write m_guids, so it is read under the lock too.
        std::lock_guard<std::mutex> g(m_lock);
        // Right only while this is the first test that downloads; one placed before it would add
        // to the count.
        QCOMPARE(m_guids.size(), 2);
        const QRegularExpression uuid("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
        QVERIFY2(uuid.match(m_guids[0]).hasMatch(), qPrintable(m_guids[0]));
        QVERIFY(m_guids[0] != m_guids[1]);
    }

    // Whatever goes wrong with the download, the last good cache stays and is used.
    void failedDownloadKeepsTheCache_data()
    {
        // The mode is passed as int because the enum is not registered as a type for test tables.
        // "logged" must appear exactly once in the log.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("logged");
        QTest::newRow("404") << int(NotFound) << "statusCode = 404";
        QTest::newRow("not JSON") << int(NotJson) << "invalid device profile bytes";
        QTest::newRow("devices not an array") << int(WrongShape) << "invalid device profile bytes";
        QTest::newRow("empty body") << int(EmptyBody) << "invalid device profile bytes";
        // The server accepts the request and then says nothing, so the loader has to give up by
        // its own time limit.
        QTest::newRow("silent server") << int(Silent) << "reply timeout, and abort it";
    }

    void failedDownloadKeepsTheCache()
    {
        QFETCH(int, mode);
        QFETCH(QString, logged);
        // init() has just removed the cache, so each row starts from a known good one.
        writeCache(kListA);
        m_mode = mode;
        loadDeviceProfiles(deviceProfileList());
        // Done after the load has returned, so the release cannot be what ended the wait. It frees
        // the server thread that still holds the request.
        if (mode == Silent)
            releaseSilentRequests();
        QCOMPARE(cache(), kListA);
        // The download gave no list, so these two models can only have come from the cache.
        QCOMPARE(models(deviceProfileList()),
                 (QStringList{"vantrel.camera.lumo2", "quenta.camera.c1"}));
        QCOMPARE(LogCapture::count(logged), 1);
        QCOMPARE(LogCapture::count("there are 2 devices in p2p_type"), 1);
    }

    void badCacheAndBadDownloadLeaveTheListEmpty()
    {
        // JSON cut off in the middle.
        writeCache("{\"devices\":[");
        m_mode = NotJson;
        loadDeviceProfiles(deviceProfileList());
        // The test before this one left two devices in the list, so this also shows that old
        // entries are dropped when nothing good is found.
        QVERIFY(deviceProfileList().isEmpty());
        // The unreadable cache is neither deleted nor overwritten.
        QCOMPARE(cache(), QByteArray("{\"devices\":["));
        QCOMPARE(LogCapture::count("invalid device profile bytes"), 2); // download, cache
    }

    // One array element per row with the numbers it must give. They may come as JSON numbers or as
    // text, and whatever cannot be read as a whole number becomes 0.
    void recordFromJson_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<qint64>("vask");
        QTest::addColumn<qint64>("full");
        QTest::addColumn<int>("sampleRate");
        QTest::newRow("text number") << QByteArray(R"({"vask_version":"2000","full_encrypt":"300"})") << qint64(2000) << qint64(300) << 0;
        QTest::newRow("number -1") << QByteArray(R"({"vask_version":-1})") << qint64(-1) << qint64(0) << 0;
        QTest::newRow("text -1") << QByteArray(R"({"vask_version":"-1"})") << qint64(-1) << qint64(0) << 0;
        // "12ab" gives 0, not the 12 it starts with.
        QTest::newRow("letters") << QByteArray(R"({"vask_version":"abc","full_encrypt":"12ab"})") << qint64(0) << qint64(0) << 0;
        // Both values are beyond 32 bits, so passing through an int on the way would change them.
        QTest::newRow("beyond int") << QByteArray(R"({"vask_version":3000000000,"full_encrypt":"-5000000000"})") << qint64(3000000000LL) << qint64(-5000000000LL) << 0;
        // This is 2 to the power of 53 plus 1, the first whole number a double cannot hold. The
        // text must therefore not be converted by way of a double, which would end in 992.
        QTest::newRow("beyond 53 bits as text") << QByteArray(R"({"vask_version":"9007199254740993"})") << qint64(9007199254740993LL) << qint64(0) << 0;
        // 2 to the power of 64 minus 1 has the same 64 bits as -1. The next row does the same at
        // the edge: 2 to the power of 63 becomes the smallest signed value.
        QTest::newRow("unsigned text of -1") << QByteArray(R"({"vask_version":"18446744073709551615"})") << qint64(-1) << qint64(0) << 0;
        QTest::newRow("unsigned text above the signed range") << QByteArray(R"({"full_encrypt":"9223372036854775808"})") << qint64(0) << qint64(std::numeric_limits<qint64>::min()) << 0;
        QTest::newRow("signed range ends") << QByteArray(R"({"vask_version":"9223372036854775807","full_encrypt":"-9223372036854775808"})") << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::min() << 0;
        // Numbers that fit neither the signed nor the unsigned 64-bit range give 0 and are not cut
        // to the nearest limit.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"vask_version":1e30,"full_encrypt":"99999999999999999999"})") << qint64(0) << qint64(0) << 0;
        // 2.5 is not rounded, and true does not count as 1. The object given as version is checked
        // at the end of recordFromJson().
        QTest::newRow("fraction, bool, object") << QByteArray(R"({"vask_version":2.5,"full_encrypt":true,"version":{}})") << qint64(0) << qint64(0) << 0;
        QTest::newRow("no audio_encoding") << QByteArray(R"({"model":"m"})") << qint64(0) << qint64(0) << 0;
        QTest::newRow("audio rate") << QByteArray(R"({"audio_encoding":{"sampleRate":8000}})") << qint64(0) << qint64(0) << 8000;
        // An element that is no object at all still gives a record, with its numbers at 0.
        QTest::newRow("not an object") << QByteArray(R"(7)") << qint64(0) << qint64(0) << 0;
    }

    void recordFromJson()
    {
        QFETCH(QByteArray, element);
        QFETCH(qint64, vask);
        QFETCH(qint64, full);
        QFETCH(int, sampleRate);
        // A QJsonDocument has an array or an object at its top, so the element is wrapped in
        // brackets; a bare 7 could not be parsed alone.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + element + "]");
        QVERIFY(doc.isArray());
        const DeviceProfile p = deviceProfileFromJson(doc.array().first());
        QCOMPARE(p.vask_version, vask);
        QCOMPARE(p.full_encrypt, full);
        QCOMPARE(p.sampleRate, sampleRate);
        QCOMPARE(p.version, 0);
    }

    void lookups()
    {
        m_mode = ServeA;
        loadDeviceProfiles(deviceProfileList());
        // A listed model wins over the default rule it also matches.
        const DeviceProfile *listed = findDeviceProfile("quenta.camera.c1");
        // Compares addresses: the lookup hands out the list's own record, not a copy.
        QVERIFY(listed == deviceProfileList().at(1));
        // The listed entry has no full_encrypt, and the gap is not filled with the 300 that the
        // default records below have.
        QCOMPARE(listed->full_encrypt, qint64(0));

        const DeviceProfile *kt2 = findDeviceProfile("vantrel.camera.kt2");
        QVERIFY(kt2);
        // The record made by the default rule carries the model that was asked for.
        QCOMPARE(kt2->model, QStringLiteral("vantrel.camera.kt2"));
        QCOMPARE(kt2->full_encrypt, qint64(300));
        QCOMPARE(kt2->vask_version, qint64(0));
        QCOMPARE(kt2->sampleRate, 16000);
        QCOMPARE(kt2->ptz_direction, 1);
        QCOMPARE(kt2->videoCodec, 1);
        QCOMPARE(kt2->audioCodec, 2);

        // This model is in the other list, with ptz_direction 2, but not in the one loaded here.
        // The 0 below shows that the default rule answers and nothing is left from an earlier
        // load.
        const DeviceProfile *pano = findDeviceProfile("ostra.camera.pano8");
        QVERIFY(pano);
        QCOMPARE(pano->sampleRate, 8000);
        QCOMPARE(pano->ptz_direction, 0);
        QCOMPARE(pano->full_encrypt, qint64(300));

        QVERIFY(findDeviceProfile("other.camera.x1") == nullptr);
        QVERIFY(!hasDeviceProfile("other.camera.x1"));
        // The match is case-sensitive.
        QVERIFY(!hasDeviceProfile("Vantrel.Camera.kt2"));
        QVERIFY(hasDeviceProfile("vantrel.camera.kt2"));
    }

    // Every poll asks again, from several threads: they all get the one shared record.
    void defaultRecordIsShared()
    {
        // Sized before the threads start, so the references to its slots stay valid. Each thread
        // writes only its own slot and needs no lock for it.
        std::vector<const DeviceProfile *> seen(16);
        std::vector<std::thread> threads;
        for (auto &slot : seen)
            threads.emplace_back([&slot] {
                for (int i = 0; i < 1000; ++i)
                    slot = findDeviceProfile("quenta.camera.shared9");
            });
        // All threads must have ended before the slots are read.
        for (std::thread &t : threads)
            t.join();
        for (const DeviceProfile *p : seen)
            QVERIFY(p == seen.front());
        // Another model gets a record of its own, so sharing goes by the full model name and not
        // by the rule that matched.
        QVERIFY(findDeviceProfile("quenta.camera.other") != seen.front());
    }

    // From here on nothing listens on the file-storage port.
    void refusedConnectionUsesTheCache()
    {
        // The server is not started again, so a test that needs it has to be declared before this
        // one.
        m_http.stop();
        writeCache(kListB);
        loadDeviceProfiles(deviceProfileList());
        QCOMPARE(models(deviceProfileList()), QStringList{"ostra.camera.pano8"});
        QCOMPARE(cache(), kListB);
        // A refused connection has a log line of its own, different from those for a bad status or
        // a time limit.
        QCOMPARE(LogCapture::count("send get request failed"), 1);
    }

    void noCacheNoServerGivesTheDefaults()
    {
        // init() has removed the cache, and the server was stopped by the test before. Run alone,
        // this test would still find the server up.
        loadDeviceProfiles(deviceProfileList());
        QVERIFY(deviceProfileList().isEmpty());
        // A failed load does not leave an empty cache file behind.
        QCOMPARE(cache(), QByteArray("<absent>"));
        QCOMPARE(LogCapture::count("invalid device profile bytes"), 1);
        // The built-in rules need neither the list nor the cache.
        QVERIFY(findDeviceProfile("vantrel.camera.kt2"));
        QCOMPARE(findDeviceProfile("vantrel.camera.kt2")->full_encrypt, qint64(300));
    }
};

QTEST_GUILESS_MAIN(DeviceProfilesTest)
#include "tst_deviceprofiles.moc"
