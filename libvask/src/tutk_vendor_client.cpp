// TUTK transport, client role: connect by peer-to-peer id, the AV client channel for commands
// and the device's media, an AV server channel of our own for media to the device, an RDT
// channel, and the four threads of a session.
#include "vask_tutk.h"

#include "vask_porting.h"
#include "vask_report.h"

#include "tutk_api.h"

#include <cstring>
#include <memory>
#include <new>

// Takes a session from a peer id to an authenticated link and carries it to its end.
// tutk_client_connect opens the IOTC session, opens the AV client on it, starts command_thread and
// sends the authentication. Once the answer has made the session normal, command_thread starts
// av_thread and the RDT thread, and av_thread starts the video thread. They share the session's
// status: DISCONNECT, set by one of them, makes command_thread leave its loop, join the others,
// close the IOTC session and tell the application. tutk_client_init has to bring the SDK up before
// a connect.
#define TUTK_VIEW_ACCOUNT "Vask"
#define TUTK_VIEW_PASSWORD "mornat"
#define TUTK_AV_CLIENT_TIMEOUT_S 10
#define TUTK_AV_SERVER_TIMEOUT_S 60
#define TUTK_CONNECT_WINDOW_MS 14000

// Gets only codes that connect_error_retried turned down, because the connect loop returns this
// result at once. For example, -18 ends the connect with VASK_ERR_MAX_SESSION, and a code in
// neither list becomes VASK_ERR_ABORTED.
static int map_connect_error(int r)
{
    switch (r) {
    case -64:
        return VASK_ERR_SLEEPING;
    case -18:
        return VASK_ERR_MAX_SESSION;
    case -12:
        return VASK_ERR_NOT_INITIALIZED;
    case -8:
    case -7:
    case -6:
        return VASK_ERR_SOCKET_OPTIONS;
    case -5:
        return VASK_ERR_CREATE_THREAD;
    default:
        return VASK_ERR_ABORTED;
    }
}

// A code listed here costs the attempt its session number and a 200 ms pause, then the connect
// loop tries again while its window is open. Keep this list apart from the one above: a code in
// both would be retried and its mapping not used.
static bool connect_error_retried(int r)
{
    switch (r) {
    case -90: case -60: case -45: case -44: case -43: case -42: case -40: case -33:
    case -32: case -27: case -24: case -19: case -14: case -2: case -1:
        return true;
    default:
        return false;
    }
}

// The start loop in tutk_client_connect deals with time-outs in status CONNECT and with used
// channels while a higher one is left, so only codes that end the connect are mapped here.
static int map_av_client_error(int r)
{
    switch (r) {
    case -20016:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case -20015:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case -20007:
        return VASK_ERR_NO_RESPONSE;
    case -20002:
        return VASK_ERR_MAX_CHANNEL;
    default:
        return VASK_ERR_ABORTED;
    }
}

static int status(vask_session_t* s) { return s->status.load(); }
static bool is_normal(vask_session_t* s) { return status(s) == VASK_SESSION_STATUS_NORMAL; }

// ---- threads of the client road ----

