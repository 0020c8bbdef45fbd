// The TUTK receive threads over real sessions of the SDK stand-in, with the device end
// played by this process: the timeline over a reliable-data channel (plain and
// encrypted, reads handed over in small pieces), pictures from encrypted frames, the
// idle limit, a session closed by the camera, IO-control events, and a stop while the
// picture queue is full.
// GoogleTest rather than QtTest: QtTest's watchdog thread synchronises inside Qt, where
// the thread checker cannot see it.
#include "core/DeviceProfile.h"
#include "media/frame/FrameRecords.h"
#include "link/LibTutk.h"
#include "link/TutkRecvThreads.h"
#include "media/video/VideoBuffer.h"

#include "MediaClip.h"

#include "p2p_controls.h"
#include "tutk_api.h"

#include <QGuiApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// main logs the device in under this id and every connect asks for it, so both ends have to use
// the same constant.
const char *kDeviceId = "tkthreads-0001";
// 32 bytes, the key length ChaCha20 needs. The device side encrypts with it through chacha(), and
// the encrypted timeline thread and the VideoBuffer get the same bytes to decrypt with.
const QByteArray kKey = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100f0e0d0c0b0a090807060504030201000");

// Waits (at most 20 s) for a condition checked every 10 ms.
bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check, so a condition that turned true during the final sleep still counts.
    return done();
}

// One camera session: the device end (session and AV server) and the client end.
struct Session {
    // -1 means not open. The closing code tests for >= 0, so a session that open() left half built
    // is still cleaned up properly.
    int devSid = -1, servAv = -1, cliSid = -1, cliAv = -1;

    // Both ends live in this process and each handshake blocks until the other side takes part, so
    // the device half runs on a helper thread. devSid and servAv are written there and read only
    // after join(), which makes plain ints enough. On an early return the ids already obtained
    // stay set for the destructor.
    bool open()
    {
        std::thread listener([this] { devSid = IOTC_Listen(10000); });
        cliSid = IOTC_Get_SessionID();
        const int c = IOTC_Connect_ByUID_Parallel(kDeviceId, cliSid);
        listener.join();
        if (c < 0 || devSid < 0)
            return false;
        std::thread server([this] {
            int resend = 0;
            servAv = avServStart3(devSid, nullptr, 10, 0, 0, &resend);
        });
        unsigned servType = 0;
        int resend = 0;
        cliAv = avClientStart2(cliSid, "admin", "secret", 10, &servType, 0, &resend);
        server.join();
        return cliAv >= 0 && servAv >= 0;
    }
    // Stops the AV server before the session that carries it. The ids go back to -1, so a test can
    // call this midway and the destructor's second call does nothing.
    void closeDevice()
    {
        if (servAv >= 0)
            avServStop(servAv);
        servAv = -1;
        if (devSid >= 0)
            IOTC_Session_Close(devSid);
        devSid = -1;
    }
    // In the fixture this runs after the test body, so receive threads using cliAv must be deleted
    // inside the body.
    ~Session()
    {
        if (cliAv >= 0)
            avClientStop(cliAv);
        if (cliSid >= 0)
            IOTC_Session_Close(cliSid);
        closeDevice();
    }
};

// Lowest byte first whatever the host order: le32(24) gives the bytes 18 00 00 00 in hex.
QByteArray le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

RecordFileHeader entry(int32_t start, uint8_t length, uint8_t skip = 0)
{
    RecordFileHeader e;
    e.startTime = start;
    e.length = length;
    e.skip = skip;
    return e;
}

// ChaCha20 XORs the data with a key stream, so the output is as long as the input and the same
// call would also decrypt. The nonce must hold 8 bytes, since libsodium reads that many without
// seeing a length.
QByteArray chacha(const QByteArray &plain, const QByteArray &nonce)
{
    QByteArray out(plain.size(), '\0');
    crypto_stream_chacha20_xor(reinterpret_cast<unsigned char *>(out.data()),
                               reinterpret_cast<const unsigned char *>(plain.constData()), quint64(plain.size()),
                               reinterpret_cast<const unsigned char *>(nonce.constData()),
                               reinterpret_cast<const unsigned char *>(kKey.constData()));
    return out;
}

