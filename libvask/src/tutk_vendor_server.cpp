// TUTK back-end of the device role: login, listen, and per session the AV server channel
// for commands and the device's media, an AV client channel on the application's AV server
// channel for its media, and the RDT channel.
#include "vask_server.h"
#include "vask_tutk.h"

#include "vask_porting.h"
#include "vask_report.h"

#include "tutk_api.h"

#include <cstring>

// Logs the device in, accepts incoming sessions and runs each one until it ends. tutk_server_init
// brings up the SDK and starts login_thread and listen_thread; the second waits for the first and
// then gives every accepted session its own device_command_thread. That thread opens the AV
// server, reads commands and, once authentication has made the session normal, starts
// device_av_thread and the RDT thread, which it later joins. A session's threads follow its
// status, the server's two threads follow tutk_running. tutk_server_finish ends those two, and
// tutk_server_release, meant to come after it, takes the SDK down.
#define DEVICE_AV_SERVER_TIMEOUT_S 5
#define DEVICE_AV_CLIENT_TIMEOUT_S 3

static int status(vask_session_t* s) { return s->status.load(); }
static bool is_normal(vask_session_t* s) { return status(s) == VASK_SESSION_STATUS_NORMAL; }

static vask_server_t* g_tutk_server = nullptr;  // for the SDK's plain-function callbacks
// session_status_callback holds this for its whole walk, so tutk_server_finish cannot clear the
// pointer and return while the callback still uses the server. It is taken before
// session_list_lock; keep that order.
static std::mutex g_tutk_server_mutex;

static int auth_callback(const char* account, const char* /*password*/)
{
    VLOGI("auth callback acc: %s\n", account ? account : "");
    // Accepts the AV login whatever the account. The session gets its media threads only after the
    // later VASK_CMD_AUTHENTICATE_REQ.
    return 1;
}

static void login_info_callback(unsigned int info) { VLOGI("login_info = 0x%08x\n", info); }

static void session_status_callback(int sid, int code)
{
    std::lock_guard<std::mutex> lock(g_tutk_server_mutex);
    vask_server_t* server = g_tutk_server;
    if (!server || (code != -23 && code != -22))
        return;
    std::lock_guard<std::mutex> l(server->session_list_lock);
    for (auto& kv : server->owned) {
        vask_session_t* s = kv.first;
        // Session numbers belong to one transport, so a session of another vendor may carry the
        // same one; the vendor has to match too.
        if (s->sid.load() == sid && s->vendor.load() == VENDOR_TUTK) {
            // The error goes in before the status, because device_command_thread reads it after it
            // has seen DISCONNECT. The callback only marks the session and leaves closing and
            // joining to that thread.
            session_error_code(s, code == -23 ? VASK_ERR_CLOSE_BY_TIMEOUT : VASK_ERR_CLOSE_BY_REMOTE);
            s->status = VASK_SESSION_STATUS_DISCONNECT;
        }
    }
}

