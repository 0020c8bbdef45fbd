// Client dial and device listen over the registry.
#include "p2p_core.h"
#include "p2p_controls.h"
#include "p2p_sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kvo::p2p {

// Connects a client to a device over loopback TCP and runs the greeting on both ends. dialDevice
// takes the port from the registry, connects, sends a T_HELLO header followed by the device id,
// and waits for a T_HELLO_ACK whose aux carries the device's answer. Listener publishes its own
// port under the id, and its accept checks the greeting and sends that answer. Both ends exchange
// the greeting through ioExact, under a deadline. Until open has succeeded, accept returns -3 at
// once.
static void socketNames(int fd, std::string *peerIp, int *peerPort, int *localPort) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    if (peerIp && getpeername(fd, reinterpret_cast<sockaddr *>(&a), &l) == 0) {
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        *peerIp = ip;
        if (peerPort) *peerPort = ntohs(a.sin_port);
    }
    // getpeername may have changed the length, which is input as well as output, so it is set
    // again.
    l = sizeof a;
    if (localPort && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l) == 0) *localPort = ntohs(a.sin_port);
}

// Reads or writes exactly n bytes on a non-blocking socket before the deadline;
// false on error, time-out or cancel.
static bool ioExact(int fd, void *buf, size_t n, bool writing, uint64_t deadline, Canceller *cancel) {
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = writing ? ::send(fd, p + done, n - done, MSG_NOSIGNAL) : ::recv(fd, p + done, n - done, 0);
        if (r > 0) {
            done += size_t(r);
            continue;
        }
        // A recv of 0 bytes means the peer closed its end, so the rest can no longer arrive.
        if (r == 0 && !writing) return false;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        // Reached only when no byte moved: the transfer is tried first, and the deadline counts
        // once the socket has to be waited for.
        uint64_t now = nowMs();
        if (now >= deadline) return false;
        pollfd p2[2] = {{fd, short(writing ? POLLOUT : POLLIN), 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        // Each wait is cut to 200 ms at most: with 1000 ms left poll gets 200 and the loop comes
        // round again, with 50 ms left it gets 50.
        int wait = int(std::min<uint64_t>(deadline - now, 200));
        poll(p2, cancel ? 2 : 1, wait);
        if (cancel && cancel->fired()) return false;
    }
    return true;
}

// ---------------------------------------------------------------- dial / listen

int dialDevice(const std::string &id, uint8_t proto, Canceller *cancel, int waitMs, std::string *peerIp,
               int *peerPort, int *localPort) {
    if (cancel && cancel->fired()) return -DIAL_STOPPED;
    int port = registryLookup(id);
    if (port < 0) return -DIAL_OFFLINE;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -DIAL_ERROR;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setNonBlocking(fd);
    // One deadline covers both connect and greeting; a negative waitMs counts as 0.
    const uint64_t deadline = nowMs() + uint64_t(std::max(0, waitMs));
    // Non-blocking, so a device whose backlog is full cannot hold the connect past its
    // time or past a stop.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        bool up = false;
        if (errno == EINPROGRESS) {
            for (;;) {
                if (cancel && cancel->fired()) {
                    ::close(fd);
                    return -DIAL_STOPPED;
                }
                uint64_t now = nowMs();
                if (now >= deadline) {
                    ::close(fd);
                    return -DIAL_NOT_LISTENING;
                }
                pollfd p[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
                if (poll(p, cancel ? 2 : 1, int(std::min<uint64_t>(deadline - now, 200))) > 0 &&
                    (p[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
                    // poll also reports the socket when the connect failed, so SO_ERROR decides
                    // whether it is really up.
                    int err = 0;
                    socklen_t el = sizeof err;
                    up = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
                    break;
                }
            }
        }
        if (!up) {
            ::close(fd);
            return -DIAL_OFFLINE;   // a stale entry: nobody listens there any more
        }
    }
    // The header goes out as raw memory in host byte order, which fits because both ends are on
    // the same machine.
    Header h{uint32_t(id.size()), T_HELLO, proto, 0, 0x4B564F31, 0};
    Header r{};
    if (!ioExact(fd, &h, sizeof h, true, deadline, cancel) ||
        !ioExact(fd, const_cast<char *>(id.data()), id.size(), true, deadline, cancel) ||
        !ioExact(fd, &r, sizeof r, false, deadline, cancel)) {
        ::close(fd);
        // ioExact answers false for every kind of failure, so the cause is worked out afterwards:
        // a cancel comes first, then a passed deadline, and what remains counts as offline.
        if (cancel && cancel->fired()) return -DIAL_STOPPED;
        return nowMs() >= deadline ? -DIAL_NOT_LISTENING : -DIAL_OFFLINE;
    }
    if (r.type != T_HELLO_ACK || r.len != 0) {
        ::close(fd);
        return -DIAL_ERROR;
    }
    // The device's DialStatus is handed on negated, so a busy device (3) gives -3, which cannot be
    // mistaken for a socket.
    if (r.aux != DIAL_OK) {
        ::close(fd);
        return -int(r.aux);
    }
    socketNames(fd, peerIp, peerPort, localPort);
    return fd;
}

Listener::~Listener() { closeListener(); }

bool Listener::open(const std::string &id, uint8_t proto) {
    std::lock_guard<std::mutex> l(mu_);
    if (fd_ >= 0 && published_ && id == id_) return true;
    if (fd_ < 0) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        // The port stays 0, so the kernel picks a free one; getsockname reads it back for
        // publishing.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            ::close(fd);
            return false;
        }
        // A client may vanish between poll and accept4; on a blocking socket accept4 would then
        // hang.
        setNonBlocking(fd);
        port_ = ntohs(a.sin_port);
        fd_ = fd;
    }
    // Listening under a new id ends the old one: a device has one id at a time, and an
    // id left published would draw clients to a device that no longer answers to it.
    // The socket stays (a listen may be waiting on it); clients of the old id are turned
    // away by the greeting check.
    if (published_ && id != id_) {
        registryRemove(id_, port_);
        published_ = false;
    }
    id_ = id;
    proto_ = proto;
    // When publishing fails the socket stays open, and a later open tries again on the same port.
    published_ = registryPublish(id, port_);
    return published_;
}

void Listener::closeListener() {
    std::lock_guard<std::mutex> l(mu_);
    if (fd_ < 0) return;
    // The port is passed along so that only an entry still naming this listener goes; one
    // published since by another listener stays.
    if (published_) registryRemove(id_, port_);
    published_ = false;
    ::close(fd_);
    fd_ = -1;
}

std::string Listener::id() const {
    std::lock_guard<std::mutex> l(mu_);
    return id_;
}

int Listener::accept(int timeoutMs, Canceller *cancel, bool busy, std::string *peerIp, int *peerPort,
                     int *localPort) {
    uint64_t deadline = nowMs() + uint64_t(std::max(0, timeoutMs));
    for (;;) {
        int lfd;
        std::string myId;
        uint8_t proto;
        {
            // Socket, id and protocol are copied afresh each round, so an open under a new id
            // takes effect without a restart of the wait, and the lock is not held while waiting.
            std::lock_guard<std::mutex> l(mu_);
            lfd = published_ ? fd_ : -1;
            myId = id_;
            proto = proto_;
        }
        if (lfd < 0) return -3;
        if (cancel && cancel->fired()) return -2;
        uint64_t now = nowMs();
        if (now >= deadline) return -1;
        pollfd p[2] = {{lfd, POLLIN, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        poll(p, cancel ? 2 : 1, int(std::min<uint64_t>(deadline - now, 200)));
        if (cancel && cancel->fired()) return -2;
        // Covers a wait that ran out and a failed poll alike, as revents then keeps its initial 0.
        if (!(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        Header h{};
        char idbuf[80] = {};
        // The greeting has its own second, apart from timeoutMs and not cut short by cancel: with
        // a timeout of 500 ms, a client arriving at 490 can hold the call until about 1490.
        uint64_t hsDeadline = nowMs() + 1000;
        // In a greeting chan carries the protocol. A length of 80 or more is refused, so at least
        // one zero byte always ends the id in idbuf.
        if (!ioExact(fd, &h, sizeof h, false, hsDeadline, nullptr) || h.type != T_HELLO || h.chan != proto ||
            h.len >= sizeof idbuf || !ioExact(fd, idbuf, h.len, false, hsDeadline, nullptr)) {
            fprintf(stderr, "p2p: connection without a valid greeting refused on %s\n", myId.c_str());
            ::close(fd);
            continue;
        }
        int state = ctl::deviceState(myId);
        uint8_t status = DIAL_OK;
        // The id is compared first, so a client that dialled an earlier id hears offline whatever
        // state the present one is in.
        if (std::string(idbuf) != myId) status = DIAL_OFFLINE;
        else if (state == KVO_P2P_STATE_ASLEEP) status = DIAL_ASLEEP;
        else if (state == KVO_P2P_STATE_OFFLINE) status = DIAL_OFFLINE;
        else if (state == KVO_P2P_STATE_BUSY || busy) status = DIAL_BUSY;
        Header r{0, T_HELLO_ACK, proto, status, 0, 0};
        // The answer is written before a refused client is dropped, so the dialling side learns
        // the reason. The loop then waits for the next client; with busy set no client gets
        // through, and the call ends only by time-out, cancel or close.
        if (!ioExact(fd, &r, sizeof r, true, hsDeadline, nullptr) || status != DIAL_OK) {
            ::close(fd);
            continue;
        }
        socketNames(fd, peerIp, peerPort, localPort);
        return fd;
    }
}

}  // namespace kvo::p2p
