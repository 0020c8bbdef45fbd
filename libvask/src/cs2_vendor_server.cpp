// CS2 back-end of the device role: listen for PPCS sessions and watch the login status;
// each session then runs the shared command thread, sender and receive threads.
#include "vask_server.h"
#include "vask_cs2.h"

#include "vask_porting.h"

#include "ppcs_api.h"

#include <cstring>

// Runs the PPCS side of a device. cs2_server_init starts the SDK and two threads: one turns
// incoming connections into sessions, the other checks the login about once a minute. An accepted
// handle becomes a shared session record, and its command thread then works apart from the listen
// loop. Both threads share the server record: cs2_running tells them to stop, and cs2_listening
// stays set until the listen thread is about to leave. cs2_server_finish has to run before
// cs2_server_release, so that the SDK is not taken down under a running listen.
static const char* nat_name(int t)
{
    static const char* names[] = {"unknow", "ip-restricted cone", "port-restricted cone", "symmetric",
                                  "different wan ip detected"};
    return t >= 0 && t <= 4 ? names[t] : "unknow";
}

static void listen_thread(vask_server_t* server, std::string did, std::string license)
{
    VLOGI("server listen did: %s\n", did.c_str());
    int refusals = 0;
    while (server->cs2_running.load()) {
        int handle = PPCS_Listen(did.c_str(), 60, 0, 1, license.c_str());
        if (handle == ERROR_PPCS_TIME_OUT || handle == ERROR_PPCS_USER_LISTEN_BREAK) {
            VLOGV("CS2: PPCS_Listen: %d\n", handle);
            // A listen that times out or is broken is the normal idle result, so it ends a run of
            // refusals and the loop goes back to test cs2_running.
            refusals = 0;
            continue;
        }
        if (handle == ERROR_PPCS_INVALID_ID) {
            VLOGE("CS2: PPCS_Listen as %s refused: %d\n", did.c_str(), handle);
            // Retried while the back-end runs; a refusal that lasts is the application's to know.
            if (++refusals == VASK_LASTING_FAILURE_TRIES) {
                VLOGE("CS2: listen refused %d times in a row, the device is unreachable\n", refusals);
                vask_on_error(nullptr, VASK_ERR_NOT_INITIALIZED, nullptr);
            }
            // Answered at once, and again on the next try: do not spin on it.
            vask_server_wait(server->cs2_running, 1000);
            continue;
        }
        refusals = 0;
        // Any other negative result ends this thread instead of being retried. cs2_running stays
        // set, so the login thread goes on.
        if (handle < 0) {
            VLOGE("PPCS_Listen error: %d", handle);
            vask_on_error(nullptr, VASK_ERR_ABORTED, nullptr);
            break;
        }
        st_PPCS_Session info;
        memset(&info, 0, sizeof info);
        int r = PPCS_Check(handle, &info);
        if (r != 0) {
            VLOGE("CS2 PPCS_Check handle: %d, error: %d\n", handle, r);
            int code = (r == -12 || r == -13 || r == -14) ? VASK_ERR_CLOSE_BY_REMOTE : VASK_ERR_ABORTED;
            vask_on_error(nullptr, (vask_error_e)code, nullptr);
            // No session record owns the handle yet, so it has to be closed here.
            PPCS_Close(handle);
            continue;
        }
        auto sp = vask_server_session_new(server, handle, VENDOR_CS2_NETWORK);
        if (!sp) {
            VLOGW("CS2: New session(%d) connectting, \t\t\t\t\tthe online user is max(%d)", handle,
                  server->max_session_num);
            PPCS_Close(handle);
            vask_on_error(nullptr, VASK_ERR_MAX_SESSION, nullptr);
            continue;
        }
        VLOGI("CS2 session(%d) from %.16s:%d\n", handle, info.RemoteIP, info.RemotePort);
        server->check_lastconnect = vask_server_now_s();
        r = cs2_session_setup(sp.get(), handle, info.bMode);
        sp->status = VASK_SESSION_STATUS_INIT;  // until the authentication request
        char name[32];
        snprintf(name, sizeof name, "command_%d", handle);
        // The lambda holds its own shared pointer, so the session outlives this turn of the loop.
        // When the setup failed, || skips the thread start and r is reported below; with r at 0 it
        // was the thread start that failed.
        if (r != 0 || !vask_thread_start(sp->command_recv_thread_id, name, [sp] { cs2_command_thread(sp); })) {
            VLOGE("Can't create command recv thread: %d\n", VASK_ERR_CREATE_THREAD);
            vask_on_error(nullptr, r ? (vask_error_e)r : VASK_ERR_CREATE_THREAD, nullptr);
            vask_server_session_drop(server, sp.get());
            // sp still holds the record after the drop, so its sid is cleared before the handle it
            // names is closed.
            sp->sid = -1;
            PPCS_Close(handle);
        }
    }
    server->cs2_listening = 0;
}

