// The TUTK road's pure pieces: the memory-card timeline as it comes off the reliable-data
// channel, IO-control payloads as JSON, the view account and the command bodies.
#include "../support/TestMain.h"
#include "cloud/CameraPassport.h"
#include "link/LibTutk.h"
#include "link/TUTKClientDriver.h"
#include "link/TutkTimeline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <sodium.h>

#include <cstring>

// Lets a QVariant hold the vector, which addColumn and QFETCH need for the `expected` column of
// timeline_data().
Q_DECLARE_METATYPE(QVector<RecordFileHeader>)

namespace {

// Sets each field because timeline() compares entries as 8 raw bytes. `motioned` takes the lowest
// bit of `start`, so entry(5, 1, 1) has it set and entry(1700000000, 60) does not.
RecordFileHeader entry(int32_t start, uint8_t length, uint8_t skip = 0)
{
    RecordFileHeader e;
    e.startTime = start;
    e.length = length;
    e.motioned = uint8_t(start & 1);
    e.saved = 0;
    e.skip = skip;
    return e;
}

// Writes the lowest byte first whatever the computer's own byte order: 24 becomes 18 00 00 00.
QByteArray le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Copies the vector's memory as it lies, 8 bytes an entry, so three entries give 24 bytes.
QByteArray entriesBytes(const QVector<RecordFileHeader> &entries)
{
    return QByteArray(reinterpret_cast<const char *>(entries.constData()), entries.size() * 8);
}

// Twelve bytes with the length in the middle four. The filler is letters, not zeros: a length
// taken from the wrong place would read 0x68686868 or 0x78787878 instead of passing for an empty
// reply.
QByteArray header(uint32_t length) { return QByteArray(4, 'h') + le32(length) + QByteArray(4, 'x'); }

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Payload of an encrypted reply: nonce, plaintext size, ciphertext of `plain`.
QByteArray encryptedPayload(const QByteArray &plain, int32_t size)
{
    // crypto_stream_chacha20_xor takes a nonce of exactly 8 bytes and a key of 32.
    const QByteArray nonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8");
    // A stream cipher adds no padding, so the payload is 8 + 4 + plain.size() bytes: 36 for three
    // entries.
    QByteArray cipher(plain.size(), '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char *>(cipher.data()),
                               reinterpret_cast<const unsigned char *>(plain.constData()), quint64(plain.size()),
                               reinterpret_cast<const unsigned char *>(nonce.constData()),
                               reinterpret_cast<const unsigned char *>(kKey.constData()));
    // `size` is written as given and not taken from `plain`, so that a row can make the two
    // disagree, as S = 0, 20 and 25 do below.
    return nonce + le32(uint32_t(size)) + cipher;
}

// Hands the stream out in pieces of at most `limit` bytes; past its end every read fails
// the way a silent channel does.
struct Stream {
    QByteArray bytes;
    // The default is larger than any stream here, so a read is then bounded only by what was asked
    // for and what is left.
    int limit = 1 << 30;
    // Moves on with each read and is never set back, so a second reply is read from where the
    // first one ended.
    int at = 0;
    int reads = 0;
    int operator()(char *buffer, int wanted)
    {
        ++reads;
        // Checked before copying: a read that reaches the end still returns the bytes that were
        // left, and only the read after it fails.
        if (at >= bytes.size())
            return -10007; // timed out
        // With a limit of 5, a request for 12 bytes gives 5, and the reader has to ask again for
        // the other 7.
        const int n = qMin(qMin(wanted, limit), int(bytes.size() - at));
        memcpy(buffer, bytes.constData() + at, size_t(n));
        at += n;
        return n;
    }
};

} // namespace

// Qt Test runs a slot once for each row of its _data slot. The cases hand bytes built by the
// helpers above to static functions, so no camera or connection takes part.
class TstTutk : public QObject {
    Q_OBJECT
private slots:
    // libsodium wants this before its other calls. It returns 0 the first time and 1 when already
    // set up, so both pass.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void timeline_data();
    void timeline();
    void timelineReadsOneReplyOnly();
    void ioctrlPayload_data();
    void ioctrlPayload();
    void viewAccount();
    void motorCommand_data();
    void motorCommand();
    void bodies();
    void motorAngle();
};