// The device end of the timeline: answers every request on `channel` with `reply(request)`.
class TimelineServer {
public:
    // The lambda's [=] copies `reply` but holds only the pointer to this object, so the object has
    // to outlive the thread; the destructor's join ensures that. `reply` runs on the server
    // thread, so whatever it shares with the test must be thread-safe.
    TimelineServer(int devSid, int channel, std::function<QByteArray(int)> reply)
        : thread_([=] {
              const int rdt = RDT_Create(devSid, 10000, uint8_t(channel));
              if (rdt < 0)
                  return;
              for (;;) {
                  char request[4];
                  int got = 0;
                  // A read may return fewer bytes than asked for, so the 4-byte request is
                  // gathered piece by piece.
                  while (got < 4) {
                      const int r = RDT_Read(rdt, request + got, 4 - got, 500);
                      // The 500 ms timeout exists to look at stop_ regularly. A timeout after
                      // stop_ is set falls through to the next check, as does any other error or a
                      // zero result, and ends the thread.
                      if (r == RDT_ER_TIMEOUT && !stop_)
                          continue;
                      if (r <= 0) {
                          RDT_Destroy(rdt);
                          return;
                      }
                      got += r;
                  }
                  int32_t value = 0;
                  memcpy(&value, request, 4);
                  requests_.fetch_add(1);
                  const QByteArray bytes = reply(value);
                  RDT_Write(rdt, bytes.constData(), bytes.size());
              }
          })
    {
    }
    ~TimelineServer()
    {
        stop_ = true;
        thread_.join();
    }
    int requests() const { return requests_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    // Declared last because members are initialised in this order: the thread starts at once and
    // reads stop_ and requests_, which must exist by then.
    std::thread thread_;
};

class TutkThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controls are global to the process, so a read limit or delay left by another test
        // would otherwise carry over.
        kvo_p2p_reset_controls();
        // The limit is static and one test cuts it to 300 ms, so each test starts again from 30 s.
        AvframeRecvThread::setIdleLimitMs(30000);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on valid
        // ids.
        ASSERT_TRUE(session.open());
    }
    void TearDown() override { kvo_p2p_reset_controls(); }
    Session session;
};

struct TimelineCase {
    bool encrypted;
    int readLimit;
};

class TutkTimeline : public TutkThreads, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(TutkTimeline, ParsesIntoTheSeededEntries)
{
    const TimelineCase c = GetParam();
    // The middle entry has skip set to 1 and is the one missing from the expected result.
    const std::vector<RecordFileHeader> seeded{entry(1700000000, 60), entry(1700000060, 5, 1), entry(1700000100, 42)};
    // The structs' raw bytes serve as the wire format, which relies on RecordFileHeader taking
    // exactly 8 bytes: three entries make 24.
    const QByteArray entries(reinterpret_cast<const char *>(seeded.data()), int(seeded.size() * 8));
    int channel;
    // The encrypted timeline uses the fixed channel 28, which has to be switched on first; the
    // plain one takes any free channel.
    if (c.encrypted) {
        channel = 28;
        ASSERT_GE(IOTC_Session_Channel_ON(session.cliSid, 28), 0);
    } else {
        channel = IOTC_Session_Get_Free_Channel(session.cliSid);
        ASSERT_GE(channel, 0);
    }
    // Declared before the server, as `entries` is, so it is destroyed only after the server's
    // thread has been joined. Wrong requests are counted there and checked on the test thread at
    // the end.
    std::atomic<int> wrongRequests{0};
    TimelineServer server(session.devSid, channel, [&](int request) {
        if (request != (c.encrypted ? 2 : 6))
            wrongRequests.fetch_add(1);
        QByteArray payload = entries;
        if (c.encrypted) {
            const QByteArray nonce = QByteArray::fromHex("0102030405060708");
            // Nonce, length of the plain data, then the encrypted entries: 8 + 4 + 24 = 36 bytes.
            payload = nonce + le32(uint32_t(entries.size())) + chacha(entries, nonce);
        }
        // A 12-byte header with the payload length in its middle four bytes, 24 for the plain case
        // and 36 for the encrypted one, then the payload.
        return QByteArray(4, '\0') + le32(uint32_t(payload.size())) + QByteArray(4, '\0') + payload;
    });
    // Set before the client thread starts, so its reads of header and entries are already cut up.
    kvo_p2p_set_read_limit(c.readLimit);

