// Device role: registration with the cloud through the application, the signature check
// of each client, device-side sessions and their limit, vendor changes and the periodic
// vendor check.
#include "vask_server.h"

#include "vask_crypto.h"
#include "vask_json.h"
#include "vask_mem.h"
#include "vask_porting.h"
#include "vask_report.h"
#include "vask_transport.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <sodium.h>
#include <time.h>

#define VASK_DEVICE_METHOD "_sync.vask_get_vendor"
#define KEY_TEXT_SIZE 256
#define MAX_TOKEN_LEN 128  // the registration text must hold the token as hex

static std::mutex g_server_mutex;
static std::shared_ptr<vask_server_s> g_server;  // _vask_glob_server

static std::shared_ptr<vask_server_s> server_get()
{
    std::lock_guard<std::mutex> lock(g_server_mutex);
    return g_server;
}

bool vask_server_exists(void) { return server_get() != nullptr; }

int64_t vask_server_now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec;
}

void vask_server_wait(const std::atomic<int>& running, unsigned ms)
{
    for (unsigned waited = 0; waited < ms && running.load(); waited += 50)
        vask_sleep_ms(50);
}

void vask_join_or_detach(std::thread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

// ---- sessions ----

static std::atomic<unsigned> g_auth_deadline_ms{VASK_AUTH_DEADLINE_MS};

void vask_server_set_auth_deadline_ms(unsigned ms) { g_auth_deadline_ms = ms; }

unsigned vask_server_auth_left_ms(vask_session_t* s)
{
    uint64_t since = vask_monotonic_ms() - s->connect_time.load();
    unsigned deadline = g_auth_deadline_ms.load();
    return since >= deadline ? 0 : (unsigned)(deadline - since);
}

bool vask_server_auth_overdue(vask_session_t* s)
{
    if (!s->server)
        return false;
    int st = s->status.load();
    if (st != VASK_SESSION_STATUS_INIT && st != VASK_SESSION_STATUS_CONNECT)
        return false;
    if (vask_server_auth_left_ms(s) > 0)
        return false;
    // Only from the state seen: an authentication that began meanwhile finishes on its own.
    if (!s->status.compare_exchange_strong(st, VASK_SESSION_STATUS_DISCONNECT))
        return false;
    VLOGW("session(%d) did not authenticate within %u ms, closed\n", s->sid.load(), g_auth_deadline_ms.load());
    session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
    return true;
}

std::shared_ptr<vask_session_s> vask_server_session_new(vask_server_t* server, int sid, int vendor)
{
    std::shared_ptr<vask_session_s> s = vask_session_make();
    if (!s)
        return nullptr;
    s->server = server;
    s->sid = sid;
    s->vendor = vendor;
    s->max_video_send_size = server->max_video_send_size;
    s->max_audio_send_size = server->max_audio_send_size;
    s->max_video_recv_size = server->max_video_recv_size;
    s->max_audio_recv_size = server->max_audio_recv_size;
    memcpy(s->did, server->did, sizeof s->did);
    memcpy(s->model, server->model, sizeof s->model);
    memcpy(s->sdk, server->sdk, sizeof s->sdk);
    s->connect_time = vask_monotonic_ms();
    s->first_frame = -1;
    s->channel_id = UINT64_MAX;
    std::lock_guard<std::mutex> lock(server->session_list_lock);
    // Every accepted session counts against the limit, authenticated or not: connections
    // that never authenticate must not be able to crowd the device without bound.
    if ((int)server->owned.size() >= server->max_session_num)
        return nullptr;
    list_add_tail(&s->node, &server->session_list);
    server->owned[s.get()] = s;
    return s;
}

void vask_server_session_drop(vask_server_t* server, vask_session_t* s)
{
    std::lock_guard<std::mutex> lock(server->session_list_lock);
    if (!list_empty(&s->node))
        list_del_init(&s->node);
    server->owned.erase(s);
}

static void server_session_close(const std::shared_ptr<vask_session_s>& sp)
{
    vask_session_t* s = sp.get();
    vask_server_t* server = s->server;
    {
        std::lock_guard<std::mutex> lock(s->close_mutex);
        if (s->close_flag)
            return;
        s->close_flag = 1;
        server->closing++;  // claimed with the flag: whoever finds it set can wait for us
    }
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    if (const vask_transport_ops* ops = vask_transport_for(s->vendor.load()))
        ops->session_destroy(s);
    else
        session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
    if (s->command_recv_thread_id.joinable()) {
        if (s->command_recv_thread_id.get_id() == std::this_thread::get_id())
            s->command_recv_thread_id.detach();
        else
            s->command_recv_thread_id.join();
    }
    vask_server_session_drop(server, s);
    VLOGI("free vask session: %p\n", (void*)s);
    server->closing--;  // the last touch of the server: it may be freed from here on
}

void vask_server_session_close(vask_session_t* session)
{
    auto server = server_get();
    if (!session || !server)
        return;
    std::shared_ptr<vask_session_s> sp;
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        auto it = server->owned.find(session);
        if (it != server->owned.end())
            sp = it->second;
    }
    if (!sp) {
        VLOGW("%s: unknown or already closed session %p\n", __func__, (void*)session);
        return;
    }
    server_session_close(sp);
}

