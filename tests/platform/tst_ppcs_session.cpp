// PPCS stand-in between this test and a device tool in another process.
#include "p2p_controls.h"
#include "p2p_test_util.h"
#include "ppcs_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace p2ptest;

namespace {

// Checks the bytes and result codes of PPCS calls, mostly against a device process that open()
// starts and connects to. The fixture owns one device and one session handle; TearDown
// force-closes the handle unless it is negative, so a test that closes it early sets h back to -1.
// Registry and library are set up once for the suite, while the controls are reset before each
// test, so a read limit or alive time set by one does not reach the next. writeAll and readAll
// turn partial transfers into whole buffers and touch no fixture member, which lets several
// threads run them on one handle.
class Ppcs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useOwnRegistry();
        PPCS_Initialize("init");
    }
    void SetUp() override { kvo_p2p_reset_controls(); }
    // `env` reaches only the device process, so a control passed this way acts on the far end and
    // not on this one.
    void open(const std::string &id, std::vector<std::string> env = {}) {
        ASSERT_TRUE(startDevice(dev, "ppcs", id, env));
        h = PPCS_ConnectByServer(id.c_str(), 0x7E, 0, "init");
        ASSERT_GE(h, 0);
    }
    void TearDown() override {
        if (h >= 0) PPCS_ForceClose(h);
        dev.kill();
    }
    // Writes all of `data`, taking the partial acceptances as they come.
    static void writeAll(int h, int ch, const std::vector<char> &data, size_t step) {
        size_t off = 0;
        while (off < data.size()) {
            int w = PPCS_Write(h, uint8_t(ch), data.data() + off, int(std::min(step, data.size() - off)));
            ASSERT_GE(w, 0);
            off += size_t(w);
        }
    }
    // Reads at most 5000 bytes at a time and never asks for more than is missing: 12000 bytes take
    // at least three reads, the last for 2000. A time-out is accepted because `n` still counts
    // what came. After 2000 rounds the result is returned short, and the caller's comparison
    // fails.
    static std::vector<char> readAll(int h, int ch, size_t total) {
        std::vector<char> out(total);
        size_t got = 0;
        int rounds = 0;
        while (got < total && rounds++ < 2000) {
            int n = int(std::min<size_t>(total - got, 5000));
            int r = PPCS_Read(h, uint8_t(ch), out.data() + got, &n, 200);
            EXPECT_TRUE(r == ERROR_PPCS_SUCCESSFUL || r == ERROR_PPCS_TIME_OUT) << r;
            got += size_t(n);
        }
        out.resize(got);
        return out;
    }
    Device dev;
    int h = -1;
};

TEST_F(Ppcs, FourChannelsCarryTheirOwnBytesInOrder) {
    open("cs-echo");
    kvo_p2p_set_read_limit(777);   // every read hands over at most this much: partial reads
    std::vector<std::vector<char>> data;
    // Length and write step differ by channel, so the channels do not run in step with each other.
    for (int ch = 0; ch < 4; ++ch) data.push_back(pattern(uint32_t(ch), 200000 + size_t(ch) * 1000));
    std::vector<std::thread> writers, readers;
    // Sized before the threads start, so each reader assigns its own element and the vector never
    // moves under them.
    std::vector<std::vector<char>> back(4);
    for (int ch = 0; ch < 4; ++ch) {
        writers.emplace_back([&, ch] { writeAll(h, ch, data[size_t(ch)], 3000 + size_t(ch) * 1111); });
        readers.emplace_back([&, ch] { back[size_t(ch)] = readAll(h, ch, data[size_t(ch)].size()); });
    }
    for (auto &t : writers) t.join();
    for (auto &t : readers) t.join();
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(back[size_t(ch)], data[size_t(ch)]) << "channel " << ch;
    // Both start at 1 so that a zero can only come from the call.
    unsigned w = 1, r = 1;
    EXPECT_EQ(PPCS_Check_Buffer(h, 2, &w, &r), 0);
    EXPECT_EQ(r, 0u);
    st_PPCS_Session info{};
    ASSERT_EQ(PPCS_Check(h, &info), 0);
    EXPECT_STREQ(info.RemoteIP, "127.0.0.1");
    EXPECT_EQ(info.bMode, 0);
    EXPECT_STREQ(info.DID, "cs-echo");
}

