// Event list and playlist parsers, segment cache names and media decryption.
// Ciphertexts come from the openssl command-line program, not from our own code.
#include "cloud/EventMedia.h"
#include "cloud/MediaCipher.h"

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {
// Text that does not parse as a JSON object gives an empty object, so a typo in a literal shows up
// as missing fields and not as a parse error.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Passes key and IV as hex with -K and -iv, so openssl derives nothing from a password and writes
// no salt header: the output is the bare ciphertext. With nopad the plain text must already fill
// whole blocks, or openssl fails and the program ends.
QByteArray opensslEnc(const char *cipher, const QByteArray &plain, const QByteArray &key,
                      const QByteArray &iv, bool nopad = false)
{
    QProcess p;
    QStringList args{"enc", QString("-") + cipher, "-K", QString::fromLatin1(key.toHex()), "-iv",
                     QString::fromLatin1(iv.toHex())};
    if (nopad)
        args << "-nopad";
    p.start("openssl", args);
    p.write(plain);
    // Closing the channel is the end of input for openssl; without it the process would wait for
    // more and the 20 second limit below would run out.
    p.closeWriteChannel();
    // A program that cannot be started ends up here too, because waitForFinished then returns
    // false. Aborting keeps a test from comparing against an empty ciphertext.
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        qFatal("openssl enc failed: %s", p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}
} // namespace

// Qt Test runs each slot that has a matching _data slot once per table row, and the others once.
// The class has no fields, so the tests share no state and none depends on another having run.
class TestEventMedia : public QObject {
    Q_OBJECT
private slots:
    void eventList_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("isContinue");
        QTest::addColumn<qint64>("nextTime");
        QTest::addColumn<int>("events");
        QTest::newRow("no data") << R"({"code":0})" << false << false << qint64(0) << 0;
        // An empty array is a success with nothing in it, unlike a null or absent one. The time
        // has 13 digits and needs the 64-bit column.
        QTest::newRow("empty page, more to come")
            << R"({"data":{"isContinue":true,"nextTime":1700000000123,"thirdPartPlayUnits":[]}})" << true
            << true << qint64(1700000000123) << 0;
        // The reply fails, yet isContinue and nextTime are still filled in. Only the ok flag tells
        // the caller whether the page is usable.
        QTest::newRow("units null") << R"({"data":{"isContinue":true,"nextTime":5,"thirdPartPlayUnits":null}})"
                                    << false << true << qint64(5) << 0;
        // The expected 0 shows that a number written as a string is not converted.
        QTest::newRow("units absent") << R"({"data":{"nextTime":"7"}})" << false << false << qint64(0) << 0;
        // Three elements go in and one event comes out. The row fixes the count only, not which of
        // the two objects survives.
        QTest::newRow("skips bad elements")
            << R"({"data":{"thirdPartPlayUnits":[1,{"fileId":"x","eventType":"Default"},{"createTime":9.9}]}})"
            << true << false << qint64(0) << 1;
    }
    void eventList()
    {
        QFETCH(QString, reply);
        QFETCH(bool, ok);
        QFETCH(bool, isContinue);
        QFETCH(qint64, nextTime);
        QFETCH(int, events);
        // Starting from the opposite of the expected value makes a parser that never writes its
        // flag fail the row.
        bool parsed = !ok;
        const EventListPage page = parseEventList(obj(reply.toUtf8().constData()), parsed);
        QCOMPARE(parsed, ok);
        QCOMPARE(page.isContinue, isContinue);
        QCOMPARE(page.nextTime, nextTime);
        QCOMPARE(page.events.size(), events);
    }

    void eventFields()
    {
        bool ok = false;
        // createTime carries a fraction that must be cut off, not rounded: 1700000000999.7 becomes
        // 1700000000999, where rounding would give 1700000001000.
        const EventListPage page = parseEventList(obj(R"({"data":{"thirdPartPlayUnits":[{
            "createTime":1700000000999.7,"cut":true,"eventType":"PeopleMotion","expireTime":1702592000000,
            "extraInfo":"{}","fileId":"f-1","imgStoreId":"img1","isAlarm":true,"isCloud":true,
            "isRead":false,"offset":3,"startDuration":1200,"videoStoreId":"v1"}]}})"), ok);
        QVERIFY(ok);
        const CloudEvent &e = page.events.first();
        QCOMPARE(e.createTime, Q_INT64_C(1700000000999));
        QVERIFY(e.cut);
        QCOMPARE(e.eventType, QString("PeopleMotion"));
        QCOMPARE(e.expireTime, Q_INT64_C(1702592000000));
        QCOMPARE(e.extraInfo, QString("{}"));
        QCOMPARE(e.fileId, QString("f-1"));
        QCOMPARE(e.imgStoreId, QString("img1"));
        QVERIFY(e.isAlarm && e.isCloud && !e.isRead);
        QCOMPARE(e.offset, 3);
        QCOMPARE(e.startDuration, Q_INT64_C(1200));
        QCOMPARE(e.videoStoreId, QString("v1"));
    }

    void m3u8_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("keyUri");
        QTest::addColumn<QString>("iv");
        QTest::addColumn<QStringList>("urls");
        // Runs parallel to urls: entry i is the EXTINF text of segment i, so both lists need the
        // same length.
        QTest::addColumn<QStringList>("extInfs");
        // The quotes around the URI and the 0x before the IV are stripped, even when the URI is a
        // single character.
        QTest::newRow("one-letter key")
            << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xabcd\n") << true << "k" << "abcd"
            << QStringList() << QStringList();
        // No carriage return may stay on a value. One left on the IV would later make decodeHex
        // refuse it, as the "carriage return" row of hex_data shows.
        QTest::newRow("CRLF")
            << QByteArray("#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://h/k\",IV=0x0102\r\n"
                          "#EXTINF:2.0,\r\nhttp://h/s1.ts\r\n")
            << true << "http://h/k" << "0102" << QStringList{"http://h/s1.ts"} << QStringList{"2.0,"};
        // Addresses without a scheme and host are left out, but the playlist still counts as
        // valid, so valid does not mean that there is something to fetch.
        QTest::newRow("relative segments")
            << QByteArray("#EXTM3U\n#EXTINF:2,\ns1.ts\n#EXTINF:2,\n/abs/s2.ts\n") << true << "" << ""
            << QStringList() << QStringList();
        // Segments are collected even when the header is missing; the caller has to look at ok
        // before using them.
        QTest::newRow("no header") << QByteArray("#EXTINF:1,\nhttp://h/a.ts\n") << false << "" << ""
                                   << QStringList{"http://h/a.ts"} << QStringList{"1,"};
        QTest::newRow("key line with one part")
            << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n") << true << "" << "" << QStringList()
            << QStringList();
        QTest::newRow("key line empty") << QByteArray("#EXTM3U\n#EXT-X-KEY:\n") << true << "" << ""
                                        << QStringList() << QStringList();
        // A comma inside quotes does not end an attribute. Splitting at every comma would cut the
        // URI after "a=1". The prefix 0X is stripped like 0x, and the digits keep their case.
        QTest::newRow("key attributes in other order, comma in URI")
            << QByteArray("#EXTM3U\n#EXT-X-KEY:IV=0XFF00,URI=\"http://h/k?a=1,b=2\",METHOD=AES-128\n")
            << true << "http://h/k?a=1,b=2" << "FF00" << QStringList() << QStringList();
        // Without a closing quote the value runs to the end of the line.
        QTest::newRow("unterminated quote")
            << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://h/k\n") << true << "http://h/k" << ""
            << QStringList() << QStringList();
        // An EXTINF text stays in force until the next one: 2.ts has none of its own and takes
        // "4.5,title one" from 1.ts, then 3.ts gets "1.0,".
        QTest::newRow("EXTINF carried over")
            << QByteArray("#EXTM3U\n#EXTINF:4.5,title one\nhttp://h/1.ts\nhttps://h/2.ts\n#EXTINF:1.0,\nhttp://h/3.ts\n")
            << true << "" << "" << QStringList{"http://h/1.ts", "https://h/2.ts", "http://h/3.ts"}
            << QStringList{"4.5,title one", "4.5,title one", "1.0,"};
        QTest::newRow("no EXTINF before address")
            << QByteArray("#EXTM3U\nhttp://h/1.ts\n") << true << "" << "" << QStringList{"http://h/1.ts"}
            << QStringList{""};
        QTest::newRow("empty") << QByteArray() << false << "" << "" << QStringList() << QStringList();
    }
    void m3u8()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(QString, keyUri);
        QFETCH(QString, iv);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, extInfs);
        bool ok = !valid;
        const M3u8Playlist pl = parseM3u8(text, ok);
        QCOMPARE(ok, valid);
        QCOMPARE(pl.valid, valid);
        QCOMPARE(pl.keyUri, keyUri);
        QCOMPARE(pl.iv, iv);
        QStringList gotUrls, gotInf;
        for (const auto &s : pl.segments) {
            gotUrls << s.url;
            gotInf << s.extInf;
        }
        QCOMPARE(gotUrls, urls);
        QCOMPARE(gotInf, extInfs);
    }

    void m3u8Tags()
    {
        bool ok = false;
        const M3u8Playlist pl = parseM3u8("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-ALLOW-CACHE:YES\n"
                                          "#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-ENDLIST\n",
                                          ok);
        QVERIFY(ok);
        QCOMPARE(pl.version, QString("3"));
        QCOMPARE(pl.allowCache, QString("YES"));
        QCOMPARE(pl.targetDuration, QString("4"));
    }

    void segmentNames_data()
    {
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        // The name is the file id, an underscore, the index and ".ts".
        QTest::newRow("plain") << "abc-1_X" << 3 << "abc-1_X_3.ts";
        QTest::newRow("digit end") << "77" << 10 << "77_10.ts";
        // An id with a slash could lead out of the cache directory, so it is refused. The empty
        // name stands for an empty path here and in the rows below.
        QTest::newRow("slash") << "../x" << 1 << "";
        QTest::newRow("dot") << "a.b" << 1 << "";
        QTest::newRow("empty") << "" << 1 << "";
        QTest::newRow("space") << "a b" << 1 << "";
        // The bytes are a UTF-8 e with acute accent. QChar::isLetter would accept it, so the check
        // has to be limited to ASCII.
        QTest::newRow("non-ascii letter") << QString::fromUtf8("caf\xc3\xa9") << 1 << "";
    }
    void segmentNames()
    {
        QFETCH(QString, fileId);
        QFETCH(int, index);
        QFETCH(QString, name);
        const QString path = segmentFilePath("/tmp/ev", fileId, index);
        // A refused id must give an empty path, not the bare directory.
        QCOMPARE(path, name.isEmpty() ? QString() : "/tmp/ev/" + name);
    }

    void segmentNamesDistinct()
    {
        // Without the separator both would be "771.ts", and one event's segment would be taken for
        // another's.
        QVERIFY(segmentFilePath("f", "7", 71) != segmentFilePath("f", "77", 1));
        QVERIFY(segmentFilePath("f", "1", 11) != segmentFilePath("f", "11", 1));
    }

    void hex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("bytes");
        // The length is given because the first byte is zero and would otherwise end the literal
        // at once.
        QTest::newRow("mixed case") << "00fFa1" << true << QByteArray("\x00\xff\xa1", 3);
        // Empty text succeeds with no bytes, so only the return value sets it apart from refused
        // text.
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("odd") << "abc" << false << QByteArray();
        QTest::newRow("bad digit") << "0g" << false << QByteArray();
        QTest::newRow("carriage return") << "01\r" << false << QByteArray();
    }
    void hex()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QByteArray, bytes);
        // Old content in the output must be gone afterwards, also when decoding fails.
        QByteArray out("junk");
        QCOMPARE(MediaCipher::decodeHex(text, out), ok);
        QCOMPARE(out, bytes);
    }

    void aes_data()
    {
        QTest::addColumn<int>("size");
        // The sizes lie around the 16-byte block. PKCS#7 adds 15 bytes to 1, one byte to 15 and a
        // whole block to 16. The last row, 3760 bytes, is 235 full blocks and also gains one.
        QTest::newRow("1 byte") << 1;
        QTest::newRow("one block short") << 15;
        QTest::newRow("whole block") << 16;
        QTest::newRow("ts packets") << 188 * 20;
    }
    void aes()
    {
        QFETCH(int, size);
        QByteArray plain(size, Qt::Uninitialized);
        // The step 31 is odd, so the bytes repeat only after 256, and blocks that are swapped or
        // lost within that span change the result.
        for (int i = 0; i < size; ++i)
            plain[i] = char(i * 31 + 7);
        const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray iv = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
        const QByteArray cipher = opensslEnc("aes-128-cbc", plain, key, iv);
        bool ok = false;
        QCOMPARE(MediaCipher::decryptAes128Cbc(cipher, key, iv, &ok), plain);
        QVERIFY(ok);
        // A key or IV longer than needed: the first 16 bytes count.
        QCOMPARE(MediaCipher::decryptAes128Cbc(cipher, key + "xx", iv + "yy", &ok), plain);
        QVERIFY(ok);
    }

    void aesFailures()
    {
        const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray iv(16, '\0');
        const QByteArray plain(100, 'p');
        const QByteArray cipher = opensslEnc("aes-128-cbc", plain, key, iv);
        // The cipher is 112 bytes, 100 plus 12 of padding. Cutting 3 leaves 109, no multiple of
        // 16. Cutting 16 leaves whole blocks, but the plain text then ends in 'p', 112, while a
        // padding byte must be 1 to 16. The inputs are fixed, so the wrong key gives the same
        // outcome on each run.
        struct Case {
            const char *name;
            QByteArray data, key, iv;
        } cases[] = {
            {"wrong key", cipher, QByteArray(16, 'k'), iv},
            {"truncated to a non-block", cipher.left(cipher.size() - 3), key, iv},
            {"last block dropped", cipher.left(cipher.size() - 16), key, iv},
            {"short key", cipher, key.left(15), iv},
            {"short iv", cipher, key, iv.left(8)},
            {"empty data", QByteArray(), key, iv},
            // Decrypts, but the padding is no PKCS#7 padding.
            {"bad padding", opensslEnc("aes-128-cbc", QByteArray(32, 'z'), key, iv, true), key, iv},
        };
        for (const Case &c : cases) {
            // Set to true so that each failure has to clear it.
            bool ok = true;
            const QByteArray out = MediaCipher::decryptAes128Cbc(c.data, c.key, c.iv, &ok);
            QVERIFY2(!ok, c.name);
            QVERIFY2(out.isEmpty(), c.name);
        }
    }

    void subBrandCipher()
    {
        // The key is the 32-character MD5 text of the event key; the IV 8 zero bytes.
        const QByteArray keyText = QCryptographicHash::hash("event-key", QCryptographicHash::Md5).toHex();
        QCOMPARE(keyText.size(), 32);
        const QByteArray iv(8, '\0');
        // 22 bytes nine times make 198, which is no multiple of the 8-byte DES block, so padding
        // is exercised too.
        const QByteArray plain = QByteArray("\xff\xd8\xff\xe0 not really a jpeg", 22).repeated(9);
        // Triple DES takes 24 key bytes. They are the first 24 characters of the text itself, not
        // decoded hex; the call below passes all 32 and must arrive at the same key.
        const QByteArray cipher = opensslEnc("des-ede3-cbc", plain, keyText.left(24), iv);
        bool ok = false;
        QCOMPARE(MediaCipher::decryptSubBrand(cipher, keyText, iv, &ok), plain);
        QVERIFY(ok);
        MediaCipher::decryptSubBrand(cipher, keyText.left(20), iv, &ok);
        QVERIFY(!ok);
    }
};

QTEST_GUILESS_MAIN(TestEventMedia)
#include "tst_eventmedia.moc"
