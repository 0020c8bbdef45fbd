// The update check against the stand-in file storage over HTTPS: when a check is
// due, and what a manifest leaves in the per-user settings.

#include <QDateTime>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include "../core/LogCapture.h"
#include "core/AppInfo.h"
#include "SecureStandin.h"
#include "core/Startup.h"
#include "cloud/VersionUpdater.h"
#include "core/kvo_version.h"

namespace {

// Serves both to aim faults at the manifest and to count how often it was fetched.
const QString kManifestPath = QStringLiteral("/desktop-client-config/kvo_camera_pc_version.json");
// Only stored and compared as text; no test here downloads from it.
const QString kMirror = QStringLiteral("https://downloads.example/KVOCamera-2.1.5.exe");

AppInfo &settings()
{
    return AppInfo::instance();
}

// Reads the settings rather than an updater object, so the tests see what was really stored for
// the next start.
QString stored(const char *key)
{
    return settings().getString("updater", key);
}

// Writes all four values each time, so nothing from an earlier row can mix with the new state.
void storeUpdater(const QString &checkTime, const QString &version, int policy, const QString &url)
{
    settings().setString("updater", "check_time", checkTime);
    settings().setString("updater", "version", version);
    settings().setInt("updater", "update_policy", policy);
    settings().setString("updater", "url", url);
}

QJsonObject manifest(const QString &version, const QJsonArray &mirrors = {kMirror})
{
    return {{"LatestVersion", QJsonObject{{"version", version}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
                                          {"filesize", "1048576"}, {"filename", "KVOCamera.exe"}}},
            {"MirrorList", mirrors}};
}

} // namespace

class TestVersionUpdater : public QObject
{
    Q_OBJECT

