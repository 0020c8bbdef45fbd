// TUTK stand-in: the session record, its handling of the peer's messages and its close.
#include "tutk_internal.h"

namespace kvo::tutk {

std::atomic<bool> g_iotcInit{false}, g_avInit{false}, g_rdtInit{false};
std::atomic<int> g_aliveSec{16};
std::atomic<unsigned> g_maxSessions{128};
std::atomic<unsigned> g_clientBufKB{8192};
std::atomic<uint32_t> g_reqIds{1};

// Never destroyed, like the state of a C library: a process may exit while its threads
// are still inside these calls, and exit handlers must not free what they use.
HandleTable<IotcSession> &g_sessions = *new HandleTable<IotcSession>;
HandleTable<AvChan> &g_avs = *new HandleTable<AvChan>;
HandleTable<RdtChan> &g_rdts = *new HandleTable<RdtChan>;
Listener &g_listener = *new Listener;
Canceller &g_listenCancel = *new Canceller;
std::atomic<bool> g_loggedIn{false};
std::atomic<loginInfoCB> g_loginCb{nullptr};

int aliveMs() { return ctl::aliveMs(g_aliveSec.load() * 1000); }

// Takes one message under `l`, which a reply sent on the way releases for a moment.
void IotcSession::handleLocked(const Header &h, Bytes &body, std::unique_lock<std::mutex> &l) {
    const int ch = h.chan;
    switch (h.type) {
    case M_AV_START: {
        if (avs.count(ch) || rdts.count(ch) || clientStarting.count(ch)) {
            l.unlock();
            net->send(M_AV_START_ACK, uint8_t(ch), 2, h.a, 0, nullptr, 0);
            l.lock();
            return;
        }
        StartReq r{h.a, {}, {}};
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
        awaiting.erase(h.a);
        std::shared_ptr<AvChan> av;
        if (h.aux == 0) {
            // registered here, before any message that follows the answer is read
            av = makeAv(shared_from_this(), ch, false, h.a);
            avs[ch] = av;
        }
        startAcks[h.a] = Ack{h.aux, h.b, av};
        break;
    }
    case M_AV_CANCEL: {
        auto &q = startReqs[ch];
        auto it = std::find_if(q.begin(), q.end(), [&](const StartReq &r) { return r.id == h.a; });
        if (it != q.end()) q.erase(it);
        else if (auto av = avs.find(ch); av != avs.end() && av->second->reqId == h.a && av->second->state == 0)
            av->second->state = AV_ER_SESSION_CLOSE_BY_REMOTE;
        break;
    }
    case M_AV_STOP:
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
        if (h.aux > kMaxInfo || h.aux > body.size()) {
            fprintf(stderr, "tutk: frame with a %u-byte info blob in %zu bytes dropped\n", h.aux, body.size());
            break;
        }
        FrameQueue &fq = h.type == M_VIDEO ? av->second->video : av->second->audio;
        size_t cap = size_t(g_clientBufKB.load()) * 1024;
        if (!fq.q.empty() && fq.bytes + body.size() > cap) {
            // the reader fell behind: the frame is lost, the next receive says so
            fq.lost = true;
            fq.lostIdx = h.a;
            break;
        }
        fq.bytes += body.size();
        fq.q.push_back(Frame{std::move(body), h.aux, h.a});
        break;
    }
    case M_CREDIT:
        if (h.aux == KVO_P2P_KIND_IOCTRL) {
            if (auto av = avs.find(ch); av != avs.end()) av->second->ioCredit += h.a;
        } else if (h.aux == KVO_P2P_KIND_RDT) {
            if (auto r = rdts.find(ch); r != rdts.end()) r->second->credit += h.a;
        }
        break;
    case M_RDT_OPEN:
        if (auto r = rdts.find(ch); r != rdts.end() && !r->second->remoteOpen) r->second->remoteOpen = true;
        else remoteRdtOpen.insert(ch);
        break;
    case M_RDT_DATA:
        if (auto r = rdts.find(ch); r != rdts.end() && r->second->remoteOpen && r->second->state == 0)
            r->second->in.push(std::move(body));
        break;
    case M_RDT_CLOSE:
        remoteRdtOpen.erase(ch);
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
    l.unlock();
    if (wakesWaiters(h.type)) cv.notify_all();
}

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
        for (auto &a : avs)
            if (a.second->state == 0) a.second->state = avCode;
        for (auto &r : rdts)
            if (r.second->state == 0) r.second->state = rdtCode;
        cb = statusCb;
        code = closeCode;
    }
    cv.notify_all();
    if (cb && reason != LOCAL_CLOSE) cb(sid, code);
}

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
    s->connectCancel.fire();
    std::shared_ptr<Session> net;
    std::vector<int> avh, rdth;
    {
        std::lock_guard<std::mutex> l(s->mu);
        net = s->net;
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
    s->cv.notify_all();
    if (net) net->close(false);
    // handles of a closed session answer "invalid" from now on
    for (int h : avh) g_avs.remove(h);
    for (int h : rdth) g_rdts.remove(h);
    std::lock_guard<std::mutex> l(s->mu);
    s->avs.clear();
    s->rdts.clear();
}

}  // namespace kvo::tutk
