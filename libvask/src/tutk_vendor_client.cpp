// TUTK transport, client role: connect by peer-to-peer id, the AV client channel for commands
// and the device's media, an AV server channel of our own for media to the device, an RDT
// channel, and the four threads of a session.
#include "vask_internal.h"

#include "tutk_api.h"

#include <cstring>
#include <memory>
#include <new>

#define TUTK_VIEW_ACCOUNT "Vask"
#define TUTK_VIEW_PASSWORD "mornat"
#define TUTK_AV_CLIENT_TIMEOUT_S 10
#define TUTK_AV_SERVER_TIMEOUT_S 60
#define TUTK_CONNECT_WINDOW_MS 14000
#define TUTK_RDT_CHANNEL 5
#define TUTK_CMD_BUF 1088
#define TUTK_RDT_BUF 2112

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

// The wait after "no frame yet": short while frames flow, growing to 20 ms when idle, so a
// stream is not held up by the poll and an idle session does not spin.
struct NoDataWait {
    unsigned ms = 1;
    void frame() { ms = 1; }
    void wait()
    {
        vask_sleep_ms(ms);
        ms = ms >= 10 ? 20 : ms * 2;
    }
};
static bool is_normal(vask_session_t* s) { return status(s) == VASK_SESSION_STATUS_NORMAL; }

// Each SDK handle is given back once, whichever thread gets there first.
static void stop_av_client(vask_session_t* s)
{
    int av = s->av_channel_id.exchange(-1);
    if (av >= 0) {
        VLOGI("avClientStop(%d)\n", av);
        avClientStop(av);
    }
}

static void close_iotc(vask_session_t* s)
{
    int sid = s->sid.exchange(-1);
    if (sid >= 0) {
        VLOGI("IOTC_Session_Close(%d)\n", sid);
        IOTC_Session_Close(sid);
    }
}

// Stops SDK calls that would otherwise block a thread for long (AV server start, RDT create).
void tutk_stop_blocking_calls(vask_session_t* s)
{
    int sid = s->sid.load();
    if (sid < 0)
        return;
    int ch = s->av_serv_trying.load();
    if (ch >= 0)
        avServExit(sid, (unsigned char)ch);
    if (s->rdt_channel_id.load() < 0)
        RDT_Create_Exit(sid, (unsigned char)s->rdt_iotc_channel.load());
}

// ---- threads ----

// The device's media arrives on our AV client channel; the application's on the device's
// AV server channel.
static int media_rx_channel(vask_session_t* s) { return s->server ? s->av_recv_channel_id.load() : s->av_channel_id.load(); }