static void change_after_session(vask_server_t* server, int vendor);

// Sessions come off the list under the lock and are closed without it.
static void close_all_sessions(vask_server_t* server)
{
    std::vector<std::shared_ptr<vask_session_s>> all;
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        for (auto& kv : server->owned)
            all.push_back(kv.second);
    }
    for (auto& sp : all)
        server_session_close(sp);
}

void vask_server_session_end(vask_session_t* s)
{
    vask_server_t* server = s->server;
    std::shared_ptr<vask_session_s> keep = s->ref();
    bool counted = false, empty = false;
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        if (!list_empty(&s->node))
            list_del_init(&s->node);
        if (s->is_connect.load() && server->session_count > 0) {
            server->session_count--;
            counted = true;
        }
        empty = list_empty(&server->session_list);
    }
    int next = server->next_vendor.load();
    if (empty && next && !server->force.load()) {
        VLOGI("last session ended, switching to vendor %d\n", next);
        change_after_session(server, next);
    }
    if (counted && s->is_connect.exchange(0)) {
        // The application closes the handle (vask_server_session_close), here or later.
        vask_on_disconnect(s, (vask_error_e)session_get_error(s), s->user_data.load());
    } else {
        VLOGI("connect flag:%d, close inside!\n", s->is_connect.load());
        s->is_connect = 0;
        if (keep)
            server_session_close(keep);
    }
}

// ---- signature check ----

// The HMAC key text: did, token (hex), key XOR request key (hex), device public key (hex),
// joined by "-"; a piece that would not fit in the buffer is left out.
static int build_key_text(vask_server_t* server, char* out, size_t size)
{
    char key_hex[VASK_DID_SIZE];
    {
        std::lock_guard<std::mutex> lock(server->params_mutex);
        snprintf(key_hex, sizeof key_hex, "%s", server->key);
    }
    uint8_t key[16];
    if (server->did[0] == '\0' || server->token.empty() || hex2bytes(key_hex, strlen(key_hex), key, sizeof key) != 0) {
        // Without all three the sign would rest on the public key alone: anyone could forge it.
        VLOGE("param len error,did len: %d, key len: %d, token len:%d\n", (int)strlen(server->did),
              (int)strlen(key_hex), (int)server->token.size());
        return -1;
    }
    for (int i = 0; i < 16; ++i)
        key[i] ^= server->rep_key[i];
    char xor_hex[33];
    str2hex(key, sizeof key, xor_hex);
    sodium_memzero(key, sizeof key);
    std::string token_hex(server->token.size() * 2, '\0');
    str2hex(server->token.data(), server->token.size(), &token_hex[0]);
    char pub_hex[VASK_HEX_KEY_LEN + 1];
    str2hex(server->dev_public_key, VASK_KEY_LEN, pub_hex);
    size_t len = (size_t)snprintf(out, size, "%s", server->did);
    for (const char* piece : {token_hex.c_str(), (const char*)xor_hex, (const char*)pub_hex}) {
        size_t n = strlen(piece);
        if (len + 1 + n < size) {
            out[len] = '-';
            memcpy(out + len + 1, piece, n + 1);
            len += 1 + n;
        } else {
            VLOGE("sign len: %d is biger than buffer size: %d\n", (int)(len + 1 + n), (int)size);
        }
    }
    sodium_memzero(xor_hex, sizeof xor_hex);
    return (int)len;
}

