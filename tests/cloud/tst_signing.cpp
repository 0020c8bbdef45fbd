// Request signing and body encryption against independently computed answers.
#include "core/AccountStore.h"
#include "cloud/CloudCrypto.h"
#include "cloud/RC4.h"
#include "cloud/RC4DropCoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QUrlQuery>
#include <QtTest>

#include <thread>

namespace {

// Splits the form without percent-decoding, so callers can compare the encoded values exactly. The
// map sorts the names, which makes the check independent of the order on the wire; a repeated name
// would keep its last value.
QMap<QString, QString> formByName(const QByteArray &form)
{
    QMap<QString, QString> out;
    for (const QByteArray &item : form.split('&')) {
        const int eq = item.indexOf('=');
        out.insert(QString::fromUtf8(item.left(eq)), QString::fromUtf8(item.mid(eq + 1)));
    }
    return out;
}

} // namespace

// The vectors are loaded once, before any test, and become the rows of knownAnswers. The other
// tests do not use them.
class TestCloudCrypto : public QObject
{
    Q_OBJECT

    QJsonArray vectors_;

private slots:
    // The expected answers come from a Python script, so an error in the C++ code cannot confirm
    // itself. The script is found through KVO_SOURCE_DIR, and python3 must be on the path.
    void initTestCase()
    {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {qEnvironmentVariable("KVO_SOURCE_DIR") + "/tests/cloud/signing_vectors.py"});
        QVERIFY2(python.waitForFinished(60000), "python3 did not run");
        QCOMPARE(python.exitCode(), 0);
        vectors_ = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        // Output that is not a JSON array parses to an empty one, which would leave knownAnswers
        // without rows; it is caught here.
        QVERIFY(vectors_.size() >= 4);
    }

    void knownAnswers_data()
    {
        QTest::addColumn<QJsonObject>("v");
        for (const auto &v : qAsConst(vectors_)) {
            const QJsonObject o = v.toObject();
            QTest::newRow(qPrintable(o["method"].toString() + " " + o["path"].toString())) << o;
        }
    }

    // Follows one vector through every stage: signed nonce, plain hash, encrypted form, then
    // reply. The intermediate checks come first, so the first failure names the stage that went
    // wrong.
    void knownAnswers()
    {
        QFETCH(QJsonObject, v);
        const QString method = v["method"].toString(), path = v["path"].toString();
        const QByteArray body = v["body"].toString().toUtf8();
        // The key lives in the account store rather than in CloudCrypto, so it has to be set
        // before the nonce is signed and the form is built.
        setSsecurity(v["ssecurity"].toString());

        const QString signedNonce = CloudCrypto::makeSignedNonce(ssecurity(), v["nonce"].toString());
        QCOMPARE(signedNonce, v["signed_nonce"].toString());
        // 32 bytes in base64: ten full groups and one padded group make 11 times 4, or 44
        // characters.
        QCOMPARE(signedNonce.size(), 44);
        QCOMPARE(CloudCrypto::makeSignature(method, path, {{"data", QString::fromUtf8(body)}}, signedNonce),
                 v["rc4_hash_plain"].toString());

        CloudCrypto crypto;
        // The nonce is handed in, because a fresh one would give a different form on every run.
        const QByteArray form = crypto.encryptRequest(body, path, method, v["nonce"].toString());
        QCOMPARE(crypto.nonce(), v["nonce"].toString());
        // Parsed by name: the four parameters, each encoded as the script encodes it.
        const QMap<QString, QString> got = formByName(form);
        const QJsonObject expected = v["form_encoded"].toObject();
        QCOMPARE(got.keys(), (QStringList{"_nonce", "data", "rc4_hash__", "signature"}));
        for (const QString &key : got.keys())
            QCOMPARE(got[key], expected[key].toString());
        // The decoded values are compared as well, which tells an encryption error from a
        // percent-encoding error.
        QCOMPARE(QUrl::fromPercentEncoding(got["data"].toLatin1()), v["data"].toString());
        QCOMPARE(QUrl::fromPercentEncoding(got["rc4_hash__"].toLatin1()), v["rc4_hash__"].toString());
        QCOMPARE(QUrl::fromPercentEncoding(got["signature"].toLatin1()), v["signature"].toString());

        // The reply comes back under the same key with a fresh keystream.
        QCOMPARE(QString::fromUtf8(crypto.decryptResponse(v["reply_sealed"].toString().toLatin1())),
                 v["reply_plain"].toString());
    }

    void droppedKeystreamMatchesPublishedVectors()
    {
        // 256-bit key 0x01..0x20; keystream bytes at the given offsets of plain RC4.
        const QByteArray key = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"
                                                   "1112131415161718191a1b1c1d1e1f20");
        const QList<QPair<int, QByteArray>> published{
            {0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},    {16, "cfa45c9f7e714b54bdfa80027cb14380"},
            {1024, "7fec5bfd9f9b89ce6548309092d7e958"}, {1520, "40f250b26d1f096a4afd4c340a588815"},
            {1536, "3e34135c79db010200767651cf263073"}, {2032, "f656abccf88dd827027b2ce917d464ec"},
            {2048, "18b62503bfbc077fbabb98f20d98ab34"}, {3056, "8aed95ee5b0dcbfbef4eb21d3a3f52f9"},
            {3072, "625a1ab00ee39a5327346bddb01a9c18"}, {4080, "a13a7c79c7e119b5ab0296ab28c300b9"},
            {4096, "f3e4c0a2e02d1d01f7f0a74618af2b48"}};

        RC4 plain(key);
        // 4112 is the last published offset, 4096, plus the 16 bytes compared there. The buffer is
        // all zeros, so processing it leaves the bare keystream.
        QByteArray stream(4112, '\0');
        plain.process(stream);
        RC4DropCoder coder(QString::fromLatin1(key.toBase64()));
        // The coder's stream starts at offset 1024 and runs on across calls.
        QByteArray dropped = coder.decrypt(QByteArray(1000, '\0').toBase64());
        // The second call supplies the remaining 2088 bytes. It begins at plain offset 2024, so
        // the vectors from 2032 onwards match only if the coder keeps its position between calls.
        dropped += coder.decrypt(QByteArray(4112 - 1024 - 1000, '\0').toBase64());
        for (const auto &p : published) {
            QCOMPARE(stream.mid(p.first, 16).toHex(), p.second);
            // Offsets below 1024 belong to the dropped part and have no counterpart. From there on
            // the index shifts: plain offset 1536 is byte 512 of the coder's stream.
            if (p.first >= 1024)
                QCOMPARE(dropped.mid(p.first - 1024, 16).toHex(), p.second);
        }
    }

    // After "{}" the first coder stands two bytes further on, so the same text encrypts
    // differently than under a new coder. The data must therefore be encrypted before the hash,
    // with one and the same coder.
    void rc4HashContinuesTheDataKeystream()
    {
        setSsecurity(QStringLiteral("7ILSB9DOVX4ZXWasB4OoEg=="));
        const QString sn = CloudCrypto::makeSignedNonce(ssecurity(), makeNonce());
        RC4DropCoder one(sn), fresh(sn);
        one.encrypt(QStringLiteral("{}"));
        QVERIFY(one.encrypt(QStringLiteral("hash")) != fresh.encrypt(QStringLiteral("hash")));
    }

    void coderEdgeCases()
    {
        RC4DropCoder coder(QString::fromLatin1(QByteArray(32, 'k').toBase64()));
        QTest::ignoreMessage(QtWarningMsg, "no block data");
        QCOMPARE(coder.encrypt(QString()), QString());
        QTest::ignoreMessage(QtWarningMsg, "no block data");
        QCOMPARE(coder.decrypt(QByteArray()), QByteArray());
        QTest::ignoreMessage(QtWarningMsg, "rc4 key is null");
        RC4DropCoder empty{QString()};
        // Only the length is compared, since the second call goes on with the keystream and need
        // not give back "x".
        QCOMPARE(empty.decrypt(empty.encrypt("x").toLatin1()).size(), 1);
        QTest::ignoreMessage(QtWarningMsg, "rc4Key length is invalid");
        RC4DropCoder shortKey(QString::fromLatin1(QByteArray(5, 'k').toBase64()));
        // A reply that is not base64 is decoded leniently and handed on.
        QVERIFY(!coder.decrypt("!!!!").size());
    }

    void noncesAreFreshAndWellFormed()
    {
        // Many nonces in the same millisecond and from several threads: every
        // one differs, so no two requests ever share a keystream.
        QSet<QString> seen;
        QMutex mutex;
        auto draw = [&] {
            // Each thread collects its own list and takes the lock only to merge, so the calls to
            // makeNonce really overlap instead of being serialised by the mutex.
            QStringList mine;
            for (int n = 0; n < 2000; ++n)
                mine << makeNonce();
            QMutexLocker lock(&mutex);
            for (const QString &s : mine)
                seen.insert(s);
        };
        std::thread a(draw), b(draw);
        draw();
        a.join();
        b.join();
        // Three runs of 2000 draws. The set drops duplicates, so a single repeated nonce would
        // leave fewer than 6000.
        QCOMPARE(seen.size(), 6000);

        // The minute is read before and after the draw, because it may turn over in between.
        const qint64 before = localNowMs() / 60000;
        const QString nonce = makeNonce();
        const qint64 after = localNowMs() / 60000;
        // 12 bytes encode to exactly 16 base64 characters, so there is no padding.
        QCOMPARE(nonce.size(), 16);
        QVERIFY(!nonce.contains('='));
        for (const QString &s : qAsConst(seen)) {
            const QByteArray raw = QByteArray::fromBase64(s.toLatin1());
            for (int n = 0; n < 8; ++n)
                QVERIFY(quint8(raw[n]) <= 127);
        }
        const QByteArray raw = QByteArray::fromBase64(nonce.toLatin1());
        QCOMPARE(raw.size(), 12);
        // The last four bytes hold the minute, highest byte first. Minute 28333333, for example,
        // is stored as 01 b0 55 15.
        const qint64 minute = (qint64(quint8(raw[8])) << 24) | (quint8(raw[9]) << 16)
                              | (quint8(raw[10]) << 8) | quint8(raw[11]);
        QVERIFY(minute >= before && minute <= after);
    }
};

QTEST_GUILESS_MAIN(TestCloudCrypto)
#include "tst_signing.moc"
