// CS2 PPCS stand-in over the loopback sessions of the p2p core.
#include "ppcs_api.h"

#include "p2p_controls.h"
#include "p2p_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace kvo::p2p;

namespace {

enum MsgType : uint16_t {
    P_DATA = T_FRONT + 64,   // chan; body = bytes
    P_CREDIT,                // chan, a = bytes taken by the reader
};

constexpr uint32_t kWindow = 8 * 1024 * 1024;
// Bytes a reader takes before it hands credit back (it also does whenever it has read
// all that arrived), so a writer's PPCS_Check_Buffer backlog tracks what the remote
// has really read.
constexpr uint32_t kCreditStep = 16 * 1024;
// Backlog above which a buffer query reads the link itself first.
constexpr uint32_t kPumpBacklog = 64 * 1024;
constexpr int kDefaultAliveMs = 16000;
static_assert(PPCS_MAX_CHANNEL <= 8, "one bit per channel in a wake mask byte");
// Largest message a write is cut into. Each message costs the reader a wake-up and the
// links a round of their I/O threads, so a frame goes whole; the credit window still
// bounds what is held.
constexpr uint32_t kPart = 1024 * 1024;

std::atomic<bool> g_init{false};

struct PpcsSession : Handler {
    std::shared_ptr<Session> net;
    std::string did;
    bool deviceSide = false;
    std::mutex mu;
    // Per channel: a reader waits for its channel's bytes, a writer for its credit; a
    // message wakes only who waits for it.
    std::condition_variable readable[PPCS_MAX_CHANNEL], writable[PPCS_MAX_CHANNEL];
    int closeCode = 0;
    ByteQueue in[PPCS_MAX_CHANNEL];
    uint32_t credit[PPCS_MAX_CHANNEL];
    std::mutex writeMu[PPCS_MAX_CHANNEL];

    BufferPool pool;

    PpcsSession() {
        std::fill(std::begin(credit), std::end(credit), kWindow);
        for (ByteQueue &q : in) q.pool = &pool;
    }
    Bytes obtain(size_t n) override { return pool.get(n); }
    // The I/O thread calls into this object until it is joined: stop it before any
    // member goes (the link, declared first, goes last).
    ~PpcsSession() override {
        if (net) net->close(false);
    }

    // Under mu; marks in `wake` the waits it may end (bit ch: readers, bit 8 + ch: writers).
    void takeLocked(const Header &h, Bytes &body, unsigned &wake) {
        if (h.chan >= PPCS_MAX_CHANNEL) return;
        if (h.type == P_DATA) {
            in[h.chan].push(std::move(body));
            wake |= 1u << h.chan;
        } else if (h.type == P_CREDIT) {
            credit[h.chan] += h.a;
            wake |= 0x100u << h.chan;
        }
    }
    void notify(unsigned wake) {
        for (int ch = 0; ch < PPCS_MAX_CHANNEL; ++ch) {
            if (wake & (1u << ch)) readable[ch].notify_all();
            if (wake & (0x100u << ch)) writable[ch].notify_all();
        }
    }
    void notifyAll() { notify(~0u); }
    void onMessage(const Header &h, Bytes &&body) override {
        unsigned wake = 0;
        {
            std::lock_guard<std::mutex> l(mu);
            takeLocked(h, body, wake);
        }
        notify(wake);
    }
    void onMessages(std::vector<Message> &batch) override {
        unsigned wake = 0;
        {
            std::lock_guard<std::mutex> l(mu);
            for (Message &m : batch) takeLocked(m.h, m.body, wake);
        }
        notify(wake);
    }
    void onClosed(int reason) override {
        {
            std::lock_guard<std::mutex> l(mu);
            if (!closeCode)
                closeCode = reason == TIMED_OUT      ? ERROR_PPCS_SESSION_CLOSED_TIMEOUT
                            : reason == REMOTE_CLOSE ? ERROR_PPCS_SESSION_CLOSED_REMOTE
                                                     : ERROR_PPCS_SESSION_CLOSED_CALLED;
        }
        notifyAll();
    }
};

// Never destroyed, like the state of a C library: a process may exit while its threads
// are still inside these calls, and exit handlers must not free what they use.
HandleTable<PpcsSession> &g_sessions = *new HandleTable<PpcsSession>;
Listener &g_listener = *new Listener;
Canceller &g_listenBreak = *new Canceller;
std::mutex &g_connectMu = *new std::mutex;
std::set<Canceller *> &g_connects = *new std::set<Canceller *>;

int startSession(int fd, const std::string &did, bool device, const std::string &ip, int peerPort, int localPort) {
    auto s = std::make_shared<PpcsSession>();
    s->did = did;
    s->deviceSide = device;
    s->net = std::make_shared<Session>(fd, did, device, ctl::aliveMs(kDefaultAliveMs));
    s->net->peerIp = ip;
    s->net->peerPort = peerPort;
    s->net->localPort = localPort;
    int h = g_sessions.add(s);
    if (h < 0) {
        s->net->close(false);
        return ERROR_PPCS_MAX_SESSION;
    }
    s->net->start(s.get());
    return h;
}

void endSession(const std::shared_ptr<PpcsSession> &s, bool graceful) {
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (!s->closeCode) s->closeCode = ERROR_PPCS_SESSION_CLOSED_CALLED;
    }
    s->notifyAll();
    s->net->close(graceful);
}

}  // namespace