static int vask_authorized(vask_server_t* server, vask_session_t* s, const char* app_public_hex, const char* sign_hex)
{
    uint8_t sign[32], expected[32];
    if (!vask_is_hex_key(app_public_hex) || !vask_is_hex_key(sign_hex) ||
        hex2bytes(sign_hex, VASK_HEX_KEY_LEN, sign, sizeof sign) != 0) {
        VLOGE("vask_authorized: public key or sign is not 64 hex digits\n");
        return -1;
    }
    char text[KEY_TEXT_SIZE];
    int n = build_key_text(server, text, sizeof text);
    if (n < 0)
        return -1;
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const uint8_t*>(text), (size_t)n);
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(app_public_hex), VASK_HEX_KEY_LEN);
    crypto_auth_hmacsha256_final(&st, expected);
    sodium_memzero(text, sizeof text);
    sodium_memzero(&st, sizeof st);
    if (crypto_verify_32(expected, sign) != 0) {
        VLOGE("vask_authorized failed.!!!\n");
        return -1;
    }
    if (generate_share_key(app_public_hex, server->dev_private_key, s->chacha20_share_key) != 0) {
        VLOGE("vask_authorized: the client key gives no usable shared key\n");
        return -1;
    }
    return 0;
}

int vask_server_auth_process(vask_session_t* s, const uint8_t* data, int len)
{
    VLOGI("%s: 0x%x\n", "vask_cmd_process", VASK_CMD_AUTHENTICATE_REQ);
    vask_server_t* server = s->server;
    if (s->status.load() == VASK_SESSION_STATUS_NORMAL) {
        // Once answered, a session keeps its key: a second request would swap it under the
        // running receive threads and count the session twice.
        VLOGW("session(%d): authentication request after authentication dropped\n", s->sid.load());
        return 0;
    }
    // A close that ended the session meanwhile wins: an ended session is never revived.
    if (!session_status_advance(s, -1, VASK_SESSION_STATUS_AUTHENTICATING)) {
        VLOGW("session(%d): authentication request on an ended session dropped\n", s->sid.load());
        return 1;
    }
    const char *pub = nullptr, *sign = nullptr;
    cJSON* ks = vask_json_get_key_sign(reinterpret_cast<const char*>(data), (size_t)len, &pub, &sign);
    bool ok = ks && vask_authorized(server, s, pub, sign) == 0;
    vask_json_put(ks);
    VLOGI("session(%d) authorized: %s", s->sid.load(), ok ? "success" : "failed");
    if (!ok) {
        static const char failed[] = "{\"result\":\"failed\"}";
        vask_cmd_send(s, VASK_CMD_AUTHENTICATE_RESP, (void*)failed, sizeof failed - 1);
        VLOGE("This session authorized failed.");
        return VASK_ERR_AUTHORIZED;
    }
    uint64_t channel = vask_realtime_ms();
    s->channel_id = channel;
    char answer[128];
    int n = snprintf(answer, sizeof answer, "{\"result\":\"success\", \"channel\": \"%llu\"}", (unsigned long long)channel);
    int r = vask_cmd_send(s, VASK_CMD_AUTHENTICATE_RESP, answer, (unsigned)n);
    if (r != 0)
        return r;
    if (!session_status_advance(s, VASK_SESSION_STATUS_AUTHENTICATING, VASK_SESSION_STATUS_NORMAL)) {
        VLOGW("session(%d) was closed while it authenticated\n", s->sid.load());
        return 1;
    }
    s->is_connect = 1;
    void* ud = s->user_data.load();
    int cr = vask_on_connect(s, &ud);
    s->user_data = ud;
    if (cr != 0) {
        VLOGE("The vask_on_connect return failed.");
        s->is_connect = 0;
        return VASK_ERR_CLOSE_BY_LOCAL;
    }
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        server->session_count++;
    }
    vask_report_connection(s, 0);
    return 0;
}

// ---- back-ends and vendor changes ----

static void vask_server_vendor_finish(vask_server_t* server)
{
    tutk_server_finish(server);
    cs2_server_finish(server);
}

// Once the sessions are closed: gives the SDKs back, which unpublishes the old id.
static void vask_server_vendor_release(vask_server_t* server)
{
    tutk_server_release(server);
    cs2_server_release(server);
}