// The application's media: our AV client on its AV server channel, then its audio here
// and its video on the video thread.
static void device_av_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    // Channel 0 is where device_command_thread begins with its AV server, and the client role
    // opens its own server from 1 upwards, so the search starts there.
    int ch = 1;
    int av = -1;
    while (is_normal(s) && av < 0) {
        unsigned int type = 0;
        int resend = 0;
        // The start waits 3 seconds at most before the loop reads the status again, so a session
        // that ended is not kept waiting long.
        av = avClientStart2(s->sid.load(), "", "", DEVICE_AV_CLIENT_TIMEOUT_S, &type, (unsigned char)ch, &resend);
        if (av >= 0)
            break;
        // Repeated for as long as the session is normal: the application opens its server only
        // after it has the authentication answer, so the first tries may come too early.
        if (av == AV_ER_TIMEOUT)
            continue;
        // Testing ch + 1 keeps the channel below IOTC_MAX_CHANNEL. A used last channel falls
        // through to the error and is reported as VASK_ERR_ABORTED.
        if (av == AV_ER_IOTC_CHANNEL_IN_USED && ch + 1 < IOTC_MAX_CHANNEL) {
            ++ch;
            continue;
        }
        VLOGE("TUTK: avClientStart2(%d) faild: %d\n", ch, av);
        session_error_code(s, av == AV_ER_SESSION_CLOSE_BY_REMOTE ? VASK_ERR_CLOSE_BY_REMOTE
                              : av == AV_ER_REMOTE_TIMEOUT_DISCONNECT ? VASK_ERR_CLOSE_BY_TIMEOUT
                                                                      : VASK_ERR_ABORTED);
        break;
    }
    if (av >= 0) {
        s->av_recv_channel_id = av;
        VLOGI("session->av_recv_channel_id = %d\n", av);
        bool ok = true;
        // With no receive size for video no video thread is started, and ok stays true so that
        // audio runs alone.
        if (s->max_video_recv_size > 0) {
            char name[32];
            snprintf(name, sizeof name, "video_%d", s->sid.load());
            // The bare pointer is enough, since this thread joins the video thread below while sp
            // still holds the session.
            ok = vask_thread_start(s->av_video_recv_thread_id, name, [s] { tutk_video_thread(s); });
            if (!ok) {
                VLOGE("Can't create video recv thread: %d\n", VASK_ERR_CREATE_THREAD);
                session_error_code(s, VASK_ERR_CREATE_THREAD);
            }
        }
        if (ok)
            tutk_audio_loop(s, av);
    }
    // Set before the join, as the sign for the other threads that the session is over;
    // device_command_thread then begins its teardown.
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    if (s->av_video_recv_thread_id.joinable())
        s->av_video_recv_thread_id.join();
    // The channel is stopped after the join, so the video thread is no longer reading from it.
    int c = s->av_recv_channel_id.exchange(-1);
    if (c >= 0) {
        VLOGI("avClientStop(%d)\n", c);
        avClientStop(c);
    }
    s->av_thread_done = true;
    VLOGI("av_recv_thread_exit.");
}

// Time-outs do not get here, and a used channel or an invalid session number does so only on the
// last channel, where it becomes VASK_ERR_ABORTED.
static int map_serv_start_error(int r)
{
    switch (r) {
    case AV_ER_SERVER_EXIT:
        return VASK_ERR_CLOSE_BY_LOCAL;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case AV_ER_FAIL_CREATE_THREAD:
        return VASK_ERR_CREATE_THREAD;
    case AV_ER_EXCEED_MAX_CHANNEL:
        return VASK_ERR_CREATE_CHANNEL;
    default:
        return VASK_ERR_ABORTED;
    }
}

