// Driver interface defaults, the received-frame record and the ChaCha20 stream.
#include "link/DeviceClientDriver.h"
#include "link/KVOVideoFrame.h"
#include "link/LinkCrypto.h"

#include <QSignalSpy>
#include <QtTest>
#include <sodium.h>

namespace {
class NullDriver : public DeviceClientDriver {
public:
    NullDriver() : DeviceClientDriver(nullptr) {}
    bool isConnected() override { return false; }
    bool usesTutk() override { return false; }
    int connCamera() override { return 0; }
    void disconnCamera() override {}
    void abort() override {}
    int stopPlay() override { return 0; }
    int play(VideoBuffer *, int, bool) override { return 0; }
    int setVideoQuality(int) override { return 0; }
    void setPlayTime(int, int, int) override {}
    int setVideoPlayBackSpeed(int, int) override { return 0; }
    int startRDT() override { return 0; }
    void stopRDT() override {}
    int playAudio() override { return 0; }
    int stopAudio() override { return 0; }
    int cmdAudioStart() override { return 0; }
    int cmdAudioStop() override { return 0; }
    void controlMotor(int) override {}
    void onMotorResponse(QJsonObject) override {}
    void onIoctrlEvent(uint, QJsonObject) override {}
    int currentPlayTime() override { return 0; }
    void requestCurrentFrame() override {}
    void snapPicture(QString) override {}
    void emitTimeline(const QVector<RecordFileHeader> &v) { emit timeLineReady(v); }
};
} // namespace

class TestDriver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void baseDefaults()
    {
        NullDriver d;
        QCOMPARE(d.linkStatus(), 4);
        QVERIFY(d.parent() == nullptr);
        QCOMPARE(d.deviceProps().power, 1);
        QCOMPARE(d.deviceProps().mac, QString());
        QCOMPARE(d.deviceProps().sdcard_status, 0);
    }

    void timelineCrossesThreads()
    {
        qRegisterMetaType<QVector<RecordFileHeader>>("QVector<RecordFileHeader>");
        NullDriver d;
        QVector<RecordFileHeader> got;
        QObject receiver;
        connect(&d, &DeviceClientDriver::timeLineReady, &receiver,
                [&](QVector<RecordFileHeader> v) { got = v; }, Qt::QueuedConnection);
        RecordFileHeader h;
        h.startTime = 1700000000;
        h.length = 60;
        h.motioned = 1;
        QThread *t = QThread::create([&] { d.emitTimeline({h, h}); });
        t->start();
        t->wait();
        delete t;
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got[1].startTime, 1700000000);
        QCOMPARE(int(got[1].length), 60);
    }

    void videoFrameCopies()
    {
        uint8_t header[kDeviceFrameInfoSize];
        for (int i = 0; i < kDeviceFrameInfoSize; ++i)
            header[i] = uint8_t(i + 1);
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
        QByteArray plain(1001, 'q'), enc(1001, '\0'), dec(1001, '\0');
        auto u = [](QByteArray &b) { return reinterpret_cast<uint8_t *>(b.data()); };
        QVERIFY(chacha20Xor(u(enc), u(plain), 1001, nonce, key));
        QVERIFY(enc != plain);
        QVERIFY(chacha20Xor(u(dec), u(enc), 1001, nonce, key));
        QCOMPARE(dec, plain);
    }
};

QTEST_GUILESS_MAIN(TestDriver)
#include "tst_driver.moc"
