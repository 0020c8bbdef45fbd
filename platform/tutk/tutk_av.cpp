// TUTK stand-in: AV channels (start, IO control, frames).
#include "tutk_internal.h"

using namespace kvo::p2p;
using namespace kvo::tutk;

namespace kvo::tutk {

// Adds n bytes the local reader has taken and tells the peer only once a quarter of the window has
// built up, so small messages do not each cost a credit message. With a 256 KiB window the
// threshold is 65536 bytes, which four full 16 KiB messages reach. The caller holds the session's
// mu, which guards ioConsumed.
void creditBack(AvChan &av, size_t n) {
    av.ioConsumed += n;
    if (av.ioConsumed >= kIoctrlWindow / 4) {
        uint32_t c = uint32_t(av.ioConsumed);
        // The count is taken and cleared before the send, so the same bytes are not granted twice.
        av.ioConsumed = 0;
        av.sess->net->send(M_CREDIT, uint8_t(av.chan), KVO_P2P_KIND_IOCTRL, c, 0, nullptr, 0);
    }
}

// Sends one video or audio frame as a single message whose body is the info followed by the data.
// The up check takes the session's mu and lets it go before sendMu is taken, so the network send
// runs without the session lock. An empty frame may come with a null data pointer.
int sendFrame(int h, uint16_t type, const char *data, int size, const void *info, int infoSize, const char *fn) {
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
    // Each handle owns two tags in the link's queue: handle 3 uses 6 for video and 7 for audio.
    // stopAv, avServResetBuffer and the usage queries rely on the same numbering.
    const int tag = h * 2 + (video ? 0 : 1);
    // Held from the room check to the send, so that concurrent senders cannot both claim the same
    // room and frame indexes go out in order.
    std::lock_guard<std::mutex> sl(av->sendMu);
    size_t pending = s.net->pendingBytes(h * 2) + s.net->pendingBytes(h * 2 + 1);
    // Video and audio share one limit. A frame larger than the whole buffer still goes when
    // nothing is pending: with the default 2 MiB, a 3 MiB frame is accepted on an empty queue but
    // refused while even one byte waits.
    if (pending + size_t(size) + size_t(infoSize) > av->resendBytes && pending > 0) return AV_ER_EXCEED_MAX_SIZE;
    // The index is used up before any mangling, so a dropped frame leaves a gap the receiver can
    // see, and a duplicate carries the same index twice.
    uint32_t idx = video ? av->videoSeq++ : av->audioSeq++;
    int action = 0, bytes = 0;
    int copies = 1;
    size_t n = size_t(size);
    if (ctl::takeMangle(video ? KVO_P2P_KIND_VIDEO : KVO_P2P_KIND_AUDIO, av->chan, &action, &bytes)) {
        // A dropped frame is reported as sent, just as a loss on the way would look to the sender.
        if (action == KVO_P2P_MANGLE_DROP) return 0;
        if (action == KVO_P2P_MANGLE_DUPLICATE) copies = 2;
        // Only the data is cut, the info stays whole. For a 1000-byte frame, 300 leaves 300 bytes,
        // 5000 leaves all 1000 and a negative count leaves none.
        if (action == KVO_P2P_MANGLE_TRUNCATE) n = std::min(n, size_t(std::max(0, bytes)));
    }
    for (int i = 0; i < copies; ++i)
        if (!s.net->send(type, uint8_t(av->chan), uint8_t(infoSize), idx, 0, info, size_t(infoSize), data, n, tag)) {
            std::lock_guard<std::mutex> l(s.mu);
            // The link can fail before the channel's state has been set, so a fallback code covers
            // that gap.
            return av->state ? av->state : AV_ER_SESSION_CLOSE_BY_REMOTE;
        }
    return 0;
}

// Takes the next frame from the video or audio queue without waiting. The frame is moved out under
// the session's mu and copied to the caller after the lock is released, so a large copy does not
// hold up other users of the session.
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
        // A loss is reported once, ahead of the frames still queued, and the flag is cleared so
        // that the next call goes on with those frames.
        if (fq.lost) {
            fq.lost = false;
            if (idx) *idx = fq.lostIdx;
            return AV_ER_LOSED_THIS_FRAME;
        }
        // The state counts only when the queue is empty, so frames that arrived before a close can
        // still be read.
        if (fq.q.empty()) return av->state ? av->state : AV_ER_DATA_NOREADY;
        f = std::move(fq.q.front());
        fq.q.pop_front();
        // The queue's byte count covers info and data together, so the whole body is subtracted,
        // not just the data size.
        fq.bytes -= f.body.size();
    }
    int dataSize = int(f.body.size() - f.infoSize);
    if (idx) *idx = f.idx;
    // Sizes are reported before the fit check, so a caller whose buffer is too small learns what
    // was needed. A body of 1040 bytes with 40 of info gives 1000 here; with an 800-byte buffer
    // the call then fails with actual set to 0.
    if (expected) *expected = dataSize;
    if (infoActual) *infoActual = f.infoSize;
    // Info is cut to the caller's space without an error; infoActual still holds the full size, so
    // comparing the two shows the cut.
    if (info && infoMax > 0) memcpy(info, f.body.data(), size_t(std::min<int>(infoMax, f.infoSize)));
    if (dataSize > bufSize) {
        if (actual) *actual = 0;
        return AV_ER_MEM_INSUFF;   // the frame does not fit: it is dropped
    }
    memcpy(buf, f.body.data() + f.infoSize, size_t(dataSize));
    if (actual) *actual = dataSize;
    // The body goes back to the session's pool for reuse, so nothing may read f.body after this.
    s.recycle(std::move(f.body));
    return dataSize;
}