static int start_backend(vask_server_t* server, int vendor)
{
    std::string a, b, c, d;
    {
        std::lock_guard<std::mutex> lock(server->params_mutex);
        if (vendor == VENDOR_TUTK) {
            a = server->tutk_uid;
        } else {
            a = server->cs2_did;
            b = server->cs2_license;
            c = server->cs2_crc_key;
            d = server->cs2_init_string;
        }
    }
    int r = vendor == VENDOR_TUTK ? tutk_server_init(server, a.c_str())
                                  : cs2_server_init(server, a.c_str(), b.c_str(), c.c_str(), d.c_str());
    return r == 0 ? 0 : VASK_ERR_NOT_INITIALIZED;
}

// Takes the vendor's parameters out of a reply or push into the server.
static int store_vendor_params(vask_server_t* server, int vendor, const char* msg, size_t len)
{
    if (vendor == VENDOR_AGORA) {
        VLOGE("Can't support AGORA vendor.\n");
        return VASK_ERR_NOT_SUPPORT_VENDOR;
    }
    if (vendor != VENDOR_TUTK && vendor != VENDOR_CS2_NETWORK) {
        VLOGE("Can't support vendor: %d.\n", vendor);
        return VASK_ERR_NOT_SUPPORT_VENDOR;
    }
    const char* names_tutk[] = {"p2p_id"};
    const char* names_cs2[] = {"p2p_id", "license", "crc_key", "init_string"};
    const char** names = vendor == VENDOR_TUTK ? names_tutk : names_cs2;
    int count = vendor == VENDOR_TUTK ? 1 : 4;
    std::string values[4];
    for (int i = 0; i < count; ++i) {
        const char* v = nullptr;
        cJSON* t = vask_json_get_vendor_params(msg, len, names[i], &v);
        bool ok = v && v[0] && strlen(v) < VASK_DID_SIZE * 2;
        if (ok)
            values[i] = v;
        vask_json_put(t);
        // CS2's CRC key may be empty; every other parameter must be there.
        if (!ok && !(vendor == VENDOR_CS2_NETWORK && i == 2 && v)) {
            VLOGE("vendor parameter %s missing\n", names[i]);
            return VASK_ERR_RPC_JSON_PARSE;
        }
    }
    std::string region;
    if (vendor == VENDOR_TUTK) {
        const char* v = nullptr;
        cJSON* t = vask_json_get_vendor_params(msg, len, "tutk_master_region", &v);
        if (v) {
            region = v;
            VLOGI("tutk_master_region = %s\n", v);
        }
        vask_json_put(t);
    }
    std::lock_guard<std::mutex> lock(server->params_mutex);
    if (vendor == VENDOR_TUTK) {
        server->tutk_uid = values[0];
        server->tutk_master_region = region;
    } else {
        server->cs2_did = values[0];
        server->cs2_license = values[1];
        server->cs2_crc_key = values[2];
        server->cs2_init_string = values[3];
    }
    return 0;
}

// Under vendor_mutex. The waiting change is cleared before any session is closed: a
// session ending under this switch must not start it again (change_after_session).
static int change_vendor_locked(vask_server_t* server, int vendor)
{
    if (vendor == server->vendor.load()) {
        server->next_vendor = 0;
        return 0;
    }
    if (vendor != VENDOR_TUTK && vendor != VENDOR_CS2_NETWORK) {
        if (vendor == VENDOR_AGORA)
            VLOGE("Can't support AGORA vendor.\n");
        else
            VLOGE("Can't support vendor: %d.\n", vendor);
        return VASK_ERR_NOT_SUPPORT_VENDOR;
    }
    server->next_vendor = 0;
    // The back-end first: a client accepted while the sessions were being closed would
    // otherwise outlive the switch on the old transport.
    vask_server_vendor_finish(server);
    close_all_sessions(server);
    vask_server_vendor_release(server);
    server->vendor = vendor;
    VLOGI("vendor switched to %d\n", vendor);
    return start_backend(server, vendor);
}

static int vask_server_change_vendor(vask_server_t* server, int vendor)
{
    std::lock_guard<std::mutex> vlock(server->vendor_mutex);
    return change_vendor_locked(server, vendor);
}