    std::mutex m;
    QVector<QVector<RecordFileHeader>> got;
    std::atomic<int> failures{0};
    auto *thread = new RDTUpdatethread(session.cliSid, channel, c.encrypted ? 2 : 6, c.encrypted,
                                       c.encrypted ? kKey : QByteArray());
    // The thread object belongs to the test's thread, which runs no event loop, so a queued signal
    // would never be delivered. The direct connection runs the lambda on the receive thread, hence
    // the mutex around `got`.
    QObject::connect(thread, &RDTUpdatethread::timeLineReady, thread, [&](QVector<RecordFileHeader> v) {
        std::lock_guard<std::mutex> l(m);
        got.append(v);
    }, Qt::DirectConnection);
    QObject::connect(thread, &RDTUpdatethread::failed, thread, [&](int) { failures.fetch_add(1); },
                     Qt::DirectConnection);
    thread->start();
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(m);
        return !got.isEmpty();
    }));
    thread->stop();
    // The lambdas refer to locals of this test, so the thread has to be gone before they leave
    // scope.
    delete thread;
    std::lock_guard<std::mutex> l(m);
    // One reply must give exactly one list, even when it was read in pieces.
    ASSERT_EQ(got.size(), 1);
    ASSERT_EQ(got[0].size(), 2);
    EXPECT_EQ(got[0][0].startTime, 1700000000);
    EXPECT_EQ(got[0][0].length, 60);
    EXPECT_EQ(got[0][1].startTime, 1700000100);
    EXPECT_EQ(got[0][1].length, 42);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongRequests.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, TutkTimeline,
                         ::testing::Values(TimelineCase{false, 0}, TimelineCase{false, 5}, TimelineCase{true, 0},
                                           TimelineCase{true, 5}));

TEST_F(TutkThreads, IdleLimitEndsTheVideoLoop)
{
    AvframeRecvThread::setIdleLimitMs(300);
    DeviceProfile profile;
    // The null buffer is enough here because the device end sends no frame.
    auto *thread = new AvframeRecvThread(session.cliAv, nullptr, nullptr, profile);
    std::atomic<int> failures{0}, code{0};
    QObject::connect(thread, &AvframeRecvThread::failed, thread, [&](int c) {
        failures.fetch_add(1);
        code = c;
    }, Qt::DirectConnection);
    thread->start();
    // Nobody calls stop(): the loop has to end by itself once 300 ms pass without data.
    EXPECT_TRUE(thread->wait(20000));
    delete thread;
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(code.load(), -20011);
}