static void av_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    int server = -1;
    // The AV client of the connect begins its channel search at 0, so our own AV server begins at
    // 1. Both move up when a channel is in use.
    int ch = 1;
    while (is_normal(s) && server < 0) {
        int resend = 0;
        // The channel is stored before the status is read again, so a session that ended in the
        // meantime is noticed here and not after a start that may wait 60 seconds.
        s->av_serv_trying = ch;
        if (!is_normal(s))
            break;
        int r = avServStart3(s->sid.load(), nullptr, TUTK_AV_SERVER_TIMEOUT_S, 0, (unsigned char)ch, &resend);
        if (r >= 0) {
            server = r;
            break;
        }
        int code;
        // Only a used channel goes round again: that continue belongs to the while and skips the
        // error report below the switch. If channel IOTC_MAX_CHANNEL - 1 is in use too, ch reaches
        // the limit and the session fails with VASK_ERR_CREATE_CHANNEL.
        switch (r) {
        case AV_ER_IOTC_CHANNEL_IN_USED:
            if (++ch < IOTC_MAX_CHANNEL)
                continue;
            VLOGE("TUTK: avServStart3 AV_ER_EXCEED_MAX_CHANNEL.");
            code = VASK_ERR_CREATE_CHANNEL;
            break;
        case AV_ER_SERVER_EXIT:
            VLOGE("TUTK: avServStart3 closed local.\n");
            code = VASK_ERR_CLOSE_BY_LOCAL;
            break;
        case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
            VLOGE("TUTK: avServStart3 AV_ER_REMOTE_TIMEOUT_DISCONNECT");
            code = VASK_ERR_CLOSE_BY_TIMEOUT;
            break;
        case AV_ER_SESSION_CLOSE_BY_REMOTE:
            VLOGE("TUTK: avServStart3 closed by remote.\n");
            code = VASK_ERR_CLOSE_BY_REMOTE;
            break;
        case AV_ER_TIMEOUT:
            VLOGE("TUTK: avServStart3 timeout(60s).\n");
            code = VASK_ERR_CLOSE_BY_TIMEOUT;
            break;
        case AV_ER_FAIL_CREATE_THREAD:
            VLOGE("TUTK: avServStart3 AV_ER_FAIL_CREATE_THREAD.");
            code = VASK_ERR_CREATE_THREAD;
            break;
        case AV_ER_EXCEED_MAX_CHANNEL:
            VLOGE("TUTK: avServStart3 AV_ER_EXCEED_MAX_CHANNEL.");
            code = VASK_ERR_CREATE_CHANNEL;
            break;
        default:
            VLOGE("TUTK: avServStart3 error: %d.", r);
            code = VASK_ERR_ABORTED;
            break;
        }
        session_error_code(s, code);
        break;
    }
    // Reached on every way out of the search, so -1 means that no start is in progress.
    s->av_serv_trying = -1;

    if (server >= 0) {
        // The size goes over in units of 1024 bytes: 524288 becomes 512, and a size below 1024 is
        // cut to 0, the same as no size at all.
        avServSetResendSize(server, s->max_video_send_size > 0 ? s->max_video_send_size / 1024 : 0);
        avServResetBuffer(server, 2, 0);
        s->av_recv_channel_id = server;
        VLOGI("session->av_recv_channel_id = %d\n", server);
        char name[32];
        snprintf(name, sizeof name, "video_%d", s->sid.load());
        // The video thread gets the bare pointer and may outlive this thread. That works because
        // command_thread holds its own reference and joins the video thread before letting go.
        if (!vask_thread_start(s->av_video_recv_thread_id, name, [s] { tutk_video_thread(s); })) {
            VLOGE("Can't create video recv thread: %d\n", VASK_ERR_CREATE_THREAD);
            session_error_code(s, VASK_ERR_CREATE_THREAD);
        } else {
            // The device's audio arrives on the AV client channel, not on the server channel just
            // opened. The loop runs on this thread, so its return is what leads to the teardown
            // below.
            tutk_audio_loop(s, s->av_channel_id.load());
        }
    }
    // Set on every way out, also after a failed start: command_thread loops until it sees
    // DISCONNECT, so losing the media ends the whole session.
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    // The exchange takes the channel number away before the stop, so a later reader finds -1 and
    // not a stopped channel.
    int srv = s->av_recv_channel_id.exchange(-1);
    if (srv >= 0) {
        VLOGI("avServStop(%d)\n", srv);
        avServStop(srv);
    }
    VLOGI("av_recv_thread_exit.");
    s->av_thread_done = true;
}

static void join_thread(std::thread& t, const char* what)
{
    // A session that ended before authentication has threads that were never started, and join on
    // such a handle would throw.
    if (t.joinable()) {
        VLOGI("wait %s..\n", what);
        t.join();
    }
}

