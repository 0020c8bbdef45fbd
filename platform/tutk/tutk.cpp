// TUTK IOTC/AV/RDT stand-in over the loopback sessions of the p2p core.
#include "tutk_api.h"

#include "p2p_controls.h"
#include "p2p_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace kvo::p2p;

namespace {

// Message types of this layer, numbered upwards from T_FRONT. handleLocked takes them on both ends
// of a link; chan picks the channel, while a, b and aux carry whatever the single type needs.
enum MsgType : uint16_t {
    M_AV_START = T_FRONT,  // chan, a = request id, body "account\0password\0"
    M_AV_START_ACK,        // chan, a = request id, aux = 0 ok / 1 refused / 2 channel taken, b = service type
    M_AV_CANCEL,           // chan, a = request id: the client gave up waiting
    M_AV_STOP,             // chan
    M_IOCTRL,              // chan, a = type
    M_VIDEO,               // chan, aux = info size, a = frame index; body info + data
    M_AUDIO,
    M_CREDIT,              // chan, aux = stream kind, a = bytes
    M_RDT_OPEN,            // chan
    M_RDT_DATA,            // chan
    M_RDT_CLOSE,           // chan, aux = 1 abort, 0 destroy
};

// Bytes of IO-control, headers included, that a sender may have out before the reader hands credit
// back. The reader returns it by quarters, so up to just under 64 KiB can be consumed and not yet
// credited.
constexpr uint32_t kIoctrlWindow = 256 * 1024;
// Bytes of RDT data a writer may have out. RDT_Read returns credit once half of it, 4 MiB, has
// been consumed.
constexpr uint32_t kRdtWindow = 8 * 1024 * 1024;
// Checked by avSendIOCtrl and again on arrival. It must stay well below kIoctrlWindow, or a sender
// would wait for credit that can't build up.
constexpr int kMaxIoctrl = 16 * 1024;
// Must fit in eight bits, because the info size travels in the header's aux and is kept in
// Frame::infoSize.
constexpr int kMaxInfo = 64;
// Largest message an RDT write is cut into: each costs the reader a wake-up, so a frame
// goes whole; the credit window still bounds what is held.
constexpr size_t kPart = 1024 * 1024;

std::atomic<bool> g_iotcInit{false}, g_avInit{false}, g_rdtInit{false};
// Seconds, kept within 1 to 600 by the setter. A link takes the value when it is created, while
// the credit waits in avSendIOCtrl and RDT_Write read it afresh.
std::atomic<int> g_aliveSec{16};
std::atomic<unsigned> g_maxSessions{128};
// Limit in KB for one frame queue, so the video and the audio of a channel each get the full
// amount.
std::atomic<unsigned> g_clientBufKB{8192};
// One counter for the whole process, so that an answer or a cancel that arrives late is matched to
// its own request and not to a newer one on the same channel.
std::atomic<uint32_t> g_reqIds{1};

// The info blob sits in front of the data in one buffer and infoSize is the split point: 16 info
// bytes in a 1016-byte body leave 1000 bytes of data.
struct Frame {
    Bytes body;   // info + data
    uint8_t infoSize;
    uint32_t idx;
};

// bytes is the sum of the queued body sizes and has to change together with q. Losses don't pile
// up: lostIdx keeps the latest one, and a run of lost frames is reported once.
struct FrameQueue {
    std::deque<Frame> q;
    size_t bytes = 0;
    bool lost = false;
    uint32_t lostIdx = 0;
};

struct IotcSession;

// One AV channel end. It holds its session and the session's avs map holds it back, so the pair
// stays alive until stopAv or closeSession takes the map entry out. Where both locks are needed,
// sendMu is taken before sess->mu.
struct AvChan {
    int handle = -1;
    int chan = 0;
    bool server = false;
    uint32_t reqId = 0;
    std::shared_ptr<IotcSession> sess;
    // guarded by sess->mu
    int state = 0;   // 0 up, else the code every call answers once the queues are empty
    // Message type and body, in order of arrival.
    std::deque<std::pair<uint32_t, Bytes>> ioctrl;
    // Bytes the local reader has taken but not yet given back to the peer as credit; see
    // creditBack.
    size_t ioConsumed = 0;
    // What this end may still send. avSendIOCtrl subtracts from it and the peer's M_CREDIT adds to
    // it.
    uint32_t ioCredit = kIoctrlWindow;
    FrameQueue video, audio;
    // The next frame indexes, one run for each kind. sendFrame advances them under sendMu.
    uint32_t videoSeq = 0, audioSeq = 0;
    // Bound on video and audio bytes waiting in the link together. This one is read and changed
    // under sendMu, not sess->mu.
    size_t resendBytes = 2 * 1024 * 1024;
    // Lets one sender at a time onto the channel. avSendIOCtrl keeps it while waiting for credit,
    // so that messages leave in the order of the calls, and frame sends on the channel queue up
    // behind it.
    std::mutex sendMu;
};

// One RDT channel end, usable once both sides have announced it. Like AvChan it forms a cycle with
// its session, which endRdt or closeSession breaks by removing the map entry.
struct RdtChan {
    int handle = -1;
    int chan = 0;
    std::shared_ptr<IotcSession> sess;
    // guarded by sess->mu
    bool remoteOpen = false;
    // Set when a create has succeeded; from then on RDT_Create_Exit leaves the channel alone.
    bool ready = false;
    // Set by RDT_Create_Exit to end a create that is still waiting for the peer.
    bool exitRequested = false;
    bool abandoned = false;   // a create timed out: the open stays on offer for the next one
    int state = 0;
    ByteQueue in;
    uint32_t credit = kRdtWindow;
    // Held for a whole RDT_Write, so the pieces of two concurrent writes don't mix in the stream.
    std::mutex writeMu;
};

// A client's wish to open an AV channel. It waits in startReqs until an avServStart3 on that
// channel takes it, so the client may ask before the server is ready.
struct StartReq {
    uint32_t id;
    std::string account, password;
};

// State of one session on either side. API threads and the link's I/O thread meet here under mu:
// the I/O thread files messages into the maps and queues, and the API calls wait on cv for what
// they need.
struct IotcSession : Handler, std::enable_shared_from_this<IotcSession> {
    int sid = -1;
    bool deviceSide = false;
    std::string uid;
    // Null until the connect or listen has made the link. It is set once under mu and not
    // replaced, which is why callers that came through connectedSession use it without the lock.
    std::shared_ptr<Session> net;
    Canceller connectCancel;   // fired by a stop; stays fired, so a stop never comes too early

    std::mutex mu;
    // Shared by all waits of the session, whatever they wait for. Wake-ups therefore use
    // notify_all, and waitUntil tests its condition again after each one.
    std::condition_variable cv;
    int closeCode = 0;   // IOTC code once the link is gone (-22, -23, -14)
    // The same closing in the terms of the other two families. They are set together with
    // closeCode, so a non-zero closeCode means that all three are valid.
    int avCode = 0, rdtCode = 0;
    // Channel 0 starts on and the rest start off. IOTC_Session_Get_Free_Channel goes by this; the
    // AV and RDT starts go by channelTaken instead.
    bool channelOn[IOTC_MAX_CHANNEL] = {true};
    std::map<int, std::shared_ptr<AvChan>> avs;
    std::map<int, std::shared_ptr<RdtChan>> rdts;
    std::set<int> serving;                       // channels with an avServStart3 waiting
    std::set<int> clientStarting;                // channels with an avClientStart2 waiting
    std::set<int> servExit;                      // avServExit on a waiting channel
    std::map<int, std::deque<StartReq>> startReqs;
    // An id is in here from before its request is sent until the answer comes or the wait ends. An
    // acceptance whose id is missing is answered with M_AV_STOP.
    std::set<uint32_t> awaiting;                                // our avClientStart2 requests
    // A peer's answer on its way from the I/O thread to the waiting avClientStart2. av is set when
    // the peer accepted.
    struct Ack {
        int aux;
        uint32_t servType;
        std::shared_ptr<AvChan> av;
    };
    std::map<uint32_t, Ack> startAcks;
    // Channels the peer has opened before a create here was ready for it. RDT_Create takes the
    // entry and then has no need to wait.
    std::set<int> remoteRdtOpen;
    sessionStatusCB statusCb = nullptr;

