// Internal core shared by the TUTK and PPCS stand-ins: registry of online devices,
// one loopback TCP connection per session, framed messages, one I/O thread per
// session, keep-alive, handle tables and the test controls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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

// ---- test controls (the in-process and environment settings of p2p_controls.h) ----
namespace ctl {
// Applies the delay of `fn`, then answers the failure code armed for it (0: none).
KVO_P2P_EXPORT int enter(const char *fn);
KVO_P2P_EXPORT int deviceState(const std::string &id);
KVO_P2P_EXPORT int readLimit();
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

struct Handler {
    virtual ~Handler() = default;
    // Both run on the session's I/O thread, without any lock of the core held.
    virtual void onMessage(const Header &h, Bytes &&body) = 0;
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
    // Queues one message; writes it at once when nothing waits before it. `tag`
    // groups messages for the pending queries (-1: none). False once closed.
    bool send(uint16_t type, uint8_t chan, uint8_t aux, uint32_t a, uint32_t b,
              const void *p1, size_t n1, const void *p2 = nullptr, size_t n2 = 0, int tag = -1);
    size_t pendingBytes(int tag);
    size_t pendingFrames(int tag);
    size_t dropPending(int tag);   // drops messages of `tag` not yet begun on the wire
    size_t pendingTotal();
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
    void run();
    bool readSome();
    bool flushLocked();
    void enqueueLocked(Bytes &&data, int tag);
    void wake();

    int fd_;
    int wakeFd_;
    int aliveMs_;
    Handler *handler_ = nullptr;
    std::thread io_;
    std::atomic<int> reason_{OPEN};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> lastSend_;
    std::atomic<bool> outPending_{false};
    std::mutex outMu_;
    std::condition_variable outCv_;
    std::deque<Chunk> out_;
    size_t outBytes_ = 0;
    bool closed_ = false;
    std::mutex closeMu_;
    bool joined_ = false;
    // reader state (I/O thread only)
    Bytes in_;
    size_t inLen_ = 0;
    Header cur_{};
    bool haveHeader_ = false;
    Bytes body_;
    size_t bodyFill_ = 0;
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
    const std::string &id() const { return id_; }
private:
    std::mutex mu_;
    int fd_ = -1;
    int port_ = 0;
    uint8_t proto_ = 0;
    std::string id_;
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

// Before a reader sleeps on its condition it yields a few times watching `arrivals`
// (bumped by the I/O thread per message): a reader that keeps up with a busy sender
// then takes the next message without paying a thread wake-up for it. The caller
// holds `l`; true when something arrived meanwhile.
template <class Lock>
bool spinForArrival(Lock &l, const std::atomic<uint32_t> &arrivals) {
    const uint32_t seen = arrivals.load(std::memory_order_acquire);
    l.unlock();
    bool got = false;
    for (int i = 0; i < 64 && !got; ++i) {
        std::this_thread::yield();
        got = arrivals.load(std::memory_order_acquire) != seen;
    }
    l.lock();
    return got;
}

// Receive side of a reliable byte stream with a credit window towards the sender.
struct ByteQueue {
    std::deque<Bytes> chunks;
    size_t off = 0;      // read position in chunks.front()
    size_t bytes = 0;    // unread bytes held
    size_t consumed = 0; // read since the last credit sent back
    void push(Bytes &&v) {
        bytes += v.size();
        if (!v.empty()) chunks.push_back(std::move(v));
    }
    size_t take(char *dst, size_t n);
    void clear() { chunks.clear(); off = 0; bytes = 0; }
};

}  // namespace kvo::p2p
