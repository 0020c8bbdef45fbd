// Internal core shared by the TUTK and PPCS stand-ins: registry of online devices,
// one loopback TCP connection per session, framed messages, one I/O thread per
// session, keep-alive, handle tables and the test controls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <sys/uio.h>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define KVO_P2P_EXPORT __attribute__((visibility("default")))

namespace kvo::p2p {

// Allocator that leaves new bytes uninitialised: message bodies are filled from the
// socket right after allocation, so zeroing them first would only cost time.
template <class T>
struct NoInit : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoInit<U>;
    };
    NoInit() = default;
    template <class U>
    NoInit(const NoInit<U> &) {}
    template <class U>
    void construct(U *) noexcept {}
    template <class U, class... A>
    void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using Bytes = std::vector<char, NoInit<char>>;

KVO_P2P_EXPORT uint64_t nowMs();

// The crash handler a program installs runs on the alternate signal stack of the thread
// that crashed, and each thread has its own: without one, a stack overflow on a thread
// of ours would end the process with no dump. Installed at the thread's start, put back
// and freed at its end.
class ThreadAltStack {
public:
    static constexpr size_t kSize = 64 * 1024;
    ThreadAltStack() {
        stack_t cur;
        if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE) && cur.ss_size >= kSize) return;
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        void *map = mmap(nullptr, kSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (map == MAP_FAILED) return;
        mprotect(map, page, PROT_NONE);   // guard page: an overflowing handler faults
        stack_t ss{};
        ss.ss_sp = static_cast<char *>(map) + page;
        ss.ss_size = kSize;
        if (sigaltstack(&ss, &previous_) != 0) {
            munmap(map, kSize + page);
            return;
        }
        map_ = map;
        mapSize_ = kSize + page;
    }
    ~ThreadAltStack() {
        if (!map_) return;
        stack_t cur;
        if (sigaltstack(nullptr, &cur) != 0 || (cur.ss_flags & SS_ONSTACK) ||
            cur.ss_sp != static_cast<char *>(map_) + (mapSize_ - kSize))
            return;   // in use or replaced: leaving it mapped is the lesser harm
        stack_t back = previous_;
        if (back.ss_flags & SS_DISABLE) back = stack_t{nullptr, SS_DISABLE, 0};
        sigaltstack(&back, nullptr);
        munmap(map_, mapSize_);
    }
    ThreadAltStack(const ThreadAltStack &) = delete;
    ThreadAltStack &operator=(const ThreadAltStack &) = delete;

private:
    void *map_ = nullptr;
    size_t mapSize_ = 0;
    stack_t previous_{};
};

// ---- test controls (the in-process and environment settings of p2p_controls.h) ----
namespace ctl {
// Applies the delay of `fn`, then answers the failure code armed for it (0: none).
KVO_P2P_EXPORT int enter(const char *fn);
KVO_P2P_EXPORT int deviceState(const std::string &id);
KVO_P2P_EXPORT int readLimit();
KVO_P2P_EXPORT bool noResend();
KVO_P2P_EXPORT bool stalled(const std::string &id);
KVO_P2P_EXPORT int aliveMs(int fallbackMs);
// Takes the mangling armed for the next message of (kind, channel), if any.
KVO_P2P_EXPORT bool takeMangle(int kind, int channel, int *action, int *bytes);
}  // namespace ctl

// ---- registry: one file per device id holding its loopback port ----
KVO_P2P_EXPORT std::string registryDir();
KVO_P2P_EXPORT bool registryPublish(const std::string &id, int port);
KVO_P2P_EXPORT void registryRemove(const std::string &id, int port);
KVO_P2P_EXPORT int registryLookup(const std::string &id);  // port, or -1

// ---- wire ----
struct Header {
    uint32_t len;   // body bytes
    uint16_t type;
    uint8_t chan;
    uint8_t aux;
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(Header) == 16, "wire header is 16 bytes");

enum CoreType : uint16_t { T_HELLO = 1, T_HELLO_ACK = 2, T_PING = 3, T_BYE = 4, T_FRONT = 16 };
enum Proto : uint8_t { PROTO_TUTK = 1, PROTO_PPCS = 2 };
// Answer of a device to a connect.
enum DialStatus { DIAL_OK = 0, DIAL_ASLEEP = 1, DIAL_OFFLINE = 2, DIAL_BUSY = 3, DIAL_STOPPED = 4,
                  DIAL_NOT_LISTENING = 5, DIAL_ERROR = 6 };
enum Reason { OPEN = 0, LOCAL_CLOSE = 1, REMOTE_CLOSE = 2, TIMED_OUT = 3 };

constexpr uint32_t kMaxBody = 64u << 20;