static void login_thread(vask_server_t* server)
{
    int misses = 0;
    while (server->cs2_running.load()) {
        vask_server_wait(server->cs2_running, 60000);
        // Read again after the wait, so that a stop during that minute ends the thread without
        // another SDK call.
        if (!server->cs2_running.load())
            break;
        server->login_timestamp = vask_server_now_s();
        vask_vendor_check(server);
        char logged_in = 0;
        int r = PPCS_LoginStatus_Check(&logged_in);
        if (r < 0) {
            VLOGE("PPCS_LoginStatus_Check error: %d", r);
            if (r == ERROR_PPCS_NOT_INITIALIZED) {
                VLOGI("CS2: login thread exit by local!\n");
                break;
            }
        }
        // logged_in starts at 0, so a check that fails without setting it counts as a miss. With
        // one check a minute, the third miss in a row comes after about three minutes.
        misses = logged_in ? 0 : misses + 1;
        if (misses >= 3) {
            st_PPCS_NetInfo net;
            memset(&net, 0, sizeof net);
            if (PPCS_NetworkDetect(&net, 0) < 0)
                vask_on_error(nullptr, VASK_ERR_SOCKET_BIND, nullptr);
            // The server answers but the login is missing: breaking the pending listen makes
            // listen_thread call PPCS_Listen afresh, and the count starts again. In the other
            // branch misses keeps its value, so detection and report repeat on each further miss.
            if (net.bFlagServerHello) {
                VLOGI("CS2: login PPCS_Listen_Break.");
                PPCS_Listen_Break();
                misses = 0;
            } else {
                vask_on_error(nullptr, VASK_ERR_NO_RESPONSE, nullptr);
            }
        }
    }
}

// Returns 0 with both threads running, -1 for a missing argument, or a VASK_ERR_ code. The did
// must not be empty; the other strings may be empty but not null.
int cs2_server_init(vask_server_t* server, const char* did, const char* license, const char* crc_key,
                    const char* init_string)
{
    if (!server || !did || !license || !crc_key || !init_string || !did[0]) {
        VLOGE("CS2: server\\did\\license\\crckey\\initstring empty.");
        return -1;
    }
    server->running = 1;
    server->cs2_running = 1;
    unsigned int v = PPCS_GetAPIVersion();
    // One byte per part, highest first: 0x04020100 prints as 4.2.1.0.
    VLOGI("CS2-network P2P API Version: %d.%d.%d.%d\n", v >> 24 & 255, v >> 16 & 255, v >> 8 & 255, v & 255);
    int r = PPCS_Initialize(init_string);
    if (r != 0 && r != ERROR_PPCS_ALREADY_INITIALIZED) {
        VLOGE("CS2: PPCS_Initialize faild(%d).", r);
        server->cs2_running = 0;
        return VASK_ERR_NOT_INITIALIZED;
    }
    // Recorded before the steps that can still fail, so cs2_server_release can give the SDK back
    // after a failed init too.
    server->cs2_owns_sdk = r == 0;
    st_PPCS_NetInfo net;
    memset(&net, 0, sizeof net);
    r = PPCS_NetworkDetect(&net, 0);
    if (r < 0) {
        VLOGE("CS2 PPCS_NetworkDetect faild(%d).", r);
        server->cs2_running = 0;
        return VASK_ERR_NOT_INITIALIZED;
    }
    VLOGI("CS2 net info:");
    VLOGI("CS2 NAT type: %s", nat_name(net.NAT_Type));
    VLOGI("CS2 my Wan ip: %.16s, my lan ip: %.16s", net.MyWanIP, net.MyLanIP);
    // The license text carries the CRC key when there is one; it is never logged.
    std::string lic = crc_key[0] ? std::string(license) + ":" + crc_key : std::string(license);
    std::string id(did);
    // Set before the thread starts: set afterwards, it could overwrite the 0 of a listen_thread
    // that ended at once, and cs2_server_finish would wait for ever.
    server->cs2_listening = 1;
    if (!vask_thread_start(server->listen_thread_id, "vask_listen", [server, id, lic] { listen_thread(server, id, lic); })) {
        VLOGE("Create listen thread error.");
        server->cs2_listening = 0;
        server->cs2_running = 0;
        return VASK_ERR_CREATE_THREAD;
    }
    if (!vask_thread_start(server->login_thread_id, "vask_login", [server] { login_thread(server); })) {
        VLOGE("Create login_status_thread error.");
        server->cs2_running = 0;
        PPCS_Listen_Break();
        vask_join_or_detach(server->listen_thread_id);
        return VASK_ERR_CREATE_THREAD;
    }
    return 0;
}

void cs2_server_finish(vask_server_t* server)
{
    // The exchange lets one caller through; a second call, or one after a failed init, returns
    // here.
    if (!server->cs2_running.exchange(0))
        return;
    int r = PPCS_Listen_Break();
    VLOGI("PPCS_Listen_Break ret = %d\n", r);
    // A break that lands between two listens is not kept for the next one: break again
    // until the listen thread has seen that it is to stop.
    bool own = server->listen_thread_id.joinable() && server->listen_thread_id.get_id() == std::this_thread::get_id();
    // The listen thread itself clears cs2_listening, so a call made on that thread, say from an
    // error callback, must skip this loop or it would wait for itself.
    while (!own && server->cs2_listening.load()) {
        vask_sleep_ms(20);
        PPCS_Listen_Break();
    }
    vask_join_or_detach(server->listen_thread_id);
    vask_join_or_detach(server->login_thread_id);
}

void cs2_server_release(vask_server_t* server)
{
    // A PPCS that a client role initialised before us stays for it.
    if (!server->cs2_owns_sdk.exchange(0))
        return;
    VLOGI("cs2 deinit!\n");
    PPCS_DeInitialize();
}