// `code` is what the reader must leave in its error argument, 0 on success. A `readLimit` of 0
// leaves Stream without a limit.
void TstTutk::timeline_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("readLimit");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVector<RecordFileHeader>>("expected");

    const QVector<RecordFileHeader> three{entry(1700000000, 60), entry(1700000100, 30), entry(1700000200, 255)};
    const QByteArray plain3 = entriesBytes(three);
    QVector<RecordFileHeader> withSkip = three;
    // The skipped entry goes in the middle, so leaving it out has to join the entries on both
    // sides of it.
    withSkip.insert(1, entry(1700000050, 10, 1));

    QTest::newRow("plain") << header(24) + plain3 << false << 0 << true << 0 << three;
    // The 12-byte header arrives as 5 + 5 + 2 at best, and no entry of 8 bytes fits into one read.
    QTest::newRow("plain, reads of 5 bytes split the header")
        << header(24) + plain3 << false << 5 << true << 0 << three;
    QTest::newRow("plain, length not a multiple of 8: whole entries kept, tail dropped")
        << header(28) + plain3 + "abcd" << false << 0 << true << 0 << three;
    // The header announces 28 bytes and 24 come. The timeout strikes after the last whole entry,
    // so the reply still counts as good, with code 0.
    QTest::newRow("plain, the tail never comes") << header(28) + plain3 << false << 0 << true << 0 << three;
    QTest::newRow("plain, skipped entries left out")
        << header(32) + entriesBytes(withSkip) << false << 3 << true << 0 << three;
    // An empty list with ok = true: nothing left to show is not an error.
    QTest::newRow("plain, only skipped entries")
        << header(16) + entriesBytes({entry(5, 1, 1), entry(6, 1, 1)}) << false << 0 << true << 0
        << QVector<RecordFileHeader>();
    QTest::newRow("plain, empty") << header(0) << false << 0 << true << 0 << QVector<RecordFileHeader>();
    // Two entries are whole and the third is half there, yet none is handed out, and the read's
    // own error comes back as the code.
    QTest::newRow("plain, cut short") << header(24) + plain3.left(20) << false << 0 << false << -10007
                                      << QVector<RecordFileHeader>();
    QTest::newRow("plain, header cut short") << QByteArray("0123456") << false << 0 << false << -10007
                                             << QVector<RecordFileHeader>();
    // The length stays a multiple of 8, so only the cap can refuse it. Code -1 instead of -10007
    // shows that the reader did not run into the end of the stream.
    QTest::newRow("plain, length above the cap")
        << header(tutktimeline::kMaxPayload + 8) + plain3 << false << 0 << false << -1 << QVector<RecordFileHeader>();

    const QByteArray enc = encryptedPayload(plain3, 24);
    QTest::newRow("encrypted") << header(uint32_t(enc.size())) + enc << true << 0 << true << 0 << three;
    QTest::newRow("encrypted, reads of 5 bytes") << header(uint32_t(enc.size())) + enc << true << 5 << true << 0
                                                 << three;
    const QByteArray encSkip = encryptedPayload(entriesBytes(withSkip), 32);
    QTest::newRow("encrypted, skipped entry") << header(uint32_t(encSkip.size())) + encSkip << true << 0 << true
                                              << 0 << three;
    // S shorter than the plaintext: only its first S bytes are entries.
    const QByteArray encShort = encryptedPayload(plain3 + QByteArray(8, '\x7f'), 20);
    // 20 / 8 gives two whole entries; the 4 bytes left over from the third are dropped.
    QTest::newRow("encrypted, S not a multiple of 8")
        << header(uint32_t(encShort.size())) + encShort << true << 0 << true << 0
        << QVector<RecordFileHeader>{three[0], three[1]};
    const QByteArray encZero = encryptedPayload(plain3, 0);
    // Here the code stays 0 although the reply is refused, so a caller has to look at the returned
    // bool.
    QTest::newRow("encrypted, S = 0") << header(uint32_t(encZero.size())) + encZero << true << 0 << false << 0
                                      << QVector<RecordFileHeader>();
    // L is 36, which leaves 24 bytes for the ciphertext; 25 is the smallest size that is too
    // large. The code reports that size.
    const QByteArray encBig = encryptedPayload(plain3, 25);
    QTest::newRow("encrypted, S > L - 12") << header(uint32_t(encBig.size())) + encBig << true << 0 << false << 25
                                           << QVector<RecordFileHeader>();
    // Eight bytes hold the nonce but not the plaintext size after it.
    QTest::newRow("encrypted, L under 12") << header(8) + QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8) << true
                                           << 0 << false << -1 << QVector<RecordFileHeader>();
    // Unlike a plain reply, an encrypted one of length 0 is an error, since even an empty list
    // needs the 12 bytes in front.
    QTest::newRow("encrypted, L = 0") << header(0) << true << 0 << false << -1 << QVector<RecordFileHeader>();
    QTest::newRow("encrypted, L above the cap") << header(0x7FFFFFF8) + enc << true << 0 << false << -1
                                                << QVector<RecordFileHeader>();
    // Read as a signed number this length is -16, which a check against the cap alone would let
    // through.
    QTest::newRow("encrypted, L with the sign bit") << header(0xFFFFFFF0) + enc << true << 0 << false << -1
                                                    << QVector<RecordFileHeader>();
    QTest::newRow("encrypted, only skipped entries")
        << header(28) + encryptedPayload(entriesBytes({entry(9, 9, 1), entry(10, 9, 1)}), 16) << true << 0 << true
        << 0 << QVector<RecordFileHeader>();
}

