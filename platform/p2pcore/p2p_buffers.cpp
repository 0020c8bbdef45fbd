// Receive queues and recycled buffers of the stand-ins' streams.
#include "p2p_core.h"
#include "p2p_controls.h"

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

// ---------------------------------------------------------------- ByteQueue

size_t ByteQueue::take(char *dst, size_t n, std::vector<Pending> *later) {
    // With a later list, a piece this large that reaches the end of its chunk is not copied but
    // moved out whole, for finish() to copy. For n = 20000 and chunks of 16384 and 8000 bytes, the
    // first is deferred, 3616 bytes of the second are copied now, and off stays at 3616 for the
    // next call.
    constexpr size_t kLater = 16 * 1024;   // smaller pieces are cheaper to copy at once
    size_t got = 0;
    while (got < n && !chunks.empty()) {
        auto &f = chunks.front();
        size_t c = std::min(n - got, f.size() - off);
        if (later && c == f.size() - off && c >= kLater) {
            later->push_back(Pending{std::move(f), off, c, dst + got});
        } else {
            memcpy(dst + got, f.data() + off, c);
        }
        got += c;
        off += c;
        if (off == f.size() || f.empty()) {   // read up, or handed out
            if (pool && !f.empty()) pool->put(std::move(f));
            chunks.pop_front();
            off = 0;
        }
    }
    // Deferred pieces already count as read here, so dst must stay valid until finish() has filled
    // it.
    bytes -= got;
    consumed += got;
    return got;
}

void ByteQueue::finish(std::vector<Pending> &later) {
    for (Pending &p : later) {
        memcpy(p.dst, p.data.data() + p.off, p.len);
        if (pool) pool->put(std::move(p.data));
    }
    later.clear();
}

// ---------------------------------------------------------------- BufferPool

Bytes BufferPool::get(size_t n) {
    Bytes b;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!free_.empty()) {
            b = std::move(free_.back());
            free_.pop_back();
        }
    }
    // Done after the lock is released, so an allocation does not hold up other threads.
    b.resize(n);
    return b;
}

void BufferPool::put(Bytes &&b) {
    // A buffer that is too small, or finds the pool full, is not moved from and stays with the
    // caller.
    if (b.capacity() < kMinKept) return;
    std::lock_guard<std::mutex> l(mu_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(b));
}

}  // namespace kvo::p2p