void tutk_video_thread(vask_session_t* s)
{
    int size = s->max_video_recv_size;
    std::unique_ptr<uint8_t[]> buf(size > 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!buf) {
        VLOGE("av_video_recv_thread can't alloc frame buf.");
        session_error_code(s, VASK_ERR_NOT_ENOUGH_MEMORY);
    }
    NoDataWait idle;
    while (buf && is_normal(s)) {
        vask_frame_header_t header;
        memset(&header, 0, sizeof header);
        unsigned int frame_no = 0;
        int n = avRecvFrameData(media_rx_channel(s), reinterpret_cast<char*>(buf.get()), size,
                                reinterpret_cast<char*>(&header), sizeof header, &frame_no);
        if (n >= 0) {
            idle.frame();
            vask_video_process(s, &header, buf.get(), n);
            continue;
        }
        if (n == AV_ER_LOSED_THIS_FRAME || n == AV_ER_INCOMPLETE_FRAME)
            continue;
        if (n == AV_ER_DATA_NOREADY) {
            idle.wait();
            continue;
        }
        if (n == AV_ER_LOCAL_EXIT) {
            VLOGE("TUTK: avRecvFrameData closed local.\n");
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        } else if (n == AV_ER_REMOTE_TIMEOUT_DISCONNECT) {
            session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
        } else if (n == AV_ER_SESSION_CLOSE_BY_REMOTE) {
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else if (n == AV_ER_MEM_INSUFF) {
            VLOGE("TUTK: avRecvFrameData insufficient memory.");
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else {
            VLOGE("TUTK: avRecvFrameData error: %d\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        break;
    }
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    VLOGI("av_video_recv_thread_exit.");
}

void tutk_audio_loop(vask_session_t* s, int channel)
{
    int size = s->max_audio_recv_size;
    std::unique_ptr<uint8_t[]> buf(size > 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!buf) {
        VLOGE("av_recv_thread can't alloc frame buf.");
        session_error_code(s, VASK_ERR_NOT_ENOUGH_MEMORY);
    } else {
        VLOGI("start recv audio frame.\n");
    }
    NoDataWait idle;
    while (buf && is_normal(s)) {
        vask_frame_header_t header;
        memset(&header, 0, sizeof header);
        unsigned int frame_no = 0;
        int n = avRecvAudioData(channel, reinterpret_cast<char*>(buf.get()), size,
                                reinterpret_cast<char*>(&header), sizeof header, &frame_no);
        if (n >= 0) {
            idle.frame();
            vask_audio_process(s, &header, buf.get(), n);
            continue;
        }
        if (n == AV_ER_LOSED_THIS_FRAME)
            continue;
        if (n == AV_ER_DATA_NOREADY) {
            idle.wait();
            continue;
        }
        if (n == AV_ER_LOCAL_EXIT)
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        else if (n == AV_ER_REMOTE_TIMEOUT_DISCONNECT)
            session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
        else if (n == AV_ER_SESSION_CLOSE_BY_REMOTE || n == IOTC_ER_INVALID_SID)
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        else {
            VLOGE("TUTK: avRecvAudioData error: %d\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        break;
    }
}

static void av_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    int server = -1;
    int ch = 1;
    while (is_normal(s) && server < 0) {
        int resend = 0;
        s->av_serv_trying = ch;
        if (!is_normal(s))
            break;
        int r = avServStart3(s->sid.load(), nullptr, TUTK_AV_SERVER_TIMEOUT_S, 0, (unsigned char)ch, &resend);
        if (r >= 0) {
            server = r;
            break;
        }
        int code;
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
    s->av_serv_trying = -1;

    if (server >= 0) {
        avServSetResendSize(server, s->max_video_send_size > 0 ? s->max_video_send_size / 1024 : 0);
        avServResetBuffer(server, 2, 0);
        s->av_recv_channel_id = server;
        VLOGI("session->av_recv_channel_id = %d\n", server);
        char name[32];
        snprintf(name, sizeof name, "video_%d", s->sid.load());
        if (!vask_thread_start(s->av_video_recv_thread_id, name, [s] { tutk_video_thread(s); })) {
            VLOGE("Can't create video recv thread: %d\n", VASK_ERR_CREATE_THREAD);
            session_error_code(s, VASK_ERR_CREATE_THREAD);
        } else {
            tutk_audio_loop(s, s->av_channel_id.load());
        }
    }
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    int srv = s->av_recv_channel_id.exchange(-1);
    if (srv >= 0) {
        VLOGI("avServStop(%d)\n", srv);
        avServStop(srv);
    }
    VLOGI("av_recv_thread_exit.");
    s->av_thread_done = true;
}

static int rdt_read_full(vask_session_t* s, int rdt, uint8_t* buf, int want)
{
    int got = 0;
    while (got < want) {
        if (!is_normal(s))
            return -1;
        int r = RDT_Read(rdt, reinterpret_cast<char*>(buf + got), want - got, 1000);
        if (r > 0) {
            got += r;
            continue;
        }
        if (r == RDT_ER_TIMEOUT || r == 0)
            continue;
        if (r == RDT_ER_REMOTE_EXIT || r == RDT_ER_REMOTE_ABORT || r == RDT_ER_RCV_DATA_END ||
            r == RDT_ER_RDT_DESTROYED) {
            VLOGE("TUTK: RDT_Read closed(%d).", r);
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else if (r == RDT_ER_LOCAL_ABORT) {
            VLOGE("TUTK: RDT_Read abort.\n");
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        } else if (r == -23 || r == -22) {
            // The IOTC session under the channel timed out or was closed: say so, as
            // RDT_Create does, rather than a bare abort.
            VLOGE("TUTK: RDT_Read session gone(%d).", r);
            session_error_code(s, r == -23 ? VASK_ERR_CLOSE_BY_TIMEOUT : VASK_ERR_CLOSE_BY_REMOTE);
        } else {
            VLOGE("TUTK: RDT_Read error: %d\n", r);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        return -1;
    }
    return 0;
}

void tutk_rdt_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    int rdt = -1;
    int attempt = 5;
    s->rdt_iotc_channel = TUTK_RDT_CHANNEL;
    while (is_normal(s) && rdt < 0) {
        int r = RDT_Create(s->sid.load(), 1000, (unsigned char)s->rdt_iotc_channel.load());
        if (r >= 0) {
            rdt = r;
            break;
        }
        VLOGE("RDT_Create(%d) = %d\n", attempt, r);
        int code = 0;
        switch (r) {
        case -14:
        case RDT_ER_CHANNEL_OCCUPIED:
            ++attempt;
            if (s->server && s->rdt_iotc_channel.load() + 1 < IOTC_MAX_CHANNEL)
                s->rdt_iotc_channel++;  // the device steps to the next channel
            vask_sleep_ms(10);  // retried without a wait inside the SDK: do not spin
            continue;
        case RDT_ER_TIMEOUT:
            continue;
        case RDT_ER_NOT_INITIALIZED:
            VLOGE("RDT not init, reinit it!\n");
            RDT_Initialize();
            continue;
        case -22:
        case RDT_ER_REMOTE_EXIT:
        case RDT_ER_RDT_DESTROYED:
            VLOGE("TUTK: RDT_Create closed(%d)\n", r);
            code = VASK_ERR_CLOSE_BY_REMOTE;
            break;
        case -23:
            code = VASK_ERR_CLOSE_BY_TIMEOUT;
            break;
        case RDT_ER_FAIL_CREATE_MUTEX:
            code = VASK_ERR_CREATE_MUTEX;
            break;
        case RDT_ER_FAIL_CREATE_THREAD:
            code = VASK_ERR_CREATE_THREAD;
            break;
        case RDT_ER_MEM_INSUFF:
            code = VASK_ERR_NOT_ENOUGH_MEMORY;
            break;
        case RDT_ER_EXCEED_MAX_CHANNEL:
            code = VASK_ERR_CREATE_CHANNEL;
            break;
        default:
            VLOGE("TUTK: RDT_Create error: %d", r);
            code = VASK_ERR_ABORTED;
            break;
        }
        session_error_code(s, code);
        break;
    }
    if (rdt >= 0) {
        s->rdt_channel_id = rdt;
        VLOGI("rdt_channel_id = %d\n", rdt);
        uint8_t buf[TUTK_RDT_BUF];
        while (is_normal(s)) {
            uint8_t len_be[4];
            if (rdt_read_full(s, rdt, len_be, 4) != 0)
                break;
            uint32_t len = (uint32_t)len_be[0] << 24 | (uint32_t)len_be[1] << 16 | (uint32_t)len_be[2] << 8 | len_be[3];
            if (len > TUTK_RDT_BUF) {
                VLOGE("The buffer size less the read len, Can't work..");
                session_error_code(s, VASK_ERR_ABORTED);
                break;
            }
            if (len && rdt_read_full(s, rdt, buf, (int)len) != 0)
                break;
            vask_rdt_process(s, buf, (int)len);
        }
    }
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    int ch = s->rdt_channel_id.exchange(-1);
    if (ch >= 0) {
        std::lock_guard<std::mutex> lock(s->rdt_send_mutex);
        RDT_Create_Exit(s->sid.load(), (unsigned char)s->rdt_iotc_channel.load());
        VLOGI("RDT_Create_Exit.");
        RDT_Abort(ch);
        VLOGI("RDT_Abort.");
        RDT_Destroy(ch);
        VLOGI("RDT_Destroy.");
    }
    VLOGI("rdt_thread_exit.");
}

static void join_thread(std::thread& t, const char* what)
{
    if (t.joinable()) {
        VLOGI("wait %s..\n", what);
        t.join();
    }
}

int tutk_ioctrl_read(vask_session_t* s, unsigned int* type, uint8_t* buf, int size)
{
    int n = avRecvIOCtrl(s->av_channel_id.load(), type, reinterpret_cast<char*>(buf), size, 1000);
    if (n >= 0)
        return n;
    switch (n) {
    case AV_ER_LOCAL_EXIT:
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        VLOGE("TUTK: avRecvIOCtrl closed(%d)", n);
        // The device's own channel stopping is a local close; for a client it is the peer's.
        session_error_code(s, n == AV_ER_LOCAL_EXIT && s->server ? VASK_ERR_CLOSE_BY_LOCAL : VASK_ERR_CLOSE_BY_REMOTE);
        return TUTK_READ_END;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        VLOGE("TUTK: avRecvIOCtrl timeout closed(%d)", n);
        session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
        return TUTK_READ_END;
    case AV_ER_DATA_NOREADY:
        vask_sleep_ms(s->server ? 5 : 10);
        return TUTK_READ_AGAIN;
    case AV_ER_TIMEOUT:
        return TUTK_READ_AGAIN;
    default:
        if (status(s) != VASK_SESSION_STATUS_DISCONNECT) {  // else our own teardown stopped the channel
            VLOGE("TUTK: avRecvIOCtrl error %d\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        return TUTK_READ_END;
    }
}

// Wakes the session's threads out of long SDK waits until the AV thread has ended.
void tutk_wake_session_threads(vask_session_t* s)
{
    if (s->av_recv_thread_id.joinable()) {
        while (!s->av_thread_done.load()) {
            tutk_stop_blocking_calls(s);
            vask_sleep_ms(20);
        }
    } else {
        tutk_stop_blocking_calls(s);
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
        if (type == VASK_CMD_AUTHENTICATE_RESP && is_normal(s)) {
            char name[32];
            if (!s->av_recv_thread_id.joinable()) {
                snprintf(name, sizeof name, "vask_av_%d", s->sid.load());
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
    if (st == VASK_SESSION_STATUS_AUTHENTICATING)
        session_error_force(s, VASK_ERR_AUTHORIZED);
    tutk_wake_session_threads(s);
    stop_av_client(s);
    // The AV thread starts the video thread, so it is joined first.
    join_thread(s->av_recv_thread_id, "av_recv_thread_id");
    join_thread(s->av_video_recv_thread_id, "av_video_recv_thread_id");
    join_thread(s->rdt_recv_thread_id, "rdt_recv_thread_id");
    close_iotc(s);
    int code = session_get_error(s);
    VLOGI("session error_code: %d\n", code);
    void* ud = s->user_data.load();
    if (code > VASK_ERR_CLOSE_BY_REMOTE) {
        vask_on_error(s, (vask_error_e)code, ud);
        vask_report_errorcode(s, code);
    }
    if (s->is_connect.exchange(0))
        vask_on_disconnect(s, (vask_error_e)code, ud);
    VLOGI("iotc_recv_thread_exit.");
}

// ---- connect ----

static int tutk_connect_break(vask_session_t* s)
{
    int sid = s->sid.load();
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
    if (status(s) == VASK_SESSION_STATUS_CONNECT && s->av_channel_id.load() < 0)
        close_iotc(s);
    return 0;
}

static int tutk_client_connect(vask_session_t* s, const char* uid, const char* /*region*/, const char* dev_public_hex,
                               const char* sign_hex)
{
    std::lock_guard<std::mutex> close_lock(s->close_mutex);
    if (s->close_flag)
        return VASK_ERR_CLOSE_BY_LOCAL;
    s->connecting_flag = 1;
    struct Flag {
        vask_session_t* s;
        ~Flag() { s->connecting_flag = 0; }
    } flag_guard{s};

    s->connect_time = vask_monotonic_ms();
    uint64_t start = vask_monotonic_ms();
    int sid = -1;
    while (!s->connecting_break.load() && vask_monotonic_ms() - start <= TUTK_CONNECT_WINDOW_MS) {
        int n = IOTC_Get_SessionID();
        if (n < 0) {
            VLOGE("TUTK: IOTC_Get_SessionID error: %d.\n", n);
            return VASK_ERR_SESSION_HANDLE;
        }
        s->sid = n;
        std::thread breaker;
        bool attempt_done = false;
        if (s->external_flag == 1) {
            // Limits this attempt to about 2 seconds; joined before the next attempt.
            try {
                breaker = std::thread([s, n, &attempt_done] {
                    vask_set_pthread_name("tutk_retry");
                    std::unique_lock<std::mutex> lock(s->break_mutex);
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
        int r = s->connecting_break.load() ? IOTC_ER_CONNECT_IS_STOPPED : IOTC_Connect_ByUID_Parallel(uid, n);
        VLOGI("TUTK: connecting finish: %d\n", r);
        if (breaker.joinable()) {
            {
                std::lock_guard<std::mutex> lock(s->break_mutex);
                attempt_done = true;
            }
            s->break_cond.notify_all();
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
        stop_av_client(s);
        close_iotc(s);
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
        if (s->connecting_break.load())
            return fail(VASK_ERR_CLOSE_BY_LOCAL);
        VLOGE("TUTK: avClientStart2(%d) faild: %d\n", channel, av);
        return fail(map_av_client_error(av));
    }
    s->av_channel_id = av;
    VLOGI("av_channel_id %d, nresend %d, server type : %d\n", av, resend, (int)server_type);

    struct st_SInfo info;
    memset(&info, 0, sizeof info);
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

    int ret = vask_authorized_send(s, dev_public_hex, sign_hex);
    if (ret != 0) {
        s->status = VASK_SESSION_STATUS_DISCONNECT;
        session_error_code(s, VASK_ERR_AUTHORIZED);
        VLOGE("vask_authorized_send error:%d\n", ret);
        return fail(ret);
    }
    return VASK_NO_ERROR;
}

// ---- sends and queries ----

static int tutk_session_destroy(vask_session_t* s)
{
    session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    tutk_stop_blocking_calls(s);
    return 0;
}

static int tutk_send_av(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video)
{
    int ch = s->server ? s->av_channel_id.load() : s->av_recv_channel_id.load();
    if (ch < 0) {
        VLOGE("send av channel not ready!(%d)\n", ch);
        return VASK_ERR_ABORTED;
    }
    int r = is_video ? avSendFrameData(ch, static_cast<const char*>(data), (int)header->length, header, sizeof *header)
                     : avSendAudioData(ch, static_cast<const char*>(data), (int)header->length, header, sizeof *header);
    if (r >= 0)
        return VASK_NO_ERROR;
    if (is_video)
        VLOGE("TUTK: avSendFrameData error: %d\n", r);
    else
        VLOGE("TUTK: avSendAudioData error: %d\n", r);
    switch (r) {
    case AV_ER_FRAME_TOO_LARGE:
        return is_video ? VASK_ERR_CHANNEL_EXCEED_MAX_SIZE : VASK_ERR_ABORTED;
    case AV_ER_NO_PERMISSION:
        return VASK_ERR_NOT_INITIALIZED;
    case AV_ER_LOCAL_EXIT:
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case AV_ER_IOTC_SESSION_CLOSED:
    case AV_ER_CLIENT_NO_AVLOGIN:
        return VASK_ERR_AUTHORIZED;
    case AV_ER_CLIENT_NOT_SUPPORT:
        return VASK_ERR_CLIENT_NO_SUPPORT;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case AV_ER_INVALID_SID:
        if (s->server && is_video)
            s->av_channel_id = -1;
        return VASK_ERR_ABORTED;
    case AV_ER_EXCEED_MAX_SIZE:
        return VASK_ERR_CHANNEL_EXCEED_MAX_SIZE;
    case AV_ER_MEM_INSUFF:
        return VASK_ERR_NOT_ENOUGH_MEMORY;
    case AV_ER_INVALID_ARG:
        return VASK_ERR_INVALID_ARG;
    default:
        return VASK_ERR_ABORTED;
    }
}

static int tutk_send_command(vask_session_t* s, int wire_id, const void* body, unsigned int length)
{
    int ch = s->av_channel_id.load();
    if (ch < 0) {
        VLOGE("send command channel not ready!(%d)\n", ch);
        return VASK_ERR_ABORTED;
    }
    int r = avSendIOCtrl(ch, (unsigned)wire_id, static_cast<const char*>(body), (int)length);
    if (r >= 0)
        return VASK_NO_ERROR;
    VLOGE("TUTK avSendIOCtrl error: %d\n", r);
    switch (r) {
    case AV_ER_NO_PERMISSION:
        return VASK_ERR_NOT_INITIALIZED;
    case AV_ER_LOCAL_EXIT:
    case AV_ER_SENDIOCTRL_EXIT:
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case AV_ER_IOTC_SESSION_CLOSED:
        return VASK_ERR_AUTHORIZED;
    case AV_ER_SENDIOCTRL_ALREADY_CALLED:
        return VASK_ERR_FUNCTION_ALREADY_CALLED;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case AV_ER_INVALID_SID:
        s->av_channel_id.compare_exchange_strong(ch, -1);
        return VASK_ERR_ABORTED;
    case AV_ER_EXCEED_MAX_SIZE:
        return VASK_ERR_CHANNEL_EXCEED_MAX_SIZE;
    case AV_ER_INVALID_ARG:
        return VASK_ERR_INVALID_ARG;
    default:
        return VASK_ERR_ABORTED;
    }
}

static int map_rdt_write_error(int r)
{
    switch (r) {
    case -12:
    case -14:
    case RDT_ER_INVALID_RDT_ID:
    case RDT_ER_NOT_INITIALIZED:
        return VASK_ERR_NOT_INITIALIZED;
    case -22:
    case RDT_ER_LOCAL_ABORT:
    case RDT_ER_REMOTE_ABORT:
    case RDT_ER_RDT_DESTROYED:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case -23:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case RDT_ER_SEND_BUFFER_FULL:
        return VASK_ERR_CHANNEL_EXCEED_MAX_SIZE;
    default:
        return VASK_ERR_ABORTED;
    }
}

static int tutk_rdt_send(vask_session_t* s, const void* data, unsigned int length)
{
    if (!is_normal(s))
        return VASK_ERR_AUTHORIZED;
    std::lock_guard<std::mutex> lock(s->rdt_send_mutex);
    int ch = s->rdt_channel_id.load();
    if (ch < 0) {
        VLOGE("RDT channel not readly!\n");
        return VASK_ERR_NOT_INITIALIZED;
    }
    struct st_RDT_Status st;
    int r = RDT_Status_Check(ch, &st);
    if (r < 0) {
        VLOGE("TUTK: RDT_Status_Check error: %d\n", r);
        return (r == RDT_ER_INVALID_RDT_ID || r == RDT_ER_NOT_INITIALIZED) ? VASK_ERR_NOT_INITIALIZED
                                                                          : VASK_ERR_ABORTED;
    }
    uint8_t len_be[4] = {(uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8), (uint8_t)length};
    r = RDT_Write(ch, reinterpret_cast<const char*>(len_be), 4);
    bool length_sent = r >= 0;
    if (r >= 0)
        r = RDT_Write(ch, static_cast<const char*>(data), (int)length);
    if (r < 0) {
        VLOGE("TUTK: RDT_Write error: %d\n", r);
        int code = map_rdt_write_error(r);
        if (length_sent) {
            // The peer now waits for a body that never comes: the stream cannot go on.
            session_error_code(s, code);
            s->status = VASK_SESSION_STATUS_DISCONNECT;
        }
        return code;
    }
    return VASK_NO_ERROR;
}

static int tutk_local_status(vask_session_t* s, int query)
{
    int ch = s->server ? s->av_channel_id.load() : s->av_recv_channel_id.load();
    switch (query) {
    case VASK_QUERY_CMD_SEND_CLEAR_BUFFER:
        avServResetBuffer(ch, 2, 1000);
        return 0;
    case VASK_QUERY_CMD_AUDIO_SEND_CLEAR_BUFFER:
        avServResetBuffer(ch, 1, 1000);
        return 0;
    case VASK_QUERY_CMD_VIDEO_SEND_CLEAR_BUFFER:
        avServResetBuffer(ch, 0, 1000);
        return 0;
    case VASK_QUERY_CMD_AUDIO_SEND_GET_BUFFER_MAX_SIZE:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_BUFFER_MAX_SIZE:
        return avServGetResendSize(ch);
    case VASK_QUERY_CMD_AUDIO_SEND_GET_FREE_BUFFER_SIZE:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_FREE_BUFFER_SIZE:
        return (int)(s->max_video_send_size * (1.0f - avResendBufUsageRate(ch)));
    case VASK_QUERY_CMD_AUDIO_SEND_GET_USED_BUFFER_SIZE:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_USED_BUFFER_SIZE:
        return (int)(avResendBufUsageRate(ch) * s->max_video_send_size);
    case VASK_QUERY_CMD_AUDIO_SEND_GET_FRAME_CNT:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_FRAME_CNT:
        return avServGetResendFrmCount(ch);
    default:
        return 0;
    }
}

int tutk_client_init(void)
{
    unsigned int iotc = 0;
    IOTC_Get_Version(&iotc);
    unsigned int av = (unsigned)avGetAVApiVer();
    VLOGI("TUTK version iotc: %d.%d.%d.%d, av: %d.%d.%d.%d\n", iotc >> 24 & 255, iotc >> 16 & 255, iotc >> 8 & 255,
          iotc & 255, av >> 24 & 255, av >> 16 & 255, av >> 8 & 255, av & 255);
    IOTC_Setup_Session_Alive_Timeout(16);
    int r = IOTC_Initialize2(0);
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
    avDeInitialize();
    RDT_DeInitialize();
    IOTC_DeInitialize();
}

const vask_transport_ops tutk_client_ops = {
    "TUTK",           tutk_client_connect, tutk_close_break,   tutk_session_destroy,
    tutk_send_av,     tutk_send_command,   tutk_rdt_send,      tutk_local_status,
};