// A one-shot wake-up that a blocked dial or accept polls next to its socket.
class KVO_P2P_EXPORT Canceller {
public:
    Canceller();
    ~Canceller();
    Canceller(const Canceller &) = delete;
    Canceller &operator=(const Canceller &) = delete;
    void fire();
    void reset();
    bool fired() const { return fired_.load(); }
    int fd() const { return fd_; }
private:
    int fd_;
    std::atomic<bool> fired_{false};
};

struct Message {
    Header h;
    Bytes body;
};

struct Handler {
    virtual ~Handler() = default;
    // These run on the session's I/O thread, without any lock of the core held.
    virtual void onMessage(const Header &h, Bytes &&body) = 0;
    // The messages of one read, in order: a front may take them under one lock and wake
    // its readers once. The bodies may be moved out.
    virtual void onMessages(std::vector<Message> &batch) {
        for (Message &m : batch) onMessage(m.h, std::move(m.body));
    }
    virtual void onClosed(int reason) = 0;
    // Storage for a large body about to be read; a front may hand out a buffer it
    // recycled so big frames do not cost an allocation each.
    virtual Bytes obtain(size_t n) {
        Bytes b;
        b.resize(n);
        return b;
    }
};

class KVO_P2P_EXPORT Session {
public:
    Session(int fd, std::string deviceId, bool deviceSide, int aliveMs);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void start(Handler *h);
    // Hands the reader to `h` without the I/O thread: messages come only through pump(),
    // and nothing keeps the session alive or ends it. For harnesses that drive the reader
    // themselves.
    void attach(Handler *h);
    // Sends one message: a large one is written at once (with whatever is queued before
    // it), and so is a bare header when nothing is queued; other small ones are queued for
    // the I/O thread, which writes all that is queued in one go. `tag` groups messages for
    // the pending queries (-1: none). False once closed.
    bool send(uint16_t type, uint8_t chan, uint8_t aux, uint32_t a, uint32_t b,
              const void *p1, size_t n1, const void *p2 = nullptr, size_t n2 = 0, int tag = -1);
    size_t pendingBytes(int tag);
    size_t pendingFrames(int tag);
    size_t dropPending(int tag);   // drops messages of `tag` not yet begun on the wire
    size_t pendingTotal();
    // Reads what the socket holds now on the calling thread, unless a read is under way:
    // a caller about to wait for the peer need not wait for the I/O thread to wake first.
    void pump();
    // Local close. graceful: first let queued messages reach the wire (at most 1 s).
    void close(bool graceful);
    int reason() const { return reason_.load(); }
    bool isOpen() const { return reason_.load() == OPEN; }

    const std::string deviceId;
    const bool deviceSide;
    std::string peerIp;
    int peerPort = 0;
    int localPort = 0;
    const uint64_t startedMs;

private:
    struct Chunk {
        Bytes data;
        size_t off = 0;
        int tag = -1;
    };
    struct TagCount {
        int tag;
        size_t bytes;    // not yet written
        size_t frames;   // messages not yet written whole
    };
    // Messages from this size on are written in place; smaller ones are queued.
    static constexpr size_t kDirectMin = 16 * 1024;
    // Queued chunks one write gathers at most.
    static constexpr int kGatherMax = 64;
    void run();
    bool readSome();
    void deliver();
    void setLowWater(int bytes);
    bool flushLocked(std::unique_lock<std::mutex> &l);
    void enqueueLocked(Bytes &&data, int tag, size_t at);
    size_t consumeLocked(size_t n);
    int gatherLocked(struct iovec *iov, size_t count) const;
    static void copyRest(Bytes &rest, size_t done, const Header &h, const void *p1, size_t n1, const void *p2,
                         size_t n2);
    TagCount &countOf(int tag);
    void wake();

    int fd_;
    int wakeFd_;
    int aliveMs_;
    Handler *handler_ = nullptr;
    std::thread io_;
    std::atomic<int> reason_{OPEN};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> lastSend_;
    std::atomic<uint64_t> lastIn_;             // when bytes last came in
    std::mutex readMu_;                        // the reader state below
    std::atomic<bool> readBroken_{false};      // a read found the stream ended: no more reads
    std::atomic<bool> outPending_{false};
    std::mutex outMu_;
    std::condition_variable outCv_;
    std::deque<Chunk> out_;
    size_t outBytes_ = 0;
    bool writing_ = false;   // a write to the socket is under way, without the lock
    size_t pinned_ = 0;      // chunks at the front that write is taking
    std::vector<TagCount> tagCounts_;   // few tags per session: a list beats a map
    bool closed_ = false;
    std::mutex closeMu_;
    bool joined_ = false;
    // reader state (under readMu_: the I/O thread, or a caller's pump)
    Bytes in_;
    size_t inLen_ = 0;
    Header cur_{};
    bool haveHeader_ = false;
    Bytes body_;
    size_t bodyFill_ = 0;
    std::vector<Message> batch_;
    int lowWater_ = 1;   // the socket's receive low-water mark
    static constexpr size_t kLowWaterMax = 256 * 1024;
};