    SecureStandin standin;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        // Owned by this test and kept until cleanupTestCase(), so it outlives each updater created
        // in between.
        sharedNetworkManager = new QNetworkAccessManager;
        LogCapture::install();
    }

    void cleanupTestCase()
    {
        delete sharedNetworkManager;
        sharedNetworkManager = nullptr;
    }

    void init()
    {
        standin.reset();
        // An empty check time is the state of a first start. Tests that store nothing of their own
        // therefore always find a check due.
        storeUpdater(QString(), QString(), 1, QString());
        settings().setInt("settings", "update_days", 1);
        LogCapture::clear();
    }

    void dueLogic_data()
    {
        QTest::addColumn<QString>("checkTime");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("updateDays");
        QTest::addColumn<bool>("due");
        QTest::addColumn<QString>("logged");

        // The times are taken relative to now, so the rows don't age with the calendar.
        const QDateTime now = QDateTime::currentDateTime();
        const QString today = now.toString(Qt::ISODate);
        const QString twoDaysAgo = now.addDays(-2).toString(Qt::ISODate);
        QTest::newRow("never checked") << QString() << QString() << QString() << 1 << true
                                       << "first time to check version.";
        // A stored time that can't be read counts as no time at all, so damaged settings lead to a
        // check rather than to none.
        QTest::newRow("unreadable time") << "yesterday-ish" << "1.2.3" << kMirror << 1 << true
                                         << "first time to check version.";
        QTest::newRow("checked today") << today << "1.2.3" << kMirror << 1 << false << QString();
        QTest::newRow("two days ago") << twoDaysAgo << "1.2.3" << kMirror << 1 << true
                                      << "2 days passed, and check version.";
        // Two days have passed but the interval is three, so no check is due; the row above has
        // the same time with an interval of one.
        QTest::newRow("two days ago, every 3") << twoDaysAgo << "1.2.3" << kMirror << 3 << false << QString();
        // With an interval of 0, even a check made moments ago is old enough.
        QTest::newRow("every start") << today << "1.2.3" << kMirror << 0 << true << "0 days passed, and check version.";
        // The time alone isn't enough: without a stored version, and in the next row without an
        // address, there is nothing to offer, so the check is repeated early.
        QTest::newRow("no version yet") << today << QString() << kMirror << 1 << true
                                        << " version still not got, and check again.";
        QTest::newRow("no url") << today << "1.2.3" << QString() << 1 << true
                                << "version url is empty, and check again.";
        // A time 30 days ahead, as after the clock was set back, must not hold off checks until
        // that day is reached.
        QTest::newRow("time in the future") << now.addDays(30).toString(Qt::ISODate) << "1.2.3" << kMirror << 1
                                            << true << "days passed, and check version.";
    }
    void dueLogic()
    {
        QFETCH(QString, checkTime);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(int, updateDays);
        QFETCH(bool, due);
        QFETCH(QString, logged);
        // Stores policy 2 where init() stored 1, so the value checked below must have been read
        // from these settings.
        storeUpdater(checkTime, version, 2, url);
        settings().setInt("settings", "update_days", updateDays);

        VersionUpdater updater;
        updater.checkVersion();
        // The stored answer is there at once, whether or not a check runs.
        QCOMPARE(updater.currentVersion(), QVersionNumber::fromString(KVO_VERSION_STRING));
        QCOMPARE(updater.latestVersion(), QVersionNumber::fromString(version));
        QCOMPARE(updater.promptPolicy(), 2);
        QCOMPARE(updater.downloadUrl(), url);
        QCOMPARE(updater.checkStarted(), due);
        if (!logged.isEmpty())
            QCOMPARE(LogCapture::count(logged), 1);
        if (due) {
            // The request leaves only when the event loop runs, so it is waited for, up to 15
            // seconds.
            QTRY_COMPARE_WITH_TIMEOUT(standin.requests(kManifestPath).size(), 1, 15000);
            QCOMPARE(standin.requests(kManifestPath).first().value("user_agent").toString(), QString("xysbq_iw_g1"));
        } else {
            // A request that must not happen can't be waited for, so an unwanted one gets 300 ms
            // to show itself.
            QTest::qWait(300);
            QVERIFY(standin.requests(kManifestPath).isEmpty());
        }
    }

    // A stored policy of 7 is read as 1 and logged. The time, version and address are all filled
    // in so that no check is due and no manifest can replace the stored value.
    void storedPolicyOutOfRange()
    {
        storeUpdater(QDateTime::currentDateTime().toString(Qt::ISODate), "2.1.5", 7, kMirror);
        VersionUpdater updater;
        updater.checkVersion();
        QCOMPARE(updater.promptPolicy(), 1);
        QCOMPARE(LogCapture::count("invalid update_policy value:7"), 1);
    }

    void manifests_data()
    {
        QTest::addColumn<QJsonValue>("served");   // the manifest object, or a text served as it is
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("policy");

        QTest::newRow("policy 2") << QJsonValue(manifest("2.1.5.2")) << true << "2.1.5" << 2;
        QTest::newRow("three numbers: policy 1") << QJsonValue(manifest("2.1.5")) << true << "2.1.5" << 1;
        QTest::newRow("policy 0") << QJsonValue(manifest("3.0.0.0")) << true << "3.0.0" << 0;
        // The manifest's policy is stored and announced without a range check;
        // storedPolicyOutOfRange() shows that the range is applied when the value is read back.
        QTest::newRow("policy 7 stored as given") << QJsonValue(manifest("2.1.5.7")) << true << "2.1.5" << 7;
        QJsonObject noMd5 = manifest("9.9.9.2");
        // value() returns a copy of the inner object, so the shortened copy has to be inserted
        // again to take effect.
        QJsonObject latest = noMd5.value("LatestVersion").toObject();
        latest.remove("md5");
        noMd5.insert("LatestVersion", latest);
        QTest::newRow("missing md5") << QJsonValue(noMd5) << false << "1.1.1" << 1;
        // The rejected manifests carry 9.9.9, a version found nowhere else, while "1.1.1" is what
        // was stored before. A partly accepted manifest would show at once.
        QTest::newRow("no mirror") << QJsonValue(manifest("9.9.9.2", QJsonArray())) << false << "1.1.1" << 1;
        QTest::newRow("mirror is a local file")
            << QJsonValue(manifest("9.9.9.2", {QStringLiteral("file:///tmp/KVOCamera.desktop")})) << false << "1.1.1" << 1;
        QTest::newRow("mirror is not text") << QJsonValue(manifest("9.9.9.2", {5})) << false << "1.1.1" << 1;
        QJsonObject numeric = manifest("9.9.9.2");
        numeric.insert("MirrorList", 5);
        QTest::newRow("mirror list not an array") << QJsonValue(numeric) << false << "1.1.1" << 1;
        QTest::newRow("not JSON") << QJsonValue("<html>moved</html>") << false << "1.1.1" << 1;
    }
    void manifests()
    {
        QFETCH(QJsonValue, served);
        QFETCH(bool, taken);
        QFETCH(QString, version);
        QFETCH(int, policy);
        // The empty check time makes the check due and also serves as the signal that the answer
        // has been handled.
        storeUpdater(QString(), "1.1.1", 1, QString());
        if (served.isObject())
            standin.setMember("versionManifest", served);
        else
            standin.addFault({{"host", "files"}, {"path", kManifestPath}, {"body", "plain"}, {"text", served.toString()}});

        VersionUpdater updater;
        // Attached before checkVersion(), so no announcement can be missed.
        QSignalSpy got(&updater, &VersionUpdater::onNetVersionGot);
        updater.checkVersion();
        QVERIFY(updater.checkStarted());
        // The time is stored for rejected manifests too, so waiting for it works in each row.
        QTRY_VERIFY_WITH_TIMEOUT(!stored("check_time").isEmpty(), 15000);
        QVERIFY(QDateTime::fromString(stored("check_time"), Qt::ISODate).isValid());
        QCOMPARE(stored("version"), version);
        QCOMPARE(settings().getInt("updater", "update_policy", -1), policy);
        if (taken) {
            QCOMPARE(got.size(), 1);
            QCOMPARE(got.first().at(0).value<QVersionNumber>(), QVersionNumber::fromString(version));
            QCOMPARE(got.first().at(1).toInt(), policy);
            QCOMPARE(stored("url"), kMirror);
            QCOMPARE(updater.downloadUrl(), kMirror);
        } else {
            QCOMPARE(got.size(), 0);
            // A rejected manifest leaves the address empty as well as the version unchanged; the
            // values are taken together or not at all.
            QCOMPARE(stored("url"), QString());
        }
    }

    // A failed fetch stores nothing, not even the time, so the next start asks again.
    void failedFetchKeepsEverything()
    {
        standin.addFault({{"host", "files"}, {"path", kManifestPath}, {"status", 503}});
        VersionUpdater updater;
        updater.checkVersion();
        // Nothing is stored after a failed fetch, so the log message is the only sign that the
        // answer has been handled.
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("onCheckVersionFinished: reply error"), 1, 15000);
        QCOMPARE(stored("check_time"), QString());

        // A second updater plays the next start. It finds no check time and starts a check again
        // at once.
        VersionUpdater again;
        again.checkVersion();
        QVERIFY(again.checkStarted());
    }

    // An updater that goes before its answer leaves no trace.
    void updaterGoneBeforeAnswer()
    {
        standin.addFault({{"host", "files"}, {"path", kManifestPath}, {"delay_ms", 500}});
        {
            // The block destroys the updater straight after the request is started. The event loop
            // hasn't run in between, so no answer can have been handled yet.
            VersionUpdater updater;
            updater.checkVersion();
            QVERIFY(updater.checkStarted());
        }
        QTRY_COMPARE_WITH_TIMEOUT(standin.requests(kManifestPath).size(), 1, 15000);
        QTest::qWait(300);
        QCOMPARE(stored("check_time"), QString());
    }
};

// Creates no window system connection, as nothing here shows a widget; the event loop needed for
// the network is still there.
QTEST_GUILESS_MAIN(TestVersionUpdater)
#include "tst_versionupdater.moc"
