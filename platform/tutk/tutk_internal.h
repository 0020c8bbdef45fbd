// Internals the IOTC, AV and RDT parts of the TUTK stand-in share: the wire messages
// on top of the p2p core, the session record and its channels, the handle tables.
#pragma once

#include "tutk_api.h"

#include "p2p_controls.h"
#include "p2p_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

namespace kvo::tutk {

using namespace kvo::p2p;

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

constexpr uint32_t kIoctrlWindow = 256 * 1024;
constexpr uint32_t kRdtWindow = 8 * 1024 * 1024;
constexpr int kMaxIoctrl = 16 * 1024;
constexpr int kMaxInfo = 64;
// Largest message an RDT write is cut into: each costs the reader a wake-up, so a frame
// goes whole; the credit window still bounds what is held.
constexpr size_t kPart = 1024 * 1024;

extern std::atomic<bool> g_iotcInit, g_avInit, g_rdtInit;
extern std::atomic<int> g_aliveSec;
extern std::atomic<unsigned> g_maxSessions;
extern std::atomic<unsigned> g_clientBufKB;
extern std::atomic<uint32_t> g_reqIds;

struct Frame {
    Bytes body;   // info + data
    uint8_t infoSize;
    uint32_t idx;
};

struct FrameQueue {
    std::deque<Frame> q;
    size_t bytes = 0;
    bool lost = false;
    uint32_t lostIdx = 0;
};

struct IotcSession;

struct AvChan {
    int handle = -1;
    int chan = 0;
    bool server = false;
    uint32_t reqId = 0;
    std::shared_ptr<IotcSession> sess;
    // guarded by sess->mu
    int state = 0;   // 0 up, else the code every call answers once the queues are empty
    std::deque<std::pair<uint32_t, Bytes>> ioctrl;
    size_t ioConsumed = 0;
    uint32_t ioCredit = kIoctrlWindow;
    FrameQueue video, audio;
    uint32_t videoSeq = 0, audioSeq = 0;
    size_t resendBytes = 2 * 1024 * 1024;
    std::mutex sendMu;
};

struct RdtChan {
    int handle = -1;
    int chan = 0;
    std::shared_ptr<IotcSession> sess;
    // guarded by sess->mu
    bool remoteOpen = false;
    bool ready = false;
    bool exitRequested = false;
    bool abandoned = false;   // a create timed out: the open stays on offer for the next one
    int state = 0;
    ByteQueue in;
    uint32_t credit = kRdtWindow;
    std::mutex writeMu;
};

struct StartReq {
    uint32_t id;
    std::string account, password;
};

struct IotcSession : Handler, std::enable_shared_from_this<IotcSession> {
    int sid = -1;
    bool deviceSide = false;
    std::string uid;
    std::shared_ptr<Session> net;
    Canceller connectCancel;   // fired by a stop; stays fired, so a stop never comes too early

    std::mutex mu;
    std::condition_variable cv;
    int closeCode = 0;   // IOTC code once the link is gone (-22, -23, -14)
    int avCode = 0, rdtCode = 0;
    bool channelOn[IOTC_MAX_CHANNEL] = {true};
    std::map<int, std::shared_ptr<AvChan>> avs;
    std::map<int, std::shared_ptr<RdtChan>> rdts;
    std::set<int> serving;                       // channels with an avServStart3 waiting
    std::set<int> clientStarting;                // channels with an avClientStart2 waiting
    std::set<int> servExit;                      // avServExit on a waiting channel
    std::map<int, std::deque<StartReq>> startReqs;
    std::set<uint32_t> awaiting;                                // our avClientStart2 requests
    struct Ack {
        int aux;
        uint32_t servType;
        std::shared_ptr<AvChan> av;
    };
    std::map<uint32_t, Ack> startAcks;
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
            std::lock_guard<std::mutex> l(mu);
            link = net;
        }
        if (link) link->close(false);
    }

    // Frame and stream bodies handed back by the receivers, reused for the next large ones.
    BufferPool pool;
    Bytes obtain(size_t n) override { return pool.get(n); }
    void recycle(Bytes &&b) { pool.put(std::move(b)); }
    bool channelTaken(int ch) const {
        return avs.count(ch) || rdts.count(ch) || serving.count(ch) || clientStarting.count(ch);
    }
};

std::shared_ptr<AvChan> makeAv(const std::shared_ptr<IotcSession> &s, int ch, bool server, uint32_t reqId);

// Never destroyed, like the state of a C library: a process may exit while its threads
// are still inside these calls, and exit handlers must not free what they use.
extern HandleTable<IotcSession> &g_sessions;
extern HandleTable<AvChan> &g_avs;
extern HandleTable<RdtChan> &g_rdts;
extern Listener &g_listener;
extern Canceller &g_listenCancel;
extern std::atomic<bool> g_loggedIn;
extern std::atomic<loginInfoCB> g_loginCb;

int aliveMs();
std::shared_ptr<IotcSession> connectedSession(int sid, int *err);
// The AV code for a session that cannot carry a new channel.
int avCodeOf(int iotcErr);
// Tears down the local end of a session (also used by de-initialisation).
void closeSession(const std::shared_ptr<IotcSession> &s);
void creditBack(AvChan &av, size_t n);
int sendFrame(int h, uint16_t type, const char *data, int size, const void *info, int infoSize, const char *fn);
int recvFrame(int h, bool video, char *buf, int bufSize, int *actual, int *expected, char *info, int infoMax,
              int *infoActual, unsigned *idx, const char *fn);

template <class Pred>
bool waitUntil(IotcSession &s, std::unique_lock<std::mutex> &l, uint64_t deadline, Pred p) {
    while (!p()) {
        uint64_t now = nowMs();
        if (now >= deadline) return false;
        s.cv.wait_for(l, std::chrono::milliseconds(deadline - now));
    }
    return true;
}

}  // namespace kvo::tutk