void TstTutk::timeline()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, encrypted);
    QFETCH(int, readLimit);
    QFETCH(bool, ok);
    QFETCH(int, code);
    QFETCH(QVector<RecordFileHeader>, expected);
    Stream s;
    s.bytes = stream;
    if (readLimit > 0)
        s.limit = readLimit;
    QVector<RecordFileHeader> got;
    // No row expects this value, so a reader that forgot to write the code would be caught, on
    // success too.
    int err = 12345;
    const bool r = tutktimeline::readTimeline(std::ref(s), encrypted, kKey, &got, &err);
    QCOMPARE(r, ok);
    QCOMPARE(err, code);
    // Comes before the loop, which indexes `expected` by the size of `got`; a failed QCOMPARE
    // leaves the function.
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(&got[i]), 8),
                 QByteArray(reinterpret_cast<const char *>(&expected[i]), 8));
}

// A reply is read exactly: the next reply on the channel starts where this one ended.
void TstTutk::timelineReadsOneReplyOnly()
{
    const QVector<RecordFileHeader> first{entry(100, 1)};
    const QVector<RecordFileHeader> second{entry(200, 2), entry(300, 3)};
    Stream s;
    // The first length is 12: one entry and 4 bytes that belong to none. If those were left
    // unread, the second call would take "tail" for the start of a header and "hhhh" for the
    // length.
    s.bytes = header(12) + entriesBytes(first) + "tail" + header(16) + entriesBytes(second);
    s.limit = 7;
    QVector<RecordFileHeader> got;
    int err = 0;
    // std::ref keeps the position in this `s`; a copied Stream would start the second call at the
    // first reply again.
    QVERIFY(tutktimeline::readTimeline(std::ref(s), false, QByteArray(), &got, &err));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].startTime, 100);
    got.clear();
    QVERIFY(tutktimeline::readTimeline(std::ref(s), false, QByteArray(), &got, &err));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[1].startTime, 300);
    // 12 + 12 + 12 + 16 = 52 bytes, all of them used and none asked for beyond.
    QCOMPARE(s.at, s.bytes.size());
}

void TstTutk::ioctrlPayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    // How many bytes the channel reported, which may be fewer than the buffer holds.
    QTest::addColumn<int>("received");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("expected");
    // QJsonObject keeps its keys sorted, so "angle" comes out before "ret".
    QTest::newRow("object") << QByteArray("{\"ret\":0,\"angle\":50}") << 20 << true << "{\"angle\":50,\"ret\":0}";
    QTest::newRow("array leaves the object") << QByteArray("[1,2]") << 5 << false << "{\"keep\":1}";
    QTest::newRow("empty") << QByteArray() << 0 << false << "{\"keep\":1}";
    // The explicit 15 keeps the bytes after the zero, where QByteArray would otherwise stop.
    QTest::newRow("text after a zero byte is not read")
        << QByteArray("{\"a\":1}\0garbage", 15) << 15 << true << "{\"a\":1}";
    QTest::newRow("only the received bytes") << QByteArray("{\"a\":1}{\"b\":2}") << 7 << true << "{\"a\":1}";
    QTest::newRow("not JSON") << QByteArray("\xff\xfe\x01", 3) << 3 << false << "{\"keep\":1}";
    QByteArray full(2048, ' ');
    full[0] = '{';
    full[2047] = '}';
    // With no zero byte to end the text, only the received count bounds it.
    QTest::newRow("2048 bytes without a zero byte") << full << 2048 << true << "{}";
}

