// TUTK stand-in: IOTC sessions (initialisation, connect, login and listen).
#include "tutk_internal.h"

using namespace kvo::p2p;
using namespace kvo::tutk;

extern "C" {

// ================================================================== IOTC

int IOTC_Initialize2(unsigned short) {
    if (int c = ctl::enter("IOTC_Initialize2")) return c;
    bool expected = false;
    // Atomic, so of several concurrent callers one succeeds and the others are told it is already
    // done.
    if (!g_iotcInit.compare_exchange_strong(expected, true)) return IOTC_ER_ALREADY_INITIALIZED;
    // A listen exit of an earlier run must not end the first listen of this one, which
    // may begin before the login.
    g_listenCancel.reset();
    return IOTC_ER_NoERROR;
}

int IOTC_DeInitialize(void) {
    if (int c = ctl::enter("IOTC_DeInitialize")) return c;
    // Fired first, so that a listen in progress is told to leave before the sessions and the
    // listener are torn down.
    g_listenCancel.fire();
    for (int sid : g_sessions.handles())
        if (auto s = g_sessions.remove(sid)) closeSession(s);
    g_listener.closeListener();
    g_loggedIn = false;
    // Cleared last: until the teardown is finished, a new IOTC_Initialize2 is refused.
    g_iotcInit = false;
    return IOTC_ER_NoERROR;
}

void IOTC_Get_Version(unsigned int *v) {
    if (v) *v = 0x04030201;
}

int IOTC_Set_Max_Session_Number(unsigned int n) {
    if (int c = ctl::enter("IOTC_Set_Max_Session_Number")) return c;
    // Zero becomes 1. A lower limit closes no open session; it is read when a number is requested
    // or a listen runs.
    g_maxSessions = n ? n : 1;
    return IOTC_ER_NoERROR;
}

int IOTC_Setup_Session_Alive_Timeout(unsigned int sec) {
    if (int c = ctl::enter("IOTC_Setup_Session_Alive_Timeout")) return c;
    // Kept within 1 to 600: 0 becomes 1 and 900 becomes 600. The upper bound is applied while the
    // value is still unsigned, so a huge one cannot turn negative in the cast.
    g_aliveSec = int(std::max(1u, std::min(sec, 600u)));
    return IOTC_ER_NoERROR;
}

// Reserves a number for a later connect by storing an empty session with no link. The limit counts
// every session in the table, including accepted ones and those not yet connected.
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

// Connects a reserved session and blocks while dialling. No lock is held during the dial, so a
// stop or close from another thread can get in. On success it returns the session number itself.
int IOTC_Connect_ByUID_Parallel(const char *uid, int sid) {
    // An injected code is kept back until the session has been found, so that it too goes through
    // fail and frees the number like a real failure.
    const int injected = ctl::enter("IOTC_Connect_ByUID_Parallel");
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    auto s = g_sessions.get(sid);
    if (!s) return IOTC_ER_INVALID_SID;
    {
        std::lock_guard<std::mutex> l(s->mu);
        // Returned without fail, because the live connection must keep its number.
        if (s->net) return IOTC_ER_INVALID_SID;   // already connected
    }
    // A failed connect gives its session number back: callers that retry with a
    // fresh number and never close the failed one would otherwise run out of them.
    auto fail = [&](int code) {
        // The number may have been closed and given to another session during the dial, so it is
        // removed only while it still names this one.
        if (g_sessions.get(sid) == s) g_sessions.remove(sid);
        return code;
    };
    if (injected) return fail(injected);
    if (!uid || !*uid) return fail(IOTC_ER_UNKNOWN_DEVICE);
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
        s->uid = uid;
        // The link is stored before the number is tested again. A close that comes earlier is
        // caught by that test, and one that comes later finds the link in the session.
        s->net = net;
    }
    if (g_sessions.get(sid) != s) {   // closed while connecting
        net->close(false);
        return IOTC_ER_CONNECT_IS_STOPPED;
    }
    // Started last, since messages may reach the session from then on and its handlers need the
    // link and its address fields in place.
    net->start(s.get());
    return sid;
}