static void command_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    VLOGI("session->av_channel_id = %d\n", s->av_channel_id.load());
    uint8_t buf[TUTK_CMD_BUF];
    while (status(s) != VASK_SESSION_STATUS_DISCONNECT) {
        unsigned int type = 0;
        int n = tutk_ioctrl_read(s, &type, buf, sizeof buf);
        // Going round again passes the loop's status test, which is how an end set by another
        // thread is noticed while no command arrives.
        if (n == TUTK_READ_AGAIN)
            continue;
        if (n < 0)
            break;
        int ret = vask_cmd_process(s, (int)type, buf, n);
        if (ret != 0) {
            VLOGE("vask_cmd_process faild(%d).\n", ret);
            session_error_code(s, ret);
            break;
        }
        // The answer alone does not start the media; processing it must also have made the session
        // normal. A repeated answer finds both handles joinable and starts nothing, which matters
        // because assigning to a joinable std::thread terminates the program.
        if (type == VASK_CMD_AUTHENTICATE_RESP && is_normal(s)) {
            char name[32];
            if (!s->av_recv_thread_id.joinable()) {
                snprintf(name, sizeof name, "vask_av_%d", s->sid.load());
                // The lambda copies sp, so the new thread keeps the session alive by its own
                // reference.
                if (!vask_thread_start(s->av_recv_thread_id, name, [sp] { av_thread(sp); })) {
                    VLOGE("can't create av recv thread.\n");
                    session_error_code(s, VASK_ERR_CREATE_THREAD);
                    break;
                }
            }
            if (!s->rdt_recv_thread_id.joinable()) {
                snprintf(name, sizeof name, "rdt_%d", s->sid.load());
                if (!vask_thread_start(s->rdt_recv_thread_id, name, [sp] { tutk_rdt_thread(sp); })) {
                    VLOGE("can't create rdt recv thread.\n");
                    session_error_code(s, VASK_ERR_CREATE_THREAD);
                    break;
                }
            }
        }
    }
    // Read and end in one step: an authentication sent just now still counts as pending.
    int st = s->status.exchange(VASK_SESSION_STATUS_DISCONNECT);
    VLOGI("session->status = %d", st);
    // A session that ends with its authentication unanswered is told as VASK_ERR_AUTHORIZED. If
    // another thread had already set DISCONNECT, the error recorded so far stands.
    if (st == VASK_SESSION_STATUS_AUTHENTICATING)
        session_error_force(s, VASK_ERR_AUTHORIZED);
    // Waking the threads and stopping the AV client come before the joins, because a thread may be
    // waiting in an SDK call on these channels and the join would wait with it.
    tutk_wake_session_threads(s);
    tutk_stop_av_client(s);
    // The AV thread starts the video thread, so it is joined first.
    join_thread(s->av_recv_thread_id, "av_recv_thread_id");
    join_thread(s->av_video_recv_thread_id, "av_video_recv_thread_id");
    join_thread(s->rdt_recv_thread_id, "rdt_recv_thread_id");
    // Closed only after the last join, so no thread of this session still works with the number
    // when it is given back.
    tutk_close_iotc(s);
    int code = session_get_error(s);
    VLOGI("session error_code: %d\n", code);
    void* ud = s->user_data.load();
    // Codes up to and including VASK_ERR_CLOSE_BY_REMOTE count as an ordinary end and reach the
    // application only through the disconnect callback below.
    if (code > VASK_ERR_CLOSE_BY_REMOTE) {
        vask_on_error(s, (vask_error_e)code, ud);
        vask_report_errorcode(s, code);
    }
    // A session that was never marked connected gets no disconnect callback, and the exchange
    // keeps one that was from getting a second one here.
    if (s->is_connect.exchange(0))
        vask_on_disconnect(s, (vask_error_e)code, ud);
    VLOGI("iotc_recv_thread_exit.");
}

// ---- connect ----

static int tutk_connect_break(vask_session_t* s)
{
    int sid = s->sid.load();
    // Between two attempts sid is -1 and there is nothing to stop; the connect loop then has to
    // notice connecting_break by itself.
    if (sid >= 0) {
        VLOGI("%s: break connect sid [%d]\r\n", __func__, sid);
        IOTC_Connect_Stop_BySID(sid);
    }
    return 0;
}