// The last session's end starts the change that waited for it. The holder of vendor_mutex
// may be closing this very session and joining its thread (a shutdown or another switch);
// it clears the waiting change first, and this wait then gives up instead of blocking it.
static void change_after_session(vask_server_t* server, int vendor)
{
    std::unique_lock<std::mutex> vlock(server->vendor_mutex, std::defer_lock);
    while (!vlock.try_lock()) {
        if (server->next_vendor.load() != vendor)
            return;
        vask_sleep_ms(10);
    }
    if (server->next_vendor.load() == vendor)
        change_vendor_locked(server, vendor);
}

static int vask_server_set_vendor(vask_server_t* server, const char* msg, size_t len)
{
    int vendor = vask_json_get_vendor(msg, len);
    int force = vask_json_get_force(msg, len);
    VLOGI("vendor = %d, force = %d", vendor, force);
    if (vendor == server->vendor.load()) {
        VLOGI("old vendor:%d, new vendor:%d is same!\n", server->vendor.load(), vendor);
        return 0;
    }
    int64_t since = vask_server_now_s() - server->check_lastconnect.load();
    if (force != 1 && server->check_lastconnect.load() && since <= 59) {
        VLOGW("%s last connect time:%d\n", __func__, (int)since);
        return VASK_ERR_CHECK_VENDOR;
    }
    int r = store_vendor_params(server, vendor, msg, len);
    if (r)
        return r;
    server->next_vendor = vendor;
    server->force = force == 1;
    bool idle;
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        idle = list_empty(&server->session_list);
    }
    if (force == 1 || idle)
        return vask_server_change_vendor(server, vendor);
    VLOGI("vendor %d waits for the last session to end\n", vendor);
    return 0;
}

static bool token_hex(vask_server_t* server, std::string& out)
{
    out.assign(server->token.size() * 2, '\0');
    str2hex(server->token.data(), server->token.size(), &out[0]);
    return true;
}

void vask_vendor_check(vask_server_t* server)
{
    int64_t now = vask_server_now_s();
    if (now - server->check_timestamp.load() < server->check_interval)
        return;
    int count, listed;
    {
        std::lock_guard<std::mutex> lock(server->session_list_lock);
        count = server->session_count;
        listed = (int)server->owned.size();
    }
    int64_t since = now - server->check_lastconnect.load();
    if (listed || (server->check_lastconnect.load() && since <= 59)) {
        VLOGI("vask session: %d, list: %d, last connect time:%d, check vendor later!\n", count, listed, (int)since);
        return;
    }
    int64_t pending = server->check_timeout.load();
    if (pending) {
        if (now - pending < 61) {
            VLOGI("vask_vendor_check waitting rpc msg response!\n");
            return;
        }
        VLOGW("vask_vendor_check timeout!\n");
        server->check_timeout = 0;
    }
    char pub[VASK_HEX_KEY_LEN + 1];
    str2hex(server->dev_public_key, VASK_KEY_LEN, pub);
    std::string tok;
    token_hex(server, tok);
    char text[512];
    int n = snprintf(text, sizeof text, "{\"public_key\":\"%s\", \"token\":\"%s\",\"support_vendors\":\"%s\"}", pub,
                     tok.c_str(), vask_get_support_vendor_string());
    if (n <= 0 || n >= (int)sizeof text)
        return;
    vask_rpc_id* id = vask_rpc_id_new_device(VASK_RPC_DEVICE_CHECK);
    if (!id)
        return;
    VLOGI("vask_rpc_send: vendor check\n");
    if (vask_rpc_send(id, VASK_DEVICE_METHOD, text) == 0)
        server->check_timeout = now;
    else
        vask_rpc_id_release(id);
}

// ---- cloud replies and pushes ----

static int register_reply(vask_server_t* server, const char* msg, size_t len)
{
    if (!msg)
        return VASK_ERR_RPC_JSON_PARSE;
    char key[VASK_DID_SIZE];
    uint8_t probe[16];
    if (vask_json_get_p2pkey(msg, len, key) != 0 || hex2bytes(key, strlen(key), probe, sizeof probe) != 0) {
        VLOGE("get p2p key error.\n");
        return VASK_ERR_RPC_JSON_PARSE;
    }
    sodium_memzero(probe, sizeof probe);
    {
        std::lock_guard<std::mutex> lock(server->params_mutex);
        memcpy(server->key, key, sizeof server->key);
    }
    sodium_memzero(key, sizeof key);
    int vendor = vask_json_get_vendor(msg, len);
    int r = store_vendor_params(server, vendor, msg, len);
    if (r)
        return r;
    {
        std::lock_guard<std::mutex> vlock(server->vendor_mutex);
        vask_server_vendor_finish(server);  // a repeated registration reply restarts the back-end
        server->vendor = vendor;
        r = start_backend(server, vendor);
    }
    if (r == 0)
        vask_on_server_ready(nullptr);
    return r;
}