    void onMessage(const Header &h, Bytes &&body) override;
    void onMessages(std::vector<Message> &batch) override;
    void onClosed(int reason) override;
    void handleLocked(const Header &h, Bytes &body, std::unique_lock<std::mutex> &l);
    // The I/O thread calls into this object until it is joined: stop it before any member
    // goes (members are destroyed in reverse order, the link last of all).
    ~IotcSession() override {
        std::shared_ptr<Session> link;
        {
            // Copied under the lock but closed after it is released: close waits for the I/O
            // thread, and that thread may itself be waiting for mu.
            std::lock_guard<std::mutex> l(mu);
            link = net;
        }
        if (link) link->close(false);
    }

    // Frame and stream bodies handed back by the receivers, reused for the next large ones.
    BufferPool pool;
    Bytes obtain(size_t n) override { return pool.get(n); }
    void recycle(Bytes &&b) { pool.put(std::move(b)); }
    // Needs mu held. A channel number carries one use at a time, AV or RDT, and a start still in
    // progress counts as a use. A queued start request does not, otherwise avServStart3 could not
    // take the channel to answer it.
    bool channelTaken(int ch) const {
        return avs.count(ch) || rdts.count(ch) || serving.count(ch) || clientStarting.count(ch);
    }
};

// Declared ahead because handleLocked creates the client's end of a channel as soon as the
// acceptance arrives.
std::shared_ptr<AvChan> makeAv(const std::shared_ptr<IotcSession> &s, int ch, bool server, uint32_t reqId);

// Never destroyed, like the state of a C library: a process may exit while its threads
// are still inside these calls, and exit handlers must not free what they use.
HandleTable<IotcSession> &g_sessions = *new HandleTable<IotcSession>;
HandleTable<AvChan> &g_avs = *new HandleTable<AvChan>;
HandleTable<RdtChan> &g_rdts = *new HandleTable<RdtChan>;
Listener &g_listener = *new Listener;
// Stays fired after an exit until IOTC_Initialize2 or IOTC_Device_Login resets it.
Canceller &g_listenCancel = *new Canceller;
std::atomic<bool> g_loggedIn{false};
std::atomic<loginInfoCB> g_loginCb{nullptr};

// The configured time-out in milliseconds, after ctl::aliveMs has had the chance to change it.
int aliveMs() { return ctl::aliveMs(g_aliveSec.load() * 1000); }

// Takes one message under `l`, which a reply sent on the way releases for a moment.
void IotcSession::handleLocked(const Header &h, Bytes &body, std::unique_lock<std::mutex> &l) {
    const int ch = h.chan;
    switch (h.type) {
    case M_AV_START: {
        // A server waiting in avServStart3 does not count as a conflict here, since it is the one
        // the request is meant for.
        if (avs.count(ch) || rdts.count(ch) || clientStarting.count(ch)) {
            // Anything read under the lock may be out of date once it is taken again, so this
            // branch returns at once. The lock must be held on return, because onMessages goes on
            // with the next message.
            l.unlock();
            net->send(M_AV_START_ACK, uint8_t(ch), 2, h.a, 0, nullptr, 0);
            l.lock();
            return;
        }
        StartReq r{h.a, {}, {}};
        // The added zero ends the strings whatever the peer sent. "bob\0pw\0" grows to 8 bytes:
        // the account is 3 long, 4 < 8, so the password starts at offset 4. A bare "bob" becomes 4
        // bytes, 4 < 4 fails, and the password stays empty.
        body.push_back(0);
        r.account = body.data();
        if (r.account.size() + 1 < body.size()) r.password = body.data() + r.account.size() + 1;
        startReqs[ch].push_back(std::move(r));
        break;
    }
    case M_AV_START_ACK: {
        if (!awaiting.count(h.a)) {   // the client gave up meanwhile: release the server side
            if (h.aux == 0) {
                l.unlock();
                net->send(M_AV_STOP, uint8_t(ch), 0, 0, 0, nullptr, 0);
                l.lock();
                return;
            }
            break;
        }
        // The id is used up by its first answer.
        awaiting.erase(h.a);
        std::shared_ptr<AvChan> av;
        if (h.aux == 0) {
            // registered here, before any message that follows the answer is read
            av = makeAv(shared_from_this(), ch, false, h.a);
            avs[ch] = av;
        }
        // Leaves the result for avClientStart2, which wakes because the caller notifies cv after
        // this message.
        startAcks[h.a] = Ack{h.aux, h.b, av};
        break;
    }
    case M_AV_CANCEL: {
        // The request is either still queued and simply removed, or already accepted, in which
        // case its channel is closed. The reqId comparison keeps a late cancel off a newer channel
        // with the same number. If avServStart3 is just checking the account, neither matches, and
        // the client's M_AV_STOP in reply to the acceptance does the work.
        auto &q = startReqs[ch];
        auto it = std::find_if(q.begin(), q.end(), [&](const StartReq &r) { return r.id == h.a; });
        if (it != q.end()) q.erase(it);
        else if (auto av = avs.find(ch); av != avs.end() && av->second->reqId == h.a && av->second->state == 0)
            av->second->state = AV_ER_SESSION_CLOSE_BY_REMOTE;
        break;
    }
    case M_AV_STOP:
        // Only the state changes. The channel stays in avs, and its number stays taken, until the
        // local side stops it; what is already queued can still be read.
        if (auto av = avs.find(ch); av != avs.end() && av->second->state == 0)
            av->second->state = AV_ER_SESSION_CLOSE_BY_REMOTE;
        break;
    case M_IOCTRL:
        if (body.size() > size_t(kMaxIoctrl)) {   // no sender of ours makes one: a broken peer
            fprintf(stderr, "tutk: IO-control message of %zu bytes from the peer dropped\n", body.size());
            break;
        }
        if (auto av = avs.find(ch); av != avs.end()) av->second->ioctrl.emplace_back(h.a, std::move(body));
        break;
    case M_VIDEO:
    case M_AUDIO: {
        auto av = avs.find(ch);
        if (av == avs.end()) break;
        // recvFrame subtracts the info size from the body size without a check of its own, so this
        // test is what keeps that from going below zero.
        if (h.aux > kMaxInfo || h.aux > body.size()) {
            fprintf(stderr, "tutk: frame with a %u-byte info blob in %zu bytes dropped\n", h.aux, body.size());
            break;
        }
        FrameQueue &fq = h.type == M_VIDEO ? av->second->video : av->second->audio;
        size_t cap = size_t(g_clientBufKB.load()) * 1024;
        // An empty queue takes a frame of any size, so one larger than the cap still gets through.
        // With a 64 KiB cap and 60 KiB queued, a 5 KiB frame is lost, yet an 80 KiB frame is
        // accepted once the queue is empty.
        if (!fq.q.empty() && fq.bytes + body.size() > cap) {
            // the reader fell behind: the frame is lost, the next receive says so
            fq.lost = true;
            fq.lostIdx = h.a;
            break;
        }
        // Counted before the move, which leaves body empty.
        fq.bytes += body.size();
        fq.q.push_back(Frame{std::move(body), h.aux, h.a});
        break;
    }
    case M_CREDIT:
        if (h.aux == KVO_P2P_KIND_IOCTRL) {
            // Wakes an avSendIOCtrl waiting for room, through the notify that follows. Credit for
            // a channel that is already gone is ignored.
            if (auto av = avs.find(ch); av != avs.end()) av->second->ioCredit += h.a;
        } else if (h.aux == KVO_P2P_KIND_RDT) {
            if (auto r = rdts.find(ch); r != rdts.end()) r->second->credit += h.a;
        }
        break;
    case M_RDT_OPEN:
        // A channel that has already seen the peer's open leaves the new one in remoteRdtOpen: it
        // belongs to the next create on this number, after the present channel has been destroyed.
        if (auto r = rdts.find(ch); r != rdts.end() && !r->second->remoteOpen) r->second->remoteOpen = true;
        else remoteRdtOpen.insert(ch);
        break;
    case M_RDT_DATA:
        // Data counts only between the peer's open and the end of the channel; anything else is
        // discarded.
        if (auto r = rdts.find(ch); r != rdts.end() && r->second->remoteOpen && r->second->state == 0)
            r->second->in.push(std::move(body));
        break;
    case M_RDT_CLOSE:
        // A peer that opened and closed again before a create here must not look open to that
        // create.
        remoteRdtOpen.erase(ch);
        // Bytes already received stay in the queue, and RDT_Read delivers them before it reports
        // this state.
        if (auto r = rdts.find(ch); r != rdts.end() && r->second->state == 0)
            r->second->state = h.aux ? RDT_ER_REMOTE_ABORT : RDT_ER_RDT_DESTROYED;
        break;
    default:
        fprintf(stderr, "tutk: unknown message type %u ignored\n", h.type);
        return;
    }
}

// Nobody waits on the session's condition for AV frames (their receive never blocks): a
// stream of them wakes none of the threads waiting there for other things.
static bool wakesWaiters(uint16_t type) { return type != M_VIDEO && type != M_AUDIO; }

void IotcSession::onMessage(const Header &h, Bytes &&body) {
    std::unique_lock<std::mutex> l(mu);
    handleLocked(h, body, l);
    // Released before the notify, so a woken thread doesn't run straight into a lock that is still
    // held.
    l.unlock();
    if (wakesWaiters(h.type)) cv.notify_all();
}

// Files a whole batch and wakes the waiters at most once, after the last message. A batch of
// nothing but video and audio wakes nobody.
void IotcSession::onMessages(std::vector<Message> &batch) {
    bool wake = false;
    std::unique_lock<std::mutex> l(mu);
    for (Message &m : batch) {
        wake = wake || wakesWaiters(m.h.type);
        handleLocked(m.h, m.body, l);
    }
    l.unlock();
    if (wake) cv.notify_all();
}

void IotcSession::onClosed(int reason) {
    sessionStatusCB cb;
    int code;
    {
        std::lock_guard<std::mutex> l(mu);
        // The first cause wins. After a local close, closeSession has already put its codes in
        // place and they stay.
        if (closeCode == 0) {
            if (reason == TIMED_OUT) {
                closeCode = IOTC_ER_REMOTE_TIMEOUT_DISCONNECT;
                avCode = AV_ER_REMOTE_TIMEOUT_DISCONNECT;
                rdtCode = IOTC_ER_REMOTE_TIMEOUT_DISCONNECT;
            } else if (reason == REMOTE_CLOSE) {
                closeCode = IOTC_ER_SESSION_CLOSE_BY_REMOTE;
                avCode = AV_ER_SESSION_CLOSE_BY_REMOTE;
                rdtCode = RDT_ER_REMOTE_EXIT;
            } else {
                closeCode = IOTC_ER_INVALID_SID;
                avCode = AV_ER_IOTC_SESSION_CLOSED;
                rdtCode = RDT_ER_LOCAL_EXIT;
            }
        }
        // Channels that ended earlier for a reason of their own keep that reason.
        for (auto &a : avs)
            if (a.second->state == 0) a.second->state = avCode;
        for (auto &r : rdts)
            if (r.second->state == 0) r.second->state = rdtCode;
        // Copied so that the callback can run without mu; it may then call functions such as
        // IOTC_Session_Check, which take that lock.
        cb = statusCb;
        code = closeCode;
    }
    cv.notify_all();
    // A close made on this side is not reported, since the caller knows of it.
    if (cb && reason != LOCAL_CLOSE) cb(sid, code);
}

// Finds a session whose link exists and is still up, or sets *err and returns null. The answer
// holds for this moment only: the link can go right afterwards, so callers that wait test
// closeCode again.
std::shared_ptr<IotcSession> connectedSession(int sid, int *err) {
    auto s = g_sessions.get(sid);
    if (!s) {
        *err = IOTC_ER_INVALID_SID;
        return nullptr;
    }
    std::lock_guard<std::mutex> l(s->mu);
    if (!s->net) {
        *err = IOTC_ER_INVALID_SID;
        return nullptr;
    }
    if (s->closeCode) {
        *err = s->closeCode;
        return nullptr;
    }
    return s;
}

// The AV code for a session that cannot carry a new channel.
int avCodeOf(int iotcErr) {
    if (iotcErr == IOTC_ER_REMOTE_TIMEOUT_DISCONNECT) return AV_ER_REMOTE_TIMEOUT_DISCONNECT;
    if (iotcErr == IOTC_ER_SESSION_CLOSE_BY_REMOTE) return AV_ER_SESSION_CLOSE_BY_REMOTE;
    return AV_ER_INVALID_SID;
}

// Tears down the local end of a session (also used by de-initialisation).
void closeSession(const std::shared_ptr<IotcSession> &s) {
    // Comes first so that a connect still dialling gives up. Such a session has no link yet, and
    // the connect itself notices that its number is gone.
    s->connectCancel.fire();
    std::shared_ptr<Session> net;
    std::vector<int> avh, rdth;
    {
        std::lock_guard<std::mutex> l(s->mu);
        net = s->net;
        // Set before the link is closed, so that onClosed finds a code in place and leaves it.
        if (s->closeCode == 0) {
            s->closeCode = IOTC_ER_INVALID_SID;
            s->avCode = AV_ER_IOTC_SESSION_CLOSED;
            s->rdtCode = RDT_ER_LOCAL_EXIT;
        }
        for (auto &a : s->avs) {
            if (a.second->state == 0) a.second->state = s->avCode;
            avh.push_back(a.second->handle);
        }
        for (auto &r : s->rdts) {
            if (r.second->state == 0) r.second->state = s->rdtCode;
            rdth.push_back(r.second->handle);
        }
    }
    // Calls blocked on the session see the new codes and return.
    s->cv.notify_all();
    // Done without mu, because closing leads to onClosed, which takes it.
    if (net) net->close(false);
    // handles of a closed session answer "invalid" from now on
    for (int h : avh) g_avs.remove(h);
    for (int h : rdth) g_rdts.remove(h);
    std::lock_guard<std::mutex> l(s->mu);
    // Breaks the cycle between the session and its channels, so that both are freed when the last
    // call using them returns.
    s->avs.clear();
    s->rdts.clear();
}

// Needs sess->mu. Small amounts are saved up so that each message read doesn't cost a credit
// message: three full 16 KiB messages stay below the 64 KiB quarter, and the fourth sends the
// whole sum back.
void creditBack(AvChan &av, size_t n) {
    av.ioConsumed += n;
    if (av.ioConsumed >= kIoctrlWindow / 4) {
        uint32_t c = uint32_t(av.ioConsumed);
        av.ioConsumed = 0;
        av.sess->net->send(M_CREDIT, uint8_t(av.chan), KVO_P2P_KIND_IOCTRL, c, 0, nullptr, 0);
    }
}

// Waits on the session's cv until p holds or the deadline passes, with `l` released while it
// sleeps. The condition is tested before the clock, so a deadline already reached still succeeds
// when there is something to take; a time-out of 0 is thus a plain poll.
template <class Pred>
bool waitUntil(IotcSession &s, std::unique_lock<std::mutex> &l, uint64_t deadline, Pred p) {
    while (!p()) {
        uint64_t now = nowMs();
        if (now >= deadline) return false;
        s.cv.wait_for(l, std::chrono::milliseconds(deadline - now));
    }
    return true;
}

// Queues one frame without waiting for the reader. A frame that doesn't fit the resend limit is
// refused and the caller decides what to do with it.
int sendFrame(int h, uint16_t type, const char *data, int size, const void *info, int infoSize, const char *fn) {
    // ctl::enter can make the call fail by test control: a non-zero answer is returned as it is,
    // before anything has changed. The other entry points that use it follow the same pattern.
    if (int c = ctl::enter(fn)) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (size < 0 || (size > 0 && !data) || infoSize < 0 || infoSize > kMaxInfo || (infoSize > 0 && !info))
        return AV_ER_INVALID_ARG;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    {
        std::lock_guard<std::mutex> l(s.mu);
        if (av->state) return av->state;
    }
    const bool video = type == M_VIDEO;
    // Marks what the link has waiting by channel and kind, so it can be counted or dropped
    // separately: handle 3 uses 6 for video and 7 for audio. The counting and dropping calls below
    // rely on the same numbering.
    const int tag = h * 2 + (video ? 0 : 1);
    std::lock_guard<std::mutex> sl(av->sendMu);
    size_t pending = s.net->pendingBytes(h * 2) + s.net->pendingBytes(h * 2 + 1);
    // With 1536 KiB waiting and a 2048 KiB limit, a 600 KiB frame makes 2136 and is refused. When
    // nothing is waiting, a frame of any size passes, or one above the limit could never be sent.
    if (pending + size_t(size) + size_t(infoSize) > av->resendBytes && pending > 0) return AV_ER_EXCEED_MAX_SIZE;
    // Taken after the size check, so a refused frame uses up no index. One dropped by test control
    // below does, and the receiver sees the gap.
    uint32_t idx = video ? av->videoSeq++ : av->audioSeq++;
    int action = 0, bytes = 0;
    int copies = 1;
    size_t n = size_t(size);
    if (ctl::takeMangle(video ? KVO_P2P_KIND_VIDEO : KVO_P2P_KIND_AUDIO, av->chan, &action, &bytes)) {
        if (action == KVO_P2P_MANGLE_DROP) return 0;
        if (action == KVO_P2P_MANGLE_DUPLICATE) copies = 2;
        // Shortens the data alone; the info blob goes out whole. A negative count is treated as 0.
        if (action == KVO_P2P_MANGLE_TRUNCATE) n = std::min(n, size_t(std::max(0, bytes)));
    }
    for (int i = 0; i < copies; ++i)
        if (!s.net->send(type, uint8_t(av->chan), uint8_t(infoSize), idx, 0, info, size_t(infoSize), data, n, tag)) {
            // The link no longer takes messages. If the closing has already been recorded, its
            // code is more exact than the general one.
            std::lock_guard<std::mutex> l(s.mu);
            return av->state ? av->state : AV_ER_SESSION_CLOSE_BY_REMOTE;
        }
    return 0;
}

// Takes the oldest queued frame and returns its data size, without ever waiting. Order of answers:
// a loss first, then queued frames, and the channel's end code once the queue is empty.
int recvFrame(int h, bool video, char *buf, int bufSize, int *actual, int *expected, char *info, int infoMax,
              int *infoActual, unsigned *idx, const char *fn) {
    if (int c = ctl::enter(fn)) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (!buf || bufSize <= 0 || infoMax < 0) return AV_ER_INVALID_ARG;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    Frame f;
    {
        std::lock_guard<std::mutex> l(s.mu);
        FrameQueue &fq = video ? av->video : av->audio;
        // Reported ahead of the frames still queued, although those were received before the lost
        // one. Clearing the flag makes the next call go on with them.
        if (fq.lost) {
            fq.lost = false;
            if (idx) *idx = fq.lostIdx;
            return AV_ER_LOSED_THIS_FRAME;
        }
        if (fq.q.empty()) return av->state ? av->state : AV_ER_DATA_NOREADY;
        f = std::move(fq.q.front());
        fq.q.pop_front();
        fq.bytes -= f.body.size();
    }
    int dataSize = int(f.body.size() - f.infoSize);
    if (idx) *idx = f.idx;
    if (expected) *expected = dataSize;
    if (infoActual) *infoActual = f.infoSize;
    // Copies what fits, while infoActual gives the full size, so the caller can tell that the blob
    // was cut.
    if (info && infoMax > 0) memcpy(info, f.body.data(), size_t(std::min<int>(infoMax, f.infoSize)));
    if (dataSize > bufSize) {
        // By now idx, expected and info are filled in, so the caller learns which frame it was and
        // how large a buffer it needed.
        if (actual) *actual = 0;
        return AV_ER_MEM_INSUFF;   // the frame does not fit: it is dropped
    }
    memcpy(buf, f.body.data() + f.infoSize, size_t(dataSize));
    if (actual) *actual = dataSize;
    // Gives the buffer to the session's pool, from which obtain serves later incoming messages.
    s.recycle(std::move(f.body));
    return dataSize;
}

// Fills in a channel but registers it nowhere. handle stays -1 until the caller has added it to
// g_avs.
std::shared_ptr<AvChan> makeAv(const std::shared_ptr<IotcSession> &s, int ch, bool server, uint32_t reqId) {
    auto av = std::make_shared<AvChan>();
    av->chan = ch;
    av->server = server;
    av->reqId = reqId;
    av->sess = s;
    return av;
}

}  // namespace