TEST_F(TutkThreads, SessionClosedByTheCameraFailsEachThreadOnce)
{
    DeviceProfile profile;
    auto *video = new AvframeRecvThread(session.cliAv, nullptr, nullptr, profile);
    auto *audio = new AudioRecvthread(session.cliAv, nullptr, QByteArray(), nullptr);
    std::atomic<int> videoFailures{0}, audioFailures{0}, videoCode{0};
    QObject::connect(video, &AvframeRecvThread::failed, video, [&](int c) {
        videoFailures.fetch_add(1);
        videoCode = c;
    }, Qt::DirectConnection);
    QObject::connect(audio, &AudioRecvthread::failed, audio, [&](int) { audioFailures.fetch_add(1); },
                     Qt::DirectConnection);
    video->start();
    audio->start();
    // Only the device end closes. The client ids stay valid, so both threads must learn of it from
    // their own receive calls and end without stop().
    session.closeDevice();
    EXPECT_TRUE(video->wait(20000));
    EXPECT_TRUE(audio->wait(20000));
    delete video;
    delete audio;
    EXPECT_EQ(videoFailures.load(), 1);
    EXPECT_EQ(audioFailures.load(), 1);
    EXPECT_TRUE(videoCode == -20015 || videoCode == -20016 || videoCode == -14) << videoCode;
}

TEST_F(TutkThreads, EventsArriveAsTypeAndObject)
{
    auto *thread = new EventRecvthread(session.cliAv);
    std::mutex m;
    QList<QPair<uint, QByteArray>> events;
    // The object is stored as compact JSON text so that it can be compared as bytes.
    QObject::connect(thread, &EventRecvthread::ioctrlEvent, thread, [&](uint type, QJsonObject data) {
        std::lock_guard<std::mutex> l(m);
        events.append({type, QJsonDocument(data).toJson(QJsonDocument::Compact)});
    }, Qt::DirectConnection);
    thread->start();
    const QByteArray motor("{\"ret\":0,\"angle\":50}");
    ASSERT_GE(avSendIOCtrl(session.servAv, 0xF006, motor.constData(), motor.size()), 0);
    // Valid JSON but an array, not an object: the event must still arrive with its type, carrying
    // an empty object.
    ASSERT_GE(avSendIOCtrl(session.servAv, 0x0321, "[1,2]", 5), 0);
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(m);
        return events.size() >= 2;
    }));
    thread->stop();
    delete thread;
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].first, 0xF006u);
    // QJsonObject keeps its keys sorted, so "angle" comes before "ret" although it was sent after
    // it.
    EXPECT_EQ(events[0].second, QByteArray("{\"angle\":50,\"ret\":0}"));
    EXPECT_EQ(events[1].first, 0x0321u);
    EXPECT_EQ(events[1].second, QByteArray("{}"));
}