int vask_server_rpc_process(int role, const char* msg, size_t len)
{
    auto server = server_get();
    if (!server) {
        VLOGW("vask_rpc_process: device reply without a device role, dropped\n");
        return 0;
    }
    int err = 0;
    if (role == VASK_RPC_DEVICE_REGISTER) {
        err = register_reply(server.get(), msg, len);
    } else if (role == VASK_RPC_DEVICE_CHECK) {
        server->check_timeout = 0;
        err = msg ? vask_server_set_vendor(server.get(), msg, len) : 0;
        if (!msg || err) {
            VLOGW("change new vendor failed: %d, retry after 1 mins\n", err);
            server->check_timestamp += 60;
        } else {
            server->check_timestamp = vask_server_now_s();
        }
        return err;  // retried later, not reported
    } else {
        cJSON* root = vask_json_parse(msg, len);
        const char* method = root ? vask_json_get_string(root, "method") : nullptr;
        if (!method) {
            // A push may carry transport credentials: its text stays out of the log.
            VLOGE("parse json (%d bytes) get method error.", (int)len);
            err = VASK_ERR_RPC_JSON_PARSE;
        } else if (strcmp(method, "vask.set_vendor") == 0) {
            err = vask_server_set_vendor(server.get(), msg, len);
        } else {
            VLOGW("pushed method %s ignored\n", method);
        }
        vask_json_put(root);
    }
    if (err) {
        VLOGE("vask_rpc_process error: %d\n", err);
        vask_on_error(nullptr, (vask_error_e)err, nullptr);
    }
    return err;
}

// ---- registration and teardown ----

// Copies an identity text of at most `len` bytes (0: up to its NUL) into `out`. False when
// it is absent, empty, would need escaping in JSON, or does not fit (unless `cut`, which
// keeps what fits).
static bool identity_text(const char* text, uint32_t len, char* out, size_t size, bool cut = false)
{
    if (!text)
        return false;
    size_t limit = len ? len : size;  // without a length, one byte past what fits is enough to tell
    size_t n = strnlen(text, limit);
    if (n == 0)
        return false;
    if (n >= size) {
        if (!cut)
            return false;
        n = size - 1;
    }
    memcpy(out, text, n);
    out[n] = '\0';
    return vask_json_text_safe(out);
}

