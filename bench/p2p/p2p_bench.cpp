// Frames per second and MB/s through each stand-in and through raw loopback TCP, in
// one run, for 1 KiB, 64 KiB and 512 KiB frames. Both ends live in this process but
// talk over real loopback sockets, as two processes would.
#include "ppcs_api.h"
#include "tutk_api.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBatch = 32;   // frames in flight per iteration
constexpr int kLost = -1000; // a frame that the link dropped on the way

// One sender (the benchmark thread) and one receiver thread per link; each iteration
// sends a batch and waits until the receiver has taken all of it.
struct Link;
std::vector<Link *> g_links;

struct Link {
    std::function<void(const char *, int)> send;
    std::function<int(char *, int)> recv;   // frame size, kLost, or < 0 when none yet
    std::function<void()> close;             // makes a blocked recv return
    std::atomic<long> received{0};   // frames that arrived or were reported lost
    std::atomic<long> lost{0};
    std::atomic<bool> stop{false};
    // Only the link being measured polls: an idle reader that kept spinning would take a
    // core from the links measured after it.
    std::atomic<bool> active{false};
    std::thread reader;
    void startReader(int maxSize) {
        g_links.push_back(this);
        reader = std::thread([this, maxSize] {
            std::vector<char> buf(size_t(maxSize) + 64);
            while (!stop.load(std::memory_order_relaxed)) {
                int r = recv(buf.data(), int(buf.size()));
                if (r == kLost) lost.fetch_add(1, std::memory_order_relaxed);
                if (r >= 0 || r == kLost) received.fetch_add(1, std::memory_order_release);
                else if (active.load(std::memory_order_relaxed)) sched_yield();
                else std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
};

void runBatches(benchmark::State &state, Link &link) {
    const int size = int(state.range(0));
    std::vector<char> frame(size_t(size), 'k');
    long sent = link.received.load();
    const long lostBefore = link.lost.load();
    link.active = true;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) link.send(frame.data(), size);
        sent += kBatch;
        while (link.received.load(std::memory_order_acquire) < sent) sched_yield();
    }
    link.active = false;
    // A frame lost on the way is not carried: it counts neither as a frame nor as bytes.
    const long lost = link.lost.load() - lostBefore;
    const int64_t carried = int64_t(state.iterations()) * kBatch - lost;
    state.SetItemsProcessed(carried);
    state.SetBytesProcessed(carried * int64_t(size));
    if (lost) state.counters["lost"] = double(lost);
}

void setRegistry() {
    static bool done = [] {
        std::string d = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/p2p-bench-" +
                        std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        setenv("KVO_P2P_DIR", d.c_str(), 1);
        return true;
    }();
    (void)done;
}

bool readExact(int fd, char *p, size_t n) {
    while (n) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// ------------------------------------------------------------------ raw TCP
// The baseline frames and reads the way the stand-ins' core does on its socket, and no
// more: length and body leave in one gather write; the reader takes what the socket holds
// into a 64 KiB staging buffer, copies whole frames out of it and reads a body larger than
// what is staged straight into the caller's buffer. What a stand-in costs beyond this (its
// I/O thread, its queues, its credits) is what the ratio shows.
struct RawReader {
    int fd = -1;
    std::vector<char> stage = std::vector<char>(64 * 1024);
    size_t pos = 0, fill = 0;
    bool refill() {
        if (pos == fill) pos = fill = 0;
        if (pos > 0) {
            memmove(stage.data(), stage.data() + pos, fill - pos);
            fill -= pos;
            pos = 0;
        }
        ssize_t r = ::recv(fd, stage.data() + fill, stage.size() - fill, 0);
        if (r <= 0) return false;
        fill += size_t(r);
        return true;
    }
    int frame(char *p, int max) {
        while (fill - pos < 4)
            if (!refill()) return -1;
        uint32_t len;
        memcpy(&len, stage.data() + pos, 4);
        pos += 4;
        if (int(len) > max) return -1;
        size_t have = std::min<size_t>(fill - pos, len);
        memcpy(p, stage.data() + pos, have);
        pos += have;
        return readExact(fd, p + have, len - have) ? int(len) : -1;
    }
};

Link &rawLink() {
    static Link *link = [] {
        auto *l = new Link;
        int lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd, 1);
        getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
        int c = socket(AF_INET, SOCK_STREAM, 0);
        connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
        int s = accept(lfd, nullptr, nullptr);
        close(lfd);
        int one = 1, buf = 4 << 20;
        for (int fd : {c, s}) {
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
        }
        l->send = [s](const char *p, int n) {
            uint32_t len = uint32_t(n);
            iovec iov[2] = {{&len, 4}, {const_cast<char *>(p), size_t(n)}};
            size_t done = 0, total = 4 + size_t(n);
            while (done < total) {
                msghdr m{};
                iovec part[2];
                int cnt = 0;
                size_t skip = done;
                for (const iovec &v : iov) {
                    if (skip >= v.iov_len) {
                        skip -= v.iov_len;
                        continue;
                    }
                    part[cnt++] = {static_cast<char *>(v.iov_base) + skip, v.iov_len - skip};
                    skip = 0;
                }
                m.msg_iov = part;
                m.msg_iovlen = size_t(cnt);
                ssize_t r = ::sendmsg(s, &m, MSG_NOSIGNAL);
                if (r <= 0) return;
                done += size_t(r);
            }
        };
        auto *reader = new RawReader;
        reader->fd = c;
        l->recv = [reader](char *p, int max) { return reader->frame(p, max); };
        l->close = [c, s] {
            shutdown(c, SHUT_RDWR);
            shutdown(s, SHUT_RDWR);
        };
        l->startReader(1 << 20);
        return l;
    }();
    return *link;
}

// ------------------------------------------------------------------ TUTK AV frames
struct TutkPair {
    int clientSid = -1, clientAv = -1, devSid = -1, devAv = -1;
};

TutkPair &tutkPair() {
    static TutkPair *p = [] {
        setRegistry();
        auto *t = new TutkPair;
        IOTC_Initialize2(0);
        avInitialize(32);
        RDT_Initialize();
        avClientSetMaxBufSize(64 * 1024);
        IOTC_Device_Login("bench-tutk");
        std::thread dev([t] {
            t->devSid = IOTC_Listen(10000);
            int resend = 0;
            t->devAv = avServStart3(t->devSid, nullptr, 10, 0, 0, &resend);
            avServSetResendSize(t->devAv, 16 * 1024);
        });
        t->clientSid = IOTC_Get_SessionID();
        IOTC_Connect_ByUID_Parallel("bench-tutk", t->clientSid);
        unsigned st;
        int resend;
        t->clientAv = avClientStart2(t->clientSid, "admin", "pwd", 10, &st, 0, &resend);
        dev.join();
        return t;
    }();
    return *p;
}

Link &tutkAvLink() {
    static Link *link = [] {
        auto *l = new Link;
        TutkPair &t = tutkPair();
        static char info[32] = {};
        l->send = [&t](const char *p, int n) {
            while (avSendFrameData(t.devAv, p, n, info, 32) == AV_ER_EXCEED_MAX_SIZE) sched_yield();
        };
        l->recv = [&t](char *p, int max) {
            char inf[32];
            unsigned idx;
            int r = avRecvFrameData(t.clientAv, p, max, inf, 32, &idx);
            return r == AV_ER_LOSED_THIS_FRAME ? kLost : r;
        };
        l->close = [&t] {
            avServStop(t.devAv);
            avClientStop(t.clientAv);
        };
        l->startReader(1 << 20);
        return l;
    }();
    return *link;
}

// ------------------------------------------------------------------ TUTK RDT stream
Link &tutkRdtLink() {
    static Link *link = [] {
        auto *l = new Link;
        TutkPair &t = tutkPair();
        static int devRdt = -1, cliRdt = -1;
        std::thread dev([&t] { devRdt = RDT_Create(t.devSid, 5000, 5); });
        cliRdt = RDT_Create(t.clientSid, 5000, 5);
        dev.join();
        l->send = [](const char *p, int n) {
            uint32_t len = uint32_t(n);
            RDT_Write(devRdt, reinterpret_cast<char *>(&len), 4);
            RDT_Write(devRdt, p, n);
        };
        auto readAll = [](char *p, int n) {
            while (n > 0) {
                int r = RDT_Read(cliRdt, p, n, 1000);
                if (r == RDT_ER_TIMEOUT) continue;
                if (r <= 0) return false;
                p += r;
                n -= r;
            }
            return true;
        };
        l->recv = [readAll](char *p, int max) {
            uint32_t len = 0;
            if (!readAll(reinterpret_cast<char *>(&len), 4) || int(len) > max) return -1;
            return readAll(p, int(len)) ? int(len) : -1;
        };
        l->close = [] {
            RDT_Abort(cliRdt);   // ends a read in progress; the handle stays until destroyed
            RDT_Destroy(devRdt);
        };
        l->startReader(1 << 20);
        return l;
    }();
    return *link;
}

// ------------------------------------------------------------------ PPCS channel
Link &ppcsLink() {
    static Link *link = [] {
        setRegistry();
        auto *l = new Link;
        PPCS_Initialize("bench");
        static int devH = -1, cliH = -1;
        std::thread dev([] { devH = PPCS_Listen("bench-ppcs", 10, 0, 1, "lic"); });
        for (int i = 0; i < 500 && cliH < 0; ++i) {
            cliH = PPCS_ConnectByServer("bench-ppcs", 0x7E, 0, "bench");
            if (cliH < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        dev.join();
        auto writeAll = [](const char *p, int n) {
            while (n > 0) {
                int w = PPCS_Write(devH, 2, p, n);
                if (w < 0) return;
                p += w;
                n -= w;
            }
        };
        l->send = [writeAll](const char *p, int n) {
            uint32_t len = htonl(uint32_t(n));
            writeAll(reinterpret_cast<char *>(&len), 4);
            writeAll(p, n);
        };
        auto readAll = [](char *p, int n) {
            while (n > 0) {
                int got = n;
                int r = PPCS_Read(cliH, 2, p, &got, 200);
                if (r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_TIME_OUT) return false;
                p += got;
                n -= got;
            }
            return true;
        };
        l->recv = [readAll](char *p, int max) {
            uint32_t len = 0;
            if (!readAll(reinterpret_cast<char *>(&len), 4)) return -1;
            len = ntohl(len);
            if (int(len) > max) return -1;
            return readAll(p, int(len)) ? int(len) : -1;
        };
        l->close = [] {
            PPCS_ForceClose(cliH);
            PPCS_ForceClose(devH);
        };
        l->startReader(1 << 20);
        return l;
    }();
    return *link;
}

void BM_RawTcp(benchmark::State &s) { runBatches(s, rawLink()); }
void BM_TutkAvFrames(benchmark::State &s) { runBatches(s, tutkAvLink()); }
void BM_TutkRdt(benchmark::State &s) { runBatches(s, tutkRdtLink()); }
void BM_PpcsChannel(benchmark::State &s) { runBatches(s, ppcsLink()); }

}  // namespace

#define FRAME_SIZES ->Arg(1024)->Arg(64 * 1024)->Arg(512 * 1024)->UseRealTime()
BENCHMARK(BM_RawTcp) FRAME_SIZES;
BENCHMARK(BM_TutkAvFrames) FRAME_SIZES;
BENCHMARK(BM_TutkRdt) FRAME_SIZES;
BENCHMARK(BM_PpcsChannel) FRAME_SIZES;

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Readers stop before the sessions go, and nothing runs when the process exits.
    for (Link *l : g_links) {
        l->stop = true;
        l->close();
        l->reader.join();
    }
    RDT_DeInitialize();
    avDeInitialize();
    IOTC_DeInitialize();
    PPCS_DeInitialize();
    return 0;
}