// Writes of a few bytes (which the link gathers) between large ones (which it writes at
// once) keep the stream's order while another thread watches the backlog (a large one
// makes the query read the link itself), and once the echo is all back nothing counts as
// unsent.
TEST_F(Ppcs, SmallAndLargeWritesKeepTheirOrder) {
    open("cs-mixed");
    // One pass over these sizes is 436888 bytes. Two passes leave 174800 of the 1 MiB; the third
    // pass sends 4, 70000 and 36, and its 200000 is cut to the last 104760.
    const size_t sizes[] = {4, 70000, 36, 200000, 1, 16384, 16383, 3000, 4, 4, 131072};
    std::vector<char> data = pattern(9, 1 << 20);
    std::vector<char> back;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        back = readAll(h, 2, data.size());
        // Set even when readAll gives up, so the watcher ends in either case.
        done = true;
    });
    std::thread watcher([&] {
        while (!done) {
            unsigned w = 0, r = 0;
            EXPECT_EQ(PPCS_Check_Buffer(h, 2, &w, &r), 0);
            std::this_thread::yield();
        }
    });
    size_t off = 0;
    for (size_t i = 0; off < data.size(); ++i) {
        size_t n = std::min(sizes[i % (sizeof sizes / sizeof *sizes)], data.size() - off);
        writeAll(h, 2, std::vector<char>(data.begin() + long(off), data.begin() + long(off + n)), n);
        off += n;
    }
    reader.join();
    watcher.join();
    EXPECT_EQ(back, data);
    unsigned unsent = 1, unread = 1;
    // The count may reach zero a little after the echo is complete, so it is polled for about two
    // seconds.
    for (int i = 0; i < 200 && unsent != 0; ++i) {
        ASSERT_EQ(PPCS_Check_Buffer(h, 2, &unsent, &unread), 0);
        if (unsent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(unsent, 0u);
}

TEST_F(Ppcs, ReadTimeOutKeepsThePartialBytes) {
    open("cs-partial");
    ASSERT_EQ(PPCS_Write(h, 1, "abc", 3), 3);
    // The echo must have come back before the timed read: on a busy machine it can take
    // longer than the read's own time limit, which is what is looked at here.
    unsigned unsent = 0, unread = 0;
    for (int i = 0; i < 3000 && unread < 3; ++i) {
        ASSERT_EQ(PPCS_Check_Buffer(h, 1, &unsent, &unread), 0);
        if (unread < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(unread, 3u);
    char buf[16] = {};
    // Ten bytes are asked for and three are there: the read waits its full time, reports a
    // time-out and still hands over the three.
    int n = 10;
    EXPECT_EQ(PPCS_Read(h, 1, buf, &n, 500), ERROR_PPCS_TIME_OUT);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The partial bytes were consumed by the read before, so this one finds nothing.
    n = 4;
    EXPECT_EQ(PPCS_Read(h, 1, buf, &n, 50), ERROR_PPCS_TIME_OUT);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(PPCS_Read(h, 9, buf, &n, 50), ERROR_PPCS_INVALID_PARAMETER);
}

TEST_F(Ppcs, UnsentBytesWhileThePeerIsStalled) {
    open("cs-stall", {"KVO_P2P_STALL=cs-stall"});
    std::vector<char> big(1 << 20, 'x');
    size_t accepted = 0;
    int w = 1;
    // Writes until the link accepts nothing more. The peer takes no data, so every byte accepted
    // must still be counted as unsent.
    while (w > 0) {
        w = PPCS_Write(h, 2, big.data(), int(big.size()));
        ASSERT_GE(w, 0);
        accepted += size_t(w);
    }
    unsigned unsent = 0, unread = 0;
    ASSERT_EQ(PPCS_Check_Buffer(h, 2, &unsent, &unread), 0);
    EXPECT_EQ(unsent, accepted);
    EXPECT_GT(unsent, 0x20000u);
    // The backlog is counted per channel: channel 3 stays at zero while channel 2 is full.
    ASSERT_EQ(PPCS_Check_Buffer(h, 3, &unsent, &unread), 0);
    EXPECT_EQ(unsent, 0u);
}


TEST_F(Ppcs, ConnectResultTable) {
    Device busy;
    ASSERT_TRUE(startDevice(busy, "ppcs", "cs-busy", {"KVO_P2P_BUSY=cs-busy"}));
    // Set in this process, with no device started under the id, whereas the busy state above is
    // given to a real device.
    kvo_p2p_set_device_state("cs-asleep", KVO_P2P_STATE_ASLEEP);
    struct Case {
        const char *id;
        int code;
    } cases[] = {{"cs-busy", ERROR_PPCS_MAX_SESSION},
                 {"cs-nowhere", ERROR_PPCS_DEVICE_NOT_ONLINE},
                 {"cs-asleep", ERROR_PPCS_DEVICE_NOT_ONLINE}};
    for (auto &c : cases) EXPECT_EQ(PPCS_ConnectByServer(c.id, 0x7E, 0, "init"), c.code) << c.id;
    int lfd1 = silentDevice("cs-silent1"), lfd2 = silentDevice("cs-silent2");
    int r1 = 0, r2 = 0;
    std::thread a([&] { r1 = PPCS_ConnectByServer("cs-silent1", 0x7E, 0, "init"); });
    std::thread b([&] { r2 = PPCS_ConnectByServer("cs-silent2", 0x7E, 0, "init"); });
    // Gives both threads time to be waiting inside their connect before the break.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PPCS_Connect_Break(), 0);   // breaks every connect in progress
    a.join();
    b.join();
    EXPECT_EQ(r1, ERROR_PPCS_USER_CONNECT_BREAK);
    EXPECT_EQ(r2, ERROR_PPCS_USER_CONNECT_BREAK);
    close(lfd1);
    close(lfd2);
}

TEST_F(Ppcs, DeviceListenAcceptsAndBreaks) {
    st_PPCS_NetInfo net{};
    ASSERT_EQ(PPCS_NetworkDetect(&net, 0), 0);
    EXPECT_EQ(net.bFlagServerHello, 1);
    // A session handle that hides the fixture's Device of the same name; here both ends of the
    // session live in this process.
    int dev = -1;
    std::thread listener([&] { dev = PPCS_Listen("cs-self", 5, 0, 1, "lic:crc"); });
    for (int i = 0; i < 200 && h < 0; ++i) {   // the listen publishes the id when it starts
        h = PPCS_ConnectByServer("cs-self", 0x7E, 0, "init");
        if (h < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    listener.join();
    ASSERT_GE(h, 0);
    ASSERT_GE(dev, 0);
    char logged = 0;
    EXPECT_EQ(PPCS_LoginStatus_Check(&logged), 0);
    EXPECT_EQ(logged, 1);
    ASSERT_EQ(PPCS_Write(dev, 3, "hello", 5), 5);
    EXPECT_EQ(PPCS_Close(dev), 0);   // what was written still arrives, then the close
    char buf[8] = {};
    int n = 5;
    EXPECT_EQ(PPCS_Read(h, 3, buf, &n, 2000), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // With the five bytes read, the next read meets the close.
    n = 1;
    EXPECT_EQ(PPCS_Read(h, 3, buf, &n, 2000), ERROR_PPCS_SESSION_CLOSED_REMOTE);
    int r = 0;
    std::thread again([&] { r = PPCS_Listen("cs-self", 30, 0, 1, "lic"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    PPCS_Listen_Break();
    again.join();
    EXPECT_EQ(r, ERROR_PPCS_USER_LISTEN_BREAK);
    // a break while no listen runs ends the next one, once
    PPCS_Listen_Break();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PPCS_Listen("cs-self", 30, 0, 1, "lic"), ERROR_PPCS_USER_LISTEN_BREAK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The earlier break is used up, so this listen runs its full second and times out.
    EXPECT_EQ(PPCS_Listen("cs-self", 1, 0, 1, "lic"), ERROR_PPCS_TIME_OUT);
}

TEST_F(Ppcs, ClosedByRemoteAndTimedOut) {
    open("cs-kill");
    dev.kill();
    char buf[8];
    int n = 8;
    EXPECT_EQ(PPCS_Read(h, 0, buf, &n, 3000), ERROR_PPCS_SESSION_CLOSED_REMOTE);
    EXPECT_EQ(PPCS_Write(h, 0, buf, 8), ERROR_PPCS_SESSION_CLOSED_REMOTE);
    EXPECT_EQ(PPCS_Check(h, nullptr), ERROR_PPCS_SESSION_CLOSED_REMOTE);
    PPCS_ForceClose(h);
    h = -1;

    // A stopped process keeps its socket open, so the stream does not end as it does after a kill.
    // Only silence longer than the 1500 ms alive time can end the session; the loop allows 20
    // reads of 500 ms for that.
    kvo_p2p_set_alive_ms(1500);
    open("cs-stop");
    ASSERT_EQ(::kill(dev.pid, SIGSTOP), 0);
    int r = ERROR_PPCS_TIME_OUT;
    for (int i = 0; i < 20 && r == ERROR_PPCS_TIME_OUT; ++i) {
        n = 8;
        r = PPCS_Read(h, 3, buf, &n, 500);
    }
    EXPECT_EQ(r, ERROR_PPCS_SESSION_CLOSED_TIMEOUT);
}

TEST_F(Ppcs, ForceCloseWakesABlockedReadAndLeavesNoThread) {
    // Counted before open(), so threads that belong to the session must be gone after the close.
    const int before = baselineThreads();
    open("cs-close");
    int r = 0, n = 8;
    char buf[8];
    std::thread reader([&] { r = PPCS_Read(h, 0, buf, &n, 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(PPCS_ForceClose(h), 0);
    reader.join();
    EXPECT_EQ(r, ERROR_PPCS_SESSION_CLOSED_CALLED);
    // After the force-close the handle itself is no longer valid, while the read already blocked
    // in it reported that the session was closed by a call.
    EXPECT_EQ(PPCS_Read(h, 0, buf, &n, 10), ERROR_PPCS_INVALID_SESSION_HANDLE);
    h = -1;
    EXPECT_EQ(threadsAfterJoin(before), before);
}

}  // namespace