static void device_command_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    int sid = s->sid.load();
    int ch = 0;
    while (status(s) == VASK_SESSION_STATUS_INIT) {
        // Leaves the status at INIT. The command loop below makes the same test before its first
        // read, so an overdue session goes straight to the teardown.
        if (vask_server_auth_overdue(s))
            break;
        int resend = 0;
        s->av_serv_trying = ch;
        // Never wait past the authentication deadline.
        unsigned left_s = (vask_server_auth_left_ms(s) + 999) / 1000;
        // The time left is rounded up to whole seconds and capped at 5: 2300 ms gives 3, 12000 ms
        // gives 5. With nothing left the wait is 1, so a time-out of 0 is not passed on.
        unsigned wait_s = left_s < DEVICE_AV_SERVER_TIMEOUT_S ? (left_s ? left_s : 1) : DEVICE_AV_SERVER_TIMEOUT_S;
        int r = avServStart3(sid, auth_callback, wait_s, 0, (unsigned char)ch, &resend);
        if (r >= 0) {
            s->av_channel_id = r;
            break;
        }
        // An invalid session number is treated like a used channel and moves on to the next one;
        // on the last channel either becomes an error.
        if ((r == AV_ER_IOTC_CHANNEL_IN_USED || r == AV_ER_INVALID_SID) && ch + 1 < IOTC_MAX_CHANNEL) {
            ++ch;
            continue;
        }
        // Goes back to the deadline test, so the time-outs together stay bound to the time allowed
        // for authentication.
        if (r == AV_ER_TIMEOUT)
            continue;
        VLOGE("TUTK: avServStart3 error: %d.", r);
        session_error_code(s, map_serv_start_error(r));
        s->status = VASK_SESSION_STATUS_DISCONNECT;
    }
    s->av_serv_trying = -1;
    // A session that was ended while the start was waiting must keep its DISCONNECT and not be set
    // back to CONNECT.
    if (s->av_channel_id.load() >= 0 && status(s) == VASK_SESSION_STATUS_INIT) {
        s->status = VASK_SESSION_STATUS_CONNECT;
        int av = s->av_channel_id.load();
        avServSetResendSize(av, s->max_video_send_size > 0 ? s->max_video_send_size / 1024 : 0);
        avServResetBuffer(av, 2, 1000);
        struct st_SInfo info;
        memset(&info, 0, sizeof info);
        int r = IOTC_Session_Check(sid, &info);
        // On failure the command loop is never entered, and the teardown below stops the AV server
        // that was just started.
        if (r < 0) {
            if (r == -23) {
                VLOGE("TUTK: IOTC_Session_Check session timeout closed.");
                session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
            } else if (r == -22 || r == -14) {
                VLOGE("TUTK: IOTC_Session_Check session closed.");
                session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
            } else {
                session_error_code(s, VASK_ERR_ABORTED);
            }
            s->status = VASK_SESSION_STATUS_DISCONNECT;
        } else {
            s->link_type = info.Mode == 0 ? LINK_P2P : info.Mode == 1 ? LINK_RELAY : info.Mode == 2 ? LINK_LAN : 0;
        }
    }
    uint8_t buf[TUTK_CMD_BUF];
    while (status(s) != VASK_SESSION_STATUS_DISCONNECT) {
        if (vask_server_auth_overdue(s))
            break;
        unsigned int type = 0;
        // Cleared for every read, so a short command is not followed by bytes of a longer one
        // before it.
        memset(buf, 0, sizeof buf);
        int n = tutk_ioctrl_read(s, &type, buf, sizeof buf);
        // An idle read comes back to the deadline test, so a peer that connects and stays silent
        // is dropped in time.
        if (n == TUTK_READ_AGAIN)
            continue;
        if (n < 0)
            break;
        int ret = vask_cmd_process(s, (int)type, buf, n);
        VLOGD("vask_cmd_process: ioctl_type %d, ret:%d\n", (int)type, ret);
        if (ret != 0) {
            session_error_code(s, ret);
            break;
        }
        if (type == VASK_CMD_AUTHENTICATE_REQ && is_normal(s)) {
            // From here on the SDK can report a lost session by itself, through
            // session_status_callback, even while this thread is waiting in a read.
            IOTC_Session_Check_ByCallBackFn(sid, session_status_callback);
            char name[32];
            if (!s->av_recv_thread_id.joinable()) {
                snprintf(name, sizeof name, "vask_av_%d", sid);
                if (!vask_thread_start(s->av_recv_thread_id, name, [sp] { device_av_thread(sp); })) {
                    VLOGE("Can't create audio recv thread: %d\n", VASK_ERR_CREATE_THREAD);
                    session_error_code(s, VASK_ERR_CREATE_THREAD);
                    break;
                }
            }
            // A second authentication request finds the handles joinable and leaves the running
            // threads alone; assigning over a joinable std::thread would end the program.
            if (!s->rdt_recv_thread_id.joinable()) {
                snprintf(name, sizeof name, "rdt_%d", sid);
                if (!vask_thread_start(s->rdt_recv_thread_id, name, [sp] { tutk_rdt_thread(sp); })) {
                    VLOGE("Can't create rdt recv thread: %d\n", VASK_ERR_CREATE_THREAD);
                    session_error_code(s, VASK_ERR_CREATE_THREAD);
                    break;
                }
            }
        }
    }
    // Reads the old status and sets the new one in one step, so an authentication still pending at
    // the end is recorded as VASK_ERR_AUTHORIZED.
    if (s->status.exchange(VASK_SESSION_STATUS_DISCONNECT) == VASK_SESSION_STATUS_AUTHENTICATING)
        session_error_force(s, VASK_ERR_AUTHORIZED);
    tutk_wake_session_threads(s);
    // The AV server is stopped before the joins, so that calls still waiting on it can return. The
    // exchange leaves -1 for later readers.
    int av = s->av_channel_id.exchange(-1);
    if (av >= 0)
        avServStop(av);
    // Only two joins are needed here: device_av_thread has joined the video thread before it
    // returns.
    if (s->av_recv_thread_id.joinable())
        s->av_recv_thread_id.join();
    if (s->rdt_recv_thread_id.joinable())
        s->rdt_recv_thread_id.join();
    // The session number is given back only when the threads that used it are gone.
    int id = s->sid.exchange(-1);
    if (id >= 0)
        IOTC_Session_Close(id);
    int code = session_get_error(s);
    VLOGI("session error_code: %d\n", code);
    if (code > VASK_ERR_CLOSE_BY_REMOTE) {
        vask_on_error(s, (vask_error_e)code, s->user_data.load());
        vask_report_errorcode(s, code);
    }
    // Comes after the callbacks, which still need the session; nothing below uses it.
    vask_server_session_end(s);
    VLOGI("iotc_recv_thread_exit.");
}