extern "C" {

// ================================================================== IOTC

int IOTC_Initialize2(unsigned short) {
    if (int c = ctl::enter("IOTC_Initialize2")) return c;
    bool expected = false;
    // Of several calls at once, exactly one finds the flag clear and succeeds.
    if (!g_iotcInit.compare_exchange_strong(expected, true)) return IOTC_ER_ALREADY_INITIALIZED;
    // A listen exit of an earlier run must not end the first listen of this one, which
    // may begin before the login.
    g_listenCancel.reset();
    return IOTC_ER_NoERROR;
}

int IOTC_DeInitialize(void) {
    if (int c = ctl::enter("IOTC_DeInitialize")) return c;
    // Fired first so that a blocked IOTC_Listen returns before the listener under it is closed.
    // Sessions leave the table before they are torn down, so no other call can close the same one
    // again.
    g_listenCancel.fire();
    for (int sid : g_sessions.handles())
        if (auto s = g_sessions.remove(sid)) closeSession(s);
    g_listener.closeListener();
    g_loggedIn = false;
    g_iotcInit = false;
    return IOTC_ER_NoERROR;
}

void IOTC_Get_Version(unsigned int *v) {
    if (v) *v = 0x04030201;
}

int IOTC_Set_Max_Session_Number(unsigned int n) {
    if (int c = ctl::enter("IOTC_Set_Max_Session_Number")) return c;
    // 0 becomes 1. Sessions already open beyond a lowered limit are left alone.
    g_maxSessions = n ? n : 1;
    return IOTC_ER_NoERROR;
}

int IOTC_Setup_Session_Alive_Timeout(unsigned int sec) {
    if (int c = ctl::enter("IOTC_Setup_Session_Alive_Timeout")) return c;
    // 0 becomes 1 and 1000 becomes 600.
    g_aliveSec = int(std::max(1u, std::min(sec, 600u)));
    return IOTC_ER_NoERROR;
}

// Reserves a number for a later connect. Sessions of both roles count towards the limit, including
// those not connected yet.
int IOTC_Get_SessionID(void) {
    if (int c = ctl::enter("IOTC_Get_SessionID")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    size_t n = g_sessions.all().size();
    if (n >= g_maxSessions.load()) return IOTC_ER_EXCEED_MAX_SESSION;
    int sid = g_sessions.add(std::make_shared<IotcSession>());
    if (sid < 0) return IOTC_ER_EXCEED_MAX_SESSION;
    g_sessions.get(sid)->sid = sid;
    return sid;
}

int IOTC_Connect_ByUID_Parallel(const char *uid, int sid) {
    // Kept until the session has been found, so that an injected failure also gives the number
    // back through fail, as a real one does.
    const int injected = ctl::enter("IOTC_Connect_ByUID_Parallel");
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    auto s = g_sessions.get(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (s->net) return IOTC_ER_INVALID_SID;   // already connected
    }
    // A failed connect gives its session number back: callers that retry with a
    // fresh number and never close the failed one would otherwise run out of them.
    auto fail = [&](int code) {
        // The number may have been closed and given to another session meanwhile; that one must
        // stay.
        if (g_sessions.get(sid) == s) g_sessions.remove(sid);
        return code;
    };
    if (injected) return fail(injected);
    if (!uid || !*uid) return fail(IOTC_ER_UNKNOWN_DEVICE);
    // The stop came before the connect. The canceller stays fired, so this session can't be
    // connected any more.
    if (s->connectCancel.fired()) return fail(IOTC_ER_CONNECT_IS_STOPPED);
    switch (ctl::deviceState(uid)) {
    case KVO_P2P_STATE_ASLEEP: return fail(IOTC_ER_DEVICE_IS_SLEEP);
    case KVO_P2P_STATE_OFFLINE: return fail(IOTC_ER_DEVICE_OFFLINE);
    case KVO_P2P_STATE_BUSY: return fail(IOTC_ER_EXCEED_MAX_SESSION);
    default: break;
    }
    std::string ip;
    int peerPort = 0, localPort = 0;
    int fd = dialDevice(uid, PROTO_TUTK, &s->connectCancel, 10000, &ip, &peerPort, &localPort);
    if (fd < 0) {
        // A failed dial comes back as a negated DIAL_ code.
        switch (-fd) {
        case DIAL_ASLEEP: return fail(IOTC_ER_DEVICE_IS_SLEEP);
        case DIAL_OFFLINE: return fail(IOTC_ER_DEVICE_OFFLINE);
        case DIAL_BUSY: return fail(IOTC_ER_EXCEED_MAX_SESSION);
        case DIAL_STOPPED: return fail(IOTC_ER_CONNECT_IS_STOPPED);
        case DIAL_NOT_LISTENING: return fail(IOTC_ER_DEVICE_NOT_LISTENING);
        default: return fail(IOTC_ER_FAIL_CREATE_SOCKET);
        }
    }
    auto net = std::make_shared<Session>(fd, uid, false, aliveMs());
    net->peerIp = ip;
    net->peerPort = peerPort;
    net->localPort = localPort;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Stored before start, because the handler answers messages through net as soon as the I/O
        // thread runs.
        s->uid = uid;
        s->net = net;
    }
    // closeSession may have run while net was still null and had no link to close, so it is closed
    // here. The number is already out of the table, which is why fail isn't used.
    if (g_sessions.get(sid) != s) {   // closed while connecting
        net->close(false);
        return IOTC_ER_CONNECT_IS_STOPPED;
    }
    net->start(s.get());
    return sid;
}

int IOTC_Connect_Stop_BySID(int sid) {
    if (int c = ctl::enter("IOTC_Connect_Stop_BySID")) return c;
    auto s = g_sessions.get(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    // A stop that comes before the connect has begun ends it as soon as it begins.
    bool connected;
    {
        std::lock_guard<std::mutex> l(s->mu);
        connected = s->net != nullptr;
    }
    // A session that is already connected is left as it is, and the call still succeeds.
    if (!connected) s->connectCancel.fire();
    return IOTC_ER_NoERROR;
}

int IOTC_Session_Check(int sid, struct st_SInfo *info) {
    if (int c = ctl::enter("IOTC_Session_Check")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return err;
    // info may be null when the caller just wants to know whether the session is up.
    if (info) {
        memset(info, 0, sizeof *info);
        info->Mode = IOTC_MODE_LAN;
        info->CorD = s->deviceSide ? 1 : 0;
        snprintf(info->UID, sizeof info->UID, "%s", s->uid.c_str());
        snprintf(info->RemoteIP, sizeof info->RemoteIP, "%s", s->net->peerIp.c_str());
        info->RemotePort = uint16_t(s->net->peerPort);
        info->IOTCVersion = 0x04030201;
        info->NatType = 0;
    }
    return IOTC_ER_NoERROR;
}

int IOTC_Session_Check_ByCallBackFn(int sid, sessionStatusCB cb) {
    if (int c = ctl::enter("IOTC_Session_Check_ByCallBackFn")) return c;
    auto s = g_sessions.get(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    // Works before the connect too. A session that has closed already won't call back for it, so
    // the code is returned here instead.
    std::lock_guard<std::mutex> l(s->mu);
    s->statusCb = cb;
    return s->closeCode ? s->closeCode : IOTC_ER_NoERROR;
}

int IOTC_Session_Close(int sid) {
    if (int c = ctl::enter("IOTC_Session_Close")) return c;
    // Removal decides who closes: a second call finds nothing and gets the invalid code.
    auto s = g_sessions.remove(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    closeSession(s);
    return IOTC_ER_NoERROR;
}

int IOTC_Session_Get_Free_Channel(int sid) {
    if (int c = ctl::enter("IOTC_Session_Get_Free_Channel")) return c;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return err;
    std::lock_guard<std::mutex> l(s->mu);
    // Starts at 1, since channel 0 is on from the start and not handed out. The channel found is
    // switched on at once, so the next call gets a different one until IOTC_Session_Channel_OFF
    // frees it.
    for (int ch = 1; ch < IOTC_MAX_CHANNEL; ++ch)
        if (!s->channelOn[ch] && !s->channelTaken(ch)) {
            s->channelOn[ch] = true;
            return ch;
        }
    return IOTC_ER_CH_NOT_ON;
}

int IOTC_Session_Channel_ON(int sid, unsigned char ch) {
    if (int c = ctl::enter("IOTC_Session_Channel_ON")) return c;
    if (ch >= IOTC_MAX_CHANNEL) return IOTC_ER_CH_NOT_ON;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return err;
    std::lock_guard<std::mutex> l(s->mu);
    s->channelOn[ch] = true;
    return IOTC_ER_NoERROR;
}

int IOTC_Session_Channel_OFF(int sid, unsigned char ch) {
    if (ch >= IOTC_MAX_CHANNEL) return IOTC_ER_CH_NOT_ON;
    auto s = g_sessions.get(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    std::lock_guard<std::mutex> l(s->mu);
    // Channel 0 can't be switched off; the request is accepted without effect.
    if (ch) s->channelOn[ch] = false;
    return IOTC_ER_NoERROR;
}

int IOTC_Device_Login(const char *uid) {
    if (int c = ctl::enter("IOTC_Device_Login")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    if (!uid || !*uid) return IOTC_ER_UNKNOWN_DEVICE;
    // The order matters to an IOTC_Listen already waiting for the login: listener and canceller
    // must be ready before g_loggedIn lets it go on.
    if (!g_listener.open(uid, PROTO_TUTK)) return IOTC_ER_FAIL_SOCKET_BIND;
    g_listenCancel.reset();
    g_loggedIn = true;
    if (loginInfoCB cb = g_loginCb.load()) cb(IOTC_LOGIN_INFO_SERVER_REACHED | IOTC_LOGIN_INFO_LOGGED_IN);
    return IOTC_ER_NoERROR;
}

int IOTC_Listen(unsigned int timeoutMs) {
    if (int c = ctl::enter("IOTC_Listen")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    if (g_listenCancel.fired()) return IOTC_ER_LISTEN_EXITED;
    // One deadline covers both the wait for the login and the wait for a client.
    uint64_t deadline = nowMs() + timeoutMs;
    while (!g_loggedIn) {   // not logged in yet: wait for the login like a real listen would
        if (g_listenCancel.fired()) return IOTC_ER_LISTEN_EXITED;
        if (nowMs() >= deadline) return IOTC_ER_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (;;) {
        unsigned open = 0;
        for (auto &s : g_sessions.all()) {
            std::lock_guard<std::mutex> l(s->mu);
            // Counts sessions accepted here that are still up. Closed ones not yet released by the
            // caller don't use up a place.
            open += (s->deviceSide && s->closeCode == 0) ? 1 : 0;
        }
        std::string ip;
        int peerPort = 0, localPort = 0;
        uint64_t now = nowMs();
        // 0 once the deadline has passed, which still gives a client already waiting its chance.
        int left = now >= deadline ? 0 : int(deadline - now);
        int fd = g_listener.accept(left, &g_listenCancel, open >= g_maxSessions.load(), &ip, &peerPort, &localPort);
        if (fd == -1) return IOTC_ER_TIMEOUT;
        if (fd == -2) return IOTC_ER_LISTEN_EXITED;
        if (fd < 0) return IOTC_ER_NOT_INITIALIZED;
        auto s = std::make_shared<IotcSession>();
        s->deviceSide = true;
        s->uid = g_listener.id();
        int sid = g_sessions.add(s);
        if (sid < 0) {
            ::close(fd);
            return IOTC_ER_EXCEED_MAX_SESSION;
        }
        s->sid = sid;
        auto net = std::make_shared<Session>(fd, s->uid, true, aliveMs());
        net->peerIp = ip;
        net->peerPort = peerPort;
        net->localPort = localPort;
        {
            std::lock_guard<std::mutex> l(s->mu);
            // As in the connect, the link is in place before start lets messages in.
            s->net = net;
        }
        net->start(s.get());
        return sid;
    }
}

// Also works in advance: with no listen running, the next one returns IOTC_ER_LISTEN_EXITED at
// once.
int IOTC_Listen_Exit(void) {
    g_listenCancel.fire();
    return IOTC_ER_NoERROR;
}

int IOTC_Get_Login_Info(unsigned int *info) {
    if (int c = ctl::enter("IOTC_Get_Login_Info")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    if (info) *info = g_loggedIn ? (IOTC_LOGIN_INFO_SERVER_REACHED | IOTC_LOGIN_INFO_LOGGED_IN) : 0;
    return IOTC_ER_NoERROR;
}

void IOTC_Get_Login_Info_ByCallBackFn(loginInfoCB cb) { g_loginCb = cb; }

// ================================================================== AV

int avInitialize(int maxChannels) {
    if (int c = ctl::enter("avInitialize")) return c;
    bool expected = false;
    if (!g_avInit.compare_exchange_strong(expected, true)) return AV_ER_ALREADY_INITIALIZED;
    return maxChannels > 0 ? maxChannels : 1;
}

int avDeInitialize(void) {
    // Clears the flag alone. Open channels stay until they are stopped or their session closes.
    if (int c = ctl::enter("avDeInitialize")) return c;
    g_avInit = false;
    return AV_ER_NoERROR;
}

int avGetAVApiVer(void) { return 0x04030201; }

// At least 64 KB. It applies to the next frame that arrives, on channels already open as well.
void avClientSetMaxBufSize(unsigned int kb) { g_clientBufKB = std::max(64u, kb); }

// Opens the client's end of an AV channel. The request goes out, the I/O thread registers the
// channel when the acceptance arrives, and this call then gives it a handle. Frames that come in
// between are already queued on it.
int avClientStart2(int sid, const char *account, const char *password, unsigned int timeoutSec,
                   unsigned int *servType, unsigned char ch, int *resend) {
    if (int c = ctl::enter("avClientStart2")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (ch >= IOTC_MAX_CHANNEL) return AV_ER_INVALID_ARG;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return avCodeOf(err);
    // Null strings are sent as empty ones. Account "cam" with password "x" makes a 6-byte body,
    // both ending zeros included.
    std::string acc = account ? account : "", pwd = password ? password : "";
    Bytes body(acc.begin(), acc.end());
    body.push_back(0);
    body.insert(body.end(), pwd.begin(), pwd.end());
    body.push_back(0);
    uint32_t id = g_reqIds++;
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (s->channelTaken(ch)) return AV_ER_IOTC_CHANNEL_IN_USED;
        // Both entries must exist before the request leaves. The answer can arrive at once, and
        // without the id in awaiting it would be treated as one nobody wants.
        s->clientStarting.insert(ch);
        s->awaiting.insert(id);
    }
    s->net->send(M_AV_START, ch, 0, id, 0, body.data(), body.size());
    std::unique_lock<std::mutex> l(s->mu);
    uint64_t deadline = nowMs() + uint64_t(std::max(1u, timeoutSec)) * 1000;
    waitUntil(*s, l, deadline, [&] { return s->startAcks.count(id) || s->closeCode; });
    // On success avs already holds the channel, so its number is at no moment free for another
    // start.
    s->clientStarting.erase(ch);
    auto it = s->startAcks.find(id);
    if (it == s->startAcks.end()) {
        // From here on an acceptance still under way is answered with M_AV_STOP. The cancel below
        // covers a request the server hasn't reached yet.
        s->awaiting.erase(id);
        int code = s->closeCode ? s->avCode : AV_ER_TIMEOUT;
        bool tell = !s->closeCode;
        l.unlock();
        if (tell) s->net->send(M_AV_CANCEL, ch, 0, id, 0, nullptr, 0);
        return code;
    }
    IotcSession::Ack ack = it->second;
    s->startAcks.erase(it);
    if (ack.aux == 1) return AV_ER_WRONG_VIEWACCorPWD;
    if (ack.aux != 0 || !ack.av) return AV_ER_IOTC_CHANNEL_IN_USED;
    int h = g_avs.add(ack.av);
    if (h < 0) {
        // No handle is left: takes back what the I/O thread registered, then lets the server's end
        // go.
        s->avs.erase(ch);
        l.unlock();
        s->net->send(M_AV_STOP, ch, 0, 0, 0, nullptr, 0);
        return AV_ER_EXCEED_MAX_CHANNEL;
    }
    ack.av->handle = h;
    if (servType) *servType = ack.servType;
    if (resend) *resend = 1;
    return h;
}

static int stopAv(int h, const char *fn) {
    if (int c = ctl::enter(fn)) return c;
    auto av = g_avs.remove(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    bool tell;
    {
        std::lock_guard<std::mutex> l(s.mu);
        tell = s.closeCode == 0;
        if (av->state == 0) av->state = AV_ER_LOCAL_EXIT;
        auto it = s.avs.find(av->chan);
        // The number may already belong to a newer channel, so the entry goes only if it is this
        // very one.
        if (it != s.avs.end() && it->second == av) s.avs.erase(it);
    }
    // Wakes an avRecvIOCtrl or avSendIOCtrl blocked on the channel; both return because state is
    // set.
    s.cv.notify_all();
    if (tell) {
        // Frames still waiting in the link are of no use to the peer now and would only delay the
        // stop.
        s.net->dropPending(h * 2);
        s.net->dropPending(h * 2 + 1);
        s.net->send(M_AV_STOP, uint8_t(av->chan), 0, 0, 0, nullptr, 0);
    }
    return AV_ER_NoERROR;
}

int avClientStop(int h) { return stopAv(h, "avClientStop"); }
int avServStop(int h) { return stopAv(h, "avServStop"); }

// Waits for a client's request on the channel and lets auth judge it. A refused client doesn't end
// the wait: the loop goes on to the next request under the same deadline.
int avServStart3(int sid, authFn auth, unsigned int timeoutSec, unsigned int servType, unsigned char ch,
                 int *resend) {
    if (int c = ctl::enter("avServStart3")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (ch >= IOTC_MAX_CHANNEL) return AV_ER_INVALID_ARG;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return avCodeOf(err);
    std::unique_lock<std::mutex> l(s->mu);
    if (s->channelTaken(ch)) return AV_ER_IOTC_CHANNEL_IN_USED;
    s->serving.insert(ch);
    // An exit left from an earlier wait must not end this one.
    s->servExit.erase(ch);
    uint64_t deadline = nowMs() + uint64_t(std::max(1u, timeoutSec)) * 1000;
    for (;;) {
        bool got = waitUntil(*s, l, deadline,
                             [&] { return !s->startReqs[ch].empty() || s->closeCode || s->servExit.count(ch); });
        if (!got || s->closeCode || s->servExit.count(ch)) {
            s->serving.erase(ch);
            // An exit takes precedence over a closed link, and that over the time-out.
            int code = s->servExit.count(ch) ? AV_ER_SERVER_EXIT : s->closeCode ? s->avCode : AV_ER_TIMEOUT;
            s->servExit.erase(ch);
            return code;
        }
        StartReq r = std::move(s->startReqs[ch].front());
        s->startReqs[ch].pop_front();
        // auth is the caller's code and may take its time, so it runs without the lock. The entry
        // in serving keeps the channel reserved meanwhile. Without an auth function each request
        // is accepted.
        l.unlock();
        bool ok = !auth || auth(r.account.c_str(), r.password.c_str()) != 0;
        l.lock();
        if (!ok) {
            l.unlock();
            s->net->send(M_AV_START_ACK, ch, 1, r.id, 0, nullptr, 0);
            l.lock();
            continue;
        }
        auto av = makeAv(s, ch, true, r.id);
        int h = g_avs.add(av);
        if (h < 0) {
            s->serving.erase(ch);
            return AV_ER_EXCEED_MAX_CHANNEL;
        }
        av->handle = h;
        // Registered before the answer is sent, so that whatever the client sends on receiving it
        // finds the channel.
        s->avs[ch] = av;
        s->serving.erase(ch);
        l.unlock();
        s->net->send(M_AV_START_ACK, ch, 0, r.id, servType, nullptr, 0);
        if (resend) *resend = 1;
        return h;
    }
}

int avServExit(int sid, unsigned char ch) {
    auto s = g_sessions.get(sid);
    if (!s) return AV_ER_INVALID_SID;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Affects a wait in progress only; without one, a later avServStart3 isn't ended by it.
        if (s->serving.count(ch)) s->servExit.insert(ch);
    }
    s->cv.notify_all();
    return AV_ER_NoERROR;
}

int avServSetResendSize(int h, unsigned int kb) {
    if (int c = ctl::enter("avServSetResendSize")) return c;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    std::lock_guard<std::mutex> l(av->sendMu);
    // 0 counts as 1 KB, so the limit can't be zero and avResendBufUsageRate can divide by it.
    av->resendBytes = size_t(std::max(1u, kb)) * 1024;
    return AV_ER_NoERROR;
}

int avServGetResendSize(int h) {
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    std::lock_guard<std::mutex> l(av->sendMu);
    return int(av->resendBytes);
}

int avServGetResendFrmCount(int h) {
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    return int(av->sess->net->pendingFrames(h * 2) + av->sess->net->pendingFrames(h * 2 + 1));
}

float avResendBufUsageRate(int h) {
    auto av = g_avs.get(h);
    if (!av) return 0.0f;
    size_t cap;
    {
        std::lock_guard<std::mutex> l(av->sendMu);
        cap = av->resendBytes;
    }
    size_t used = av->sess->net->pendingBytes(h * 2) + av->sess->net->pendingBytes(h * 2 + 1);
    // 512 KiB waiting against 2 MiB gives 0.25. The cap at 1 is needed because a single frame may
    // exceed the limit.
    return std::min(1.0f, float(used) / float(cap));
}

// Drops frames still waiting to go out: 0 video, 1 audio, 2 both. Other values change nothing.
int avServResetBuffer(int h, unsigned int which, unsigned int) {
    if (int c = ctl::enter("avServResetBuffer")) return c;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    if (which == 0 || which == 2) av->sess->net->dropPending(h * 2);
    if (which == 1 || which == 2) av->sess->net->dropPending(h * 2 + 1);
    return AV_ER_NoERROR;
}

int avSendIOCtrl(int h, unsigned int type, const char *data, int size) {
    if (int c = ctl::enter("avSendIOCtrl")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (size < 0 || size > kMaxIoctrl || (size > 0 && !data)) return AV_ER_INVALID_ARG;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    // The header counts too, so even empty messages use up credit and can't pile up at the peer
    // without bound. avRecvIOCtrl credits by the same measure.
    const uint32_t need = uint32_t(size) + sizeof(Header);
    std::lock_guard<std::mutex> sl(av->sendMu);
    {
        std::unique_lock<std::mutex> l(s.mu);
        // the peer takes messages as its reader consumes them: wait for room
        waitUntil(s, l, nowMs() + uint64_t(aliveMs()), [&] { return av->state || av->ioCredit >= need; });
        // Looked at before the credit, because the wait also ends when the channel does. A stop
        // from this side has a code of its own for senders.
        if (av->state) return av->state == AV_ER_LOCAL_EXIT ? AV_ER_SENDIOCTRL_EXIT : av->state;
        if (av->ioCredit < need) return AV_ER_TIMEOUT;
        av->ioCredit -= need;
    }
    int action = 0, bytes = 0, copies = 1;
    size_t n = size_t(size);
    if (ctl::takeMangle(KVO_P2P_KIND_IOCTRL, av->chan, &action, &bytes)) {
        // Reported as sent, the way a message lost on its way would look to the sender.
        if (action == KVO_P2P_MANGLE_DROP) return AV_ER_NoERROR;
        if (action == KVO_P2P_MANGLE_DUPLICATE) copies = 2;
        if (action == KVO_P2P_MANGLE_TRUNCATE) n = std::min(n, size_t(std::max(0, bytes)));
    }
    for (int i = 0; i < copies; ++i)
        if (!s.net->send(M_IOCTRL, uint8_t(av->chan), 0, type, 0, data, n)) {
            std::lock_guard<std::mutex> l(s.mu);
            return av->state ? av->state : AV_ER_SESSION_CLOSE_BY_REMOTE;
        }
    return AV_ER_NoERROR;
}

int avRecvIOCtrl(int h, unsigned int *type, char *buf, int bufSize, unsigned int timeoutMs) {
    if (int c = ctl::enter("avRecvIOCtrl")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (!buf || bufSize < 0) return AV_ER_INVALID_ARG;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    std::unique_lock<std::mutex> l(s.mu);
    waitUntil(s, l, nowMs() + timeoutMs, [&] { return !av->ioctrl.empty() || av->state; });
    // Messages that arrived before the channel ended are still delivered; the end code comes once
    // the queue is empty.
    if (av->ioctrl.empty()) {
        if (av->state) return av->state;
        return timeoutMs == 0 ? AV_ER_DATA_NOREADY : AV_ER_TIMEOUT;
    }
    auto m = std::move(av->ioctrl.front());
    av->ioctrl.pop_front();
    // Credited as soon as the message leaves the queue, even if it turns out too long for the
    // buffer. With the channel over, nobody needs the credit.
    if (av->state == 0) creditBack(*av, m.second.size() + sizeof(Header));
    l.unlock();
    if (type) *type = m.first;
    if (int(m.second.size()) > bufSize) {
        fprintf(stderr, "tutk: IO-control message of %zu bytes dropped, the buffer holds %d\n", m.second.size(),
                bufSize);
        return AV_ER_BUFPARA_MAXSIZE_INSUFF;
    }
    if (!m.second.empty()) memcpy(buf, m.second.data(), m.second.size());
    return int(m.second.size());
}

int avSendFrameData(int h, const char *data, int size, const void *info, int infoSize) {
    return sendFrame(h, M_VIDEO, data, size, info, infoSize, "avSendFrameData");
}

int avSendAudioData(int h, const char *data, int size, const void *info, int infoSize) {
    return sendFrame(h, M_AUDIO, data, size, info, infoSize, "avSendAudioData");
}

int avRecvFrameData(int h, char *buf, int bufSize, char *info, int infoMax, unsigned int *idx) {
    return recvFrame(h, true, buf, bufSize, nullptr, nullptr, info, infoMax, nullptr, idx, "avRecvFrameData");
}

int avRecvFrameData2(int h, char *buf, int bufSize, int *actual, int *expected, char *info, int infoMax,
                     int *infoActual, unsigned int *idx) {
    return recvFrame(h, true, buf, bufSize, actual, expected, info, infoMax, infoActual, idx, "avRecvFrameData2");
}

int avRecvAudioData(int h, char *buf, int bufSize, char *info, int infoMax, unsigned int *idx) {
    return recvFrame(h, false, buf, bufSize, nullptr, nullptr, info, infoMax, nullptr, idx, "avRecvAudioData");
}

// ================================================================== RDT

int RDT_Initialize(void) {
    if (int c = ctl::enter("RDT_Initialize")) return c;
    bool expected = false;
    // Success answers 32, given to the one call that sets the flag.
    return g_rdtInit.compare_exchange_strong(expected, true) ? 32 : RDT_ER_ALREADY_INITIALIZED;
}

int RDT_DeInitialize(void) {
    if (int c = ctl::enter("RDT_DeInitialize")) return c;
    g_rdtInit = false;
    return RDT_ER_NoERROR;
}

int RDT_GetRDTApiVer(void) { return 0x04030201; }

// Both sides call this for the same channel. Each announces its own open and waits for the
// other's, so it doesn't matter who comes first.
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
            // The peer still has the offer from the create that timed out, and may have answered
            // it since; then the wait below ends at once. A second M_RDT_OPEN would be kept there
            // as the offer for yet another channel.
            if (it->second->state == 0) {   // resume the earlier offer: no second open
                r = it->second;
                r->abandoned = false;
                r->exitRequested = false;
                announce = false;
            } else {
                // The earlier offer has ended, so a fresh channel is made and announced.
                s->rdts.erase(it);
            }
        }
        if (!r) {
            if (s->channelTaken(ch)) return RDT_ER_CHANNEL_OCCUPIED;
            r = std::make_shared<RdtChan>();
            r->chan = ch;
            r->sess = s;
            r->in.pool = &s->pool;
            // True when the peer's open came first. erase takes the note away, so it serves one
            // create only.
            r->remoteOpen = s->remoteRdtOpen.erase(ch) > 0;
            s->rdts[ch] = r;
        }
    }
    if (announce) s->net->send(M_RDT_OPEN, ch, 0, 0, 0, nullptr, 0);
    std::unique_lock<std::mutex> l(s->mu);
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
    // The peer already regards the channel as open, so it has to be told that it is gone.
    if (h < 0) {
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
        // Acts on a create that is waiting now; one that has succeeded or given up isn't touched.
        if (it != s->rdts.end() && !it->second->ready && !it->second->abandoned) it->second->exitRequested = true;
    }
    s->cv.notify_all();
    return RDT_ER_NoERROR;
}

// An abort keeps the handle, so later calls on it answer RDT_ER_LOCAL_ABORT until RDT_Destroy
// removes it. A destroy frees handle and channel number at once.
static int endRdt(int h, bool abort) {
    auto r = abort ? g_rdts.get(h) : g_rdts.remove(h);
    if (!r) return RDT_ER_INVALID_RDT_ID;
    IotcSession &s = *r->sess;
    bool tell;
    {
        std::lock_guard<std::mutex> l(s.mu);
        // False after an abort or a close by the peer, so a destroy that follows sends no second
        // M_RDT_CLOSE.
        tell = s.closeCode == 0 && r->state == 0;
        if (r->state == 0) r->state = abort ? RDT_ER_LOCAL_ABORT : RDT_ER_RDT_DESTROYED;
        if (!abort) {
            auto it = s.rdts.find(r->chan);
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
    if (ctl::takeMangle(KVO_P2P_KIND_RDT, r->chan, &action, &bytes)) {
        // The writer is told that all bytes went, as with a truncated write, so the fault shows at
        // the reader alone.
        if (action == KVO_P2P_MANGLE_DROP) return size;
        if (action == KVO_P2P_MANGLE_DUPLICATE) copies = 2;
        if (action == KVO_P2P_MANGLE_TRUNCATE) total = std::min(total, size_t(std::max(0, bytes)));
    }
    std::lock_guard<std::mutex> wl(r->writeMu);
    for (int copy = 0; copy < copies; ++copy) {
        size_t done = 0;
        while (done < total) {
            uint32_t n;
            {
                std::unique_lock<std::mutex> l(s.mu);
                // The time limit starts anew for each piece, so a long write may take longer than
                // that as long as the reader keeps going.
                bool ok = waitUntil(s, l, nowMs() + uint64_t(aliveMs()), [&] { return r->state || r->credit > 0; });
                if (r->state) return r->state;
                if (!ok) return RDT_ER_SEND_BUFFER_FULL;
                // With a full 8 MiB window, a 2.5 MiB write goes as 1, 1 and 0.5 MiB and leaves
                // 5.5 MiB of credit. With 300 KiB of credit left, the piece is 300 KiB.
                n = uint32_t(std::min<size_t>({total - done, r->credit, kPart}));
                r->credit -= n;
            }
            if (!s.net->send(M_RDT_DATA, uint8_t(r->chan), 0, 0, 0, data + done, n)) {
                std::lock_guard<std::mutex> l(s.mu);
                return r->state ? r->state : RDT_ER_REMOTE_EXIT;
            }
            done += n;
        }
    }
    return size;
}

// Returns as soon as there is anything, so the result may be less than size. It waits only while
// the queue is empty.
int RDT_Read(int h, char *buf, int size, int timeoutMs) {
    if (int c = ctl::enter("RDT_Read")) return c;
    if (!g_rdtInit) return RDT_ER_NOT_INITIALIZED;
    if (!buf || size <= 0) return RDT_ER_INVALID_ARG;
    auto r = g_rdts.get(h);
    if (!r) return RDT_ER_INVALID_RDT_ID;
    IotcSession &s = *r->sess;
    size_t want = size_t(size);
    // Test control can cap a read, to bring out callers that count on full ones.
    if (int lim = ctl::readLimit(); lim > 0) want = std::min(want, size_t(lim));
    std::unique_lock<std::mutex> l(s.mu);
    const uint64_t deadline = nowMs() + uint64_t(std::max(0, timeoutMs));
    waitUntil(s, l, deadline, [&] { return r->in.bytes > 0 || r->state; });
    // Bytes received before the channel ended are handed out first; the end code follows when none
    // are left.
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
    // What take put aside in `later` is dealt with after mu is free, so the I/O thread isn't held
    // up by it, and before the call returns.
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
    if (r->state) return r->state;
    if (st) {
        memset(st, 0, sizeof *st);
        // Bytes written and not yet credited. Since credit comes back by half windows, 1 MiB that
        // the peer has already read may still show here.
        st->BufSizeInSendQueue = kRdtWindow - r->credit;
        st->BufSizeInRecvQueue = uint32_t(r->in.bytes);
        st->TimeoutThreshold = uint16_t(aliveMs() / 1000);
    }
    return RDT_ER_NoERROR;
}

}  // extern "C"