// Has an effect only before the connection is up; afterwards it returns success and leaves the
// link alone.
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
    if (!connected) s->connectCancel.fire();
    return IOTC_ER_NoERROR;
}

int IOTC_Session_Check(int sid, struct st_SInfo *info) {
    if (int c = ctl::enter("IOTC_Session_Check")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    int err = 0;
    auto s = connectedSession(sid, &err);
    if (!s) return err;
    if (info) {
        memset(info, 0, sizeof *info);
        info->Mode = IOTC_MODE_LAN;
        info->CorD = s->deviceSide ? 1 : 0;
        // Longer strings are cut to the field and stay terminated.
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
    std::lock_guard<std::mutex> l(s->mu);
    s->statusCb = cb;
    // A link that is already gone is reported through the return value, so a callback registered
    // late does not hide the close.
    return s->closeCode ? s->closeCode : IOTC_ER_NoERROR;
}

int IOTC_Session_Close(int sid) {
    if (int c = ctl::enter("IOTC_Session_Close")) return c;
    // Removing the number first lets only one caller close the session. It is also how a connect
    // still dialling finds out that it was closed.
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
    // Channel 0 is on from the start and is not offered. The channel found is switched on under
    // the lock, so the next call gets a different one: a fresh session gives 1, then 2.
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
    // A request to switch channel 0 off is ignored but still succeeds. Switching a channel off
    // does not stop an AV or RDT channel that uses it.
    if (ch) s->channelOn[ch] = false;
    return IOTC_ER_NoERROR;
}

int IOTC_Device_Login(const char *uid) {
    if (int c = ctl::enter("IOTC_Device_Login")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    if (!uid || !*uid) return IOTC_ER_UNKNOWN_DEVICE;
    if (!g_listener.open(uid, PROTO_TUTK)) return IOTC_ER_FAIL_SOCKET_BIND;
    // The reset has to come before g_loggedIn is set, or a listen waiting for the login could go
    // on to accept with an old exit still fired.
    g_listenCancel.reset();
    g_loggedIn = true;
    // Called on the thread that logs in, before this function returns.
    if (loginInfoCB cb = g_loginCb.load()) cb(IOTC_LOGIN_INFO_SERVER_REACHED | IOTC_LOGIN_INFO_LOGGED_IN);
    return IOTC_ER_NoERROR;
}

// Waits for a client and returns the number of the new device-side session. One deadline covers
// both the wait for the login and the wait for the client.
int IOTC_Listen(unsigned int timeoutMs) {
    if (int c = ctl::enter("IOTC_Listen")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    if (g_listenCancel.fired()) return IOTC_ER_LISTEN_EXITED;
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
            // Sessions whose link is gone do not count, even if the application has not closed
            // them yet. With a limit of 2 and two live ones, accept is told that the device is
            // full.
            open += (s->deviceSide && s->closeCode == 0) ? 1 : 0;
        }
        std::string ip;
        int peerPort = 0, localPort = 0;
        uint64_t now = nowMs();
        // The times are unsigned, so a deadline just passed would wrap to a huge wait: with
        // deadline 5000 and now 5003 this gives 0.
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
            s->net = net;
        }
        // The link gets a bare pointer to the session; the table's reference keeps the session
        // alive after this function returns.
        net->start(s.get());
        return sid;
    }
}

int IOTC_Listen_Exit(void) {
    // The exit stays in force: later listens end at once until a login or a new initialisation
    // resets it.
    g_listenCancel.fire();
    return IOTC_ER_NoERROR;
}

int IOTC_Get_Login_Info(unsigned int *info) {
    if (int c = ctl::enter("IOTC_Get_Login_Info")) return c;
    if (!g_iotcInit) return IOTC_ER_NOT_INITIALIZED;
    if (info) *info = g_loggedIn ? (IOTC_LOGIN_INFO_SERVER_REACHED | IOTC_LOGIN_INFO_LOGGED_IN) : 0;
    return IOTC_ER_NoERROR;
}

// The callback is read during IOTC_Device_Login, so it has to be set before the login to be told
// of it.
void IOTC_Get_Login_Info_ByCallBackFn(loginInfoCB cb) { g_loginCb = cb; }

}  // extern "C"
