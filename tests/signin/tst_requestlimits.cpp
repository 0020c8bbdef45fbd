// The requests that nobody waits for have limits too: a statistics collector or a
// file host that never answers has its reply aborted, and one that sends too much is
// cut off, against the stand-in over HTTPS.
#include <QNetworkAccessManager>
#include <QtTest>

#include "../core/LogCapture.h"
#include "SecureStandin.h"
#include "cloud/VersionUpdater.h"
#include "core/AppInfo.h"
#include "core/Startup.h"
#include "core/VuStat.h"

namespace {

const QString kManifestPath = QStringLiteral("/desktop-client-config/kvo_camera_pc_version.json");
const QString kStatsPath = QStringLiteral("/vustats/v2");
// Longer than any wait here: the server stays silent until the stand-in stops.
constexpr int kSilentMs = 60000;
// Long enough for a new TLS connection's request to reach the stand-in on a busy machine:
// a request cut off before it arrived leaves the silent rule to the next one.
constexpr int kShortLimitMs = 3000;
constexpr int kGenerousLimitMs = 30000;

} // namespace

class TestRequestLimits : public QObject
{
    Q_OBJECT

    SecureStandin standin;

    static QString stored(const char *key) { return AppInfo::instance().getString("updater", key); }

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        sharedNetworkManager = new QNetworkAccessManager;
        VuStat::setUploadTimeoutMs(kShortLimitMs);
        LogCapture::install();
    }

    void cleanupTestCase()
    {
        VuStat::setUploadTimeoutMs(0);
        delete sharedNetworkManager;
        sharedNetworkManager = nullptr;
    }

    void init()
    {
        // Only the cut-off cases use the short limit; a busy machine's TLS handshake with
        // the stand-in always fits in this one.
        VuStat::setUploadTimeoutMs(kGenerousLimitMs);
        standin.reset();
        for (const char *key : {"check_time", "version", "url"})
            AppInfo::instance().setString("updater", key, QString());
        LogCapture::clear();
    }

    void silentCollectorIsCutOff()
    {
        standin.addFault({{"host", "stats"}, {"path", kStatsPath}, {"delay_ms", kSilentMs}, {"count", 1}});
        VuStat::setUploadTimeoutMs(kShortLimitMs);
        VuStat::reportAction("net_work");
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("vustat err: \"Operation canceled\""), 1, 15000);
        QCOMPARE(LogCapture::count("reply timeout, and abort it"), 1);
        QVERIFY2(standin.cloud().faults().list().isEmpty(), "the cut-off request never reached the collector");
        QCOMPARE(standin.cloud().account().snapshot().value("stats").toArray().size(), 0);

        // The next report is not held up by the first.
        VuStat::setUploadTimeoutMs(kGenerousLimitMs);
        VuStat::reportAction("net_work");
        // Waited for as long as its own limit allows it, and then some.
        QTRY_COMPARE_WITH_TIMEOUT(standin.cloud().account().snapshot().value("stats").toArray().size(), 1,
                                  kGenerousLimitMs + 15000);
    }

    void oversizedCollectorReplyDropped()
    {
        const QString text(int(VuStat::kMaxReplyBytes) + 1024, QLatin1Char('v'));
        standin.addFault({{"host", "stats"}, {"path", kStatsPath}, {"body", "plain"}, {"text", text}, {"count", 1}});
        VuStat::reportAction("net_work");
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("vustat err: the collector's reply is larger than"), 1, 15000);
    }

    void silentFileHostIsCutOff()
    {
        standin.addFault({{"host", "files"}, {"path", kManifestPath}, {"delay_ms", kSilentMs}, {"count", 1}});
        VersionUpdater updater;
        updater.setTimeoutMs(kShortLimitMs);
        updater.checkVersion();
        QVERIFY(updater.checkStarted());
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("onCheckVersionFinished: reply error"), 1, 15000);
        QCOMPARE(LogCapture::count("reply timeout, and abort it"), 1);
        QVERIFY2(standin.cloud().faults().list().isEmpty(), "the cut-off request never reached the file host");
        QCOMPARE(stored("check_time"), QString());
    }

    // A manifest past the cap is dropped whole, even one that would parse.
    void oversizedManifestDropped()
    {
        const QJsonObject manifest{
            {"LatestVersion", QJsonObject{{"version", "9.9.9.2"}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
                                          {"filesize", "1"}, {"filename", "KVOCamera.exe"}}},
            {"MirrorList", QJsonArray{"https://downloads.example/KVOCamera.exe"}},
            {"padding", QString(int(VersionUpdater::kMaxManifestBytes), QLatin1Char('p'))}};
        const QString text = QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
        standin.addFault({{"host", "files"}, {"path", kManifestPath}, {"body", "plain"}, {"text", text}, {"count", 1}});
        VersionUpdater updater;
        QSignalSpy got(&updater, &VersionUpdater::onNetVersionGot);
        updater.checkVersion();
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("onCheckVersionFinished: the manifest is larger than"), 1, 15000);
        QCOMPARE(got.count(), 0);
        QCOMPARE(stored("version"), QString());
        QCOMPARE(stored("url"), QString());
    }
};

QTEST_GUILESS_MAIN(TestRequestLimits)
#include "tst_requestlimits.moc"