// Close during connect: past the IOTC connect, the AV client start can wait its whole
// time-out; closing the IOTC session ends it at once (the connect gives nothing back twice).
static int tutk_close_break(vask_session_t* s)
{
    tutk_connect_break(s);
    // Both conditions hold together only between the finished IOTC connect and the return of
    // avClientStart2. Once av_channel_id is set, closing is left to command_thread or to the
    // connect's own failure path.
    if (status(s) == VASK_SESSION_STATUS_CONNECT && s->av_channel_id.load() < 0)
        tutk_close_iotc(s);
    return 0;
}

static int tutk_client_connect(vask_session_t* s, const char* uid, const char* /*region*/, const char* dev_public_hex,
                               const char* sign_hex)
{
    // Held until the connect returns, so anything else that takes close_mutex waits that long.
    // Cutting a connect short goes through connecting_break, which the loops below keep reading.
    std::lock_guard<std::mutex> close_lock(s->close_mutex);
    if (s->close_flag)
        return VASK_ERR_CLOSE_BY_LOCAL;
    s->connecting_flag = 1;
    // Clears the flag on every return. Locals are destroyed in reverse order, so this happens
    // while close_mutex is still held.
    struct Flag {
        vask_session_t* s;
        ~Flag() { s->connecting_flag = 0; }
    } flag_guard{s};

    s->connect_time = vask_monotonic_ms();
    uint64_t start = vask_monotonic_ms();
    int sid = -1;
    // The window is tested only before an attempt: one begun after 13.9 seconds still runs to its
    // own end, past the 14.
    while (!s->connecting_break.load() && vask_monotonic_ms() - start <= TUTK_CONNECT_WINDOW_MS) {
        int n = IOTC_Get_SessionID();
        if (n < 0) {
            VLOGE("TUTK: IOTC_Get_SessionID error: %d.\n", n);
            return VASK_ERR_SESSION_HANDLE;
        }
        // Stored before the connect blocks, since tutk_connect_break takes the number to stop from
        // here.
        s->sid = n;
        std::thread breaker;
        bool attempt_done = false;
        if (s->external_flag == 1) {
            // Limits this attempt to about 2 seconds; joined before the next attempt.
            try {
                breaker = std::thread([s, n, &attempt_done] {
                    vask_set_pthread_name("tutk_retry");
                    std::unique_lock<std::mutex> lock(s->break_mutex);
                    // The predicate also covers an attempt that finished before this wait began,
                    // and wake-ups without cause. The wait gives false only when 2 seconds passed
                    // with the attempt still running.
                    if (!s->break_cond.wait_for(lock, std::chrono::seconds(2), [&] { return attempt_done; })) {
                        VLOGI("%s: close sid [%d]\r\n", "tutk_retry_thread", n);
                        tutk_connect_break(s);
                    }
                });
            } catch (const std::system_error&) {
                VLOGE("Failed to create tutk_retry_thread\r\n");
                IOTC_Session_Close(n);
                s->sid = -1;
                return VASK_ERR_CONNECT_SERVER;
            }
        }
        VLOGI("TUTK: connecting begin: %d\n", n);
        // A close that came before sid was stored had nothing to stop, so the flag is read once
        // more. The made-up result then takes the normal failure path, which gives n back.
        int r = s->connecting_break.load() ? IOTC_ER_CONNECT_IS_STOPPED : IOTC_Connect_ByUID_Parallel(uid, n);
        VLOGI("TUTK: connecting finish: %d\n", r);
        if (breaker.joinable()) {
            {
                std::lock_guard<std::mutex> lock(s->break_mutex);
                attempt_done = true;
            }
            s->break_cond.notify_all();
            // The breaker reads s->sid when it fires and holds a reference to attempt_done.
            // Without this join a late one could stop the next attempt and use a variable that is
            // gone.
            breaker.join();
        }
        if (r >= 0) {
            sid = r;
            break;
        }
        // A failed attempt gives its session number back.
        IOTC_Session_Close(n);
        s->sid = -1;
        VLOGE("TUTK: IOTC_Connect_ByUID_Parallel error: %d\n", r);
        if (!connect_error_retried(r))
            return map_connect_error(r);
        vask_sleep_ms(200);
        s->retry_count++;
    }
    if (sid < 0) {
        VLOGE("TUTK connect timeout %d\n", s->retry_count.load());
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    }

    s->status = VASK_SESSION_STATUS_CONNECT;
    s->server = nullptr;
    s->sid = sid;
    // Clears what failed attempts or an earlier connect left in the session, before command_thread
    // exists to read it.
    session_error_force(s, 0);
    s->av_channel_id = -1;
    s->av_recv_channel_id = -1;
    s->rdt_channel_id = -1;
    s->first_frame = -1;
    s->link_type = 0;
    s->channel_id = UINT64_MAX;
    VLOGI("Connect success: %d\n", sid);

    // Failures from here on give the IOTC session (and AV client) back.
    auto fail = [s](int code) {
        // The AV client runs on top of the IOTC session, so it is stopped first.
        tutk_stop_av_client(s);
        tutk_close_iotc(s);
        return code;
    };
    if (s->connecting_break.load()) {
        VLOGI("TUTK connect close %d\n", sid);
        return fail(VASK_ERR_CLOSE_BY_LOCAL);
    }

    int channel = 0;
    int av = -1;
    unsigned int server_type = 0;
    int resend = 0;
    // Looks for a channel from 0 upwards. A time-out repeats the same channel without a limit on
    // tries: at 10 seconds each, a device that is ready after 25 seconds is reached on the third.
    for (;;) {
        if (s->connecting_break.load())
            return fail(VASK_ERR_CLOSE_BY_LOCAL);
        av = avClientStart2(sid, TUTK_VIEW_ACCOUNT, TUTK_VIEW_PASSWORD, TUTK_AV_CLIENT_TIMEOUT_S, &server_type,
                            (unsigned char)channel, &resend);
        VLOGI("av_channel_id = %d\n", av);
        if (av >= 0)
            break;
        if (av == AV_ER_TIMEOUT && status(s) == VASK_SESSION_STATUS_CONNECT)
            continue;
        if (av == AV_ER_IOTC_CHANNEL_IN_USED && channel + 1 < IOTC_MAX_CHANNEL) {
            ++channel;
            continue;
        }
        // tutk_close_break ends the start by closing the session under it, which shows up here as
        // some AV error. Asking for the break first reports it as a local close.
        if (s->connecting_break.load())
            return fail(VASK_ERR_CLOSE_BY_LOCAL);
        VLOGE("TUTK: avClientStart2(%d) faild: %d\n", channel, av);
        return fail(map_av_client_error(av));
    }
    s->av_channel_id = av;
    VLOGI("av_channel_id %d, nresend %d, server type : %d\n", av, resend, (int)server_type);

    struct st_SInfo info;
    memset(&info, 0, sizeof info);
    // The session may have ended while the AV client was starting. The same call fills in the mode
    // from which link_type is taken.
    int r = IOTC_Session_Check(sid, &info);
    if (r < 0) {
        VLOGE("IOTC_Session_Check ret = %d\n", r);
        int code = r == -23 ? VASK_ERR_CLOSE_BY_TIMEOUT
                   : r == -22 ? VASK_ERR_CLOSE_BY_REMOTE
                   : r == -12 ? VASK_ERR_NOT_INITIALIZED
                              : VASK_ERR_ABORTED;
        return fail(code);
    }
    static const char* modes[] = {"P2P", "RLY", "LAN"};
    // Ends the text by force, so that printing it cannot run past the array.
    info.RemoteIP[sizeof info.RemoteIP - 1] = '\0';
    VLOGI("TUTK: device is from %s:%d Mode=%s NAT[%d] IOTCVersion[%X]\n", info.RemoteIP, (int)info.RemotePort,
          info.Mode <= 2 ? modes[info.Mode] : "unknown", (int)info.NatType, info.IOTCVersion);
    s->link_type = info.Mode == 0 ? LINK_P2P : info.Mode == 1 ? LINK_RELAY : info.Mode == 2 ? LINK_LAN : 0;

    // A close that came while the channel was opened: no thread and no authentication for it.
    if (s->connecting_break.load()) {
        VLOGI("TUTK connect close %d\n", sid);
        return fail(VASK_ERR_CLOSE_BY_LOCAL);
    }
    auto sp = s->ref();
    char name[32];
    snprintf(name, sizeof name, "command_%d", sid);
    if (!sp || !vask_thread_start(s->command_recv_thread_id, name, [sp] { command_thread(sp); })) {
        VLOGE("Create iotc_recv_thread thread failed: %s\n", strerror(EAGAIN));
        return fail(VASK_ERR_CREATE_THREAD);
    }

    // Sent after command_thread has been started, so that a reader for the answer is already on
    // its way.
    int ret = vask_authorized_send(s, dev_public_hex, sign_hex);
    if (ret != 0) {
        // command_thread is running by now and is not joined here; DISCONNECT makes it leave its
        // loop and do its own teardown. The session records VASK_ERR_AUTHORIZED while the caller
        // gets ret.
        s->status = VASK_SESSION_STATUS_DISCONNECT;
        session_error_code(s, VASK_ERR_AUTHORIZED);
        VLOGE("vask_authorized_send error:%d\n", ret);
        return fail(ret);
    }
    return VASK_NO_ERROR;
}

