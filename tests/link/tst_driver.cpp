// The received-frame record and the ChaCha20 stream.
#include "../support/TestMain.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/crypto/LinkCrypto.h"

#include <QtTest>
#include <sodium.h>

// Builds frames from buffers that are then overwritten, to show that a frame keeps its own payload
// and header bytes, and runs the cipher against a known answer and then back over its own output.
// The two tests share no state; both rely only on the libsodium setup that Qt runs before them.
class TestDriver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void videoFrameCopies()
    {
        uint8_t header[kDeviceFrameInfoSize];
        for (int i = 0; i < kDeviceFrameInfoSize; ++i)
            header[i] = uint8_t(i + 1);
        // The length is given because the text starts with a zero byte: 4 start-code bytes, 1 byte
        // 0x67 and 7 letters make 12, where a string length would be 0.
        QByteArray payload("\x00\x00\x00\x01\x67payload", 12);
        KVOVideoFrame f(reinterpret_cast<const uint8_t *>(payload.constData()), payload.size(), header);
        payload.fill('x'); // the frame owns its copy
        header[0] = 99;
        QCOMPARE(f.length, 12);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(f.data), f.length), QByteArray("\x00\x00\x00\x01\x67payload", 12));
        QCOMPARE(int(f.info[0]), 1);
        QCOMPARE(int(f.info[27]), 28);
        QCOMPARE(f.width, 0);
        QCOMPARE(f.height, 0);

        KVOVideoFrame empty(nullptr, 10, header);
        QVERIFY(empty.data == nullptr);
        QCOMPARE(empty.length, 0); // no length that promises bytes that are not there
        KVOVideoFrame negative(reinterpret_cast<const uint8_t *>("abc"), -5, nullptr);
        QVERIFY(negative.data == nullptr);
        QCOMPARE(negative.length, 0);
    }

    void chacha()
    {
        // Known answer: 64-bit-nonce ChaCha20, all-zero key and nonce (first keystream bytes).
        uint8_t key[32] = {}, nonce[8] = {};
        uint8_t zeros[16] = {}, out[16];
        QVERIFY(chacha20Xor(out, zeros, sizeof out, nonce, key));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 16).toHex(),
                 QByteArray("76b8e0ada0f13d90405d6ae55386bd28"));
        // Round trip over an odd length.
        for (int i = 0; i < 32; ++i)
            key[i] = uint8_t(i);
        nonce[7] = 9;
        // 1001 bytes are 15 whole 64-byte ChaCha20 blocks and 41 bytes more, so the partly used
        // last block is covered too.
        QByteArray plain(1001, 'q'), enc(1001, '\0'), dec(1001, '\0');
        auto u = [](QByteArray &b) { return reinterpret_cast<uint8_t *>(b.data()); };
        QVERIFY(chacha20Xor(u(enc), u(plain), 1001, nonce, key));
        QVERIFY(enc != plain);
        QVERIFY(chacha20Xor(u(dec), u(enc), 1001, nonce, key));
        QCOMPARE(dec, plain);
    }
};

KVO_GUILESS_TEST_MAIN(TestDriver)
#include "tst_driver.moc"