static void listen_thread(vask_server_t* server)
{
    // An SDK a client role initialised stays so across a finish, and the listen exit that
    // ended an earlier run holds until the next login: a listen begun before this run's
    // login would end at once and leave the device deaf. A listen waits for the login anyway.
    while (server->tutk_running.load() && !server->tutk_logged_in.load())
        vask_sleep_ms(10);
    // Also ends when the server is switched to another vendor, not only when this back-end is
    // stopped.
    while (server->tutk_running.load() && server->vendor.load() == VENDOR_TUTK) {
        // Returns after 10 seconds without a caller, so the loop conditions are looked at again
        // even if nobody calls IOTC_Listen_Exit.
        int sid = IOTC_Listen(10000);
        if (sid == IOTC_ER_TIMEOUT) {
            VLOGV("TUTK: IOTC_Listen: %d\n", sid);
            continue;
        }
        if (sid == IOTC_ER_EXCEED_MAX_SESSION) {
            VLOGW("TUTK: IOTC_Listen: %d\n", sid);
            vask_on_error(nullptr, VASK_ERR_MAX_SESSION, nullptr);
            continue;
        }
        if (sid == IOTC_ER_LISTEN_EXITED || sid == IOTC_ER_NOT_INITIALIZED) {
            VLOGI("TUTK: IOTC_Listen exit: %d\n", sid);
            // tutk_server_finish clears tutk_running before it makes the listen exit. If the flag
            // is still set, the exit was not asked for and the application is told.
            if (server->tutk_running.load())
                vask_on_error(nullptr, VASK_ERR_CLOSE_BY_LOCAL, nullptr);
            break;
        }
        if (sid < 0) {
            VLOGE("TUTK: IOTC_Listen error: %d\n", sid);
            vask_on_error(nullptr, VASK_ERR_ABORTED, nullptr);
            break;
        }
        auto sp = vask_server_session_new(server, sid, VENDOR_TUTK);
        if (!sp) {
            VLOGW("TUTK: New session(%d) connecting, \t\t\t\t\t\t\tthe oneline user is max(%d)\n", sid,
                  server->max_session_num);
            // No session object took this number over, so it has to be closed here. Listening goes
            // on, since a place may become free.
            IOTC_Session_Close(sid);
            vask_on_error(nullptr, VASK_ERR_MAX_SESSION, nullptr);
            continue;
        }
        VLOGI("New session(%d) connecting.\n", sid);
        server->check_lastconnect = vask_server_now_s();
        char name[32];
        snprintf(name, sizeof name, "command_%d", sid);
        if (!vask_thread_start(sp->command_recv_thread_id, name, [sp] { device_command_thread(sp); })) {
            VLOGE("Can't create IOTC recv thread: %d\n", VASK_ERR_CREATE_THREAD);
            vask_on_error(sp.get(), VASK_ERR_CREATE_THREAD, nullptr);
            // Without a command thread nobody would tear this session down, so it is taken from
            // the server and its number closed here. The break then ends listening altogether.
            vask_server_session_drop(server, sp.get());
            IOTC_Session_Close(sid);
            break;
        }
    }
}

