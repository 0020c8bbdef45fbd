// The stand-ins' core session reader against a raw peer: what it hands over when the
// stream ends early or a message comes in pieces. The reader is driven by pump() alone,
// as callers about to wait drive it, so every read happens where the test says.
#include "p2p_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kvo::p2p;

struct Recorder : Handler {
    std::vector<std::string> got;   // "<type>:<body>"
    void onMessage(const Header &h, Bytes &&body) override {
        got.push_back(std::to_string(h.type) + ":" + std::string(body.begin(), body.end()));
    }
    void onClosed(int) override {}
};

std::string message(uint16_t type, const std::string &body, uint32_t len) {
    Header h{len, type, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + body;
}
std::string message(uint16_t type, const std::string &body) { return message(type, body, uint32_t(body.size())); }

struct Peer {
    int sv[2] = {-1, -1};
    Peer() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0); }
    ~Peer() { close(sv[1]); }
    void send(const std::string &bytes) {
        ASSERT_EQ(::send(sv[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
};

// A goodbye or a refused header ends what the stream carries. The bytes behind it in
// the same read, or arriving later, must not be read: a second reader used to parse the
// read buffer again from its start and hand the messages before the end over twice.
TEST(CoreFraming, NothingIsReadAfterTheStreamEnded) {
    const struct {
        const char *name;
        std::string end;
    } ends[] = {
        {"goodbye", message(T_BYE, "")},
        {"refused header", message(T_FRONT, "", kMaxBody + 1)},
    };
    for (const auto &e : ends) {
        SCOPED_TRACE(e.name);
        Peer peer;
        Recorder rec;
        Session s(peer.sv[0], "KVOTEST-FRAME", false, 60000);
        s.attach(&rec);
        peer.send(message(T_FRONT, "one") + e.end + message(T_FRONT, "behind"));
        s.pump();
        EXPECT_EQ(rec.got, std::vector<std::string>{"16:one"});
        peer.send(message(T_FRONT, "later"));
        s.pump();   // another reader, before the session is closed
        s.pump();
        EXPECT_EQ(rec.got, std::vector<std::string>{"16:one"});
        s.close(false);
    }
}

// A keep-alive is never handed over, whether it comes whole or its (unexpected) body
// arrives in pieces.
TEST(CoreFraming, KeepAliveIsNotHandedOverWhenItComesInPieces) {
    Peer peer;
    Recorder rec;
    Session s(peer.sv[0], "KVOTEST-FRAME", false, 60000);
    s.attach(&rec);
    const std::string ping = message(T_PING, "abcd");
    peer.send(ping + message(T_FRONT, "a") + ping.substr(0, sizeof(Header) + 2));
    s.pump();
    peer.send(ping.substr(sizeof(Header) + 2) + message(T_FRONT, "b"));
    s.pump();
    EXPECT_EQ(rec.got, (std::vector<std::string>{"16:a", "16:b"}));
    s.close(false);
}

}  // namespace
