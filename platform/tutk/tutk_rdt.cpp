// TUTK stand-in: RDT reliable streams.
#include "tutk_internal.h"

using namespace kvo::p2p;
using namespace kvo::tutk;

extern "C" {

// ================================================================== RDT

int RDT_Initialize(void) {
    if (int c = ctl::enter("RDT_Initialize")) return c;
    bool expected = false;
    // The compare-and-swap lets exactly one of several racing callers turn the flag on and get 32;
    // the others get the already-initialized error.
    return g_rdtInit.compare_exchange_strong(expected, true) ? 32 : RDT_ER_ALREADY_INITIALIZED;
}

int RDT_DeInitialize(void) {
    if (int c = ctl::enter("RDT_DeInitialize")) return c;
    // Clears the flag alone and leaves open handles in the table. Create, Write, Read and
    // Status_Check refuse from here on, while Destroy and Abort don't test the flag and can still
    // end those channels.
    g_rdtInit = false;
    return RDT_ER_NoERROR;
}

int RDT_GetRDTApiVer(void) { return 0x04030201; }

// Both ends must call this for the same channel: each announces M_RDT_OPEN and waits until the
// other's has arrived. A handle is given out only after that.
int RDT_Create(int sid, int timeoutMs, unsigned char ch) {
    if (int c = ctl::enter("RDT_Create")) return c;
    if (!g_rdtInit) return RDT_ER_NOT_INITIALIZED;
    if (ch >= IOTC_MAX_CHANNEL) return RDT_ER_INVALID_ARG;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return err;
    std::shared_ptr<RdtChan> r;
    bool announce = true;
    {
        std::lock_guard<std::mutex> l(s->mu);
        auto it = s->rdts.find(ch);
        if (it != s->rdts.end() && it->second->abandoned) {
            if (it->second->state == 0) {   // resume the earlier offer: no second open
                r = it->second;
                r->abandoned = false;
                r->exitRequested = false;
                announce = false;
            } else {
                // An abandoned offer that has since ended can't be resumed, so it makes way for a
                // new channel with its own open message.
                s->rdts.erase(it);
            }
        }
        if (!r) {
            if (s->channelTaken(ch)) return RDT_ER_CHANNEL_OCCUPIED;
            r = std::make_shared<RdtChan>();
            r->chan = ch;
            r->sess = s;
            r->in.pool = &s->pool;
            // The peer may have opened first, in which case its message was parked in
            // remoteRdtOpen. Erasing it uses it up, so one open from the peer serves one create
            // here.
            r->remoteOpen = s->remoteRdtOpen.erase(ch) > 0;
            s->rdts[ch] = r;
        }
    }
    if (announce) s->net->send(M_RDT_OPEN, ch, 0, 0, 0, nullptr, 0);
    std::unique_lock<std::mutex> l(s->mu);
    // An answer that arrives between the send and this wait isn't lost, because the condition is
    // tested on stored flags. A negative timeout counts as zero.
    waitUntil(*s, l, nowMs() + uint64_t(std::max(0, timeoutMs)),
              [&] { return r->remoteOpen || r->exitRequested || s->closeCode; });
    if (!r->remoteOpen || r->exitRequested || s->closeCode) {
        int code = s->closeCode ? s->closeCode : r->exitRequested ? RDT_ER_LOCAL_EXIT : RDT_ER_TIMEOUT;
        // Withdrawing the offer could cross the peer's own open and kill the channel
        // it just made; the offer stays and the next create here takes it up.
        r->abandoned = true;
        return code;
    }
    r->ready = true;
    int h = g_rdts.add(r);
    if (h < 0) {
        // The peer already believes the channel is open, so it has to be told to close it.
        s->rdts.erase(ch);
        l.unlock();
        s->net->send(M_RDT_CLOSE, ch, 0, 0, 0, nullptr, 0);
        return RDT_ER_EXCEED_MAX_CHANNEL;
    }
    r->handle = h;
    return h;
}

int RDT_Create_Exit(int sid, unsigned char ch) {
    auto s = g_sessions.get(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    {
        std::lock_guard<std::mutex> l(s->mu);
        auto it = s->rdts.find(ch);
        // Only a create still waiting is interrupted. A channel that is ready keeps running, and
        // the call reports success even if nothing was waiting.
        if (it != s->rdts.end() && !it->second->ready && !it->second->abandoned) it->second->exitRequested = true;
    }
    s->cv.notify_all();
    return RDT_ER_NoERROR;
}

static int endRdt(int h, bool abort) {
    // Abort keeps the handle valid, so later calls on it return the abort code until Destroy
    // removes it.
    auto r = abort ? g_rdts.get(h) : g_rdts.remove(h);
    if (!r) return RDT_ER_INVALID_RDT_ID;
    IotcSession &s = *r->sess;
    bool tell;
    {
        std::lock_guard<std::mutex> l(s.mu);
        // Must be read before the state changes below. It makes the first ending the only one
        // announced: Abort followed by Destroy sends a single close.
        tell = s.closeCode == 0 && r->state == 0;
        if (r->state == 0) r->state = abort ? RDT_ER_LOCAL_ABORT : RDT_ER_RDT_DESTROYED;
        if (!abort) {
            auto it = s.rdts.find(r->chan);
            // The map may no longer hold this object, for instance after closeSession cleared it,
            // so identity is checked before erasing.
            if (it != s.rdts.end() && it->second == r) s.rdts.erase(it);
        }
    }
    s.cv.notify_all();
    if (tell) s.net->send(M_RDT_CLOSE, uint8_t(r->chan), abort ? 1 : 0, 0, 0, nullptr, 0);
    return RDT_ER_NoERROR;
}

int RDT_Destroy(int h) {
    if (int c = ctl::enter("RDT_Destroy")) return c;
    return endRdt(h, false);
}

int RDT_Abort(int h) {
    if (int c = ctl::enter("RDT_Abort")) return c;
    return endRdt(h, true);
}

int RDT_Write(int h, const char *data, int size) {
    if (int c = ctl::enter("RDT_Write")) return c;
    if (!g_rdtInit) return RDT_ER_NOT_INITIALIZED;
    if (size < 0 || (size > 0 && !data)) return RDT_ER_INVALID_ARG;
    auto r = g_rdts.get(h);
    if (!r) return RDT_ER_INVALID_RDT_ID;
    IotcSession &s = *r->sess;
    int action = 0, bytes = 0, copies = 1;
    size_t total = size_t(size);
    // A mangled write still reports full success: truncating 1000 bytes to 100 sends 100 and
    // returns 1000.
    if (ctl::takeMangle(KVO_P2P_KIND_RDT, r->chan, &action, &bytes)) {
        if (action == KVO_P2P_MANGLE_DROP) return size;
        if (action == KVO_P2P_MANGLE_DUPLICATE) copies = 2;
        if (action == KVO_P2P_MANGLE_TRUNCATE) total = std::min(total, size_t(std::max(0, bytes)));
    }
    // Held for the whole write, so pieces of concurrent writes can't interleave in the stream. It
    // is taken before the session lock.
    std::lock_guard<std::mutex> wl(r->writeMu);
    for (int copy = 0; copy < copies; ++copy) {
        size_t done = 0;
        while (done < total) {
            uint32_t n;
            {
                std::unique_lock<std::mutex> l(s.mu);
                // The deadline starts anew for each piece, so a long write may take longer than
                // aliveMs in total as long as credit keeps coming. On an error return, earlier
                // pieces have already been sent.
                bool ok = waitUntil(s, l, nowMs() + uint64_t(aliveMs()), [&] { return r->state || r->credit > 0; });
                if (r->state) return r->state;
                if (!ok) return RDT_ER_SEND_BUFFER_FULL;
                // With 1000 bytes left and a credit of 300, at most 300 go out now; the rest waits
                // for the peer's M_CREDIT. Credit is deducted under the lock, before sending.
                n = uint32_t(std::min<size_t>({total - done, r->credit, kPart}));
                r->credit -= n;
            }
            if (!s.net->send(M_RDT_DATA, uint8_t(r->chan), 0, 0, 0, data + done, n)) {
                std::lock_guard<std::mutex> l(s.mu);
                // The send can fail before the session's close has set a state, hence the fallback
                // code.
                return r->state ? r->state : RDT_ER_REMOTE_EXIT;
            }
            done += n;
        }
    }
    return size;
}

int RDT_Read(int h, char *buf, int size, int timeoutMs) {
    if (int c = ctl::enter("RDT_Read")) return c;
    if (!g_rdtInit) return RDT_ER_NOT_INITIALIZED;
    if (!buf || size <= 0) return RDT_ER_INVALID_ARG;
    auto r = g_rdts.get(h);
    if (!r) return RDT_ER_INVALID_RDT_ID;
    IotcSession &s = *r->sess;
    size_t want = size_t(size);
    if (int lim = ctl::readLimit(); lim > 0) want = std::min(want, size_t(lim));
    std::unique_lock<std::mutex> l(s.mu);
    const uint64_t deadline = nowMs() + uint64_t(std::max(0, timeoutMs));
    waitUntil(s, l, deadline, [&] { return r->in.bytes > 0 || r->state; });
    // Buffered bytes are delivered before any ending is reported, so a reader can drain what
    // arrived before the peer closed.
    if (r->in.bytes == 0) return r->state ? r->state : RDT_ER_TIMEOUT;
    std::vector<ByteQueue::Pending> later;
    size_t got = r->in.take(buf, want, &later);
    uint32_t credit = 0;
    // Credit goes back by half windows: the writer still has the other half to fill
    // while it travels, and each credit is a message that contends with the writer's
    // own sends on the link.
    if (r->state == 0 && r->in.consumed >= kRdtWindow / 2) {
        credit = uint32_t(r->in.consumed);
        r->in.consumed = 0;
    }
    l.unlock();
    // Runs after the unlock so that the work left over by take doesn't hold up the session's other
    // threads.
    r->in.finish(later);
    if (credit) s.net->send(M_CREDIT, uint8_t(r->chan), KVO_P2P_KIND_RDT, credit, 0, nullptr, 0);
    return int(got);
}

int RDT_Status_Check(int h, struct st_RDT_Status *st) {
    if (int c = ctl::enter("RDT_Status_Check")) return c;
    if (!g_rdtInit) return RDT_ER_NOT_INITIALIZED;
    auto r = g_rdts.get(h);
    if (!r) return RDT_ER_INVALID_RDT_ID;
    std::lock_guard<std::mutex> l(r->sess->mu);
    // An ended channel answers with its reason and leaves the caller's struct untouched.
    if (r->state) return r->state;
    if (st) {
        memset(st, 0, sizeof *st);
        // Counts bytes sent but not yet credited back: window 100 and credit 70 give 30. This can
        // include bytes the peer has read but not yet credited.
        st->BufSizeInSendQueue = kRdtWindow - r->credit;
        st->BufSizeInRecvQueue = uint32_t(r->in.bytes);
        st->TimeoutThreshold = uint16_t(aliveMs() / 1000);
    }
    return RDT_ER_NoERROR;
}

}  // extern "C"
