// TUTK stand-in between this test and a device tool in another process.
#include "p2p_controls.h"
#include "p2p_core.h"
#include "p2p_test_util.h"
#include "tutk_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace p2ptest;

namespace {

// Holds one device process, one session and one AV client for a test. Most tests begin with
// open(); those that need a failing login, several devices or none do the steps themselves and
// store what they open in sid and av, so that TearDown releases it.
class Tutk : public ::testing::Test {
protected:
    // Runs once per suite. TutkFrames inherits it and is a suite of its own, so the calls are made
    // again there in the same process.
    static void SetUpTestSuite() {
        useOwnRegistry();
        IOTC_Initialize2(0);
        avInitialize(32);
        RDT_Initialize();
    }
    // Controls such as stalls, delays and read limits belong to the process, not to a session.
    // Without the reset, a limit set by one test would still hold in the next.
    void SetUp() override { kvo_p2p_reset_controls(); }

    // Connects to a fresh device and starts the AV client on channel 0.
    void open(const std::string &id, std::vector<std::string> env = {}) {
        // The env entries go to the device process alone; controls for this side are set by calls
        // in the test.
        ASSERT_TRUE(startDevice(dev, "tutk", id, env));
        sid = IOTC_Get_SessionID();
        ASSERT_GE(sid, 0);
        // A successful connect returns the session number it was given, so comparing with sid
        // checks success and identity at once.
        ASSERT_EQ(IOTC_Connect_ByUID_Parallel(id.c_str(), sid), sid);
        unsigned servType = 0;
        int resend = 0;
        av = avClientStart2(sid, "admin", "pwd", 10, &servType, 0, &resend);
        ASSERT_GE(av, 0);
        EXPECT_EQ(resend, 1);
        EXPECT_EQ(servType, 7u);
    }
    // Releases in the reverse order of open(): client, session, process. The checks for -1 let it
    // run after an open() that stopped halfway, or in a test that started no client.
    void TearDown() override {
        if (av >= 0) avClientStop(av);
        if (sid >= 0) IOTC_Session_Close(sid);
        dev.kill();
    }
    // The buffer is enlarged for the call and then cut to the message, so a caller can compare it
    // whole. A length of 0 is a valid empty message; on a negative code the buffer keeps its 65536
    // bytes.
    int recvIo(unsigned *type, std::vector<char> &buf, int waitMs = 5000) {
        buf.resize(65536);
        int n = avRecvIOCtrl(av, type, buf.data(), int(buf.size()), unsigned(waitMs));
        if (n >= 0) buf.resize(size_t(n));
        return n;
    }
    // Packs the arguments one after another into the body of a control message. The result is that
    // of the send, 0 on success; the device's answer has to be read separately.
    int cmd(unsigned type, std::vector<uint32_t> args) {
        std::vector<char> b;
        for (auto a : args) putU32(b, a);
        return avSendIOCtrl(av, type, b.data(), int(b.size()));
    }

    Device dev;
    // -1 means not open, and TearDown relies on it.
    int sid = -1, av = -1;
};

TEST_F(Tutk, IoControlKeepsMessageBoundariesBothWays) {
    open("dev-io");
    // Goes from the empty message to 16384 bytes, the largest size accepted; one byte more is
    // refused at the end of the test. All are sent before the first is read, so messages that ran
    // together or were split would show up as wrong lengths.
    const size_t sizes[] = {0, 1, 7, 1088, 2048, 16384};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto body = pattern(uint32_t(i), sizes[i]);
        ASSERT_EQ(avSendIOCtrl(av, CMD_ECHO, body.data(), int(body.size())), 0);
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
        unsigned type = 0;
        std::vector<char> got;
        ASSERT_EQ(recvIo(&type, got), int(sizes[i])) << "message " << i;
        EXPECT_EQ(type, unsigned(CMD_ECHO));
        EXPECT_EQ(got, pattern(uint32_t(i), sizes[i]));
    }
    char small[4];
    unsigned type = 0;
    // The wait decides the code for an empty queue: with 0 ms the call reports that nothing is
    // ready, with 100 ms it waits and reports a time-out.
    EXPECT_EQ(avRecvIOCtrl(av, &type, small, 4, 0), AV_ER_DATA_NOREADY);
    EXPECT_EQ(avRecvIOCtrl(av, &type, small, 4, 100), AV_ER_TIMEOUT);
    EXPECT_EQ(avSendIOCtrl(av, CMD_ECHO, nullptr, 16 * 1024 + 1), AV_ER_INVALID_ARG);
}

// Frames arrive with the info blob of the sender's size (28 bytes from an older
// camera, 32 from the session library), byte for byte.
class TutkFrames : public Tutk, public ::testing::WithParamInterface<int> {};

