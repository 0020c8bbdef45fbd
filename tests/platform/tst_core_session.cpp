// The stand-ins' core session against a raw peer: what a send reports around a close.
#include "p2p_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kvo::p2p;

struct Quiet : Handler {
    void onMessage(const Header &, Bytes &&) override {}
    void onClosed(int) override {}
};

// Reads everything the session writes until it closes its end.
std::vector<char> drain(int fd) {
    std::vector<char> all;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        all.insert(all.end(), buf, buf + n);
    }
    return all;
}

// Senders keep sending, small messages and large ones, while the session is closed. Whatever a send called a success must be on the wire before the goodbye,
// (when the close found everything queued written and said goodbye), and nothing may
// follow the goodbye: a send that lost the race with the close fails.
TEST(CoreSession, SendRacingACloseReportsWhatLeft) {
    constexpr int kSenders = 4;
    int noBye = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        Quiet handler;
        Session s(sv[0], "KVOTEST-SEND", false, 60000);
        s.start(&handler);
        std::vector<char> wire;
        std::thread peer([&] { wire = drain(sv[1]); });

        std::atomic<long> okCount{0}, sent{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < kSenders; ++t)
            senders.emplace_back([&, t] {
                std::vector<char> body(t % 2 ? 200 : 20000, char('a' + t));
                uint32_t seq = 0;
                for (int n = 0; n < 400 && !stop.load(); ++n) {
                    if (s.send(T_FRONT, uint8_t(t), 0, uint32_t(t), seq, body.data(), body.size())) {
                        ++okCount;
                        ++seq;
                    }
                    ++sent;
                }
            });
        while (sent.load() < 200) std::this_thread::yield();
        s.close(false);
        stop = true;
        for (auto &th : senders) th.join();
        peer.join();
        close(sv[1]);

        // walk the stream: messages, then one goodbye, then nothing
        size_t pos = 0;
        long messages = 0;
        bool bye = false;
        size_t afterBye = 0;
        while (pos + sizeof(Header) <= wire.size()) {
            Header h;
            memcpy(&h, wire.data() + pos, sizeof h);
            if (bye) {
                afterBye = wire.size() - pos;
                break;
            }
            pos += sizeof h + h.len;
            if (h.type == T_BYE) bye = true;
            else if (h.type == T_FRONT) ++messages;
        }
        if (!bye) {   // the close found the socket full and dropped the queue
            ++noBye;
            continue;
        }
        EXPECT_EQ(afterBye, 0u) << "bytes written after the goodbye";
        EXPECT_EQ(messages, okCount.load()) << "sends reported a success for messages that never left";
        EXPECT_FALSE(s.send(T_FRONT, 0, 0, 0, 0, "x", 1));
    }
    EXPECT_LT(noBye, 20) << "no round ended in a goodbye: nothing was checked";
    printf("rounds without a goodbye: %d\n", noBye);
}

}  // namespace
