// One loopback session: framed messages, its I/O thread, keep-alive and close.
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

static void tuneSocket(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
}

// ---------------------------------------------------------------- Session

Session::Session(int fd, std::string id, bool device, int aliveMs)
    : deviceId(std::move(id)), deviceSide(device), startedMs(nowMs()), fd_(fd),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), aliveMs_(aliveMs), lastSend_(nowMs()), lastIn_(nowMs()) {
    setNonBlocking(fd_);
    tuneSocket(fd_);
    in_.resize(64 * 1024);   // large bodies bypass it: little is copied twice
}

Session::~Session() {
    close(false);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Session::start(Handler *h) {
    // A close that came first (a session closed while its connect was finishing) leaves
    // nothing to run; starting the thread then would leave it unjoined.
    std::lock_guard<std::mutex> cl(closeMu_);
    handler_ = h;
    if (joined_) return;
    io_ = std::thread([this] {
        ThreadAltStack stack;
        run();
    });
}

void Session::attach(Handler *h) {
    std::lock_guard<std::mutex> cl(closeMu_);
    handler_ = h;
}

void Session::wake() {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

Session::TagCount &Session::countOf(int tag) {
    for (TagCount &t : tagCounts_)
        if (t.tag == tag) return t;
    tagCounts_.push_back(TagCount{tag, 0, 0});
    return tagCounts_.back();
}

void Session::enqueueLocked(Bytes &&data, int tag, size_t at) {
    outBytes_ += data.size();
    TagCount &t = countOf(tag);
    t.bytes += data.size();
    ++t.frames;
    at = std::min(at, out_.size());
    out_.insert(out_.begin() + std::ptrdiff_t(at), Chunk{std::move(data), 0, tag});
    outPending_ = true;
}

// Takes `n` bytes just written off the front of the queue; the chunks it empties.
size_t Session::consumeLocked(size_t n) {
    size_t popped = 0;
    while (n > 0) {
        Chunk &c = out_.front();
        size_t k = std::min(n, c.data.size() - c.off);
        c.off += k;
        n -= k;
        outBytes_ -= k;
        TagCount &t = countOf(c.tag);
        t.bytes -= k;
        if (c.off < c.data.size()) break;
        --t.frames;
        out_.pop_front();
        ++popped;
    }
    return popped;
}

// Gathers the first `count` queued chunks (at most kGatherMax) into `iov`: how many.
int Session::gatherLocked(iovec *iov, size_t count) const {
    int cnt = 0;
    for (auto it = out_.begin(); it != out_.end() && size_t(cnt) < count && cnt < kGatherMax; ++it, ++cnt) {
        iov[cnt].iov_base = const_cast<char *>(it->data.data()) + it->off;
        iov[cnt].iov_len = it->data.size() - it->off;
    }
    return cnt;
}

// Whoever writes to the socket holds `writing_`, and writes without the lock: a sender
// appending a message, the I/O thread reading its socket or a query never waits for a
// write. The chunks a write is taking are pinned at the front of the queue so that no
// drop takes them away meanwhile.
bool Session::send(uint16_t type, uint8_t chan, uint8_t aux, uint32_t a, uint32_t b, const void *p1,
                   size_t n1, const void *p2, size_t n2, int tag) {
    Header h{uint32_t(n1 + n2), type, chan, aux, a, b};
    std::unique_lock<std::mutex> l(outMu_);
    if (closed_ || reason_.load() != OPEN) return false;
    size_t total = sizeof h + n1 + n2, done = 0;
    const bool quiet = ctl::stalled(deviceId);
    // A small message is cheaper to copy than to write on its own: it joins the queue and
    // the I/O thread writes everything queued in one go. A large one is written in place
    // like a plain socket would, taking what is queued before it along in the same write.
    // A bare header (a credit, an answer) is written at once when nothing waits: the peer
    // may be held up until it comes.
    bool direct = total >= kDirectMin || (n1 + n2 == 0 && out_.empty() && !writing_);
    if (direct && !quiet) {
        // another write under way (never for long: it does not wait for room while a
        // writer waits here) goes first
        outCv_.wait(l, [&] { return !writing_ || closed_; });
        // the session may have been closed while this waited: nothing more leaves then
        if (closed_ || reason_.load() != OPEN) return false;
        direct = out_.size() <= size_t(kGatherMax);
    }
    if (direct && !quiet) {
        writing_ = true;
        pinned_ = out_.size();   // what is queued now leaves before this message
        const iovec parts[3] = {{&h, sizeof h}, {const_cast<void *>(p1), n1}, {const_cast<void *>(p2), n2}};
        uint64_t until = 0;
        bool failed = false;
        for (;;) {
            iovec iov[kGatherMax + 3];
            int cnt = gatherLocked(iov, pinned_);
            size_t queued = 0;
            for (int i = 0; i < cnt; ++i) queued += iov[i].iov_len;
            size_t skip = done;
            for (const iovec &pt : parts) {
                if (skip >= pt.iov_len) {
                    skip -= pt.iov_len;
                    continue;
                }
                iov[cnt].iov_base = static_cast<char *>(pt.iov_base) + skip;
                iov[cnt].iov_len = pt.iov_len - skip;
                skip = 0;
                ++cnt;
            }
            msghdr m{};
            m.msg_iov = iov;
            m.msg_iovlen = size_t(cnt);
            l.unlock();
            ssize_t r = sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            const int err = errno;
            l.lock();
            if (r > 0) {
                size_t fromQueue = std::min(size_t(r), queued);
                pinned_ -= consumeLocked(fromQueue);
                done += size_t(r) - fromQueue;
                lastSend_ = nowMs();
            }
            if (done == total) break;
            if ((r < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) || closed_) {
                failed = true;
                break;
            }
            uint64_t now = nowMs();
            if (!until) until = now + 20;
            else if (now >= until) {
                failed = true;
                break;
            }
            l.unlock();
            pollfd pf{fd_, POLLOUT, 0};
            poll(&pf, 1, 5);
            l.lock();
        }
        // closed meanwhile: the rest would never leave, so the message did not go
        const bool gone = failed && (closed_ || reason_.load() != OPEN);
        if (failed && !gone) {
            // what did not fit is copied and left to the I/O thread, behind what this
            // write took along
            const size_t at = pinned_;
            Bytes rest(total - done);
            copyRest(rest, done, h, p1, n1, p2, n2);
            // a message begun on the wire can no longer be dropped: count it untagged
            enqueueLocked(std::move(rest), done ? -2 : tag, at);
        }
        pinned_ = 0;
        writing_ = false;
        outCv_.notify_all();
        // messages queued meanwhile, or this one's rest, are the I/O thread's
        const bool left = !out_.empty();
        if (left) outPending_ = true;
        l.unlock();
        if (left) wake();
        return !gone;
    }
    Bytes rest(total);
    copyRest(rest, 0, h, p1, n1, p2, n2);
    // Whatever is queued, the I/O thread was told when the queue last became non-empty
    // (or is told by the write under way when it ends).
    const bool first = out_.empty();
    enqueueLocked(std::move(rest), tag, out_.size());
    l.unlock();
    if (first) wake();
    return true;
}

// Copies a message from byte `done` on into `rest`.
void Session::copyRest(Bytes &rest, size_t done, const Header &h, const void *p1, size_t n1, const void *p2,
                       size_t n2) {
    size_t o = 0;
    auto put = [&](const void *p, size_t n, size_t start) {
        if (n == 0 || done >= start + n) return;
        size_t skip = done > start ? done - start : 0;
        memcpy(rest.data() + o, static_cast<const char *>(p) + skip, n - skip);
        o += n - skip;
    };
    put(&h, sizeof h, 0);
    put(p1, n1, sizeof h);
    put(p2, n2, sizeof h + n1);
}

size_t Session::pendingBytes(int tag) {
    std::lock_guard<std::mutex> l(outMu_);
    return countOf(tag).bytes;
}

size_t Session::pendingFrames(int tag) {
    std::lock_guard<std::mutex> l(outMu_);
    return countOf(tag).frames;
}

size_t Session::pendingTotal() {
    std::lock_guard<std::mutex> l(outMu_);
    return outBytes_;
}

size_t Session::dropPending(int tag) {
    std::lock_guard<std::mutex> l(outMu_);
    size_t n = 0;
    TagCount &t = countOf(tag);
    auto it = out_.begin() + std::ptrdiff_t(std::min(pinned_, out_.size()));
    while (it != out_.end()) {
        if (it->tag == tag && it->off == 0) {
            outBytes_ -= it->data.size();
            t.bytes -= it->data.size();
            --t.frames;
            it = out_.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

// Writes what is queued until the socket is full. False on a socket error.
bool Session::flushLocked(std::unique_lock<std::mutex> &l) {
    if (writing_) return true;   // that writer hands the rest over when it is done
    bool ok = true;
    while (!out_.empty()) {
        iovec iov[kGatherMax];
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = size_t(gatherLocked(iov, out_.size()));
        size_t asked = 0;
        for (size_t i = 0; i < m.msg_iovlen; ++i) asked += iov[i].iov_len;
        writing_ = true;
        pinned_ = m.msg_iovlen;
        l.unlock();
        ssize_t r = sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        const int err = errno;
        l.lock();
        pinned_ = 0;
        writing_ = false;
        if (r < 0) {
            ok = err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
            break;
        }
        lastSend_ = nowMs();
        consumeLocked(size_t(r));
        if (size_t(r) < asked) break;   // the socket is full: wait for room
    }
    outCv_.notify_all();
    return ok;
}

void Session::pump() {
    if (stopping_.load() || reason_.load() != OPEN || ctl::stalled(deviceId)) return;
    std::unique_lock<std::mutex> r(readMu_, std::try_to_lock);
    if (!r.owns_lock() || stopping_.load() || fd_ < 0) return;   // someone reads already
    if (!readSome()) {
        readBroken_ = true;   // the I/O thread ends the session
        r.unlock();
        wake();
    }
}

void Session::setLowWater(int bytes) {
    if (bytes == lowWater_) return;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) lowWater_ = bytes;
}

void Session::deliver() {
    if (batch_.empty()) return;
    handler_->onMessages(batch_);
    batch_.clear();
}

// Reads what the socket holds and hands every whole message to the handler, those of
// one read together.
bool Session::readSome() {
    // Once a read has found the stream ended (a goodbye, a refused header, the peer gone),
    // what is left in the buffer is not read again: it would hand over messages anew.
    if (readBroken_.load()) return false;
    for (int rounds = 0; rounds < 64; ++rounds) {
        if (haveHeader_ && !body_.empty() && bodyFill_ < body_.size()) {
            // large body: read straight into it
            ssize_t r = ::recv(fd_, body_.data() + bodyFill_, body_.size() - bodyFill_, 0);
            if (r == 0) return false;
            if (r < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
                // Nothing is done with a part of a body: sleep until more of it is here
                // rather than waking for every segment (the kernel caps the mark at what
                // the receive buffer can hold).
                setLowWater(int(std::min<size_t>(body_.size() - bodyFill_, kLowWaterMax)));
                return true;
            }
            bodyFill_ += size_t(r);
            lastIn_ = nowMs();
            if (bodyFill_ < body_.size()) continue;
            setLowWater(1);
            haveHeader_ = false;
            if (cur_.type != T_PING) batch_.push_back(Message{cur_, std::move(body_)});   // as below
            body_.clear();
            deliver();
            continue;
        }
        ssize_t r = ::recv(fd_, in_.data() + inLen_, in_.size() - inLen_, 0);
        if (r == 0) return false;
        if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        inLen_ += size_t(r);
        lastIn_ = nowMs();
        size_t pos = 0;
        for (;;) {
            if (!haveHeader_) {
                if (inLen_ - pos < sizeof(Header)) break;
                memcpy(&cur_, in_.data() + pos, sizeof cur_);
                pos += sizeof cur_;
                if (cur_.len > kMaxBody) {
                    deliver();
                    fprintf(stderr, "p2p: message of %u bytes refused, closing the session\n", cur_.len);
                    return false;
                }
                haveHeader_ = true;
                if (cur_.type == T_BYE) {
                    deliver();
                    return false;
                }
            }
            size_t avail = inLen_ - pos;
            if (avail >= cur_.len) {
                Bytes b(in_.data() + pos, in_.data() + pos + cur_.len);
                pos += cur_.len;
                haveHeader_ = false;
                if (cur_.type == T_PING) continue;
                batch_.push_back(Message{cur_, std::move(b)});
                continue;
            }
            // body incomplete: keep collecting it in its own buffer
            body_ = handler_->obtain(cur_.len);
            memcpy(body_.data(), in_.data() + pos, avail);
            bodyFill_ = avail;
            pos = inLen_;
            break;
        }
        memmove(in_.data(), in_.data() + pos, inLen_ - pos);
        inLen_ -= pos;
        deliver();
        if (size_t(r) < 16384 && !(haveHeader_ && !body_.empty())) return true;
    }
    return true;
}

void Session::run() {
    const int tick = std::max(20, std::min(250, aliveMs_ / 4));
    int why = OPEN;
    while (!stopping_.load()) {
        if (ctl::stalled(deviceId)) {
            // a silent side neither reads, writes nor judges its peer
            pollfd w{wakeFd_, POLLIN, 0};
            poll(&w, 1, tick);
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
            lastIn_ = nowMs();
            continue;
        }
        const bool wantOut = outPending_.load();
        pollfd p[2] = {{fd_, short(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
        poll(p, 2, tick);
        if (p[1].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
        }
        if (stopping_.load()) break;
        if (ctl::stalled(deviceId)) {   // stalled while waiting: not one more round
            lastIn_ = nowMs();
            continue;
        }
        {
            std::lock_guard<std::mutex> r(readMu_);
            bool ok = true;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ok = readSome();
                lastIn_ = nowMs();
            } else if (lowWater_ > 1) {
                // Below the low-water mark poll stays quiet: what came of the body
                // meanwhile still shows the peer alive (readSome notes it).
                ok = readSome();
            }
            if (!ok || readBroken_.load()) {
                readBroken_ = true;   // a caller's pump must not read on
                why = REMOTE_CLOSE;
                break;
            }
        }
        // The stall is checked again under the lock, where senders check it, so nothing
        // queued after a stall began still leaves.
        std::unique_lock<std::mutex> l(outMu_);
        if (!ctl::stalled(deviceId)) {
            if (!out_.empty() && !flushLocked(l)) {
                why = REMOTE_CLOSE;
                break;
            }
            uint64_t now = nowMs();
            if (out_.empty() && !writing_ && now - lastSend_.load() >= uint64_t(tick)) {
                Header h{0, T_PING, 0, 0, 0, 0};
                ssize_t r = ::send(fd_, &h, sizeof h, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (r > 0) lastSend_ = now;
                if (r > 0 && size_t(r) < sizeof h) {   // keep the stream whole
                    const char *hp = reinterpret_cast<const char *>(&h);
                    enqueueLocked(Bytes(hp + r, hp + sizeof h), -2, 0);
                }
            }
            // a writer under way hands what is left over (and wakes this thread) itself
            outPending_ = !out_.empty() && !writing_;
        }
        if (nowMs() - lastIn_.load() >= uint64_t(aliveMs_)) {
            why = TIMED_OUT;
            break;
        }
    }
    if (stopping_.load()) why = LOCAL_CLOSE;
    int expected = OPEN;
    reason_.compare_exchange_strong(expected, why);
    {
        std::lock_guard<std::mutex> l(outMu_);
        closed_ = true;
        outCv_.notify_all();
    }
    handler_->onClosed(reason_.load());
}

void Session::close(bool graceful) {
    std::lock_guard<std::mutex> cl(closeMu_);
    if (joined_) return;
    if (graceful && reason_.load() == OPEN && io_.joinable()) {
        std::unique_lock<std::mutex> l(outMu_);
        outCv_.wait_for(l, std::chrono::seconds(1), [&] { return out_.empty() || closed_; });
    }
    if (reason_.load() == OPEN) {
        Header h{0, T_BYE, 0, 0, 0, 0};
        std::unique_lock<std::mutex> l(outMu_);
        // Small messages wait for the I/O thread: what the socket still takes leaves now,
        // as it would have had each been written at once.
        outCv_.wait(l, [&] { return !writing_; });
        if (!ctl::stalled(deviceId)) {
            flushLocked(l);
            if (out_.empty() && !writing_) (void)!::send(fd_, &h, sizeof h, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // Closed from here on, under the senders' lock: a sender that waited for the
        // flush above must not write behind the goodbye and call that a success.
        int open = OPEN;
        reason_.compare_exchange_strong(open, LOCAL_CLOSE);
    }
    int expected = OPEN;
    reason_.compare_exchange_strong(expected, LOCAL_CLOSE);
    stopping_ = true;
    wake();
    if (io_.joinable()) {
        if (io_.get_id() == std::this_thread::get_id()) io_.detach();
        else io_.join();
    }
    {
        std::unique_lock<std::mutex> l(outMu_);
        closed_ = true;
        outCv_.notify_all();
        outCv_.wait(l, [&] { return !writing_; });   // a sender's write in progress ends first
        out_.clear();
        outBytes_ = 0;
        tagCounts_.clear();
    }
    std::lock_guard<std::mutex> r(readMu_);   // a caller's read in progress ends first
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
    joined_ = true;
}

}  // namespace kvo::p2p