TEST_P(TutkFrames, VideoAndAudioWithInfoBlobs) {
    const int infoSize = GetParam();
    open("dev-frames-" + std::to_string(infoSize));
    // Frame i has 3000 + i bytes of video and 160 + i of audio, so frame 5 is 3005 and 165. The
    // pattern seeds differ too: i for video, 1000 + i for the info, 2000 + i for audio. A swapped
    // or repeated frame therefore fails on length or content.
    const uint32_t count = 20, size = 3000;
    ASSERT_EQ(cmd(CMD_FRAMES, {count, size, uint32_t(infoSize)}), 0);
    unsigned type = 0;
    std::vector<char> got;
    ASSERT_EQ(recvIo(&type, got), 0);
    ASSERT_EQ(type, unsigned(CMD_DONE));   // every frame was queued before the answer
    std::vector<char> buf(1 << 20);
    for (uint32_t i = 0; i < count; ++i) {
        char info[64] = {};
        // The start values cannot be right answers: no length is -1 and no index reaches 99. An
        // output the call leaves untouched is noticed.
        int actual = -1, expected = -1, infoActual = -1;
        unsigned idx = 99;
        int n = avRecvFrameData2(av, buf.data(), int(buf.size()), &actual, &expected, info, 64, &infoActual, &idx);
        ASSERT_EQ(n, int(size + i));
        EXPECT_EQ(actual, n);
        EXPECT_EQ(expected, n);
        EXPECT_EQ(infoActual, infoSize);
        EXPECT_EQ(idx, i);
        EXPECT_EQ(std::vector<char>(buf.begin(), buf.begin() + n), pattern(i, size + i));
        EXPECT_EQ(std::vector<char>(info, info + infoSize), pattern(1000 + i, uint32_t(infoSize)));
        char ainfo[32] = {};
        n = avRecvAudioData(av, buf.data(), 2048, ainfo, 32, &idx);
        ASSERT_EQ(n, int(160 + i));
        EXPECT_EQ(std::vector<char>(buf.begin(), buf.begin() + n), pattern(2000 + i, 160 + i));
        EXPECT_EQ(std::vector<char>(ainfo, ainfo + std::min(infoSize, 32)),
                  pattern(1000 + i, uint32_t(std::min(infoSize, 32))));
    }
    unsigned idx = 0;
    // Exactly count frames were sent, so both queues must now be empty.
    EXPECT_EQ(avRecvFrameData(av, buf.data(), int(buf.size()), nullptr, 0, &idx), AV_ER_DATA_NOREADY);
    EXPECT_EQ(avRecvAudioData(av, buf.data(), 2048, nullptr, 0, &idx), AV_ER_DATA_NOREADY);

    // a receive buffer smaller than the frame: the frame is dropped with its size reported
    ASSERT_EQ(cmd(CMD_FRAMES, {1, 5000, uint32_t(infoSize)}), 0);
    ASSERT_EQ(recvIo(&type, got), 0);
    int actual = 0, expected = 0, infoActual = 0;
    // A single frame has index 0 and thus exactly 5000 bytes, against room for 100. The second
    // call finds nothing, which shows that the frame was taken out of the queue and not kept for a
    // larger buffer.
    EXPECT_EQ(avRecvFrameData2(av, buf.data(), 100, &actual, &expected, nullptr, 0, &infoActual, &idx),
              AV_ER_MEM_INSUFF);
    EXPECT_EQ(expected, 5000);
    EXPECT_EQ(avRecvFrameData2(av, buf.data(), 100, &actual, &expected, nullptr, 0, &infoActual, &idx),
              AV_ER_DATA_NOREADY);
}

INSTANTIATE_TEST_SUITE_P(InfoSizes, TutkFrames, ::testing::Values(28, 32));

TEST_F(Tutk, FramesOverflowingTheReceiveBufferAreReportedLost) {
    // Forty frames of about 10000 bytes make some 400 KB against 65536 bytes of room, enough for
    // about six. Some must get through and some must be lost.
    avClientSetMaxBufSize(64);   // KB
    open("dev-lost");
    ASSERT_EQ(cmd(CMD_FRAMES, {40, 10000, 28}), 0);
    unsigned type = 0;
    std::vector<char> got;
    ASSERT_EQ(recvIo(&type, got), 0);
    std::vector<char> buf(1 << 20);
    int frames = 0, lost = 0;
    // The answer read above came after the frames were queued, so no waiting is needed here and
    // the first "not ready" means the end. Lost frames are counted by the reports of loss, which
    // need not be one per frame.
    for (;;) {
        unsigned idx = 0;
        int n = avRecvFrameData(av, buf.data(), int(buf.size()), nullptr, 0, &idx);
        if (n == AV_ER_DATA_NOREADY) break;
        if (n == AV_ER_LOSED_THIS_FRAME) ++lost;
        else if (n >= 0) ++frames;
        else FAIL() << n;
    }
    // The size is set without a handle, so it outlasts this session; it is put back before the
    // checks.
    avClientSetMaxBufSize(8192);
    EXPECT_GT(lost, 0);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 40);
}

