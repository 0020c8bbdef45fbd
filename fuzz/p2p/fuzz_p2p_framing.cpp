// The stand-ins' wire framing: the input is the byte stream a peer sends on one loopback
// session, after the greeting. Byte 0 picks how many slices (1-8) it is written in; the
// session reads each slice before the next comes, so messages also arrive split across
// reads. The reader is driven through pump() on this thread, as a caller about to wait
// does. What it hands over must be exactly the whole messages the stream holds before
// its end, a goodbye or a refused header, each once, however often it is pumped after.
#include "p2p_core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvo::p2p;

namespace {

struct Got {
    Header h;
    std::vector<char> body;
};

struct Sink : Handler {
    std::vector<Got> got;
    void onMessage(const Header &h, Bytes &&body) override {
        if (body.size() != h.len) abort();
        got.push_back(Got{h, std::vector<char>(body.begin(), body.end())});
    }
    void onClosed(int) override {}
};

// Bodies the session takes but a fuzzer should not ask for: under the sanitizers every
// claimed megabyte costs time, and a large claim is read like a small one.
constexpr uint32_t kLargestClaim = 1u << 20;

// The messages a peer's stream carries, read the plain way; `large`: a body is claimed
// that the session would take but is over kLargestClaim.
std::vector<Got> expected(const uint8_t *p, size_t n, bool *large) {
    std::vector<Got> out;
    size_t pos = 0;
    *large = false;
    while (n - pos >= sizeof(Header)) {
        Header h;
        memcpy(&h, p + pos, sizeof h);
        pos += sizeof h;
        if (h.len > kLargestClaim && h.len <= kMaxBody && h.type != T_BYE) *large = true;
        if (h.len > kMaxBody || h.type == T_BYE || n - pos < h.len) break;
        if (h.type != T_PING) out.push_back(Got{h, std::vector<char>(p + pos, p + pos + h.len)});
        pos += h.len;
    }
    return out;
}

int listener() {
    static const int fd = [] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0) abort();
        return s;
    }();
    return fd;
}

// A connected loopback pair, as a dial and an accept leave it.
void connectPair(int *session, int *peer) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    if (getsockname(listener(), reinterpret_cast<sockaddr *>(&a), &l) != 0) abort();
    *peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each slice leaves at once, and the close is a reset.
    const int one = 1;
    const linger reset{1, 0};
    setsockopt(*peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(*peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // libFuzzer's timer signal may interrupt the connect, which then goes on by itself.
    int rc = *peer < 0 ? -1 : connect(*peer, reinterpret_cast<sockaddr *>(&a), sizeof a);
    while (rc != 0 && (errno == EINTR || errno == EALREADY)) {
        pollfd pf{*peer, POLLOUT, 0};
        poll(&pf, 1, 1000);
        rc = connect(*peer, reinterpret_cast<sockaddr *>(&a), sizeof a);
        if (rc != 0 && errno == EISCONN) rc = 0;
    }
    if (rc != 0) {
        perror("fuzz: loopback connect");
        abort();
    }
    do {
        *session = accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (*session < 0 && errno == EINTR);
    if (*session < 0) {
        perror("fuzz: loopback accept");
        abort();
    }
}

int queued(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (256u << 10)) return 0;
    const size_t slices = size_t(data[0] & 7) + 1;
    ++data;
    --size;
    bool large = false;
    const std::vector<Got> want = expected(data, size, &large);
    if (large) return -1;   // not kept in the corpus
    int sfd = -1, pfd = -1;
    connectPair(&sfd, &pfd);
    Sink sink;
    {
        Session s(sfd, "fuzz-peer", true, 60000);
        s.attach(&sink);
        const size_t step = size ? (size + slices - 1) / slices : 1;
        for (size_t off = 0; off < size;) {
            ssize_t r = send(pfd, data + off, std::min(step, size - off), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) off += size_t(r);
            else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) abort();
            // the session reads what came (a reader that gave up leaves it queued)
            for (int i = 0; i < 64 && queued(sfd) > 0; ++i) s.pump();
            if (queued(sfd) > 0 && r <= 0) break;   // stopped reading: the rest stays unsent
        }
        shutdown(pfd, SHUT_WR);
        pollfd pf{sfd, POLLRDHUP, 0};
        poll(&pf, 1, 1000);
        // the end of the stream, then other readers coming late
        for (int i = 0; i < 3; ++i) s.pump();
        // The peer resets before the session closes: had the session's goodbye reached
        // it, its port would wait in TIME_WAIT, and a long run would use up the ports.
        close(pfd);
        s.close(false);
    }

    if (sink.got.size() != want.size()) abort();
    for (size_t i = 0; i < want.size(); ++i)
        if (memcmp(&sink.got[i].h, &want[i].h, sizeof(Header)) != 0 || sink.got[i].body != want[i].body) abort();
    return 0;
}
