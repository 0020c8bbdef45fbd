// Both encrypted frame layouts: real multi-NAL access units and hand-made edge cases.
// Expected bytes come from the layout rule and libsodium's key stream computed here.
#include "../support/TestMain.h"
#include "media/crypto/FrameDecrypt.h"
#include "media/frame/FrameRecords.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"

#include "../core/LogCapture.h"
#include "MediaClip.h"

#include <QtTest>
#include <sodium.h>

#include <climits>
#include <cstring>

namespace {

// Builds encrypted frames in memory and checks what the decryption routines make of them. A unit's
// offset counts from the start of the payload, not of the frame. buildFrame puts the nonce and the
// unit table before a payload, applyRule enciphers a payload without the code under test, and
// partial runs the real routine on the result. All share one fixed key and nonce, so both sides
// derive the same key stream. libsodium and the log capture must be set up first, since refusals
// are recognised by their log lines.
struct Unit {
    int64_t offset;
    int64_t length;
};

QByteArray testKey()
{
    // The step of 7 gives 32 different bytes (the sum wraps past 255 near the end), so a key read
    // in the wrong order or from the wrong place gives another key stream.
    QByteArray k(32, 0);
    for (int i = 0; i < 32; ++i)
        k[i] = char(0x40 + i * 7);
    return k;
}

QByteArray testNonce()
{
    return QByteArray::fromHex("a1b2c3d4e5f60718");
}

// Units of an Annex-B access unit: each from its start code to the next one.
QVector<Unit> splitUnits(const QByteArray &au)
{
    QVector<int> starts;
    for (int i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            // A zero just before 00 00 01 belongs to a four-byte start code. For 00 00 00 01 at
            // the very start the match is at i = 1 and the unit starts at 0, so offsets and
            // lengths include the whole start code.
            const int s = (i > 0 && au[i - 1] == 0) ? i - 1 : i;
            starts.append(s);
            i += 2;
        }
    }
    QVector<Unit> units;
    for (int i = 0; i < starts.size(); ++i) {
        // The last unit runs to the end of the access unit, so from the first start code on the
        // units join without gaps.
        const int end = i + 1 < starts.size() ? starts[i + 1] : au.size();
        units.append({starts[i], end - starts[i]});
    }
    return units;
}

// The layout rule written out independently: 16 bytes at 32 + 160k of each unit, while
// at least one byte of the unit follows the block, XORed with the first 16 key-stream
// bytes of (key, nonce).
QByteArray applyRule(QByteArray payload, const QVector<Unit> &units)
{
    unsigned char ks[16];
    // One 16-byte piece of key stream serves every block of every unit; it neither advances
    // between blocks nor restarts with another nonce per unit.
    crypto_stream_chacha20(ks, sizeof(ks), reinterpret_cast<const unsigned char *>(testNonce().constData()),
                           reinterpret_cast<const unsigned char *>(testKey().constData()));
    for (const Unit &u : units) {
        // The comparison is strict, so a block that would end exactly at the unit's end stays
        // clear. With length 48, 32 + 16 < 48 fails and nothing is covered; with 49 the block at
        // 32 is, and byte 48 stays clear. The second block, at 192, needs a length of at least
        // 209.
        for (int64_t p = 32; p + 16 < u.length; p += 160) {
            for (int i = 0; i < 16; ++i)
                payload[int(u.offset + p + i)] = char(payload[int(u.offset + p + i)] ^ ks[i]);
        }
    }
    return payload;
}

// Lays out 8 nonce bytes, one count byte, 8 bytes for each unit, then the payload: two units put
// the payload at byte 25. countOverride writes a count that disagrees with the table, for frames
// that must be refused.
QByteArray buildFrame(const QVector<Unit> &units, const QByteArray &payload, int countOverride = -1)
{
    QByteArray f = testNonce();
    f.append(char(countOverride >= 0 ? countOverride : units.size()));
    for (const Unit &u : units) {
        for (int64_t v : {u.offset, u.length}) {
            // Offset and length are stored as 32-bit two's complement, low byte first, so a
            // negative offset survives: -40 becomes d8 ff ff ff.
            const uint32_t x = uint32_t(int32_t(v));
            for (int b = 0; b < 4; ++b)
                f.append(char((x >> (8 * b)) & 0xff));
        }
    }
    return f + payload;
}

// Since 31 is odd, the values repeat only after 256 bytes, so a result shifted by the 9 + 8N bytes
// of a short table does not match. Another seed shifts the sequence.
QByteArray pattern(int n, int seed = 1)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed * 17) & 0xff);
    return b;
}

struct Decrypted {
    bool ok;
    QByteArray bytes;
};