TEST_F(Tutk, RdtIsAByteStreamWithPartialReads) {
    open("dev-rdt");
    // Channel 0 belongs to the AV client, so a free one has to be above 0.
    int ch = IOTC_Session_Get_Free_Channel(sid);
    ASSERT_GT(ch, 0);
    // The device must be told to open its end first; RDT_Create waits for the peer on the same
    // channel.
    ASSERT_EQ(cmd(CMD_RDT_ECHO, {uint32_t(ch)}), 0);
    int rdt = RDT_Create(sid, 5000, uint8_t(ch));
    ASSERT_GE(rdt, 0);
    EXPECT_EQ(RDT_Create(sid, 100, uint8_t(ch)), RDT_ER_CHANNEL_OCCUPIED);
    kvo_p2p_set_read_limit(1000);
    const auto data = pattern(42, 300000);
    // Writing needs its own thread because the device sends everything back: if nobody read during
    // the 300000 bytes, buffers in both directions could fill and the writes would wait for good.
    std::thread writer([&] {
        size_t off = 0, step = 1;
        while (off < data.size()) {
            size_t n = std::min(data.size() - off, step);
            ASSERT_EQ(RDT_Write(rdt, data.data() + off, int(n)), int(n));
            off += n;
            // Gives uneven write sizes from 1 to 70001: 1, 4, 13, 40, 121 and so on. The min above
            // shortens the last one to what is left.
            step = step * 3 % 70001 + 1;
        }
    });
    std::vector<char> back;
    std::vector<char> buf(65536);
    // Read sizes have no relation to write sizes in a stream, so only the joined bytes are
    // compared.
    while (back.size() < data.size()) {
        int n = RDT_Read(rdt, buf.data(), int(buf.size()), 5000);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 1000);   // the per-read limit holds
        back.insert(back.end(), buf.begin(), buf.begin() + n);
    }
    writer.join();
    EXPECT_EQ(back, data);
    st_RDT_Status st{};
    EXPECT_EQ(RDT_Status_Check(rdt, &st), 0);
    EXPECT_EQ(st.BufSizeInRecvQueue, 0u);
    EXPECT_EQ(RDT_Read(rdt, buf.data(), 10, 50), RDT_ER_TIMEOUT);
    // an abort ends a read blocked in another thread; the handle stays until destroyed
    int blocked = 0;
    std::thread reader([&] { blocked = RDT_Read(rdt, buf.data(), 10, 10000); });
    // Gives the reader time to enter its read, so that the abort meets a blocked call. The read's
    // own limit of 10 seconds is far away.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(RDT_Abort(rdt), 0);
    // blocked is a plain int written by the reader; it may be read only after the join.
    reader.join();
    EXPECT_EQ(blocked, RDT_ER_LOCAL_ABORT);
    EXPECT_EQ(RDT_Write(rdt, "x", 1), RDT_ER_LOCAL_ABORT);
    EXPECT_EQ(RDT_Destroy(rdt), 0);
    EXPECT_EQ(RDT_Read(rdt, buf.data(), 10, 50), RDT_ER_INVALID_RDT_ID);
    // a create that waits for the peer ends when told to
    const int other = IOTC_Session_Get_Free_Channel(sid);
    ASSERT_GT(other, 0);
    int created = 0;
    // The device was not told about this channel, so no peer comes and the create would wait its
    // full 10 seconds.
    std::thread creator([&] { created = RDT_Create(sid, 10000, uint8_t(other)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(RDT_Create_Exit(sid, uint8_t(other)), 0);
    creator.join();
    EXPECT_EQ(created, RDT_ER_LOCAL_EXIT);
}

// What the session library's buffer queries read: frames not yet on the wire, how full
// the resend buffer is, its reset, and the refusal once it cannot take a frame.
TEST_F(Tutk, ResendBufferQueriesWhileTheWireIsHeld) {
    open("dev-resend");
    // The size is given in KB and read back in bytes: 64 becomes 65536.
    ASSERT_EQ(avServSetResendSize(av, 64), 0);   // KB
    EXPECT_EQ(avServGetResendSize(av), 64 * 1024);
    kvo_p2p_set_stall("dev-resend", 1);           // nothing leaves this side
    std::vector<char> data(10000, 'v');
    char info[28] = {};
    // Six frames of 10000 bytes fill 60000 of 65536, about 0.92, which the usage check below
    // expects. A seventh would need 70000 and is refused without changing the count.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(avSendFrameData(av, data.data(), 10000, info, 28), 0) << i;
    EXPECT_EQ(avSendFrameData(av, data.data(), 10000, info, 28), AV_ER_EXCEED_MAX_SIZE);
    EXPECT_EQ(avServGetResendFrmCount(av), 6);
    const float used = avResendBufUsageRate(av);
    EXPECT_GT(used, 0.9f);
    EXPECT_LE(used, 1.0f);
    EXPECT_EQ(avServResetBuffer(av, 1, 1000), 0);   // audio only: the video stays
    EXPECT_EQ(avServGetResendFrmCount(av), 6);
    // Kind 2 includes the video, so the count and the usage drop to zero though nothing has left
    // this side.
    EXPECT_EQ(avServResetBuffer(av, 2, 1000), 0);
    EXPECT_EQ(avServGetResendFrmCount(av), 0);
    EXPECT_EQ(avResendBufUsageRate(av), 0.0f);
    kvo_p2p_set_stall("dev-resend", 0);
    EXPECT_EQ(avSendFrameData(av, data.data(), 10000, info, 28), 0);
}

// Both ends retry RDT_Create with short time-outs; an attempt that timed out before the
// peer arrived is taken up by the next one instead of racing a withdrawal.
TEST_F(Tutk, RdtCreateThatTimedOutIsTakenUpByTheNextOne) {
    open("dev-rdt-late");
    const int ch = 5;
    // The device has no end on this channel yet, so the attempt can just time out.
    EXPECT_EQ(RDT_Create(sid, 100, ch), RDT_ER_TIMEOUT);
    ASSERT_EQ(cmd(CMD_RDT_ECHO, {uint32_t(ch)}), 0);
    // Lets the device reach its own create before this side tries again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int rdt = RDT_Create(sid, 1000, ch);
    ASSERT_GE(rdt, 0);
    ASSERT_EQ(RDT_Write(rdt, "ping", 4), 4);
    char buf[8] = {};
    int got = 0;
    // A stream may hand over the four bytes in pieces, so the loop adds them up.
    while (got < 4) {
        int n = RDT_Read(rdt, buf + got, 4 - got, 3000);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buf, 4), "ping");
    RDT_Destroy(rdt);
}

// The application's own AV server: the device runs the client on it and sends every
// frame back on channel 0. Channel 0 is taken by our client, so the next is tried.
TEST_F(Tutk, OwnAvServerChannelTakenThenNextChannel) {
    open("dev-serv");
    int resend = 0;
    unsigned servType = 0;
    // Channel 0 is refused to a server and to a second client alike.
    EXPECT_EQ(avServStart3(sid, nullptr, 1, 0, 0, &resend), AV_ER_IOTC_CHANNEL_IN_USED);
    EXPECT_EQ(avClientStart2(sid, "admin", "pwd", 1, &servType, 0, &resend), AV_ER_IOTC_CHANNEL_IN_USED);
    // Sent before the server starts, because avServStart3 waits for the device's client to arrive
    // on channel 1.
    ASSERT_EQ(cmd(CMD_AV_ECHO, {1}), 0);
    int serv = avServStart3(sid, nullptr, 10, 0, 1, &resend);
    ASSERT_GE(serv, 0);
    EXPECT_EQ(resend, 1);
    avServSetResendSize(serv, 4096);
    std::vector<char> buf(1 << 20);
    for (uint32_t i = 0; i < 10; ++i) {
        auto data = pattern(500 + i, 70000 + i);
        auto info = pattern(600 + i, 32);
        ASSERT_EQ(avSendFrameData(serv, data.data(), int(data.size()), info.data(), 32), 0);
        int n = AV_ER_DATA_NOREADY;
        char back[64] = {};
        unsigned idx = 0;
        // The receive does not wait, so it is polled with a pause of 1 ms, at most 5000 times. Any
        // result but "not ready" ends the loop, and an error code then fails the length check.
        for (int tries = 0; tries < 5000 && n == AV_ER_DATA_NOREADY; ++tries) {
            n = avRecvFrameData(av, buf.data(), int(buf.size()), back, 64, &idx);
            if (n == AV_ER_DATA_NOREADY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(n, int(data.size()));
        EXPECT_EQ(std::vector<char>(buf.begin(), buf.begin() + n), data);
        EXPECT_EQ(std::vector<char>(back, back + 32), info);
    }
    EXPECT_EQ(avServGetResendSize(serv), 4096 * 1024);
    EXPECT_GE(avServGetResendFrmCount(serv), 0);
    EXPECT_EQ(avServResetBuffer(serv, 2, 1000), 0);
    EXPECT_EQ(avServStop(serv), 0);
    // Stopping makes the handle invalid, so a second stop is refused.
    EXPECT_EQ(avServStop(serv), AV_ER_INVALID_SID);
}

TEST_F(Tutk, MangledFramesKeepTheirBoundaries) {
    open("dev-mangle-frames");
    ASSERT_EQ(cmd(CMD_AV_ECHO, {1}), 0);
    int resend = 0;
    int serv = avServStart3(sid, nullptr, 10, 0, 1, &resend);
    ASSERT_GE(serv, 0);
    // The three orders queue up, and each uses one video frame sent on channel 1, in the order
    // given. The fourth frame finds none left. The device echoes what reaches it on channel 0,
    // which these orders do not touch.
    kvo_p2p_mangle_next(KVO_P2P_KIND_VIDEO, 1, KVO_P2P_MANGLE_DROP, 0);
    kvo_p2p_mangle_next(KVO_P2P_KIND_VIDEO, 1, KVO_P2P_MANGLE_DUPLICATE, 0);
    kvo_p2p_mangle_next(KVO_P2P_KIND_VIDEO, 1, KVO_P2P_MANGLE_TRUNCATE, 10);
    char info[32] = {1, 2, 3};
    for (uint32_t i = 0; i < 4; ++i) {
        auto data = pattern(700 + i, 1000);
        ASSERT_EQ(avSendFrameData(serv, data.data(), 1000, info, 32), 0);
    }
    // frame 0 dropped, frame 1 twice, frame 2 cut to 10 bytes, frame 3 whole
    const std::pair<uint32_t, int> expect[] = {{701, 1000}, {701, 1000}, {702, 10}, {703, 1000}};
    std::vector<char> buf(4096);
    for (auto &e : expect) {
        int n = AV_ER_DATA_NOREADY;
        unsigned idx;
        for (int tries = 0; tries < 5000 && n == AV_ER_DATA_NOREADY; ++tries) {
            n = avRecvFrameData(av, buf.data(), int(buf.size()), nullptr, 0, &idx);
            if (n == AV_ER_DATA_NOREADY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(n, e.second);
        // The sender's full 1000 bytes are built, but only the n received are compared, so the cut
        // frame is checked as a prefix of 10 bytes.
        auto want = pattern(e.first, 1000);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, want.begin()));
    }
    avServStop(serv);
}

TEST_F(Tutk, WrongViewPasswordIsRefused) {
    // open() insists on a successful login, so the steps are written out here. av stays -1 and
    // TearDown closes just the session.
    ASSERT_TRUE(startDevice(dev, "tutk", "dev-pwd"));
    sid = IOTC_Get_SessionID();
    ASSERT_EQ(IOTC_Connect_ByUID_Parallel("dev-pwd", sid), sid);
    unsigned st = 0;
    int resend = 0;
    EXPECT_EQ(avClientStart2(sid, "admin", "wrong", 3, &st, 0, &resend), AV_ER_WRONG_VIEWACCorPWD);
    st_SInfo info{};
    // A refused password ends the login, not the session: the check still succeeds and describes
    // the peer.
    ASSERT_EQ(IOTC_Session_Check(sid, &info), 0);
    EXPECT_EQ(info.Mode, IOTC_MODE_LAN);
    EXPECT_STREQ(info.UID, "dev-pwd");
    EXPECT_STREQ(info.RemoteIP, "127.0.0.1");
    EXPECT_GT(info.RemotePort, 0);
}


TEST_F(Tutk, ConnectResultTable) {
    Device busy, asleep;
    ASSERT_TRUE(startDevice(busy, "tutk", "dev-busy", {"KVO_P2P_BUSY=dev-busy"}));
    ASSERT_TRUE(startDevice(asleep, "tutk", "dev-asleep", {"KVO_P2P_ASLEEP=dev-asleep"}));
    {   // a stale entry: the port refuses
        // The helper enters a listening socket under this id. Closing it leaves the entry behind
        // with a port nobody listens on, which must look like an offline device.
        int fd = silentDevice("dev-stale");
        close(fd);
    }
    kvo_p2p_set_device_state("dev-local-asleep", KVO_P2P_STATE_ASLEEP);
    struct Case {
        const char *id;
        int code;
    } cases[] = {
        {"dev-busy", IOTC_ER_EXCEED_MAX_SESSION},   {"dev-asleep", IOTC_ER_DEVICE_IS_SLEEP},
        {"dev-nowhere", IOTC_ER_DEVICE_OFFLINE},    {"dev-stale", IOTC_ER_DEVICE_OFFLINE},
        {"dev-local-asleep", IOTC_ER_DEVICE_IS_SLEEP},
    };
    for (auto &c : cases) {
        int s = IOTC_Get_SessionID();
        ASSERT_GE(s, 0);
        EXPECT_EQ(IOTC_Connect_ByUID_Parallel(c.id, s), c.code) << c.id;
        IOTC_Session_Close(s);
    }
    // a retry loop that never closes its failed session numbers does not run out of them
    for (int i = 0; i < 300; ++i) {
        int s = IOTC_Get_SessionID();
        ASSERT_GE(s, 0) << "attempt " << i;
        ASSERT_EQ(IOTC_Connect_ByUID_Parallel("dev-nowhere", s), IOTC_ER_DEVICE_OFFLINE);
    }
    // stopped from another thread: a device that takes the connection and never answers,
    // and one whose queue of pending connections is full
    int lfd = silentDevice("dev-silent"), fullFd = silentDevice("dev-full", true);
    for (const char *id : {"dev-silent", "dev-full"}) {
        int s = IOTC_Get_SessionID();
        // The connect blocks this thread, so the stop has to come from another. It is sent after
        // 300 ms, and the 5 second bound shows that the stop is what ended the wait.
        std::thread stopper([s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            IOTC_Connect_Stop_BySID(s);
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(IOTC_Connect_ByUID_Parallel(id, s), IOTC_ER_CONNECT_IS_STOPPED) << id;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << id;
        stopper.join();
        IOTC_Session_Close(s);
    }
    // a stop that comes before the connect has begun is not lost
    int s = IOTC_Get_SessionID();
    // No device answers under this id, so a forgotten stop would leave the connect waiting.
    ASSERT_EQ(IOTC_Connect_Stop_BySID(s), 0);
    EXPECT_EQ(IOTC_Connect_ByUID_Parallel("dev-silent", s), IOTC_ER_CONNECT_IS_STOPPED);
    close(lfd);
    close(fullFd);
    // a control that fails the next calls of a function
    kvo_p2p_fail_next("IOTC_Get_SessionID", 2, IOTC_ER_NOT_INITIALIZED);
    EXPECT_EQ(IOTC_Get_SessionID(), IOTC_ER_NOT_INITIALIZED);
    EXPECT_EQ(IOTC_Get_SessionID(), IOTC_ER_NOT_INITIALIZED);
    s = IOTC_Get_SessionID();
    EXPECT_GE(s, 0);
    // a delay control holds every call of its function at least that long
    kvo_p2p_set_delay("IOTC_Session_Check", 200);
    auto t0 = std::chrono::steady_clock::now();
    // The session was not connected, so its check fails; the delay applies to failing calls too.
    EXPECT_EQ(IOTC_Session_Check(s, nullptr), IOTC_ER_INVALID_SID);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    IOTC_Session_Close(s);
}

// Atomic because the session's thread writes it while the test polls it. It is global because the
// callback has no captures.
std::atomic<int> g_statusCode{0};

TEST_F(Tutk, ClosedByRemoteWhenTheDeviceProcessDies) {
    open("dev-kill");
    g_statusCode = 0;
    ASSERT_EQ(IOTC_Session_Check_ByCallBackFn(sid, [](int, int code) { g_statusCode = code; }), 0);
    int ch = IOTC_Session_Get_Free_Channel(sid);
    ASSERT_EQ(cmd(CMD_RDT_ECHO, {uint32_t(ch)}), 0);
    int rdt = RDT_Create(sid, 5000, uint8_t(ch));
    ASSERT_GE(rdt, 0);
    dev.kill();
    unsigned type;
    char buf[64];
    // Only this call gets time to notice the loss. The ones after it find the session already
    // closed, each reporting it with the code of its own function family.
    EXPECT_EQ(avRecvIOCtrl(av, &type, buf, 64, 5000), AV_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(avSendIOCtrl(av, CMD_ECHO, buf, 4), AV_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(IOTC_Session_Check(sid, nullptr), IOTC_ER_SESSION_CLOSE_BY_REMOTE);
    EXPECT_EQ(RDT_Read(rdt, buf, 64, 1000), RDT_ER_REMOTE_EXIT);
    EXPECT_EQ(avRecvFrameData(av, buf, 64, nullptr, 0, &type), AV_ER_SESSION_CLOSE_BY_REMOTE);
    // Waits at most 200 times 10 ms, about 2 seconds, for the callback.
    for (int i = 0; i < 200 && g_statusCode.load() == 0; ++i)   // the callback runs on the session's thread
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_statusCode.load(), IOTC_ER_SESSION_CLOSE_BY_REMOTE);
    RDT_Destroy(rdt);
}

// The device side in this process: a listen ends when told to, and a client of this
// same process is accepted as a new session.
TEST_F(Tutk, DeviceListenAcceptsAndEndsOnExit) {
    ASSERT_EQ(IOTC_Device_Login("dev-self"), 0);
    unsigned info = 0;
    ASSERT_EQ(IOTC_Get_Login_Info(&info), 0);
    EXPECT_TRUE(info & IOTC_LOGIN_INFO_LOGGED_IN);
    int devSid = -1;
    // Listen and connect both block and depend on each other, so within one process one of them
    // needs its own thread.
    std::thread listener([&] { devSid = IOTC_Listen(5000); });
    sid = IOTC_Get_SessionID();
    ASSERT_EQ(IOTC_Connect_ByUID_Parallel("dev-self", sid), sid);
    listener.join();
    ASSERT_GE(devSid, 0);
    st_SInfo si{};
    ASSERT_EQ(IOTC_Session_Check(devSid, &si), 0);
    // On the accepting side CorD is 1, which marks the session as the device's end.
    EXPECT_EQ(si.CorD, 1);
    int listenResult = 0;
    std::thread again([&] { listenResult = IOTC_Listen(10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    IOTC_Listen_Exit();
    again.join();
    EXPECT_EQ(listenResult, IOTC_ER_LISTEN_EXITED);
    EXPECT_EQ(IOTC_Listen(100), IOTC_ER_LISTEN_EXITED);   // until the next run of the SDK
    IOTC_Session_Close(devSid);   // the client end learns of it
    int check = 0;
    // The close reaches the other end with some delay, so the state is polled for about 2 seconds.
    for (int i = 0; i < 200 && check == 0; ++i) {
        check = IOTC_Session_Check(sid, nullptr);
        if (check == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(check, IOTC_ER_SESSION_CLOSE_BY_REMOTE);
    // A new run starts without the exit of the last one: its first listen, which may
    // begin before the login, waits instead of ending at once.
    ASSERT_EQ(IOTC_DeInitialize(), 0);
    ASSERT_EQ(IOTC_Initialize2(0), 0);
    // A time-out shows that the listen really waited; an exit left over from before would give
    // IOTC_ER_LISTEN_EXITED.
    EXPECT_EQ(IOTC_Listen(100), IOTC_ER_TIMEOUT);
}

TEST_F(Tutk, TimeOutCodesWhenTheDeviceStops) {
    kvo_p2p_set_alive_ms(1500);
    open("dev-stop");
    // SIGSTOP freezes the device but leaves its sockets open. No close arrives, so this side can
    // notice only the silence, which gives a different code from a process that died.
    ASSERT_EQ(::kill(dev.pid, SIGSTOP), 0);
    unsigned type;
    char buf[64];
    int r = AV_ER_TIMEOUT;
    // Plain time-outs are repeated, up to 20 of one second each, until the session itself is given
    // up after the 1500 ms of silence set above.
    for (int i = 0; i < 20 && r == AV_ER_TIMEOUT; ++i) r = avRecvIOCtrl(av, &type, buf, 64, 1000);
    EXPECT_EQ(r, AV_ER_REMOTE_TIMEOUT_DISCONNECT);
    EXPECT_EQ(IOTC_Session_Check(sid, nullptr), IOTC_ER_REMOTE_TIMEOUT_DISCONNECT);
    EXPECT_EQ(avSendFrameData(av, buf, 8, buf, 28), AV_ER_REMOTE_TIMEOUT_DISCONNECT);
}

TEST_F(Tutk, StalledSessionTimesOutOnTheOtherSide) {
    // The limit of 1000 ms is set in the device's environment, since it is the device that has to
    // lose patience.
    open("dev-stall", {"KVO_P2P_ALIVE_MS=1000"});
    kvo_p2p_set_stall("dev-stall", 1);   // this side goes silent: the device gives up on it
    // Four times the device's limit, so it has surely given up before the stall is lifted.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    kvo_p2p_set_stall("dev-stall", 0);
    unsigned type = 0;
    char buf[8];
    EXPECT_EQ(avRecvIOCtrl(av, &type, buf, 8, 3000), AV_ER_SESSION_CLOSE_BY_REMOTE);
}

TEST_F(Tutk, MangledIoControlMessages) {
    open("dev-mangle");
    // Each order is placed just before its send and so hits that one message. The device echoes
    // what arrives: nothing for "first", "second" twice, and "thi" for "third" cut to 3 bytes.
    kvo_p2p_mangle_next(KVO_P2P_KIND_IOCTRL, 0, KVO_P2P_MANGLE_DROP, 0);
    ASSERT_EQ(avSendIOCtrl(av, CMD_ECHO, "first", 5), 0);
    kvo_p2p_mangle_next(KVO_P2P_KIND_IOCTRL, 0, KVO_P2P_MANGLE_DUPLICATE, 0);
    ASSERT_EQ(avSendIOCtrl(av, CMD_ECHO, "second", 6), 0);
    kvo_p2p_mangle_next(KVO_P2P_KIND_IOCTRL, 0, KVO_P2P_MANGLE_TRUNCATE, 3);
    ASSERT_EQ(avSendIOCtrl(av, CMD_ECHO, "third", 5), 0);
    const char *expect[] = {"second", "second", "thi"};
    for (const char *e : expect) {
        unsigned type = 0;
        std::vector<char> got;
        ASSERT_EQ(recvIo(&type, got), int(strlen(e)));
        EXPECT_EQ(std::string(got.begin(), got.end()), e);
    }
    char buf[8];
    unsigned type;
    // A late echo of "first" would show up here.
    EXPECT_EQ(avRecvIOCtrl(av, &type, buf, 8, 200), AV_ER_TIMEOUT);
}

// Garbage before and after the greeting ends only that connection; the device keeps
// serving the next client.
TEST_F(Tutk, GarbageOnTheWireNeverTakesTheDeviceDown) {
    ASSERT_TRUE(startDevice(dev, "tutk", "dev-garbage"));
    const auto junk = pattern(99, 4096);
    {   // no greeting at all
        // The port is taken from the registry and dialled with a bare socket, because the library
        // would send a proper greeting.
        int port = kvo::p2p::registryLookup("dev-garbage");
        ASSERT_GT(port, 0);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // The device may close the connection at any time; without MSG_NOSIGNAL a write after that
        // would end the test process with SIGPIPE.
        EXPECT_GT(send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), 0);
        close(fd);
    }
    for (int round = 0; round < 2; ++round) {   // a proper greeting, then junk or an absurd length
        int fd = kvo::p2p::dialDevice("dev-garbage", kvo::p2p::PROTO_TUTK, nullptr, 3000, nullptr, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        if (round == 0) {
            send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
        } else {
            // Announces almost 4 GB and sends nothing after the header, so the length has to be
            // turned down from the header alone.
            kvo::p2p::Header h{0xFFFFFFF0u, kvo::p2p::T_FRONT, 0, 0, 0, 0};
            send(fd, &h, sizeof h, MSG_NOSIGNAL);
        }
        close(fd);
    }
    // A complete login and an echo show that the device still serves, not merely that its process
    // exists.
    sid = IOTC_Get_SessionID();
    ASSERT_EQ(IOTC_Connect_ByUID_Parallel("dev-garbage", sid), sid);
    unsigned st = 0;
    int resend = 0;
    av = avClientStart2(sid, "admin", "pwd", 10, &st, 0, &resend);
    ASSERT_GE(av, 0);
    ASSERT_EQ(avSendIOCtrl(av, CMD_ECHO, "still here", 10), 0);
    unsigned type = 0;
    std::vector<char> got;
    EXPECT_EQ(recvIo(&type, got), 10);
}

TEST_F(Tutk, NoThreadLeftAndStaleHandlesAfterClose) {
    // Taken before open(), so the threads of the session are not part of the count.
    const int before = baselineThreads();
    open("dev-threads");
    int ch = IOTC_Session_Get_Free_Channel(sid);
    ASSERT_EQ(cmd(CMD_RDT_ECHO, {uint32_t(ch)}), 0);
    int rdt = RDT_Create(sid, 5000, uint8_t(ch));
    ASSERT_GE(rdt, 0);
    EXPECT_GT(threadCount(), before);
    RDT_Destroy(rdt);
    avClientStop(av);
    IOTC_Session_Close(sid);
    // With stream, client and session closed, the count must be back where it started.
    EXPECT_EQ(threadsAfterJoin(before), before);
    const int oldSid = sid, oldAv = av;
    // Keeps TearDown from stopping the client a second time. sid gets a new number right after,
    // which TearDown then closes.
    av = -1;
    sid = IOTC_Get_SessionID();   // may reuse the slot; the old handle stays dead
    ASSERT_GE(sid, 0);
    EXPECT_NE(sid, oldSid);
    EXPECT_EQ(IOTC_Session_Check(oldSid, nullptr), IOTC_ER_INVALID_SID);
    EXPECT_EQ(IOTC_Session_Close(oldSid), IOTC_ER_INVALID_SID);
    char b[4];
    unsigned t;
    // The old AV handle is refused as well, even with a new session number handed out.
    EXPECT_EQ(avRecvIOCtrl(oldAv, &t, b, 4, 0), AV_ER_INVALID_SID);
}

}  // namespace