int tutk_client_init(void)
{
    unsigned int iotc = 0;
    IOTC_Get_Version(&iotc);
    unsigned int av = (unsigned)avGetAVApiVer();
    // Each byte is one part of the version: 0x03010A02 prints as 3.1.10.2.
    VLOGI("TUTK version iotc: %d.%d.%d.%d, av: %d.%d.%d.%d\n", iotc >> 24 & 255, iotc >> 16 & 255, iotc >> 8 & 255,
          iotc & 255, av >> 24 & 255, av >> 16 & 255, av >> 8 & 255, av & 255);
    IOTC_Setup_Session_Alive_Timeout(16);
    int r = IOTC_Initialize2(0);
    // Already initialised counts as success here and for the two parts below, because the device
    // role brings up the same SDK in the same process.
    if (r < 0 && r != IOTC_ER_ALREADY_INITIALIZED) {
        VLOGE("IOTC_Initialize2 error: %d\n", r);
        return r == -4 ? VASK_ERR_CREATE_MUTEX : r == -58 ? VASK_ERR_NOT_ENOUGH_MEMORY
               : r == -5 ? VASK_ERR_CREATE_THREAD : VASK_ERR_ABORTED;
    }
    r = avInitialize(128);
    if (r < 0 && r != AV_ER_ALREADY_INITIALIZED) {
        VLOGE("avInitialize error: %d\n", r);
        return VASK_ERR_ABORTED;
    }
    r = RDT_Initialize();
    if (r < 0 && r != RDT_ER_ALREADY_INITIALIZED) {
        VLOGE("RDT_Initialize error: %d\n", r);
        return r == RDT_ER_FAIL_CREATE_MUTEX ? VASK_ERR_CREATE_MUTEX : VASK_ERR_ABORTED;
    }
    VLOGD("tutk_client_init done\n");
    return 0;
}

void tutk_client_finish(void)
{
    // AV and RDT work on top of IOTC, so they go down before it, the reverse of tutk_client_init.
    avDeInitialize();
    RDT_DeInitialize();
    IOTC_DeInitialize();
}

// Filled by position, so the order must match the fields of vask_transport_ops. The close entry is
// tutk_close_break, which only interrupts; destroying the session is a separate entry.
const vask_transport_ops tutk_client_ops = {
    "TUTK", "tutk_master_region", false,
    tutk_client_connect, tutk_close_break, tutk_session_destroy, tutk_send_av, tutk_send_command, tutk_rdt_send, tutk_local_status,
};