extern "C" {

unsigned int PPCS_GetAPIVersion(void) { return 0x04030201; }

int PPCS_Initialize(const char *parameter) {
    if (int c = ctl::enter("PPCS_Initialize")) return c;
    if (!parameter) return ERROR_PPCS_INVALID_PARAMETER;
    bool expected = false;
    if (!g_init.compare_exchange_strong(expected, true)) return ERROR_PPCS_ALREADY_INITIALIZED;
    g_listenBreak.reset();   // a break of an earlier run is spent
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_DeInitialize(void) {
    if (int c = ctl::enter("PPCS_DeInitialize")) return c;
    PPCS_Connect_Break();
    g_listenBreak.fire();
    for (int h : g_sessions.handles())
        if (auto s = g_sessions.remove(h)) endSession(s, false);
    g_listener.closeListener();
    g_init = false;
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_NetworkDetect(st_PPCS_NetInfo *info, unsigned short) {
    if (int c = ctl::enter("PPCS_NetworkDetect")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (!info) return ERROR_PPCS_INVALID_PARAMETER;
    memset(info, 0, sizeof *info);
    info->bFlagInternet = 1;
    info->bFlagHostResolved = 1;
    info->bFlagServerHello = 1;
    info->NAT_Type = 0;
    snprintf(info->MyLanIP, sizeof info->MyLanIP, "127.0.0.1");
    snprintf(info->MyWanIP, sizeof info->MyWanIP, "127.0.0.1");
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_ConnectByServer(const char *did, char, unsigned short, const char *) {
    if (int c = ctl::enter("PPCS_ConnectByServer")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (!did || !*did) return ERROR_PPCS_INVALID_ID;
    switch (ctl::deviceState(did)) {
    case KVO_P2P_STATE_ASLEEP:
    case KVO_P2P_STATE_OFFLINE: return ERROR_PPCS_DEVICE_NOT_ONLINE;
    case KVO_P2P_STATE_BUSY: return ERROR_PPCS_MAX_SESSION;
    default: break;
    }
    Canceller cancel;
    {
        std::lock_guard<std::mutex> l(g_connectMu);
        g_connects.insert(&cancel);
    }
    std::string ip;
    int peerPort = 0, localPort = 0;
    int fd = dialDevice(did, PROTO_PPCS, &cancel, 10000, &ip, &peerPort, &localPort);
    {
        std::lock_guard<std::mutex> l(g_connectMu);
        g_connects.erase(&cancel);
    }
    if (fd < 0) {
        switch (-fd) {
        case DIAL_ASLEEP:
        case DIAL_OFFLINE: return ERROR_PPCS_DEVICE_NOT_ONLINE;
        case DIAL_BUSY: return ERROR_PPCS_MAX_SESSION;
        case DIAL_STOPPED: return ERROR_PPCS_USER_CONNECT_BREAK;
        case DIAL_NOT_LISTENING: return ERROR_PPCS_TIME_OUT;
        default: return ERROR_PPCS_UDP_PORT_BIND_FAILED;
        }
    }
    return startSession(fd, did, false, ip, peerPort, localPort);
}

int PPCS_Connect_Break(void) {
    std::lock_guard<std::mutex> l(g_connectMu);
    for (Canceller *c : g_connects) c->fire();
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_Listen(const char *myId, unsigned int timeoutSec, unsigned short, char, const char *) {
    if (int c = ctl::enter("PPCS_Listen")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (!myId || !*myId) return ERROR_PPCS_INVALID_ID;
    if (!g_listener.open(myId, PROTO_PPCS)) return ERROR_PPCS_INVALID_ID;
    std::string ip;
    int peerPort = 0, localPort = 0;
    int fd = g_listener.accept(int(std::min(timeoutSec, 86400u)) * 1000, &g_listenBreak, false, &ip, &peerPort,
                               &localPort);
    if (fd == -1) return ERROR_PPCS_TIME_OUT;
    if (fd == -2) {
        // A break counts once: it ends the listen running now or, when none runs, the
        // next one, so a break just before a listen begins is not lost.
        g_listenBreak.reset();
        return ERROR_PPCS_USER_LISTEN_BREAK;
    }
    if (fd < 0) return ERROR_PPCS_NOT_INITIALIZED;
    return startSession(fd, myId, true, ip, peerPort, localPort);
}

int PPCS_Listen_Break(void) {
    g_listenBreak.fire();
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_LoginStatus_Check(char *status) {
    if (int c = ctl::enter("PPCS_LoginStatus_Check")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (status) *status = g_listener.published() ? 1 : 0;
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_Check(int h, st_PPCS_Session *info) {
    if (int c = ctl::enter("PPCS_Check")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    auto s = g_sessions.get(h);
    if (!s) return ERROR_PPCS_INVALID_SESSION_HANDLE;
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (s->closeCode) return s->closeCode;
    }
    if (info) {
        memset(info, 0, sizeof *info);
        info->Skt = -1;
        snprintf(info->RemoteIP, sizeof info->RemoteIP, "%s", s->net->peerIp.c_str());
        info->RemotePort = uint16_t(s->net->peerPort);
        snprintf(info->MyLocalIP, sizeof info->MyLocalIP, "127.0.0.1");
        info->MyLocalPort = uint16_t(s->net->localPort);
        snprintf(info->MyWanIP, sizeof info->MyWanIP, "127.0.0.1");
        info->MyWanPort = uint16_t(s->net->localPort);
        info->ConnectTime = unsigned((nowMs() - s->net->startedMs) / 1000);
        snprintf(info->DID, sizeof info->DID, "%s", s->did.c_str());
        info->bCorD = s->deviceSide ? 1 : 0;
        info->bMode = 0;
    }
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_Close(int h) {
    if (int c = ctl::enter("PPCS_Close")) return c;
    auto s = g_sessions.remove(h);
    if (!s) return ERROR_PPCS_INVALID_SESSION_HANDLE;
    endSession(s, true);
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_ForceClose(int h) {
    if (int c = ctl::enter("PPCS_ForceClose")) return c;
    auto s = g_sessions.remove(h);
    if (!s) return ERROR_PPCS_INVALID_SESSION_HANDLE;
    endSession(s, false);
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_Write(int h, unsigned char ch, const char *buf, int size) {
    if (int c = ctl::enter("PPCS_Write")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (ch >= PPCS_MAX_CHANNEL || size < 0 || (size > 0 && !buf)) return ERROR_PPCS_INVALID_PARAMETER;
    auto s = g_sessions.get(h);
    if (!s) return ERROR_PPCS_INVALID_SESSION_HANDLE;
    std::lock_guard<std::mutex> wl(s->writeMu[ch]);
    uint32_t n;
    {
        std::unique_lock<std::mutex> l(s->mu);
        if (s->closeCode) return s->closeCode;
        if (s->credit[ch] == 0)   // a full channel: wait a little before saying "nothing taken"
            s->writable[ch].wait_for(l, std::chrono::milliseconds(10),
                                     [&] { return s->closeCode || s->credit[ch] > 0; });
        if (s->closeCode) return s->closeCode;
        n = std::min<uint32_t>(uint32_t(size), s->credit[ch]);
        s->credit[ch] -= n;
    }
    if (n == 0) return 0;
    int action = 0, bytes = 0, copies = 1;
    uint32_t wire = n;
    if (ctl::takeMangle(KVO_P2P_KIND_PPCS, ch, &action, &bytes)) {
        if (action == KVO_P2P_MANGLE_DROP) return int(n);
        if (action == KVO_P2P_MANGLE_DUPLICATE) copies = 2;
        if (action == KVO_P2P_MANGLE_TRUNCATE) wire = std::min<uint32_t>(n, uint32_t(std::max(0, bytes)));
    }
    for (int i = 0; i < copies; ++i)
        for (uint32_t off = 0; off < wire;) {
            uint32_t part = std::min<uint32_t>(wire - off, kPart);
            if (!s->net->send(P_DATA, ch, 0, 0, 0, buf + off, part)) {
                std::lock_guard<std::mutex> l(s->mu);
                return s->closeCode ? s->closeCode : ERROR_PPCS_SESSION_CLOSED_REMOTE;
            }
            off += part;
        }
    return int(n);
}

int PPCS_Read(int h, unsigned char ch, char *buf, int *size, unsigned int timeoutMs) {
    if (int c = ctl::enter("PPCS_Read")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (ch >= PPCS_MAX_CHANNEL || !buf || !size || *size < 0) return ERROR_PPCS_INVALID_PARAMETER;
    auto s = g_sessions.get(h);
    if (!s) return ERROR_PPCS_INVALID_SESSION_HANDLE;
    size_t want = size_t(*size), got = 0;
    int limit = ctl::readLimit();
    uint64_t deadline = nowMs() + timeoutMs;
    int result = ERROR_PPCS_SUCCESSFUL;
    uint32_t creditBack = 0;
    std::vector<ByteQueue::Pending> later;
    ByteQueue &q = s->in[ch];
    {
        std::unique_lock<std::mutex> l(s->mu);
        while (got < want) {
            if (q.bytes > 0) {
                size_t n = want - got;
                if (limit > 0) n = std::min(n, size_t(limit) - std::min(got, size_t(limit)));
                if (n == 0) {   // the per-read limit is reached: hand over what is here
                    result = ERROR_PPCS_TIME_OUT;
                    break;
                }
                got += q.take(buf + got, n, &later);
                continue;
            }
            if (s->closeCode) {
                result = s->closeCode;
                break;
            }
            uint64_t now = nowMs();
            if (now >= deadline) {
                result = ERROR_PPCS_TIME_OUT;
                break;
            }
            if (!later.empty()) {   // copy what was taken while waiting for the rest
                l.unlock();
                q.finish(later);
                l.lock();
                continue;
            }
            s->readable[ch].wait_for(l, std::chrono::milliseconds(deadline - now));
        }
        if (!s->closeCode && (q.consumed >= kCreditStep || (q.consumed > 0 && q.bytes == 0))) {
            creditBack = uint32_t(q.consumed);
            q.consumed = 0;
        }
    }
    q.finish(later);
    if (creditBack) s->net->send(P_CREDIT, ch, 0, creditBack, 0, nullptr, 0);
    *size = int(got);
    return result;
}

int PPCS_Check_Buffer(int h, unsigned char ch, unsigned int *writeSize, unsigned int *readSize) {
    if (int c = ctl::enter("PPCS_Check_Buffer")) return c;
    if (!g_init) return ERROR_PPCS_NOT_INITIALIZED;
    if (ch >= PPCS_MAX_CHANNEL) return ERROR_PPCS_INVALID_PARAMETER;
    auto s = g_sessions.get(h);
    if (!s) return ERROR_PPCS_INVALID_SESSION_HANDLE;
    // A writer polling a large backlog is likely waiting for credit: what has come of it
    // counts now rather than once the I/O thread is awake. (Not for a small backlog: the
    // read contends with the link's own writes.)
    bool pump;
    {
        std::lock_guard<std::mutex> l(s->mu);
        pump = kWindow - s->credit[ch] > kPumpBacklog;
    }
    if (pump) s->net->pump();
    std::lock_guard<std::mutex> l(s->mu);
    if (s->closeCode) return s->closeCode;
    if (writeSize) *writeSize = kWindow - s->credit[ch];
    if (readSize) *readSize = unsigned(s->in[ch].bytes);
    return ERROR_PPCS_SUCCESSFUL;
}

}  // extern "C"