// Client side: finds the device in the registry, connects and shakes hands.
// Returns the connected socket (>= 0) or -DialStatus.
KVO_P2P_EXPORT int dialDevice(const std::string &id, uint8_t proto, Canceller *cancel, int waitMs,
                              std::string *peerIp, int *peerPort, int *localPort);

// Device side: a loopback listening socket published under the device id.
class KVO_P2P_EXPORT Listener {
public:
    Listener() = default;
    ~Listener();
    bool open(const std::string &id, uint8_t proto);
    void closeListener();
    // Waits for one client; answers its hello with `busy` when asked. Returns the
    // socket, -1 on time-out, -2 when cancelled, -3 when closed.
    int accept(int timeoutMs, Canceller *cancel, bool busy, std::string *peerIp, int *peerPort,
               int *localPort);
    int port() const { return port_; }
    std::string id() const;
    // Whether the listener is published under an id (a login that came through).
    bool published() const { return published_.load(); }
private:
    mutable std::mutex mu_;
    int fd_ = -1;
    std::atomic<int> port_{0};
    uint8_t proto_ = 0;
    std::string id_;
    std::atomic<bool> published_{false};
};

// Generation-counted handles: a non-negative int carrying slot and generation, so a
// stale handle never reaches the object that reuses its slot.
template <class T, int SlotBits = 10>
class HandleTable {
public:
    static constexpr int kSlots = 1 << SlotBits;
    int add(std::shared_ptr<T> obj) {
        std::lock_guard<std::mutex> l(mu_);
        for (int i = 0; i < kSlots; ++i) {
            int s = (next_ + i) % kSlots;
            if (!slots_[s].obj) {
                next_ = (s + 1) % kSlots;
                slots_[s].obj = std::move(obj);
                slots_[s].gen = (slots_[s].gen + 1) & 0xFFFFF;
                return (slots_[s].gen << SlotBits) | s;
            }
        }
        return -1;
    }
    std::shared_ptr<T> get(int h) {
        if (h < 0) return nullptr;
        std::lock_guard<std::mutex> l(mu_);
        Slot &sl = slots_[h & (kSlots - 1)];
        if (!sl.obj || sl.gen != (h >> SlotBits)) return nullptr;
        return sl.obj;
    }
    std::shared_ptr<T> remove(int h) {
        if (h < 0) return nullptr;
        std::lock_guard<std::mutex> l(mu_);
        Slot &sl = slots_[h & (kSlots - 1)];
        if (!sl.obj || sl.gen != (h >> SlotBits)) return nullptr;
        std::shared_ptr<T> o = std::move(sl.obj);
        sl.obj.reset();
        return o;
    }
    std::vector<std::shared_ptr<T>> all() {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<std::shared_ptr<T>> v;
        for (auto &s : slots_)
            if (s.obj) v.push_back(s.obj);
        return v;
    }
    std::vector<int> handles() {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<int> v;
        for (int i = 0; i < kSlots; ++i)
            if (slots_[i].obj) v.push_back((slots_[i].gen << SlotBits) | i);
        return v;
    }
private:
    struct Slot {
        std::shared_ptr<T> obj;
        int gen = 0;
    };
    std::mutex mu_;
    Slot slots_[kSlots];
    int next_ = 0;
};

// Large message bodies handed back once read, reused for the next ones: a large buffer
// fresh from the allocator costs a page fault for every page it touches.
class KVO_P2P_EXPORT BufferPool {
public:
    Bytes get(size_t n);
    void put(Bytes &&b);
private:
    static constexpr size_t kMinKept = 64 * 1024;
    static constexpr size_t kMaxKept = 8;
    std::mutex mu_;
    std::vector<Bytes> free_;
};

// Receive side of a reliable byte stream with a credit window towards the sender.
struct ByteQueue {
    std::deque<Bytes> chunks;
    size_t off = 0;      // read position in chunks.front()
    size_t bytes = 0;    // unread bytes held
    size_t consumed = 0; // read since the last credit sent back
    BufferPool *pool = nullptr;   // takes the chunks read up, when set
    void push(Bytes &&v) {
        bytes += v.size();
        if (!v.empty()) chunks.push_back(std::move(v));
    }
    // A large chunk read whole, taken out of the queue to be copied once the lock that
    // guards the queue is released: a reader copying megabytes would hold up the I/O
    // thread and the writers of the session.
    struct Pending {
        Bytes data;
        size_t off;
        size_t len;
        char *dst;
    };
    // Takes up to n bytes into dst; with `later`, large whole chunks are handed out there
    // instead of being copied (finish() copies them).
    size_t take(char *dst, size_t n, std::vector<Pending> *later = nullptr);
    void finish(std::vector<Pending> &later);
    void clear() { chunks.clear(); off = 0; bytes = 0; }
};

}  // namespace kvo::p2p