int vask_server_init(vask_device_info_t* dev_info, vask_server_config_t* config)
{
    VLOGI("vask version %d.%d.%d\n", VASK_VERSION_MAJOR, VASK_VERSION_MINOR, VASK_VERSION_MICRO);
    if (!config) {
        VLOGE("config must be set...\n");
        return -1;
    }
    if (!dev_info) {
        VLOGE("%s dev_info invalued!\n", __func__);
        return -1;
    }
    // The texts are read no further than their given lengths (a length of 0: up to their
    // NUL) and copied out before anything else looks at them.
    char did[VASK_DID_SIZE], model[VASK_DID_SIZE], sdk[16];
    if (!identity_text(dev_info->did, dev_info->did_len, did, sizeof did)) {
        VLOGE("%s did invalued!\n", __func__);
        return -1;
    }
    if (!identity_text(dev_info->model, dev_info->device_model_len, model, sizeof model)) {
        VLOGE("%s model invalued!\n", __func__);
        return -1;
    }
    // The application kind is optional and cut to what fits; anything unusable is "unknown".
    if (!identity_text(dev_info->sdk_type, dev_info->device_sdk_type_len, sdk, sizeof sdk, true))
        snprintf(sdk, sizeof sdk, "unknown");
    if (!config->device_token || config->device_token_len == 0 || config->device_token_len > MAX_TOKEN_LEN) {
        VLOGE("%s device token must hold 1 to %d bytes\n", __func__, MAX_TOKEN_LEN);
        return -1;
    }
    if ((int)config->max_session_num <= 0) {
        VLOGE("%s max_session_num must be positive\n", __func__);
        return -1;
    }
    if (server_get()) {
        VLOGE("%s: the device role is already registered\n", __func__);
        return -1;
    }
    std::shared_ptr<vask_server_s> server;
    try {
        server = std::make_shared<vask_server_s>();
    } catch (const std::bad_alloc&) {
        vask_on_error(nullptr, VASK_ERR_NOT_ENOUGH_MEMORY, nullptr);
        return -1;
    }
    INIT_LIST_HEAD(&server->session_list);
    server->max_session_num = (int)config->max_session_num;
    server->token.assign((const uint8_t*)config->device_token,
                         (const uint8_t*)config->device_token + config->device_token_len);
    memcpy(server->did, did, sizeof server->did);
    memcpy(server->model, model, sizeof server->model);
    memcpy(server->sdk, sdk, sizeof server->sdk);
    server->check_timestamp = vask_server_now_s();
    server->check_interval = 79200 + (int)randombytes_uniform(7200);
    VLOGI("vask check vendor interval: %d\n", server->check_interval);
    if (config->max_video_send_size)
        server->max_video_send_size = config->max_video_send_size;
    if (config->max_audio_send_size)
        server->max_audio_send_size = config->max_audio_send_size;
    if (config->max_video_recv_size)
        server->max_video_recv_size = config->max_video_recv_size;
    if (config->max_audio_recv_size >= 1)
        server->max_audio_recv_size = config->max_audio_recv_size;
    VLOGI("max size of send(v:%d a:%d) recv(v:%d a:%d)\n", server->max_video_send_size, server->max_audio_send_size,
          server->max_video_recv_size, server->max_audio_recv_size);
    generate_new_keypair(server->dev_public_key, server->dev_private_key);
    // The request key must be unpredictable: it is half of what the sign rests on.
    randombytes_buf(server->rep_key, sizeof server->rep_key);
    {
        std::lock_guard<std::mutex> lock(g_server_mutex);
        if (g_server)
            return -1;
        g_server = server;
    }
    char pub[VASK_HEX_KEY_LEN + 1], req[33];
    str2hex(server->dev_public_key, VASK_KEY_LEN, pub);
    str2hex(server->rep_key, sizeof server->rep_key, req);
    std::string tok;
    token_hex(server.get(), tok);
    char text[512];
    snprintf(text, sizeof text,
             "{\"public_key\":\"%s\", \"token\":\"%s\",\"support_vendors\":\"%s\",\"p2pkey_version\":1, \"req_key\":\"%s\"}",
             pub, tok.c_str(), vask_get_support_vendor_string(), req);
    vask_rpc_id* id = vask_rpc_id_new_device(VASK_RPC_DEVICE_REGISTER);
    VLOGI("vask_rpc_send: %s registration\n", VASK_DEVICE_METHOD);
    if (!id || vask_rpc_send(id, VASK_DEVICE_METHOD, text) != 0) {
        if (id)
            vask_rpc_id_release(id);
        vask_on_error(nullptr, VASK_ERR_RPC_SEND, nullptr);
        std::lock_guard<std::mutex> lock(g_server_mutex);
        if (g_server == server)
            g_server.reset();
        return -1;
    }
    return 0;
}

void vask_server_finish(void)
{
    VLOGI("vask_log_finish....");
    std::shared_ptr<vask_server_s> server = server_get();
    if (!server)
        return;
    {
        std::lock_guard<std::mutex> vlock(server->vendor_mutex);
        server->next_vendor = 0;  // a waiting change dies with the device role
        // No new session once the sessions are being closed: one accepted meanwhile would
        // outlive the server it points to.
        server->running = 0;
        vask_server_vendor_finish(server.get());
        close_all_sessions(server.get());
        vask_server_vendor_release(server.get());
    }
    // A session that closed itself (or that the application is closing) may still be on
    // its way out; it must be done with the server before the server goes.
    while (server->closing.load())
        vask_sleep_ms(5);
    sodium_memzero(server->dev_private_key, sizeof server->dev_private_key);
    std::lock_guard<std::mutex> lock(g_server_mutex);
    if (g_server == server)
        g_server.reset();
}
