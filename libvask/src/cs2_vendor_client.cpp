// CS2 transport, client role: connect to the device by its peer-to-peer id, then the shared
// command thread, sender and receive threads of cs2_vendor.
#include "vask_cs2.h"

#include "vask_porting.h"

#include "ppcs_api.h"

#include <cstring>

// Opens a client session: it retries the PPCS connect for a limited time, sets the session up,
// starts the command thread and then sends the authentication. From the thread's start on, the
// handle is the command thread's to close; before that, each failure has to close it here. Success
// means that the authentication was sent, not that the device accepted it, which the command
// thread learns from the response.
#define CS2_CONNECT_WINDOW_MS 14000
#define CS2_LAN_SEARCH 0x7E

static int cs2_client_connect(vask_session_t* s, const char* did, const char* init_string, const char* dev_public_hex,
                              const char* sign_hex)
{
    int r = PPCS_Initialize(init_string);
    // PPCS is initialized once per process, so a further session finds it already done.
    if (r != ERROR_PPCS_SUCCESSFUL && r != ERROR_PPCS_ALREADY_INITIALIZED) {
        VLOGE("CS2: PPCS_Initialize faild(%d).", r);
        return VASK_ERR_NOT_INITIALIZED;
    }
    // Held until this function returns, so cs2_session_destroy waits at this mutex while a connect
    // is running; connecting_break is what cuts the wait short.
    std::lock_guard<std::mutex> close_lock(s->close_mutex);
    if (s->close_flag)
        return VASK_ERR_CLOSE_BY_LOCAL;
    s->connect_time = vask_monotonic_ms();
    uint64_t start = vask_monotonic_ms();
    int handle = -1;
    while (handle < 0 && !s->connecting_break.load() && vask_monotonic_ms() - start <= CS2_CONNECT_WINDOW_MS) {
        VLOGI("CS2: connecting begin!\n");
        uint64_t t0 = vask_monotonic_ms();
        s->connecting_flag = 1;
        // Close sets connecting_break before it looks at connecting_flag: one of us sees the other.
        r = s->connecting_break.load() ? ERROR_PPCS_USER_CONNECT_BREAK
                                       : PPCS_ConnectByServer(did, CS2_LAN_SEARCH, 0, init_string);
        s->connecting_flag = 0;
        VLOGI("PPCS_ConnectByServer time eclipse: %llu ms\n", (unsigned long long)(vask_monotonic_ms() - t0));
        VLOGI("CS2: connecting finish!\n");
        if (r >= 0) {
            handle = r;
            break;
        }
        VLOGE("CS: PPCS_Connect errorcode: %d\n", r);
        // The window limits when attempts may start, not how long one lasts. A time-out at 5000 ms
        // is retried after 200 ms, one at 14200 ms ends the connect.
        bool late = vask_monotonic_ms() - start > CS2_CONNECT_WINDOW_MS;
        switch (r) {
        case ERROR_PPCS_USER_CONNECT_BREAK:
            // The break reaches every connect of the process: only our own close ends ours.
            if (s->connecting_break.load())
                return VASK_ERR_CLOSE_BY_LOCAL;
            vask_sleep_ms(200);
            s->retry_count++;
            continue;
        case ERROR_PPCS_UDP_PORT_BIND_FAILED:
            if (late)
                return VASK_ERR_SOCKET_BIND;
            vask_sleep_ms(1000);
            s->retry_count++;
            continue;
        case ERROR_PPCS_MAX_SESSION:
            return VASK_ERR_MAX_SESSION;
        case ERROR_PPCS_DEVICE_NOT_ONLINE:
        case ERROR_PPCS_TIME_OUT:
            if (late)
                return VASK_ERR_CLOSE_BY_TIMEOUT;
            vask_sleep_ms(200);
            s->retry_count++;
            continue;
        case ERROR_PPCS_NOT_INITIALIZED:
            return VASK_ERR_NOT_INITIALIZED;
        default:
            return VASK_ERR_ABORTED;
        }
    }
    st_PPCS_Session info;
    memset(&info, 0, sizeof info);
    // Without a handle the check is skipped and -1 leads into the same failure path.
    r = handle >= 0 ? PPCS_Check(handle, &info) : -1;
    if (r != 0) {
        VLOGE("CS2 PPCS_Check error :%d\n", r);
        if (handle >= 0)
            PPCS_Close(handle);
        return s->connecting_break.load() ? VASK_ERR_CLOSE_BY_LOCAL : VASK_ERR_ABORTED;
    }
    // The precision stops the log at 16 characters, even if an address field has no terminator.
    VLOGI("New session(%d) %.16s:%d connectting.", handle, info.RemoteIP, info.RemotePort);
    VLOGI("CS2 my local ip: %.16s, my local port: %d", info.MyLocalIP, info.MyLocalPort);
    VLOGI("CS2 my Wan ip: %.16s, my wan port: %d", info.MyWanIP, info.MyWanPort);
    r = cs2_session_setup(s, handle, info.bMode);
    if (r == 0) {
        auto sp = s->ref();
        char name[32];
        snprintf(name, sizeof name, "command_%d", handle);
        // The lambda keeps a shared_ptr, so the session lives as long as its command thread.
        if (!sp || !vask_thread_start(s->command_recv_thread_id, name, [sp] { cs2_command_thread(sp); })) {
            VLOGE("Create command thread error: %d", VASK_ERR_CREATE_THREAD);
            r = VASK_ERR_CREATE_THREAD;
        }
    }
    // No command thread is running here, so nobody else would close the handle.
    if (r != 0) {
        s->status = VASK_SESSION_STATUS_DISCONNECT;
        PPCS_Close(handle);
        s->sid = -1;
        return r;
    }
    // Sent only now, so that a reader for the response already exists.
    r = vask_authorized_send(s, dev_public_hex, sign_hex);
    if (r != 0) {
        // The handle is left open on purpose: the command thread sees DISCONNECT and closes it.
        s->status = VASK_SESSION_STATUS_DISCONNECT;
        session_error_code(s, VASK_ERR_AUTHORIZED);
        VLOGE("vask_authorized_send error:%d\n", r);
        return r;
    }
    VLOGI("send success.\n");
    return VASK_NO_ERROR;
}

static int cs2_connect_break(vask_session_t*)
{
    PPCS_Connect_Break();
    return 0;
}

// The entries are matched by position, so their order must follow the struct.
const vask_transport_ops cs2_client_ops = {
    "CS2", "init_string", true,
    cs2_client_connect, cs2_connect_break, cs2_session_destroy,
    cs2_av_send, cs2_cmd_send, cs2_rdt_send, cs2_local_status,
};