static void login_thread(vask_server_t* server, std::string uid)
{
    int failures = 0;
    while (server->tutk_running.load()) {
        int r = IOTC_Device_Login(uid.c_str());
        if (r >= 0) {
            VLOGI("TUTK: login to server succeed!\n");
            // Releases listen_thread, which waits for this flag before its first listen.
            server->tutk_logged_in = 1;
            break;
        }
        if (r == IOTC_ER_NOT_INITIALIZED) {
            VLOGI("TUTK: login thread exit by local!\n");
            // Returns without entering the loop below, which needs an SDK that is up.
            return;
        }
        VLOGE("TUTK: login as %s failed: %d\n", uid.c_str(), r);
        // Retried for as long as the back-end runs, but a device nobody can reach is
        // something the application must hear of, once.
        if (++failures == VASK_LASTING_FAILURE_TRIES) {
            VLOGE("TUTK: login failed %d times in a row, the device is unreachable\n", failures);
            vask_on_error(nullptr, VASK_ERR_NOT_INITIALIZED, nullptr);
        }
        vask_server_wait(server->tutk_running, 5000);
    }
    while (server->tutk_running.load()) {
        vask_server_wait(server->tutk_running, 60000);
        // The wait may have ended because the back-end is stopping; no timestamp or vendor check
        // is wanted then.
        if (!server->tutk_running.load())
            break;
        server->login_timestamp = vask_server_now_s();
        vask_vendor_check(server);
        unsigned int info = 0;
        int r = IOTC_Get_Login_Info(&info);
        VLOGI("TUTK: login info: %d, 0x%08x\n", r, info);
        if (r == IOTC_ER_NOT_INITIALIZED) {
            VLOGI("TUTK: login thread exit by local!\n");
            break;
        }
    }
}

