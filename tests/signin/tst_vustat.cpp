// Usage statistics reach the stand-in collector over HTTPS, which checks the
// signature and decrypts the event with its own code.

#include <QCoreApplication>
#include <QJsonArray>
#include <QtTest>

#include "../core/LogCapture.h"
#include "SecureStandin.h"
#include "core/VuStat.h"

namespace {

// Takes a new snapshot on every call, so the QTRY macros below can poll it until the event count
// matches.
QJsonArray collected(SecureStandin &standin)
{
    return standin.cloud().account().snapshot().value("stats").toArray();
}

// Reads the first element at each of the three levels. A missing level gives an empty object,
// which then fails the caller's comparison instead of stopping the run.
QJsonObject valuesOf(const QJsonObject &event)
{
    return event.value("document").toArray().first().toObject().value("content").toArray().first().toObject()
        .value("values").toArray().first().toObject();
}

} // namespace

// One collector serves the whole run: it is started once and emptied before each test, which is
// why the tests can compare absolute event counts.
class TestVuStat : public QObject
{
    Q_OBJECT

    SecureStandin standin;

private slots:
    void initTestCase()
    {
        QVERIFY2(standin.start(), qPrintable(standin.error()));
        LogCapture::install();
    }

    // Qt Test calls this before every test function. Without it, events and log lines of one test
    // would be counted in the next.
    void init()
    {
        standin.reset();
        LogCapture::clear();
    }

    void actionAndErrorArriveDecrypted()
    {
        // An action is stored under its own name with value 1. An error is stored under the name
        // plus "_error" with the code as value, so the second call gives net_work_error = 5.
        VuStat::reportAction("net_work");
        VuStat::reportError("net_work", 5);
        QTRY_COMPARE_WITH_TIMEOUT(collected(standin).size(), 2, 15000);

        // The two uploads are separate requests and may arrive in either order, so they are looked
        // up by key and not by position.
        QMap<QString, QJsonObject> byKey;
        for (const QJsonValue &v : collected(standin)) {
            const QJsonObject event = v.toObject();
            QCOMPARE(event.value("device_id").toString(), VuStat::macAddress());
            QCOMPARE(event.value("version").toString(), QString()); // not set yet
            QCOMPARE(event.value("channel").toString(), QString("default_channel"));
            const QJsonObject record = event.value("document").toArray().first().toObject();
            // The start lies one unit before the end: an event ending at 5000 starts at 4999.
            QCOMPARE(record.value("endTS").toDouble() - record.value("startTS").toDouble(), 1.0);
            QCOMPARE(record.value("content").toArray().first().toObject().value("category").toString(),
                     QString("default_category"));
            byKey.insert(valuesOf(event).value("key").toString(), valuesOf(event));
        }
        QCOMPARE(byKey.value("net_work").value("type").toString(), QString("event"));
        QCOMPARE(byKey.value("net_work").value("value").toInt(), 1);
        QCOMPARE(byKey.value("net_work_error").value("type").toString(), QString("property"));
        QCOMPARE(byKey.value("net_work_error").value("value").toInt(), 5);

        // The version is static state of VuStat and goes into events reported after this call. It
        // is set back to empty below because this test starts by expecting an empty one.
        VuStat::setAppVersion("1.2.3");
        VuStat::reportAction("click_logout_btn");
        // The two earlier events are still held, so the new one is the third and stands last.
        QTRY_COMPARE_WITH_TIMEOUT(collected(standin).size(), 3, 15000);
        QCOMPARE(collected(standin).last().toObject().value("version").toString(), QString("1.2.3"));
        VuStat::setAppVersion(QString());
    }

    // The key and the event key stay as computed once: 16 upper-case hex digits.
    void eventKeyShape()
    {
        const QString id = VuStat::deviceId();
        QCOMPARE(id.size(), 16);
        QCOMPARE(id, id.toUpper());
        QCOMPARE(VuStat::deviceId(), id);
        QVERIFY(!VuStat::macAddress().isEmpty());
    }

    void cipherLengths_data()
    {
        // Padding is added even when the input already fills its blocks, so the length is (n / 16
        // + 1) * 16: 15 bytes give 16, but 16 bytes give 32.
        QTest::addColumn<int>("plain");
        QTest::addColumn<int>("cipher");
        QTest::newRow("empty") << 0 << 16;
        QTest::newRow("15") << 15 << 16;
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("32") << 32 << 48;
    }
    void cipherLengths()
    {
        QFETCH(int, plain);
        QFETCH(int, cipher);
        const QByteArray out = evpEncrypt(QByteArray(plain, 'a'), "0123456789ABCDEF");
        QCOMPARE(out.size(), cipher);
        QCOMPARE(out.toHex().size(), 2 * cipher);
    }

    // A failed encryption sends nothing rather than a zero-filled event.
    void failedEncryptionSkipsUpload()
    {
        const QByteArray doc = VuStat::eventDocument("x", "event", 1, 1000);
        // The five-character key makes the cipher return nothing, and encryptAndUpload reports
        // that as false. The same document with the device's 16-character key goes out, so the key
        // alone decides.
        QVERIFY(evpEncrypt(doc, "short").isEmpty());
        QVERIFY(!VuStat::encryptAndUpload(doc, "short"));
        QVERIFY(VuStat::encryptAndUpload(doc, VuStat::deviceId().toLatin1()));
        QTRY_COMPARE_WITH_TIMEOUT(standin.requests("/vustats/v2").size(), 1, 15000);
        // Leaves time for a wrongly sent second request to show up before the count is checked
        // again.
        QTest::qWait(200);
        QCOMPARE(standin.requests("/vustats/v2").size(), 1);
        QCOMPARE(LogCapture::count("encryption failed, the event is not sent"), 1);
    }

    // A failing upload logs two lines and never holds up the caller.
    void failedUploadLogsAndDoesNotBlock()
    {
        // The delay of 1500 ms keeps the answer back long enough for the zero count below to show
        // that reportAction returned before it came.
        standin.addFault({{"host", "stats"}, {"path", "/vustats/v2"}, {"status", 500}, {"delay_ms", 1500},
                          {"body", "plain"}, {"text", "collector down"}});
        VuStat::reportAction("play_ok_1");
        // Handed over, not answered yet.
        QCOMPARE(LogCapture::count("vustat err:"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(LogCapture::count("vustat err:"), 2, 15000);
        QCOMPARE(LogCapture::count("collector down"), 1);
        QVERIFY(collected(standin).isEmpty());
    }

    // Two reports in one millisecond are two independent requests.
    void sameMillisecondTwice()
    {
        // The end time is given as 5000, so both uploads carry the same document and neither may
        // replace the other.
        const QByteArray doc = VuStat::eventDocument("twice", "event", 1, 5000);
        QVERIFY(VuStat::encryptAndUpload(doc, VuStat::deviceId().toLatin1()));
        QVERIFY(VuStat::encryptAndUpload(doc, VuStat::deviceId().toLatin1()));
        QTRY_COMPARE_WITH_TIMEOUT(collected(standin).size(), 2, 15000);
        for (const QJsonValue &v : collected(standin))
            QCOMPARE(v.toObject().value("document").toArray().first().toObject().value("endTS").toDouble(), 5000.0);
    }
};

QTEST_GUILESS_MAIN(TestVuStat)
#include "tst_vustat.moc"
