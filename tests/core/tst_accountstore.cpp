// The account entry in the real credential store: round trip, damaged entries,
// deleting what is not there, and secrets kept out of the log.
#include "LogCapture.h"
#include "core/AccountStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Gives all six values in memory a form of the same tag, so a test can tell what a load brought
// from what was there before: after setAll("before") a refused load must still show "before-uid".
// Nothing is stored until saveAccount() is called.
void setAll(const QString &tag)
{
    setUserName(tag + QStringLiteral("-name"));
    setUserId(tag + QStringLiteral("-uid"));
    setPassToken(tag + QStringLiteral("-pass"));
    setServiceToken(tag + QStringLiteral("-service"));
    setSsecurity(tag + QStringLiteral("-ssecurity"));
    setUserIcon(tag.toUtf8() + QByteArray("-icon"));
}

} // namespace

// The cases share one entry, "account", and the one set of account values in memory. Neither is
// reset before a case, so a case sets the values it compares.
class TestAccountStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LogCapture::install();
        // The deletion doubles as a probe. An absent entry counts as deleted, so false here means
        // that the store itself does not answer, and Qt Test then runs none of the cases.
        QVERIFY2(keychainDelete(QStringLiteral("account")),
                 "no usable Secret Service: run the tests inside tests/keychain-session.sh");
    }

    void cleanup()
    {
        // Runs after each case and each data row, also after a failed one, so that no entry is
        // left for the next.
        keychainDelete(QStringLiteral("account"));
    }

    void roundTripKeepsEveryByteOfTheIcon()
    {
        QFile png(qEnvironmentVariable("KVO_SOURCE_DIR") + "/platform/cloud/fixtures/user-icon.png");
        QVERIFY(png.open(QIODevice::ReadOnly));
        // A real image plus every byte value: nothing of it is valid UTF-8 as a whole.
        QByteArray icon = png.readAll();
        // The added bytes 0 to 255 include a zero, which would cut the icon short if it were
        // handled as a C string anywhere on the way.
        for (int b = 0; b < 256; ++b)
            icon.append(char(b));

        setUserName(QStringLiteral("Zoë 東京"));
        setUserId(QStringLiteral("1702080001"));
        setPassToken(QStringLiteral("V1:pt/+=secret"));
        setUserIcon(icon);
        setServiceToken(QStringLiteral("service-kept"));
        setSsecurity(QStringLiteral("ssecurity-kept"));
        QVERIFY(saveAccount());

        // The stored form: indented JSON with the four members in key order.
        const QByteArray raw = keychainReadBytes(QStringLiteral("account"));
        // Compact JSON has no line breaks, so a newline is enough to show the indented form.
        QVERIFY(raw.contains('\n'));
        const QJsonObject entry = QJsonDocument::fromJson(raw).object();
        // keys() returns the names sorted whatever the stored order, so this checks which members
        // exist; their order needs the search in the raw text below.
        QCOMPARE(entry.keys(), (QStringList{"name", "pass_token", "uid", "user_icon"}));
        QCOMPARE(entry.value("user_icon").toString(), QString::fromLatin1(icon.toBase64()));
        QVERIFY(raw.indexOf("\"name\"") < raw.indexOf("\"pass_token\""));

        // Overwrites everything in memory after the save, so that the values compared below can
        // only have come from the entry.
        setAll(QStringLiteral("other"));
        QVERIFY(loadAccount());
        QCOMPARE(userName(), QStringLiteral("Zoë 東京"));
        QCOMPARE(userId(), QStringLiteral("1702080001"));
        QCOMPARE(passToken(), QStringLiteral("V1:pt/+=secret"));
        QCOMPARE(userIcon(), icon);
        // The sign-in obtains these anew; the entry does not hold them.
        QCOMPARE(serviceToken(), QStringLiteral("other-service"));
        QCOMPARE(ssecurity(), QStringLiteral("other-ssecurity"));
    }

    void emptyIconRestoresAsEmptyBytes()
    {
        setAll(QStringLiteral("a"));
        setUserIcon(QByteArray());
        QVERIFY(saveAccount());
        // Without a stale value in memory, a load that ignored an empty icon would pass unnoticed.
        setUserIcon("stale");
        QVERIFY(loadAccount());
        QVERIFY(userIcon().isEmpty());
    }

    void damagedEntryChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("no pass_token")
            << QByteArray(R"({"name":"n","uid":"u","user_icon":""})");
        // The number is not turned into the text "17"; a member of the wrong type refuses the
        // entry just as an absent one does.
        QTest::newRow("uid is a number")
            << QByteArray(R"({"name":"n","uid":17,"pass_token":"p","user_icon":""})");
        // An absent icon differs from an empty one: "" is a valid stored icon, while leaving the
        // member out makes the entry damaged.
        QTest::newRow("no icon")
            << QByteArray(R"({"name":"n","uid":"u","pass_token":"p"})");
        QTest::newRow("not JSON") << QByteArray("name=n;uid=u");
        QTest::newRow("JSON array") << QByteArray(R"(["n","u","p",""])");
        QTest::newRow("empty object") << QByteArray("{}");
    }

    void damagedEntryChangesNothing()
    {
        QFETCH(QByteArray, stored);
        // Writes the bytes directly, as saveAccount() would produce a well-formed entry.
        QVERIFY(keychainWriteBytes(QStringLiteral("account"), stored));
        setAll(QStringLiteral("before"));
        QVERIFY(!loadAccount());
        // All or nothing: not even the members read before the gap were taken.
        QCOMPARE(userName(), QStringLiteral("before-name"));
        QCOMPARE(userId(), QStringLiteral("before-uid"));
        QCOMPARE(passToken(), QStringLiteral("before-pass"));
        QCOMPARE(userIcon(), QByteArray("before-icon"));
    }

    void damagedIconIsDecodedLeniently()
    {
        // Characters outside the alphabet are skipped; the account itself still loads.
        QVERIFY(keychainWriteBytes(QStringLiteral("account"),
                                   R"({"name":"n","uid":"u","pass_token":"p","user_icon":"@@aGk=@@"})"));
        setAll(QStringLiteral("before"));
        QVERIFY(loadAccount());
        QCOMPARE(userId(), QStringLiteral("u"));
        // Dropping the four @ signs leaves "aGk=", which is Base64 for the two bytes "hi".
        QCOMPARE(userIcon(), QByteArray("hi"));
    }

    void deletingAnAbsentEntrySucceeds()
    {
        QVERIFY(keychainDelete(QStringLiteral("account")));
        // The first deletion may meet a real entry and only sets the scene; clearing the log here
        // limits the check to the two deletions that find nothing.
        LogCapture::clear();
        QVERIFY(keychainDelete(QStringLiteral("account")));
        QVERIFY(keychainDelete(QStringLiteral("never-written")));
        QVERIFY2(LogCapture::all().isEmpty(), qPrintable(LogCapture::all().join('\n')));

        // Has to follow the check for an empty log, because a load without an entry does log one
        // line.
        QVERIFY(!loadAccount());
        QVERIFY(LogCapture::count("Restoring failed: ") == 1);
        QVERIFY(keychainReadJson(QStringLiteral("account")).isEmpty());
    }

    void jsonRoundTripAndStringValues()
    {
        const QJsonObject object{{"text", "v"}, {"number", 5}, {"null", QJsonValue()}};
        QVERIFY(keychainWriteJson(QStringLiteral("probe"), object));
        QCOMPARE(keychainReadJson(QStringLiteral("probe")), object);
        // cleanup() removes only "account", so this entry has to be deleted here.
        QVERIFY(keychainDelete(QStringLiteral("probe")));

        // One variable goes through all three refusals, so its old value at the end shows that
        // none of them wrote to it.
        QString out = QStringLiteral("unchanged");
        QVERIFY(!jsonStringValue(object, "number", out));
        QVERIFY(!jsonStringValue(object, "null", out));
        QVERIFY(!jsonStringValue(object, "absent", out));
        QCOMPARE(out, QStringLiteral("unchanged"));
        QVERIFY(jsonStringValue(object, "text", out));
        QCOMPARE(out, QStringLiteral("v"));
    }

    void secretsNeverReachTheLog()
    {
        LogCapture::clear();
        // The tag becomes part of all six values, so one search text finds a leak of any of them.
        setAll(QStringLiteral("s3cr3t"));
        QVERIFY(saveAccount());
        QVERIFY(loadAccount());
        // Has a token but no icon, so the load refuses an entry that carries a secret; the garbage
        // after it does the same for text that is not JSON.
        QVERIFY(keychainWriteBytes(QStringLiteral("account"),
                                   R"({"name":"n","uid":"u","pass_token":"s3cr3t-partial"})"));
        QVERIFY(!loadAccount());
        QVERIFY(keychainWriteBytes(QStringLiteral("account"), "s3cr3t-garbage"));
        QVERIFY(!loadAccount());
        QVERIFY(keychainDelete(QStringLiteral("account")));
        QVERIFY(!loadAccount());
        for (const QString &m : LogCapture::all())
            QVERIFY2(!m.contains(QLatin1String("s3cr3t")), qPrintable(m));
    }
};

QTEST_GUILESS_MAIN(TestAccountStore)
#include "tst_accountstore.moc"