// Decryption works in place on the frame's own copy, so the caller's bytes stay as they were. On
// success the frame's length is that of the payload alone; the result is copied out before the
// frame goes away.
Decrypted partial(const QByteArray &frameBytes)
{
    uint8_t header[kDeviceFrameInfoSize] = {};
    KVOVideoFrame frame(reinterpret_cast<const uint8_t *>(frameBytes.constData()), frameBytes.size(), header);
    const QByteArray key = testKey();
    const bool ok = decryptFramePartial(&frame, reinterpret_cast<const uint8_t *>(key.constData()));
    return {ok, QByteArray(reinterpret_cast<const char *>(frame.data), frame.length)};
}

} // namespace

class TestFrameDecrypt : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        LogCapture::install();
    }
    // Qt runs this before each test function and each data row. Without it the exact log counts
    // below would include lines from earlier rows, as several rows expect the same message.
    void init() { LogCapture::clear(); }

    void records()
    {
        QCOMPARE(int(sizeof(DeviceFrameInfo)), 28);
        QCOMPARE(int(sizeof(FrameInfo)), 20);
        // Fields are stored low byte first, so 8002 reads as 0x0280 = 640 and 6801 as 0x0168 =
        // 360. The raw copy into the record works only while the struct has exactly this layout
        // and no padding beyond it.
        const QByteArray raw = QByteArray::fromHex("3412" "01" "0000000000" "8002" "6801" "78563412"
                                                   "01000000" "80f2b063" "00000000");
        QCOMPARE(raw.size(), 28);
        DeviceFrameInfo info;
        std::memcpy(&info, raw.constData(), sizeof(info));
        QCOMPARE(int(info.codec), 0x1234);
        QCOMPARE(int(info.flags), 1);
        QCOMPARE(int(info.width), 640);
        QCOMPARE(int(info.height), 360);
        QCOMPARE(info.stamp, 0x12345678u);
        QCOMPARE(info.mode & 1, 1);
        QCOMPARE(info.time, 0x63b0f280u);

        // Registering the name lets Qt find the type at run time, as queued signal arguments need;
        // the id found by name must be the one the template gives.
        qRegisterMetaType<FrameInfo>("FrameInfo");
        QCOMPARE(QMetaType::type("FrameInfo"), qMetaTypeId<FrameInfo>());
        FrameInfo fi;
        QCOMPARE(fi.time, 0u);
        QVERIFY(!fi.spare);
        fi.time = 1700000000u;
        fi.playback = true;
        fi.width = 1920;
        const FrameInfo back = QVariant::fromValue(fi).value<FrameInfo>();
        QCOMPARE(back.time, 1700000000u);
        QVERIFY(back.playback);
        QCOMPARE(back.width, 1920);
    }

    void realAccessUnits_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("index");
        QTest::newRow("h264 360p key") << "h264_360p.h264" << 0;
        QTest::newRow("h264 360p inter") << "h264_360p.h264" << 7;
        QTest::newRow("h264 1080p key") << "h264_1080p.h264" << 20;
        QTest::newRow("h265 360p key") << "h265_360p.h265" << 0;
        QTest::newRow("h265 1080p key") << "h265_1080p.h265" << 0;
        QTest::newRow("h265 1080p inter") << "h265_1080p.h265" << 3;
        QTest::newRow("h264 four slices") << "h264_360p_slices.h264" << 0;
    }
    void realAccessUnits()
    {
        QFETCH(QString, clip);
        QFETCH(int, index);
        const QVector<ClipPacket> packets = loadClip(clip);
        // Guards the index below, so a clip with too few packets fails here and does not read past
        // the end.
        QVERIFY(packets.size() > index);
        const QByteArray plain = packets[index].data;
        const QVector<Unit> units = splitUnits(plain);
        QVERIFY2(units.size() >= 2, "a multi-NAL access unit");
        const QByteArray cipher = applyRule(plain, units);
        // Proves that at least one unit was long enough to have a covered block; otherwise a
        // routine that only strips the table would pass.
        QVERIFY(cipher != plain);
        const Decrypted d = partial(buildFrame(units, cipher));
        QVERIFY(d.ok);
        QCOMPARE(d.bytes.size(), plain.size());
        QVERIFY(d.bytes == plain);
    }

    void unitLengths_data()
    {
        QTest::addColumn<int>("unitLength");
        QTest::addColumn<QVector<int>>("blocks");
        QTest::newRow("48: none") << 48 << QVector<int>{};
        QTest::newRow("49: one, byte 48 clear") << 49 << QVector<int>{32};
        QTest::newRow("208: one") << 208 << QVector<int>{32};
        QTest::newRow("209: two") << 209 << QVector<int>{32, 192};
        QTest::newRow("400: three") << 400 << QVector<int>{32, 192, 352};
    }
    // Feeds clear bytes in as if they were cipher. XOR changes exactly the covered bytes, so the
    // output shows which ones the routine touched, including the 10 before and the 7 after the
    // unit.
    void unitLengths()
    {
        QFETCH(int, unitLength);
        QFETCH(QVector<int>, blocks);
        // The unit sits after 10 uncovered bytes, which stay clear as well.
        const QByteArray plain = pattern(10 + unitLength + 7);
        const QVector<Unit> units{{10, unitLength}};
        const Decrypted d = partial(buildFrame(units, plain));
        QVERIFY(d.ok);
        QCOMPARE(d.bytes.size(), plain.size());
        unsigned char ks[16];
        crypto_stream_chacha20(ks, 16, reinterpret_cast<const unsigned char *>(testNonce().constData()),
                               reinterpret_cast<const unsigned char *>(testKey().constData()));
        for (int i = 0; i < plain.size(); ++i) {
            const int rel = i - 10;
            bool inBlock = false;
            for (int b : blocks)
                inBlock = inBlock || (rel >= b && rel < b + 16);
            // The key-stream index starts again at each block: offsets 32, 192 and 352 all give
            // index 0. It is used only inside a block, where it stays below 16.
            const char expect = inBlock ? char(plain[i] ^ ks[(rel - 32) % 160]) : plain[i];
            QVERIFY2(d.bytes[i] == expect, qPrintable(QStringLiteral("byte %1").arg(i)));
        }
        // And back: the routine undoes the rule.
        QVERIFY(partial(buildFrame(units, applyRule(plain, units))).bytes == plain);
    }

    // Each block restarts the key stream, so equal input at 32, 192 and 352 must give equal
    // output; a stream running on through the unit would give three different results. The last
    // check rules out that the blocks were simply left alone.
    void equalBlocksEqualCipher()
    {
        QByteArray plain(400, 'x');
        const Decrypted d = partial(buildFrame({{0, 400}}, plain));
        QVERIFY(d.ok);
        QCOMPARE(d.bytes.mid(32, 16), d.bytes.mid(192, 16));
        QCOMPARE(d.bytes.mid(192, 16), d.bytes.mid(352, 16));
        QVERIFY(d.bytes.mid(32, 16) != plain.mid(32, 16));
    }

    // A count of 0 is valid: the 9 bytes of nonce and count are removed and the 77 payload bytes
    // come back unchanged.
    void noUnits()
    {
        const QByteArray plain = pattern(77);
        const Decrypted d = partial(buildFrame({}, plain));
        QVERIFY(d.ok);
        QVERIFY(d.bytes == plain);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("message");
        const QVector<Unit> two{{0, 60}, {60, 60}};
        QTest::newRow("length exactly 9+8N") << buildFrame(two, QByteArray())
                                             << "video decrpyt error:data_len=0 (25-25)";
        // Two units need 9 + 16 = 25 bytes before the payload; the cut to 20 ends inside the
        // second entry.
        QTest::newRow("8N past the frame") << buildFrame(two, QByteArray()).left(20)
                                           << "invalid nal_num:2, frame_len:20";
        // The count byte claims 200 entries, which would take 1609 bytes, while the frame has 9 +
        // 100 = 109.
        QTest::newRow("count past the frame") << buildFrame({}, pattern(100), 200)
                                              << "invalid nal_num:200, frame_len:109";
        // The first entry is valid and the second ends at 280 of 120 bytes. As the frame must come
        // back untouched, no block of the first unit may stay changed when the second is refused.
        QTest::newRow("entry past the end") << buildFrame({{0, 60}, {60, 220}}, pattern(120))
                                            << "invalid video frame: data-len 120";
        // This unit ends at 60, inside the payload, so a check of the end alone would accept it,
        // yet its first block would start at -40 + 32 = -8.
        QTest::newRow("negative offset") << buildFrame({{-40, 100}}, pattern(120))
                                         << "invalid video frame: data-len 120";
        // Offset plus length exceeds the 32-bit range; a sum kept in 32 bits could wrap to a
        // negative number and pass for a small end.
        QTest::newRow("offset + p past 2^31") << buildFrame({{INT_MAX - 40, 100}}, pattern(120))
                                              << "invalid video frame: data-len 120";
        QTest::newRow("huge length") << buildFrame({{0, INT_MAX}}, pattern(500))
                                     << "invalid video frame: data-len 500";
    }
    void refused()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, message);
        uint8_t header[kDeviceFrameInfoSize] = {};
        KVOVideoFrame f(reinterpret_cast<const uint8_t *>(frame.constData()), frame.size(), header);
        const QByteArray key = testKey();
        QVERIFY(!decryptFramePartial(&f, reinterpret_cast<const uint8_t *>(key.constData())));
        // A refused frame is left as it came.
        QCOMPARE(f.length, frame.size());
        QVERIFY(QByteArray(reinterpret_cast<const char *>(f.data), f.length) == frame);
        QCOMPARE(LogCapture::count(message), 1);
    }

    // Runs the partial layout through VideoBuffer, which holds the key itself. Each case builds a
    // new frame, because a successful decryption rewrites the one it is given.
    void throughTheBuffer()
    {
        const QByteArray plain = pattern(300);
        const QVector<Unit> units{{0, 300}};
        const QByteArray frameBytes = buildFrame(units, applyRule(plain, units));
        uint8_t header[kDeviceFrameInfoSize] = {};
        {
            VideoBuffer vb(false, testKey(), nullptr, VideoBuffer::Mode::Software);
            QVERIFY(vb.hasKey());
            KVOVideoFrame f(reinterpret_cast<const uint8_t *>(frameBytes.constData()), frameBytes.size(), header);
            QVERIFY(vb.decryptFrame(&f));
            QVERIFY(QByteArray(reinterpret_cast<const char *>(f.data), f.length) == plain);
            KVOVideoFrame empty(nullptr, 0, header);
            QVERIFY(!vb.decryptFrame(&empty));
        }
        {
            VideoBuffer vb(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
            QVERIFY(!vb.hasKey());
            KVOVideoFrame f(reinterpret_cast<const uint8_t *>(frameBytes.constData()), frameBytes.size(), header);
            QVERIFY(!vb.decryptFrame(&f));
        }
        {
            // A key that is not 32 bytes is never handed to the cipher.
            VideoBuffer vb(false, QByteArray(5, 'k'), nullptr, VideoBuffer::Mode::Software);
            KVOVideoFrame f(reinterpret_cast<const uint8_t *>(frameBytes.constData()), frameBytes.size(), header);
            QVERIFY(!vb.decryptFrame(&f));
            // An unchanged length shows the refusal came before the 17 bytes of nonce, count and
            // one table entry were stripped.
            QCOMPARE(f.length, frameBytes.size());
        }
    }

    void wholeLayout_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("ok");
        QTest::newRow("23 refused") << 23 << false;
        QTest::newRow("24 gives 16") << 24 << true;
        QTest::newRow("0 refused") << 0 << false;
        QTest::newRow("4096") << 4096 << true;
    }
    // The whole layout is an 8-byte nonce followed by cipher, with no table. At least 16 cipher
    // bytes are required, so 24 is the shortest accepted frame and gives 16 bytes, while 23 is
    // refused.
    void wholeLayout()
    {
        QFETCH(int, length);
        QFETCH(bool, ok);
        const QByteArray key = testKey();
        const QByteArray plainIn = pattern(qMax(0, length - 8), 3);
        QByteArray frame = testNonce();
        QByteArray cipher(plainIn.size(), 0);
        crypto_stream_chacha20_xor(reinterpret_cast<unsigned char *>(cipher.data()),
                                   reinterpret_cast<const unsigned char *>(plainIn.constData()),
                                   plainIn.size(), reinterpret_cast<const unsigned char *>(frame.constData()),
                                   reinterpret_cast<const unsigned char *>(key.constData()));
        // The cut matters only for length 0, where it removes the nonce as well; for the other
        // rows 8 + (length - 8) is already the wanted size.
        frame = (frame + cipher).left(length);
        const QByteArray before = frame;
        uint8_t *out = nullptr;
        uint32_t outLength = 0;
        QCOMPARE(decryptFrameFull(reinterpret_cast<const uint8_t *>(frame.constData()), uint32_t(length), &out,
                                  &outLength, reinterpret_cast<const uint8_t *>(key.constData())),
                 ok);
        // Unlike the partial layout, this routine writes to a new buffer, so its input must stay
        // the same whether it succeeds or not.
        QVERIFY(frame == before);
        if (!ok) {
            QVERIFY(!out);
            QCOMPARE(LogCapture::count("invalid param!"), 1);
            return;
        }
        QCOMPARE(int(outLength), length - 8);
        QVERIFY(QByteArray(reinterpret_cast<const char *>(out), int(outLength)) == plainIn);
        // On success the caller owns the output array and must free it with delete[]; after a
        // refusal the pointer is still null and there is nothing to free.
        delete[] out;
    }

    void wholeLayoutNullArguments()
    {
        // 64 bytes are long enough to be accepted, so only the null key, and then the null input,
        // can cause the refusals.
        const QByteArray frame = pattern(64);
        uint8_t *out = nullptr;
        uint32_t outLength = 0;
        QVERIFY(!decryptFrameFull(reinterpret_cast<const uint8_t *>(frame.constData()), 64, &out, &outLength,
                                  nullptr));
        QVERIFY(!decryptFrameFull(nullptr, 64, &out, &outLength,
                                  reinterpret_cast<const uint8_t *>(testKey().constData())));
        QCOMPARE(LogCapture::count("invalid param!"), 2);
    }
};

KVO_TEST_MAIN(TestFrameDecrypt)
#include "tst_framedecrypt.moc"