// Builds a channel that is not yet registered: handle stays -1 until the caller adds it to g_avs.
// The channel holds its session alive and the session's avs map holds the channel, a cycle that
// stopAv breaks by erasing the map entry.
std::shared_ptr<AvChan> makeAv(const std::shared_ptr<IotcSession> &s, int ch, bool server, uint32_t reqId) {
    auto av = std::make_shared<AvChan>();
    av->chan = ch;
    av->server = server;
    av->reqId = reqId;
    av->sess = s;
    return av;
}

}  // namespace kvo::tutk

extern "C" {

// ================================================================== AV

int avInitialize(int maxChannels) {
    if (int c = ctl::enter("avInitialize")) return c;
    bool expected = false;
    // The exchange lets exactly one of several concurrent callers succeed.
    if (!g_avInit.compare_exchange_strong(expected, true)) return AV_ER_ALREADY_INITIALIZED;
    return maxChannels > 0 ? maxChannels : 1;
}

int avDeInitialize(void) {
    if (int c = ctl::enter("avDeInitialize")) return c;
    // Only the flag changes. Open handles stay in the table, and stopAv does not test the flag, so
    // channels can still be stopped afterwards.
    g_avInit = false;
    return AV_ER_NoERROR;
}

int avGetAVApiVer(void) { return 0x04030201; }

// Values under 64 are raised to 64.
void avClientSetMaxBufSize(unsigned int kb) { g_clientBufKB = std::max(64u, kb); }

// Opens the client end of a channel: it reserves the number, sends the credentials with a fresh
// request id and waits for the answer under that id. A null account or password is sent as an
// empty string, and a timeout of 0 counts as one second.
int avClientStart2(int sid, const char *account, const char *password, unsigned int timeoutSec,
                   unsigned int *servType, unsigned char ch, int *resend) {
    if (int c = ctl::enter("avClientStart2")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (ch >= IOTC_MAX_CHANNEL) return AV_ER_INVALID_ARG;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return avCodeOf(err);
    std::string acc = account ? account : "", pwd = password ? password : "";
    Bytes body(acc.begin(), acc.end());
    body.push_back(0);
    body.insert(body.end(), pwd.begin(), pwd.end());
    body.push_back(0);
    uint32_t id = g_reqIds++;
    {
        std::lock_guard<std::mutex> l(s->mu);
        if (s->channelTaken(ch)) return AV_ER_IOTC_CHANNEL_IN_USED;
        // The reservation makes channelTaken true while the lock is released, so a second start on
        // this channel is refused. The id is recorded before the send because the answer may
        // arrive before send returns.
        s->clientStarting.insert(ch);
        s->awaiting.insert(id);
    }
    s->net->send(M_AV_START, ch, 0, id, 0, body.data(), body.size());
    std::unique_lock<std::mutex> l(s->mu);
    uint64_t deadline = nowMs() + uint64_t(std::max(1u, timeoutSec)) * 1000;
    waitUntil(*s, l, deadline, [&] { return s->startAcks.count(id) || s->closeCode; });
    s->clientStarting.erase(ch);
    auto it = s->startAcks.find(id);
    // An answer that has arrived wins even if the link has closed since; only without one do the
    // close code or the timeout decide.
    if (it == s->startAcks.end()) {
        s->awaiting.erase(id);
        int code = s->closeCode ? s->avCode : AV_ER_TIMEOUT;
        bool tell = !s->closeCode;
        l.unlock();
        // Tells the device that this request was given up, which is pointless once the link is
        // gone. The lock is released first so the send does not run under it.
        if (tell) s->net->send(M_AV_CANCEL, ch, 0, id, 0, nullptr, 0);
        return code;
    }
    IotcSession::Ack ack = it->second;
    s->startAcks.erase(it);
    if (ack.aux == 1) return AV_ER_WRONG_VIEWACCorPWD;
    if (ack.aux != 0 || !ack.av) return AV_ER_IOTC_CHANNEL_IN_USED;
    int h = g_avs.add(ack.av);
    if (h < 0) {
        // Without a handle the caller could never stop the channel, so it is taken out of the
        // session and the peer is told to stop its end.
        s->avs.erase(ch);
        l.unlock();
        s->net->send(M_AV_STOP, ch, 0, 0, 0, nullptr, 0);
        return AV_ER_EXCEED_MAX_CHANNEL;
    }
    ack.av->handle = h;
    if (servType) *servType = ack.servType;
    if (resend) *resend = ctl::noResend() ? 0 : 1;
    return h;
}

// Shared by the client and server stops. Removing the handle first means that only one of two
// concurrent stops gets the channel; the other receives AV_ER_INVALID_SID.
static int stopAv(int h, const char *fn) {
    if (int c = ctl::enter(fn)) return c;
    auto av = g_avs.remove(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    bool tell;
    {
        std::lock_guard<std::mutex> l(s.mu);
        tell = s.closeCode == 0;
        // A code left by an earlier close is kept; otherwise the local exit is what calls still
        // running on this channel will return.
        if (av->state == 0) av->state = AV_ER_LOCAL_EXIT;
        auto it = s.avs.find(av->chan);
        // The number may already belong to a newer channel, so the entry is erased only if it is
        // this one.
        if (it != s.avs.end() && it->second == av) s.avs.erase(it);
    }
    // Wakes avSendIOCtrl and avRecvIOCtrl calls waiting on this channel, whose conditions test the
    // state.
    s.cv.notify_all();
    if (tell) {
        // Unsent video and audio are discarded before the stop message is queued, so it need not
        // wait behind them.
        s.net->dropPending(h * 2);
        s.net->dropPending(h * 2 + 1);
        s.net->send(M_AV_STOP, uint8_t(av->chan), 0, 0, 0, nullptr, 0);
    }
    return AV_ER_NoERROR;
}

int avClientStop(int h) { return stopAv(h, "avClientStop"); }
int avServStop(int h) { return stopAv(h, "avServStop"); }

// Waits for a client's start request on the channel and answers it. A refused login does not end
// the call: it goes on to the next request, under the same deadline. A null auth accepts everyone;
// otherwise a nonzero result means accepted.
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
    // Clears an exit left from before, so that it cannot end this new wait.
    s->servExit.erase(ch);
    uint64_t deadline = nowMs() + uint64_t(std::max(1u, timeoutSec)) * 1000;
    for (;;) {
        bool got = waitUntil(*s, l, deadline,
                             [&] { return !s->startReqs[ch].empty() || s->closeCode || s->servExit.count(ch); });
        // A close or an exit comes before requests still queued. The exit code is chosen first,
        // then the close code, then the timeout.
        if (!got || s->closeCode || s->servExit.count(ch)) {
            s->serving.erase(ch);
            int code = s->servExit.count(ch) ? AV_ER_SERVER_EXIT : s->closeCode ? s->avCode : AV_ER_TIMEOUT;
            s->servExit.erase(ch);
            return code;
        }
        StartReq r = std::move(s->startReqs[ch].front());
        s->startReqs[ch].pop_front();
        // The callback runs without the lock, so it may take its time or call functions that lock
        // this session.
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
        // The channel is entered in the map before the acceptance is sent, because the client may
        // send on it as soon as it gets the answer. The reservation in serving is dropped under
        // the same lock, so the number never looks free in between.
        s->avs[ch] = av;
        s->serving.erase(ch);
        l.unlock();
        s->net->send(M_AV_START_ACK, ch, 0, r.id, servType, nullptr, 0);
        if (resend) *resend = 1;
        return h;
    }
}

// Ends a waiting avServStart3 on this channel. With no such wait nothing is recorded, and the call
// still succeeds.
int avServExit(int sid, unsigned char ch) {
    auto s = g_sessions.get(sid);
    if (!s) return AV_ER_INVALID_SID;
    {
        std::lock_guard<std::mutex> l(s->mu);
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
    // At least 1 KiB, which also keeps the division in avResendBufUsageRate away from zero. sendMu
    // is the lock sendFrame holds while it reads the limit.
    av->resendBytes = size_t(std::max(1u, kb)) * 1024;
    return AV_ER_NoERROR;
}

int avServGetResendSize(int h) {
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    std::lock_guard<std::mutex> l(av->sendMu);
    // In bytes, although the setter takes KiB: setting 512 gives 524288 here.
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
    // Capped at 1 because a single oversized frame, or a limit lowered later, can put more in the
    // queue than the limit. With a 2 MiB limit, 512 KiB pending gives 0.25.
    return std::min(1.0f, float(used) / float(cap));
}

// Drops unsent video for 0, audio for 1 and both for 2. Any other value drops nothing and still
// returns success.
int avServResetBuffer(int h, unsigned int which, unsigned int) {
    if (int c = ctl::enter("avServResetBuffer")) return c;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    if (which == 0 || which == 2) av->sess->net->dropPending(h * 2);
    if (which == 1 || which == 2) av->sess->net->dropPending(h * 2 + 1);
    return AV_ER_NoERROR;
}

// Sends one IO-control message within the credit the peer has granted. sendMu is taken before the
// session's mu and kept during the wait, so messages leave in turn and frame sends on this channel
// wait behind them.
int avSendIOCtrl(int h, unsigned int type, const char *data, int size) {
    if (int c = ctl::enter("avSendIOCtrl")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (size < 0 || size > kMaxIoctrl || (size > 0 && !data)) return AV_ER_INVALID_ARG;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    // The header is charged too, matching what avRecvIOCtrl credits back, so even empty messages
    // use up window.
    const uint32_t need = uint32_t(size) + sizeof(Header);
    std::lock_guard<std::mutex> sl(av->sendMu);
    {
        std::unique_lock<std::mutex> l(s.mu);
        // the peer takes messages as its reader consumes them: wait for room
        waitUntil(s, l, nowMs() + uint64_t(aliveMs()), [&] { return av->state || av->ioCredit >= need; });
        // The state is tested before the credit, so a stop during the wait is reported as an exit
        // and not as a timeout.
        if (av->state) return av->state == AV_ER_LOCAL_EXIT ? AV_ER_SENDIOCTRL_EXIT : av->state;
        if (av->ioCredit < need) return AV_ER_TIMEOUT;
        av->ioCredit -= need;
    }
    int action = 0, bytes = 0, copies = 1;
    size_t n = size_t(size);
    if (ctl::takeMangle(KVO_P2P_KIND_IOCTRL, av->chan, &action, &bytes)) {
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

// Waits up to timeoutMs for a message. Messages already queued are delivered even after the
// channel has closed; the state is returned once they are gone.
int avRecvIOCtrl(int h, unsigned int *type, char *buf, int bufSize, unsigned int timeoutMs) {
    if (int c = ctl::enter("avRecvIOCtrl")) return c;
    if (!g_avInit) return AV_ER_NOT_INITIALIZED;
    if (!buf || bufSize < 0) return AV_ER_INVALID_ARG;
    auto av = g_avs.get(h);
    if (!av) return AV_ER_INVALID_SID;
    IotcSession &s = *av->sess;
    std::unique_lock<std::mutex> l(s.mu);
    waitUntil(s, l, nowMs() + timeoutMs, [&] { return !av->ioctrl.empty() || av->state; });
    if (av->ioctrl.empty()) {
        if (av->state) return av->state;
        // With a timeout of 0 the wait only tests its condition once, and an empty queue is
        // reported as not ready instead of timed out.
        return timeoutMs == 0 ? AV_ER_DATA_NOREADY : AV_ER_TIMEOUT;
    }
    auto m = std::move(av->ioctrl.front());
    av->ioctrl.pop_front();
    // Credit is returned when the message leaves the queue, before the size check, so one dropped
    // for a small buffer does not shrink the peer's window for good.
    if (av->state == 0) creditBack(*av, m.second.size() + sizeof(Header));
    l.unlock();
    // The type is set even when the message is then dropped for its size.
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

// Passes no place for the sizes, so a frame that does not fit is reported by the error code alone;
// avRecvFrameData2 also gives the size that was needed.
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

}  // extern "C"