// Frames in the whole encrypted layout: pictures for every frame from the first key
// frame on; then, with nobody reading, the queue fills and a stop still ends the thread.
TEST_F(TutkThreads, PicturesFromTheFirstKeyFrameAndStopWithAFullQueue)
{
    const QVector<ClipPacket> clip = loadClip(QStringLiteral("h264_360p.h264"));
    // 40 frames are shown and the rest must be enough to fill the picture queue.
    ASSERT_GT(clip.size(), 60);
    VideoBuffer buffer(false, kKey, nullptr, VideoBuffer::Mode::Software);
    buffer.setFullEncrypt(true);
    DeviceProfile profile;
    auto *thread = new AvframeRecvThread(session.cliAv, &buffer, nullptr, profile);
    std::atomic<int> failures{0};
    QObject::connect(thread, &AvframeRecvThread::failed, thread, [&](int) { failures.fetch_add(1); },
                     Qt::DirectConnection);
    thread->start();

    uint32_t counter = 0;
    auto sendFrame = [&](const ClipPacket &p, bool markKey) {
        DeviceFrameInfo info;
        info.codec = 78;
        info.flags = markKey ? 1 : 0;
        info.width = 640;
        info.height = 360;
        info.time = 1700000000 + uint32_t(p.ptsMs / 1000);
        QByteArray nonce(8, '\0');
        // The counter is raised first, so every frame has its own nonce, starting with 1 in the
        // first four bytes; the other four stay zero.
        memcpy(nonce.data(), &++counter, 4);
        const QByteArray frame = nonce + chacha(p.data, nonce);
        int r;
        // This result means the send buffer is full, so the frame is tried again after 5 ms. Any
        // other result goes back to the caller.
        while ((r = avSendFrameData(session.servAv, frame.constData(), frame.size(), &info, sizeof info)) ==
               AV_ER_EXCEED_MAX_SIZE)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return r;
    };
    // Three frames before the first key frame are dropped.
    for (int i = 1; i <= 3; ++i)
        ASSERT_GE(sendFrame(clip[i], false), 0);
    const int shown = 40;
    // Starts again at clip[0], so the stream the decoder gets is whole from its key frame on, and
    // all 40 frames should give a picture.
    for (int i = 0; i < shown; ++i)
        ASSERT_GE(sendFrame(clip[i], clip[i].key), 0);
    int pictures = 0;
    EXPECT_TRUE(waitFor([&] {
        FrameInfo info;
        // A null picture means the queue is empty for now; waitFor comes back until all 40 have
        // been counted.
        while (!buffer.popFrame(info).isNull()) {
            ++pictures;
            EXPECT_EQ(info.width, 640);
        }
        return pictures >= shown;
    }));
    // Nobody reads now: the queue fills and the receive thread waits for room.
    for (int i = shown; i < clip.size(); ++i)
        ASSERT_GE(sendFrame(clip[i], clip[i].key), 0);
    // Stopping only once the queue is full makes sure the stop meets the case under test.
    EXPECT_TRUE(waitFor([&] { return buffer.queuedFrames() >= VideoBuffer::kMaxQueued; }));
    thread->stop();
    buffer.stop();
    delete thread;
    EXPECT_EQ(failures.load(), 0);
    // Had the three early frames produced pictures, the count could pass 40. The frames sent later
    // are never popped and so do not count.
    EXPECT_EQ(pictures, shown);
}

// The connect limit: a connect still running when its time is up is stopped, and the
// stop's -27 reaches the caller as -13; one that succeeds in time is left alone.
TEST(TutkConnect, StoppedAtTheLimitGivesMinus13)
{
    kvo_p2p_reset_controls();
    // Holds the connect back for longer than the limit of 1 passed below.
    kvo_p2p_set_delay("IOTC_Connect_ByUID_Parallel", 2500);
    const int sid = IOTC_Get_SessionID();
    ASSERT_GE(sid, 0);
    EXPECT_EQ(LibTutk::connectByUID(QString::fromLatin1(kDeviceId), sid, 1), IOTC_ER_TIMEOUT);
    // The failed connect leaves the id reserved, so it is given back here.
    IOTC_Session_Close(sid);
    kvo_p2p_reset_controls();
}

TEST(TutkConnect, InTimeIsNotStopped)
{
    kvo_p2p_reset_controls();
    int devSid = -1;
    std::thread listener([&] { devSid = IOTC_Listen(10000); });
    const int sid = IOTC_Get_SessionID();
    EXPECT_EQ(LibTutk::connectByUID(QString::fromLatin1(kDeviceId), sid, 30), sid);
    listener.join();
    // The session still answers after connectByUID has returned, so the limit did not stop it.
    EXPECT_EQ(IOTC_Session_Check(sid, nullptr), 0);
    IOTC_Session_Close(sid);
    IOTC_Session_Close(devSid);
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QGuiApplication is built, which picks its platform plugin then; "minimal"
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    // IOTC comes first because AV and RDT run on top of it. The checks differ because success is 0
    // for IOTC, while the other two return a channel count.
    if (IOTC_Initialize2(0) != 0 || avInitialize(16) < 0 || RDT_Initialize() <= 0)
        return 1;
    if (IOTC_Device_Login(kDeviceId) != 0)
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    // The result is kept so that the SDK can be shut down, in the reverse order of its start,
    // before the process returns it.
    const int r = RUN_ALL_TESTS();
    IOTC_Listen_Exit();
    RDT_DeInitialize();
    avDeInitialize();
    IOTC_DeInitialize();
    return r;
}