int tutk_server_init(vask_server_t* server, const char* uid)
{
    if (!server || !uid || !uid[0]) {
        VLOGE("server or tutk_uid is null.\n");
        return -1;
    }
    server->running = 1;
    // Raised before the threads start, since their loops test it first. Clearing tutk_logged_in
    // makes listen_thread wait for the login of this run and not rely on an earlier one.
    server->tutk_running = 1;
    server->tutk_logged_in = 0;
    unsigned int iotc = 0;
    IOTC_Get_Version(&iotc);
    unsigned int av = (unsigned)avGetAVApiVer();
    unsigned int rdt = (unsigned)RDT_GetRDTApiVer();
    VLOGI("TUTK version iotc: %d.%d.%d.%d, av: %d.%d.%d.%d, rdt: %d.%d.%d.%d.\n", iotc >> 24 & 255, iotc >> 16 & 255,
          iotc >> 8 & 255, iotc & 255, av >> 24 & 255, av >> 16 & 255, av >> 8 & 255, av & 255, rdt >> 24 & 255,
          rdt >> 16 & 255, rdt >> 8 & 255, rdt & 255);
    // The session limit has to be set before IOTC_Initialize2 to take effect.
    IOTC_Set_Max_Session_Number(128);
    IOTC_Setup_Session_Alive_Timeout(16);
    int r = IOTC_Initialize2(0);
    if (r < 0 && r != IOTC_ER_ALREADY_INITIALIZED) {
        VLOGE("IOTC_Initialize2 error: %d\n", r);
        server->tutk_running = 0;
        return -1;
    }
    // True only if this call brought the SDK up. When a client role had done so, r is
    // IOTC_ER_ALREADY_INITIALIZED, the flag stays false and tutk_server_release leaves the SDK
    // running.
    server->tutk_owns_sdk = r == 0;
    r = RDT_Initialize();
    if (r < 0 && r != RDT_ER_ALREADY_INITIALIZED) {
        VLOGE("RDT_Initialize error: %d\n", r);
        // With tutk_running at 0, tutk_server_finish does nothing. tutk_owns_sdk is kept, so
        // tutk_server_release can still take down what was initialised.
        server->tutk_running = 0;
        return -1;
    }
    r = avInitialize(128);
    if (r < 0 && r != AV_ER_ALREADY_INITIALIZED) {
        VLOGE("avInitialize error: %d\n", r);
        server->tutk_running = 0;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_tutk_server_mutex);
        // Set before the login and listen threads start, so the callback of the first session
        // already finds its server.
        g_tutk_server = server;
    }
    IOTC_Get_Login_Info_ByCallBackFn(login_info_callback);
    std::string id(uid);
    // The id is copied into the thread, so the caller's text need not outlive this call. The
    // server goes in as a bare pointer and must outlive both threads.
    if (!vask_thread_start(server->login_thread_id, "tutk_login", [server, id] { login_thread(server, id); })) {
        VLOGE("Login thread create failed: %s.\n", "thread");
        server->tutk_running = 0;
        return -1;
    }
    if (!vask_thread_start(server->listen_thread_id, "tutk_listen", [server] { listen_thread(server); })) {
        VLOGE("Create listen thread failed: %s\n", "thread");
        // login_thread is already running; clearing the flag makes it leave its loops before it is
        // waited for.
        server->tutk_running = 0;
        vask_join_or_detach(server->login_thread_id);
        return -1;
    }
    return 0;
}

void tutk_server_finish(vask_server_t* server)
{
    // A second call, or one after a failed init, finds 0 and has nothing to wait for.
    if (!server->tutk_running.exchange(0))
        return;
    VLOGI("TUTK FINISH IN\n");
    // Wakes a listen that could otherwise sleep for up to 10 seconds, so the wait below is short.
    IOTC_Listen_Exit();
    VLOGI("wait tutk listen thread exit(%x)...\n", 0);
    vask_join_or_detach(server->listen_thread_id);
    VLOGI("wait tutk login thread exit(%x)...\n", 0);
    vask_join_or_detach(server->login_thread_id);
    {
        std::lock_guard<std::mutex> lock(g_tutk_server_mutex);
        // Another server may have put itself here in the meantime; only our own entry is cleared.
        // Taking the lock also waits for a callback in progress.
        if (g_tutk_server == server)
            g_tutk_server = nullptr;
    }
    VLOGI("TUTK FINISH OUT\n");
}

// Takes the SDK down for the whole process, so no session thread may still be in an SDK call. The
// exchange makes a second call do nothing.
void tutk_server_release(vask_server_t* server)
{
    // An SDK a client role initialised before us stays for it.
    if (!server->tutk_owns_sdk.exchange(0))
        return;
    VLOGI("TUTK: RDT_DeInitialize, avDeInitialize, IOTC_DeInitialize\n");
    // RDT and AV rest on IOTC, which therefore goes last.
    RDT_DeInitialize();
    avDeInitialize();
    IOTC_DeInitialize();
}
