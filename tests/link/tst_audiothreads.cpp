// Camera sound under concurrency (also run under ThreadSanitizer): receive threads push
// frames while the player starts and stops, the play thread is cancelled while fed, and
// the device's writer and reader race an abort.
#include "../support/TestMain.h"
#include "media/sound/AudioDevice.h"
#include "media/sound/AudioPlayer.h"
#include "media/sound/PlayAudioThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Worker threads call one shared object in a tight loop while the test's own thread starts, stops,
// cancels or aborts it. frame() builds the input, spawn() starts the loops and joinAll() waits for
// them to end. The object is halted first and the loops' stop flag is set afterwards, so the halt
// meets calls still in flight. A call that never returned would show up as a failed join after 30
// seconds.
AudioFrame *frame(uint16_t codec, int size, char fill)
{
    uint8_t header[kDeviceFrameInfoSize] = {};
    auto *f = new AudioFrame(QByteArray(size, fill), header);
    f->setCodec(codec);
    return f;
}

// Starts `count` threads running `body(index)` until `stop` is set.
std::vector<std::unique_ptr<QThread>> spawn(int count, std::atomic<bool> &stop, const std::function<void(int)> &body)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        // Each thread holds its own copy of body but only a reference to stop, so the flag has to
        // outlive the threads.
        threads.emplace_back(QThread::create([&stop, body, i]() {
            while (!stop)
                body(i);
        }));
        threads.back()->start();
    }
    return threads;
}

bool joinAll(std::vector<std::unique_ptr<QThread>> &threads)
{
    bool ok = true;
    // wait() stands before "&& ok" so that one timeout does not skip the wait for the threads
    // after it.
    for (auto &t : threads)
        ok = t->wait(30000) && ok;
    return ok;
}

} // namespace

class TestAudioThreads : public QObject {
    Q_OBJECT
private slots:
    void framesPushedWhilePlayerStops();
    void playThreadCancelledWhileFed();
    void deviceRacesAbort();
};

void TestAudioThreads::framesPushedWhilePlayerStops()
{
    DeviceProfile profile;
    profile.sampleRate = 8000;
    AudioPlayer player(QByteArray(32, '\x33'), profile);
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    auto pushers = spawn(3, stop, [&](int i) {
        player.pushFrame(frame(i == 2 ? 136 : 138, 168, char(i)));
        ++pushed;
    });
    for (int round = 0; round < 4; ++round) {
        player.start();
        // Rounds 1 and 3 stop the player once it reports status 1; rounds 0 and 2 stop it in
        // whatever state the start has reached.
        if (round % 2)
            QTRY_COMPARE_WITH_TIMEOUT(player.statusCode(), 1, 10000);
        const int before = pushed;
        QTRY_VERIFY_WITH_TIMEOUT(pushed > before + 50, 10000);
        player.stop();
        QCOMPARE(player.statusCode(), 3);
    }
    stop = true;
    QVERIFY(joinAll(pushers));
}

void TestAudioThreads::playThreadCancelledWhileFed()
{
    for (int round = 0; round < 3; ++round) {
        auto thread = std::make_unique<PlayAudioThread>(16000);
        thread->start();
        std::atomic<bool> stop{false};
        std::atomic<int> pushed{0};
        auto pushers = spawn(2, stop, [&](int i) {
            thread->pushFrame(frame(i ? 144 : 138, i ? 40 : 320, char(0x11 * (i + 1))));
            ++pushed;
        });
        QTRY_VERIFY_WITH_TIMEOUT(pushed > 100, 10000);
        thread->cancel();
        stop = true;
        QVERIFY(joinAll(pushers));
        QVERIFY(thread->wait(30000));
    }
}

void TestAudioThreads::deviceRacesAbort()
{
    for (int round = 0; round < 8; ++round) {
        AudioDevice device(16000, nullptr, AudioDevice::Output::None);
        QVERIFY(device.start());
        std::atomic<bool> stop{false};
        // A write offers 0x4000 bytes and a read takes at most 0x1000, so one write can feed four
        // reads.
        auto writers = spawn(2, stop, [&](int) { device.writeFrame(QByteArray(0x4000, 'w')); });
        auto readers = spawn(1, stop, [&](int) {
            char buf[0x1000];
            device.read(buf, sizeof buf);
        });
        // Waits 0, 1, 2, 3, 4, 0, 1 and 2 ms over the eight rounds, so the abort lands at
        // different points of the traffic.
        QTest::qWait(round % 5);
        device.abort();
        stop = true;
        QVERIFY(joinAll(writers));
        QVERIFY(joinAll(readers));
        device.stop();
    }
}

KVO_GUILESS_TEST_MAIN(TestAudioThreads)
#include "tst_audiothreads.moc"