void TstTutk::ioctrlPayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, received);
    QFETCH(bool, taken);
    QFETCH(QString, expected);
    // The marker shows what became of the object: it survives a refused payload, and a good one
    // replaces it instead of being merged in.
    QJsonObject data{{QStringLiteral("keep"), 1}};
    QCOMPARE(LibTutk::parseIOCtrlPayload(payload.constData(), received, &data), taken);
    QCOMPARE(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)), expected);
}

void TstTutk::viewAccount()
{
    CameraPassport p;
    p.account = QStringLiteral("admin");
    p.signForAppData = QStringLiteral("c2lnbmVk");
    p.publicKey = QByteArray::fromHex("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");
    // Signature and public key are already set here, yet the plain account comes back: the shared
    // key decides the form.
    QCOMPARE(TUTKClientDriver::viewAccount(p), QByteArray("admin"));
    p.sharedKey = kKey;
    // The shared key only switches the form and does not itself appear in the JSON.
    QCOMPARE(TUTKClientDriver::viewAccount(p),
             QByteArray("{\"account\":\"admin\",\"public_key\":"
                        "\"ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100\","
                        "\"sign\":\"c2lnbmVk\"}"));
}

void TstTutk::motorCommand_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("code");
    QTest::newRow("left") << 1 << 3;
    QTest::newRow("right") << 2 << 6;
    QTest::newRow("up") << 3 << 1;
    QTest::newRow("down") << 4 << 2;
    // A number outside the four directions gives code 0.
    QTest::newRow("other") << 7 << 0;
}

void TstTutk::motorCommand()
{
    QFETCH(int, operation);
    QFETCH(int, code);
    // The body is 16 bytes with the code in the first and zeros in the rest.
    QByteArray expected(16, '\0');
    expected[0] = char(code);
    QCOMPARE(TUTKClientDriver::motorCommand(operation), expected);
    QVERIFY(TUTKClientDriver::usesLegacyControls(QStringLiteral("vantrel.camera.t3")));
    QVERIFY(TUTKClientDriver::usesLegacyControls(QStringLiteral("vantrel.camera.dome2a")));
    // The model is matched with its case: "t3" is in, "T3" is not.
    QVERIFY(!TUTKClientDriver::usesLegacyControls(QStringLiteral("vantrel.camera.T3")));
}

void TstTutk::bodies()
{
    QCOMPARE(TUTKClientDriver::startBody(true, QString(), 2), QByteArray("{\"enableaudio\":1,\"mac\":\"\",\"videoquality\":2}"));
    QCOMPARE(TUTKClientDriver::startBody(false, QString(), 0), QByteArray("{\"enableaudio\":0,\"mac\":\"\",\"videoquality\":0}"));
    // The start time serves as the session id too, and an end time of 0 turns on the switch back
    // to live; the next check, ending at 9, has it off.
    QCOMPARE(TUTKClientDriver::playbackBody(1700000000, 10, 0, 1),
             QByteArray("{\"autoswitchtolive\":1,\"endtime\":0,\"offset\":10,\"sessionid\":1700000000,\"speed\":1,"
                        "\"starttime\":1700000000}"));
    QCOMPARE(TUTKClientDriver::playbackBody(5, 0, 9, 4),
             QByteArray("{\"autoswitchtolive\":0,\"endtime\":9,\"offset\":0,\"sessionid\":5,\"speed\":4,\"starttime\":5}"));
}

void TstTutk::motorAngle()
{
    // The camera counts in steps of 3.6 degrees: 50 x 3.6 = 180. An answer without an angle gives
    // -1.
    QCOMPARE(TUTKClientDriver::motorAngle(QJsonObject{{"ret", 0}, {"angle", 50}}), 180.0);
    QCOMPARE(TUTKClientDriver::motorAngle(QJsonObject{{"ret", 0}}), -1.0);
}

KVO_GUILESS_TEST_MAIN(TstTutk)
#include "tst_tutk.moc"
