// Session protocol: session records and their lifetime, the vendor cloud request and its
// reply, authentication, payload encryption of commands, media and reliable data, and the
// processing of what the transports receive.
#include "vask_crypto.h"
#include "vask_json.h"
#include "vask_mem.h"
#include "vask_porting.h"
#include "vask_report.h"
#include "vask_server.h"
#include "vask_transport.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Carries a session from open to close. vask_client_session_open takes the vendor reply from the
// cache or asks the cloud for it, vask_client_vendor connects the transport that reply names, and
// vask_authorized_send starts the authentication whose answer moves the status to NORMAL. From
// then on commands, media and reliable data are encrypted with the shared key before a transport
// sends them, and decrypted in place before the callbacks see them. Cloud requests travel as raw
// pointers and are checked against g_rpc_ids before use, so a reply may come late, twice or after
// the close.
#define VASK_GET_VENDOR_METHOD "/v2/device/vask_get_vendor"

// One lock for every link between sessions and pending cloud requests, and for the table
// of live handles; a reply, a close and a pre-open never see a half-unlinked request.
static std::mutex g_rpc_mutex;
// A request pointer is valid exactly while it is in this set. Lookups compare the pointer value
// and never read through it, so a pointer that was already freed can still be tested.
static std::unordered_set<vask_rpc_id*> g_rpc_ids;
// Holds the owning reference behind the raw handle the application gets. Erasing the entry does
// not free a session that a running call still holds through its own shared_ptr.
static std::unordered_map<vask_session_t*, std::shared_ptr<vask_session_s>> g_sessions;

static inline uint32_t get_be32(const uint8_t* p)
{
    // The casts matter: a uint8_t promotes to int, and shifting a first byte of 0x80 or more left
    // by 24 would overflow a signed int. The bytes 00 00 01 02 give 258.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// ---- pending cloud requests ----

static vask_rpc_id* rpc_id_new(const std::shared_ptr<vask_session_s>& s)
{
    auto* id = new (std::nothrow) vask_rpc_id;
    if (!id)
        return nullptr;
    INIT_LIST_HEAD(&id->node);
    id->session = s;
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_rpc_ids.insert(id);
    list_add_tail(&id->node, &s->rpc_id_list);
    // rpc_id names the newest request. Older ones stay reachable through rpc_id_list, which is
    // what rpc_ids_detach walks.
    s->rpc_id = id;
    return id;
}

// Frees a request exactly once: false when it was no longer (or never) pending.
static bool rpc_id_release(vask_rpc_id* id)
{
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    // The erase decides who owns the delete. If two threads release the same request, one gets a
    // count of 1 and goes on, the other gets 0 and leaves without touching the memory.
    if (!g_rpc_ids.erase(id))
        return false;
    if (!list_empty(&id->node))
        list_del_init(&id->node);
    // The weak reference may be empty after a close, and the session may already point to a newer
    // request; the comparison keeps that newer one in place.
    if (auto s = id->session.lock())
        if (s->rpc_id == id)
            s->rpc_id = nullptr;
    delete id;
    return true;
}

// Creates a request of the device role, which has no session. Its node stays linked to itself, so
// rpc_id_release finds the list empty and unlinks nothing. The stored role is what makes
// vask_rpc_process hand the reply to vask_server_rpc_process.
vask_rpc_id* vask_rpc_id_new_device(int role)
{
    auto* id = new (std::nothrow) vask_rpc_id;
    if (!id)
        return nullptr;
    INIT_LIST_HEAD(&id->node);
    id->role = role;
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_rpc_ids.insert(id);
    return id;
}

bool vask_rpc_id_release(vask_rpc_id* id) { return rpc_id_release(id); }

// Detaches every pending request from a session so a late reply finds no session.
static void rpc_ids_detach(vask_session_s* s)
{
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    struct list_head *pos, *n;
    // The safe walk is needed because list_del_init points the removed node at itself; a plain
    // walk would then stay on that node. The requests remain in g_rpc_ids, so a late reply is
    // still recognised, finds no session and frees its request there.
    list_for_each_safe(pos, n, &s->rpc_id_list)
    {
        vask_rpc_id* id = list_entry(pos, vask_rpc_id, node);
        list_del_init(&id->node);
        id->session.reset();
    }
    if (s->rpc_id)
        VLOGI("empty rpc id session info: rpc_id:%p, rpc_id->session:%p!\n", (void*)s->rpc_id, (void*)s);
    s->rpc_id = nullptr;
}

// Turns an application handle into a counted reference without reading through the handle. A
// handle that is unknown or already closed gives an empty pointer. The copy is made under the
// lock, so a close on another thread can't free the session before the caller holds it.
static std::shared_ptr<vask_session_s> session_lookup(vask_session_t* s)
{
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    auto it = g_sessions.find(s);
    return it == g_sessions.end() ? nullptr : it->second;
}

// ---- vendor request and reply ----

static int vask_client_get_vendor(const std::shared_ptr<vask_session_s>& s)
{
    vask_rpc_id* id = rpc_id_new(s);
    if (!id)
        return VASK_ERR_NOT_ENOUGH_MEMORY;
    // A fresh pair for each request. It has to be in the session before the send, because the
    // reply handler stores both keys in the cache next to the reply, and the private key later
    // yields the shared key.
    generate_new_keypair(s->public_key, s->private_key);
    char hex[VASK_HEX_KEY_LEN + 1];
    str2hex(s->public_key, VASK_KEY_LEN, hex);
    char text[256];
    snprintf(text, sizeof text, "{\"app_pubkey\":\"%s\", \"did\":\"%s\",\"support_vendors\":\"%s\"}", hex, s->did,
             vask_get_support_vendor_string());
    VLOGI("vask_rpc_send: %s\n", text);
    // Stamped before the send because the reply may be processed while vask_rpc_send is still
    // running, and rpc_cost is computed from this value.
    s->rpc_time = vask_monotonic_ms();
    // After this call id may already be freed by the reply. It may be passed to rpc_id_release,
    // which checks the pointer first, but must not be read.
    int ret = vask_rpc_send(id, VASK_GET_VENDOR_METHOD, text);
    if (ret != 0) {
        VLOGE("vask_rpc_send error, ret=%d, session:%p\n", ret, (void*)s.get());
        rpc_id_release(id);  // no-op when the application answered it anyway
        return VASK_ERR_RPC_SEND;
    }
    return VASK_NO_ERROR;
}

// Takes the reply apart and connects. It serves both a reply just received and one from the cache,
// so it must not rely on a pending request. s->vendor has to be set by the caller beforehand, as
// it selects the transport here. The connect runs on the calling thread, and its error code is the
// result.
static int vask_client_vendor(const char* msg, size_t len, vask_session_s* s)
{
    int err = VASK_NO_ERROR;
    const char *pub = nullptr, *sign = nullptr;
    char pub_hex[VASK_HEX_KEY_LEN + 1], sign_hex[VASK_HEX_KEY_LEN + 1];
    cJSON* ks = vask_json_get_key_sign(msg, len, &pub, &sign);
    if (!ks) {
        VLOGE("Can't get public_key and sign by the reply of %d bytes\n", (int)len);
        err = VASK_ERR_RPC_JSON_PARSE;
    } else if (!vask_is_hex_key(pub) || !vask_is_hex_key(sign)) {
        // Both go into fixed buffers and the authentication text: exactly 64 hex digits.
        VLOGE("public_key or sign is not 64 hex digits\n");
        err = VASK_ERR_RPC_JSON_PARSE;
    } else {
        // pub and sign come from the parsed reply and are copied out before vask_json_put releases
        // it. The hex check above guarantees that neither copy is cut short.
        snprintf(pub_hex, sizeof pub_hex, "%s", pub);
        snprintf(sign_hex, sizeof sign_hex, "%s", sign);
        VLOGI("dev_public_key: %s\n", pub_hex);  // the sign is a credential: never logged
    }
    vask_json_put(ks);

    if (!err) {
        int vendor = s->vendor.load();
        if (const vask_transport_ops* ops = vask_transport_of(vendor)) {
            const char* p2p_id = nullptr;
            const char* extra = nullptr;
            cJSON* t1 = vask_json_get_vendor_params(msg, len, "p2p_id", &p2p_id);
            cJSON* t2 = vask_json_get_vendor_params(msg, len, ops->extra_param, &extra);
            // A missing, empty or over-long id is refused. The limit counts the terminator: a text
            // of VASK_DID_SIZE - 1 characters is the longest accepted.
            if (!p2p_id || !*p2p_id || strlen(p2p_id) >= VASK_DID_SIZE) {
                VLOGE("can't get did by the reply of %d bytes\n", (int)len);  // it carries the sign
                err = VASK_ERR_RPC_JSON_PARSE;
            } else if (ops->extra_required && !extra) {
                VLOGE("can't get %s by the reply of %d bytes\n", ops->extra_param, (int)len);
                err = VASK_ERR_RPC_JSON_PARSE;
            } else {
                // Copies of both texts let the parsed trees be released before the connect starts.
                // Setting t1 and t2 to null keeps the common release below from freeing them a
                // second time.
                std::string id(p2p_id), ex(extra ? extra : "");
                vask_json_put(t1);
                vask_json_put(t2);
                t1 = t2 = nullptr;
                // A null extra tells the transport that the reply had no such parameter, which
                // differs from an empty text. This point is reached with null only when
                // extra_required is not set.
                err = ops->connect(s, id.c_str(), extra ? ex.c_str() : nullptr, pub_hex, sign_hex);
                if (err)
                    VLOGE("%s connect error: %d\n", ops->name, err);
            }
            vask_json_put(t1);
            vask_json_put(t2);
        } else if (vendor == VENDOR_AGORA) {
            VLOGE("Can't support AGORA vendor.\n");
            err = VASK_ERR_NOT_SUPPORT_VENDOR;
        } else {
            VLOGE("Not support vendor :%d\n", vendor);
            err = VASK_ERR_NOT_SUPPORT_VENDOR;
        }
    }
    // Whatever failed, the stored reply is dropped, so the next open of this device asks the cloud
    // again instead of repeating the same failure from the cache.
    if (err)
        vask_cache_remove(s->did);
    return err;
}

// Entry point for cloud replies and for messages pushed to the device. The length is cut with
// strnlen, so msg need not be terminated as long as length bytes are readable. The local
// shared_ptr keeps the session alive to the end, even if the application closes it meanwhile.
int vask_rpc_process(void* rpc_id, const char* msg, unsigned int length)
{
    VLOGI("vask_rpc_process IN, rpc_id:%p\n", rpc_id);
    auto* id = static_cast<vask_rpc_id*>(rpc_id);
    std::shared_ptr<vask_session_s> s;
    int role = VASK_RPC_CLIENT;
    if (!id) {
        // A message the cloud pushed to the device (no request of ours).
        if (!vask_server_exists()) {
            VLOGE("vask_rpc_process: no rpc id and no device role\n");
            return VASK_ERR_INVALID_ARG;
        }
        return vask_server_rpc_process(-1, msg, msg ? strnlen(msg, length) : 0);
    }
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // One reply per request: the same reply handed over twice at once must not connect twice.
        if (!g_rpc_ids.count(id) || id->taken) {
            VLOGE("vask_rpc_process: unknown or already answered rpc id %p\n", rpc_id);
            return VASK_ERR_INVALID_ARG;
        }
        // The request is marked rather than released, so it stays linked to its session while the
        // connect runs and a second reply is still refused. Every path from here on ends in
        // rpc_id_release.
        id->taken = true;
        s = id->session.lock();
        role = id->role;
    }
    if (role != VASK_RPC_CLIENT) {
        // Only the device's own requests carry a device role, whatever else is pending.
        rpc_id_release(id);
        int err = vask_server_rpc_process(role, msg, msg ? strnlen(msg, length) : 0);
        VLOGI("vask_rpc_process OUT\n");
        return err;
    }
    int err = VASK_NO_ERROR;
    size_t len = msg ? strnlen(msg, length) : 0;
    if (!s) {
        // The session was closed meanwhile: a reply, or a failed call, changes nothing.
        VLOGW("vask_rpc_process: the session is NULL (closed), reply dropped\n");
        rpc_id_release(id);
        VLOGI("vask_rpc_process OUT\n");
        return VASK_NO_ERROR;
    }
    if (!msg) {
        err = VASK_ERR_RPC_JSON_PARSE;
    } else {
        int vendor = vask_json_get_vendor(msg, len);
        if (vendor < 0)
            VLOGE("get vendor error!\n");
        VLOGI("vendor = %d\n", vendor);
        // Must be set before vask_client_vendor reads it. A negative value from a failed lookup is
        // stored as well; it is the later steps that turn the reply down.
        s->vendor = vendor;
        // With external_flag set, a reply of 2 to 15 characters is taken as a bare number, not as
        // JSON. The upper limit leaves room for the terminator in code_text. The text "-4012003"
        // has 8 characters, becomes that integer and gives VASK_ERROR_DEVICE_SESSION_MAX; another
        // number gives VASK_ERR_RPC_JSON_PARSE.
        if (s->external_flag && len >= 2 && len <= 15) {
            char code_text[16];
            memcpy(code_text, msg, len);
            code_text[len] = '\0';
            VLOGE("vask rpc process get error code:%s\n", code_text);
            int code = (int)strtol(code_text, nullptr, 10);
            if (code == -4012003) {
                VLOGE("%d exceed max session\n", code);
                err = VASK_ERROR_DEVICE_SESSION_MAX;
            } else {
                VLOGE("rpc process error code:%d\n", code);
                err = VASK_ERR_RPC_JSON_PARSE;
            }
        } else {
            // The key pair is stored with the reply because the request carried this public key. A
            // later open that takes the reply from the cache must continue with the same pair.
            if (vask_cache_exists())
                vask_cache_insert(s->did, s->public_key, s->private_key, msg, len);
            s->rpc_cost = (int)(vask_monotonic_ms() - s->rpc_time.load());
            // A placeholder from vask_client_session_preopen stops here: its purpose was to fill
            // the cache, and it must not connect.
            if (s->status.load() == VASK_SESSION_STATUS_PREINIT) {
                VLOGI("%s, got preopen msg of %d bytes\n", __func__, (int)len);
                rpc_id_release(id);
                VLOGI("vask_rpc_process OUT\n");
                return VASK_NO_ERROR;
            }
            err = vask_client_vendor(msg, len, s.get());
        }
    }
    // connecting_break is the first thing close sets, before it waits for the connect.
    if (err && s->connecting_break.load()) {
        // The application closed the handle while its connect ran: no callback for it any more.
        VLOGW("vask_rpc_process error: %d on a closed session\n", err);
    } else if (err) {
        vask_on_error(s.get(), (vask_error_e)err, s->user_data.load());
        VLOGE("vask_rpc_process error: %d\n", err);
        vask_report_connection(s.get(), err);
    }
    rpc_id_release(id);
    VLOGI("vask_rpc_process OUT\n");
    return err;
}

// ---- session open and close ----

// The transport the session's vendor names; none, quietly, before a reply named one.
static const vask_transport_ops* named_transport(const vask_session_s& s) { return vask_transport_of(s.vendor.load()); }

static void session_close_internal(const std::shared_ptr<vask_session_s>& s)
{
    VLOGI("session close............ IN, session: %p\n", (void*)s.get());
    // Set before close_mutex is taken. A connect that fails because of the break below then finds
    // the flag in vask_rpc_process and raises no error callback for a handle the application has
    // given up.
    s->connecting_break = 1;
    const vask_transport_ops* ops = named_transport(*s);
    if (s->connecting_flag.load() && ops)
        ops->connect_break(s.get());
    {
        std::lock_guard<std::mutex> lock(s->close_mutex);  // waits for a running connect
        // close_flag is tested and set under the same lock, so of two closes running at once one
        // does the teardown and the other returns.
        if (s->close_flag)
            return;
        s->close_flag = 1;
    }
    // The reply may have named the transport while close waited for its connect.
    ops = named_transport(*s);
    if (ops) {
        ops->session_destroy(s.get());
    } else {
        // Without a transport nothing else would end the session, so the error code and the final
        // status are set here.
        session_error_code(s.get(), VASK_ERR_CLOSE_BY_LOCAL);
        s->status = VASK_SESSION_STATUS_DISCONNECT;
    }
    if (s->command_recv_thread_id.joinable()) {
        if (s->command_recv_thread_id.get_id() == std::this_thread::get_id()) {
            // Closing from inside on_disconnect: the thread holds its own reference and ends by itself.
            VLOGI("session close command_recv_thread_id detach\n");
            s->command_recv_thread_id.detach();
        } else {
            // The join comes after the transport was told to end the session and before the record
            // leaves the table, so the command thread no longer runs when a close from another
            // thread returns.
            VLOGI("session close command_recv_thread_id join\n");
            s->command_recv_thread_id.join();
        }
    } else {
        VLOGI("session close command_recv_thread_id is NULL\n");
    }
    rpc_ids_detach(s.get());
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // Drops the table's reference. The caller's shared_ptr still holds the record, which is
        // why s can be used in the log lines below.
        g_sessions.erase(s.get());
    }
    VLOGI("free vask session: %p\n", (void*)s.get());
    VLOGI("session close............ OUT, session: %p\n", (void*)s.get());
}

// Accepts a non-empty text that is shorter than VASK_DID_SIZE and can stand in JSON unescaped.
// Null is refused first, so the later tests can read the text.
static bool text_arg_ok(const char* text)
{
    return text && text[0] && strlen(text) < VASK_DID_SIZE && vask_json_text_safe(text);
}

// Returns a handle that stays valid until vask_client_session_close, or null after a failure. With
// a cached reply the connect has already run when this returns. Without one the request has merely
// been sent, and a later failure reaches the application through vask_on_error from
// vask_rpc_process.
vask_session_t* vask_client_session_open(vask_device_info_t* dev_info, vask_client_config_t* config)
{
    if (!dev_info) {
        VLOGE("%s dev_info invalued!\n", __func__);
        return nullptr;
    }
    // The ids go verbatim into JSON texts for the cloud and the reports: refuse what would need escaping.
    if (!text_arg_ok(dev_info->did)) {
        VLOGE("%s did invalued!\n", __func__);
        return nullptr;
    }
    if (!text_arg_ok(dev_info->model)) {
        VLOGE("%s model invalued!\n", __func__);
        return nullptr;
    }
    std::shared_ptr<vask_session_s> s = vask_session_make();
    if (!s)
        return nullptr;
    snprintf(s->did, sizeof s->did, "%s", dev_info->did);
    snprintf(s->model, sizeof s->model, "%s", dev_info->model);
    if (dev_info->sdk_type && dev_info->sdk_type[0] && vask_json_text_safe(dev_info->sdk_type))
        snprintf(s->sdk, sizeof s->sdk, "%s", dev_info->sdk_type);
    else
        snprintf(s->sdk, sizeof s->sdk, "unknown");
    if (config) {
        s->external_flag = config->external_flag;
        // Zero means "not given" for the four sizes and keeps the value the session was created
        // with.
        if (config->max_video_send_size)
            s->max_video_send_size = config->max_video_send_size;
        if (config->max_audio_send_size)
            s->max_audio_send_size = config->max_audio_send_size;
        if (config->max_video_recv_size)
            s->max_video_recv_size = config->max_video_recv_size;
        if (config->max_audio_recv_size)
            s->max_audio_recv_size = config->max_audio_recv_size;
    }
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // Registered before any request goes out, so a callback that runs during the open can
        // already close the session by its handle.
        g_sessions[s.get()] = s;
    }
    vask_cache_dump();
    int ret;
    // On a hit this also fills in the key pair that belongs to the cached reply, so no new pair is
    // generated on this path.
    char* cached = vask_cache_lookup(s->did, s->public_key, s->private_key);
    if (cached) {
        VLOGI("use the cache msg to connect vendor, did: %s\n", s->did);
        s->catch_flag = 1;
        size_t len = strlen(cached);
        s->vendor = vask_json_get_vendor(cached, len);
        ret = vask_client_vendor(cached, len, s.get());
        vask_free(cached);
    } else {
        s->catch_flag = 0;
        ret = vask_client_get_vendor(s);
    }
    if (ret != VASK_NO_ERROR) {
        vask_on_error(s.get(), (vask_error_e)ret, nullptr);
        vask_report_connection(s.get(), ret);
        // The same path as an application close: threads are joined before the record goes.
        session_close_internal(s);
        return nullptr;
    }
    return s.get();
}

int vask_client_session_close(vask_session_t* session)
{
    if (!session)
        return 0;
    auto s = session_lookup(session);
    if (!s) {
        VLOGW("%s: unknown or already closed session %p\n", __func__, (void*)session);
        return 0;
    }
    session_close_internal(s);
    return 0;
}

// ---- pre-open ----

static std::mutex g_preopen_mutex;
// Holds seconds derived from vask_monotonic_ms and is guarded by g_preopen_mutex. A refused call
// leaves it unchanged, so repeated calls do not extend the wait.
static uint64_t g_preopen_last_s = 0;  // wall-clock seconds of the last accepted call

// Fetches vendor replies ahead of time so that a later open can connect from the cache. It returns
// as soon as the worker thread is started. The dids are copied first, so the caller may free its
// array right after the call.
void vask_client_session_preopen(char** dids, int size)
{
    if (!dids || size <= 0) {
        VLOGE("%s dids is null\n", __func__);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_preopen_mutex);
        uint64_t now = vask_monotonic_ms() / 1000;
        if (vask_cache_exists()) {
            // Whole seconds are compared: after a call accepted at second 100, one at 107 gives 7
            // and is refused, one at 108 gives 8 and passes. The limit applies once the cache
            // exists, so the call that creates it is not held back.
            if (now - g_preopen_last_s <= 7) {
                VLOGE("%s, [busing]you should wait at least %ds after last invoke\n", __func__, 8);
                return;
            }
        } else {
            vask_cache_make();
        }
        g_preopen_last_s = now;
    }
    std::vector<std::string> ids;
    for (int i = 0; i < size; ++i) {
        if (dids[i] && text_arg_ok(dids[i]))
            ids.emplace_back(dids[i]);
        else
            VLOGE("%s did %d invalued!\n", __func__, i);
    }
    std::thread t;
    bool ok = vask_thread_start(t, "session_preopen", [ids] {
        std::vector<std::shared_ptr<vask_session_s>> placeholders;
        for (const auto& did : ids) {
            // Placeholders never enter g_sessions, so no application handle refers to them. This
            // vector keeps them alive while their replies are awaited, since a request holds only
            // a weak reference.
            auto s = std::make_shared<vask_session_s>();
            s->self = s;
            s->status = VASK_SESSION_STATUS_PREINIT;
            snprintf(s->did, sizeof s->did, "%s", did.c_str());
            snprintf(s->sdk, sizeof s->sdk, "unknown");
            placeholders.push_back(s);
            vask_client_get_vendor(s);
            vask_sleep_ms(500);
        }
        // Leaves time for the last replies. With three dids the pauses come to 3 * 500 + 8000 =
        // 9500 ms, and the last request still gets 8500 ms. A reply that comes after the detach is
        // dropped and not cached.
        vask_sleep_ms(8000);
        for (auto& s : placeholders)
            rpc_ids_detach(s.get());
        VLOGI("%s out\n", "vask_client_session_preopen");
    });
    if (!ok)
        VLOGE("create preopen thread failed: %d\n", VASK_ERR_CREATE_THREAD);
    else
        t.detach();
}

// ---- authentication and commands ----

int vask_authorized_send(vask_session_t* s, const char* dev_public_hex, const char* sign_hex)
{
    // The key is in place before the state says a session key may be in use.
    if (generate_share_key(dev_public_hex, s->private_key, s->chacha20_share_key) != 0) {
        VLOGE("authorized: the device public key gives no usable shared key\n");
        return VASK_ERR_AUTHORIZED;
    }
    // The change succeeds only from CONNECT. If the session has ended in between, its recorded
    // error is returned when positive, and VASK_ERR_CLOSE_BY_REMOTE stands in otherwise, so the
    // caller always sees a failure.
    if (!session_status_advance(s, VASK_SESSION_STATUS_CONNECT, VASK_SESSION_STATUS_AUTHENTICATING)) {
        // The command thread already ended the session (the peer hung up at once).
        int code = session_get_error(s);
        VLOGE("authorized: the session ended before authentication (%d)\n", code);
        return code > 0 ? code : VASK_ERR_CLOSE_BY_REMOTE;
    }
    char app_hex[VASK_HEX_KEY_LEN + 1];
    str2hex(s->public_key, VASK_KEY_LEN, app_hex);
    VLOGD("dev public_key: %s", dev_public_hex);
    VLOGD("app public_key: %s", app_hex);
    char text[1024];
    // With a key and a sign of 64 digits each, the text has 28 + 128 = 156 characters, far below
    // the buffer size, so n is the true length.
    int n = snprintf(text, sizeof text, "{\"public_key\":\"%s\", \"sign\":\"%s\"}", app_hex, sign_hex);
    VLOGD("authorized_json(%d)", n);
    return vask_cmd_send(s, VASK_CMD_AUTHENTICATE_REQ, text, (unsigned)n);
}

static const vask_transport_ops* session_ops(vask_session_t* s) { return vask_transport_for(s->vendor.load()); }

// Sends one command. The two authentication messages go unencrypted and under their own wire id,
// because the peers have yet to agree on a key. Other commands need status NORMAL and go out under
// VASK_CMD_MAX with the real id inside the encrypted part. The result is the transport's own, or
// an error code if nothing was sent.
int vask_cmd_send(vask_session_t* s, vask_cmd_e cmd, void* params, unsigned int length)
{
    VLOGI("%s, cmd: 0x%x\n", __func__, (unsigned)cmd);
    if (!s || length > CMD_MAX_SIZE || (!params && length)) {
        VLOGE("session is NULL or the length(%d) > CMD_MAX_SIZE!\n", (int)length);
        return VASK_ERR_INVALID_ARG;
    }
    int st = s->status.load();
    if (st != VASK_SESSION_STATUS_NORMAL && cmd != VASK_CMD_AUTHENTICATE_REQ && cmd != VASK_CMD_AUTHENTICATE_RESP) {
        VLOGE("sesion is not on connect: %d cmd: %d", st, (int)cmd);
        return VASK_ERR_SESSION_HANDLE;
    }
    const vask_transport_ops* ops = session_ops(s);
    if (!ops)
        return VASK_ERR_NOT_SUPPORT_VENDOR;
    uint8_t body[CMD_BUF_SIZE];
    unsigned int len;
    int wire;
    if (cmd == VASK_CMD_AUTHENTICATE_REQ || cmd == VASK_CMD_AUTHENTICATE_RESP) {
        if (length)
            memcpy(body, params, length);
        len = length;
        wire = cmd;
    } else {
        if (cmd == VASK_CMD_VIDEO_START) {
            VLOGI("send video start msg to device!\n");
            s->start_time = vask_monotonic_ms();
        }
        uint8_t plain[4 + CMD_MAX_SIZE];
        // The id is written big-endian in front of the parameters, the layout vask_cmd_process
        // reads back with get_be32.
        put_be32(plain, (uint32_t)cmd);
        if (length)
            memcpy(plain + 4, params, length);
        unsigned int nonce_len = 0;
        if (vask_encrypt(plain, 4 + length, body, sizeof body, &nonce_len, s->chacha20_share_key) != 0)
            return VASK_ERR_FRAME_ENCTYPTO;
        // 4 bytes of command id plus 8 bytes of nonce. Ten bytes of parameters are 14 bytes before
        // encryption and 22 on the wire; the receiver takes 8 and 4 off again and delivers 10.
        len = length + 12;
        wire = VASK_CMD_MAX;
    }
    // Commands may be sent from several threads. The lock lets one send_command run at a time per
    // session; encryption is done before it, so the lock covers just the transport call.
    std::lock_guard<std::mutex> lock(s->cmd_send_mutex);
    return ops->send_command(s, wire, body, len);
}

// Reports the first I-frame of a session once, whether it was sent or received. The low two bits
// of flags hold the frame type. first_frame goes from -1 to 1 and is not reset here; the plain
// load spares later frames the exchange.
void vask_first_iframe_rule(vask_session_t* s, const vask_frame_header_t* header)
{
    if ((header->flags & 3) != FLAG_FRAME_TYPE_IFRAME || s->first_frame.load() != -1)
        return;
    int expected = -1;
    if (!s->first_frame.compare_exchange_strong(expected, 1))
        return;  // another thread reported it
    vask_report_firstframe(s);
    vask_report_fulltime(s);
}

static int av_send(vask_session_t* s, vask_frame_header_t* header, void* data, int is_video)
{
    int size = s ? (is_video ? s->max_video_send_size : s->max_audio_send_size) : 0;
    if (!s || !header || !data || header->length > (uint32_t)size - 64u) {
        VLOGE("session is NULL!\n");
        return VASK_ERR_INVALID_ARG;
    }
    if (s->status.load() != VASK_SESSION_STATUS_NORMAL)
        return VASK_ERR_AUTHORIZED;
    if (is_video)
        vask_first_iframe_rule(s, header);
    if (size <= 0) {
        if (is_video)
            VLOGE("session video send is disable(%d)!\n", size);
        else
            VLOGE("session audio send is disable(%d)!\n", size);
        return VASK_ERR_FUNCTION_DISABLE;
    }
    const vask_transport_ops* ops = session_ops(s);
    if (!ops)
        return VASK_ERR_NOT_SUPPORT_VENDOR;
    // The encrypted frame is longer by the nonce in front of it, so a 1000-byte frame needs 1008
    // bytes.
    size_t total = (size_t)header->length + VASK_NONCE_LEN;
    auto* buf = static_cast<uint8_t*>(malloc(total));
    if (!buf)
        return VASK_ERR_NOT_ENOUGH_MEMORY;
    unsigned int nonce_len = 0;
    if (vask_encrypt(static_cast<uint8_t*>(data), header->length, buf, (unsigned)total, &nonce_len,
                     s->chacha20_share_key) != 0) {
        free(buf);
        return VASK_ERR_FRAME_ENCTYPTO;
    }
    // The length is changed in a copy, so the caller's header keeps the plain length and can be
    // used again.
    vask_frame_header_t h = *header;
    h.length += VASK_NONCE_LEN;
    int ret = ops->send_av(s, &h, buf, is_video);
    free(buf);
    return ret;
}

int vask_video_send(vask_session_t* s, vask_frame_header_t* header, void* data) { return av_send(s, header, data, 1); }

int vask_audio_send(vask_session_t* s, vask_frame_header_t* header, void* data) { return av_send(s, header, data, 0); }

// Sends one block of at most RDT_MAX_SIZE bytes. Status NORMAL is required because the shared key
// is agreed on by then. The transport gets the nonce followed by the encrypted data, which
// vask_rdt_process on the other side undoes.
int vask_rdt_send(vask_session_t* s, void* data, unsigned int length)
{
    VLOGI("vask_rdt_send length:%d\n", (int)length);
    if (!s || !data || length > RDT_MAX_SIZE) {
        VLOGE("session or data is NULL, or length(%d) big then %d!\n", (int)length, RDT_MAX_SIZE);
        return VASK_ERR_INVALID_ARG;
    }
    int st = s->status.load();
    if (st != VASK_SESSION_STATUS_NORMAL) {
        VLOGE("session status is %d!\n", st);
        return VASK_ERR_AUTHORIZED;
    }
    const vask_transport_ops* ops = session_ops(s);
    if (!ops)
        return VASK_ERR_NOT_SUPPORT_VENDOR;
    uint8_t buf[RDT_BUF_SIZE];
    unsigned int nonce_len = 0;
    if (vask_encrypt(static_cast<uint8_t*>(data), length, buf, sizeof buf, &nonce_len, s->chacha20_share_key) != 0)
        return VASK_ERR_FRAME_ENCTYPTO;
    return ops->rdt_send(s, buf, length + VASK_NONCE_LEN);
}

// ---- received messages ----

int vask_cmd_process(vask_session_t* s, int cmd, uint8_t* data, int len)
{
    if (len < 0)
        len = 0;
    if (s->server) {
        // Device side: the client's authentication request; a response is never ours to take.
        if (cmd == VASK_CMD_AUTHENTICATE_REQ)
            return vask_server_auth_process(s, data, len);
        if (cmd == VASK_CMD_AUTHENTICATE_RESP) {
            VLOGW("%s: authentication response on the device side dropped\n", __func__);
            return 0;
        }
    }
    if (cmd == VASK_CMD_AUTHENTICATE_RESP) {
        VLOGI("%s: 0x%x\n", __func__, cmd);
        int st = s->status.load();
        if (st == VASK_SESSION_STATUS_DISCONNECT) {
            VLOGW("session->status is disconnect, don't process auth msg!\n");
            return 1;
        }
        if (st != VASK_SESSION_STATUS_AUTHENTICATING && st != VASK_SESSION_STATUS_NORMAL) {
            // An answer before our request went out: no shared key yet, nothing to accept.
            VLOGW("%s: authentication answer in status %d dropped\n", __func__, st);
            return 0;
        }
        uint64_t channel = UINT64_MAX;
        if (!vask_json_get_auth_result(reinterpret_cast<const char*>(data), (size_t)len, &channel)) {
            VLOGE("The session authorized failed.");
            // The cached reply carries the keys and the sign that were just refused, so it is
            // removed and the next open gets new ones from the cloud.
            vask_cache_remove(s->did);
            return VASK_ERR_AUTHORIZED;
        }
        // A close or an ending thread that set DISCONNECT meanwhile wins: never undo it.
        if (!session_status_advance(s, -1, VASK_SESSION_STATUS_NORMAL)) {
            VLOGW("session->status is disconnect, don't process auth msg!\n");
            return 1;
        }
        s->channel_id = channel;
        VLOGI("authorized success.\n");
        s->is_connect = 1;
        void* ud = s->user_data.load();
        // The callback gets the address of a local copy and may replace the pointer. The new value
        // is stored once it returns and goes to the later callbacks.
        int ret = vask_on_connect(s, &ud);
        s->user_data = ud;
        if (ret != 0) {
            VLOGE("The vask_on_connect return failed.");
            return 1;
        }
        vask_report_connection(s, 0);
        return 0;
    }
    int st = s->status.load();
    if (st != VASK_SESSION_STATUS_NORMAL) {
        VLOGW("session is not on connect: %d\n", st);
        return 0;
    }
    // Every wire id but the two authentication messages carries an encrypted command; the
    // command id inside, not the wire id, says what it is (a camera may use other wire ids).
    if (cmd != VASK_CMD_MAX)
        VLOGI("%s: command under wire id 0x%x\n", __func__, cmd);
    // Nonce and command id must both be there before anything is decrypted.
    if (len < VASK_NONCE_LEN + 4) {
        // The fixed part is 8 + 4 = 12 bytes. A command of exactly 12 bytes is valid and reaches
        // vask_on_cmd with a parameter length of 0.
        VLOGE("%s: command of %d bytes is shorter than its fixed part\n", __func__, len);
        return VASK_ERR_FRAME_DECRYPTO;
    }
    unsigned int nonce_len = 0;
    if (vask_decrypt(data, (unsigned)len, &nonce_len, s->chacha20_share_key) != 0)
        return VASK_ERR_FRAME_DECRYPTO;
    uint32_t id = get_be32(data + VASK_NONCE_LEN);
    VLOGI("%s: 0x%x, status: %d\n", __func__, id, st);
    if (s->server && id == VASK_CMD_VIDEO_START) {
        VLOGI("device got video start\n");
        s->start_time = vask_monotonic_ms();
    }
    vask_on_cmd(s, (vask_cmd_e)id, data + VASK_NONCE_LEN + 4, (unsigned)(len - VASK_NONCE_LEN - 4),
                s->user_data.load());
    return 0;
}

static void media_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len, int is_video)
{
    unsigned int nonce_len = 0;
    // The length test comes first, so a negative or too short len never reaches the unsigned cast.
    // Unlike a broken command, a frame that fails here raises the error callback and a report.
    if (len < VASK_NONCE_LEN || vask_decrypt(buf, (unsigned)len, &nonce_len, s->chacha20_share_key) != 0) {
        VLOGE(is_video ? "vask_video_process decrypto error.\n" : "vask_audio_process decrypto error.\n");
        vask_on_error(s, VASK_ERR_FRAME_DECRYPTO, s->user_data.load());
        vask_report_error(s, VASK_ERR_FRAME_DECRYPTO);
        return;
    }
    // The header came with the encrypted length; the callbacks must see the plain one, so 1008
    // becomes 1000. The payload pointer handed on lies inside buf, and no copy is made.
    header->length = (uint32_t)(len - VASK_NONCE_LEN);
    if (is_video) {
        if (header->sequence % 100 == 0)
            VLOGD("seq:%d, len:%d\n", (int)header->sequence, (int)header->length);
        vask_first_iframe_rule(s, header);
        vask_on_video_data(s, header, buf + VASK_NONCE_LEN, s->user_data.load());
    } else {
        vask_on_audio_data(s, header, buf + VASK_NONCE_LEN, s->user_data.load());
    }
}

void vask_video_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len)
{
    media_process(s, header, buf, len, 1);
}

void vask_audio_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len)
{
    media_process(s, header, buf, len, 0);
}

// Counterpart of vask_rdt_send. It decrypts in place and passes on the part behind the nonce,
// still inside data. A block that fails to decrypt raises vask_on_error and is not delivered.
int vask_rdt_process(vask_session_t* s, uint8_t* data, int len)
{
    if (!s || !data || len <= 0)
        return VASK_ERR_INVALID_ARG;
    unsigned int nonce_len = 0;
    if (len < VASK_NONCE_LEN || vask_decrypt(data, (unsigned)len, &nonce_len, s->chacha20_share_key) != 0) {
        VLOGE("vask_rdt_process decrypto error (%d bytes).\n", len);
        vask_on_error(s, VASK_ERR_FRAME_DECRYPTO, s->user_data.load());
        return VASK_ERR_FRAME_DECRYPTO;
    }
    vask_on_rdt_data(s, data + VASK_NONCE_LEN, (uint32_t)(len - VASK_NONCE_LEN), s->user_data.load());
    return 0;
}

// ---- queries, statistics, SDK set-up ----

int vask_session_query(vask_session_t* s, vask_query_cmd_e query, void* result)
{
    int answer;
    switch (query) {
    case VASK_QUERY_CMD_LIB_VERSION:
        // One byte each for minor and micro, with major above them: a version 2.1.3 would give
        // 0x020103, which is 131331.
        answer = VASK_VERSION_MAJOR << 16 | VASK_VERSION_MINOR << 8 | VASK_VERSION_MICRO;
        break;
    case VASK_QUERY_CMD_LIB_VERSION_MAJOR:
        answer = VASK_VERSION_MAJOR;
        break;
    case VASK_QUERY_CMD_LIB_VERSION_MINOR:
        answer = VASK_VERSION_MINOR;
        break;
    case VASK_QUERY_CMD_LIB_VERSION_MICRO:
        answer = VASK_VERSION_MICRO;
        break;
    default: {
        if (!s) {
            VLOGE("%s: session is NULL for query %d\n", __func__, (int)query);
            return VASK_ERR_INVALID_ARG;
        }
        if (query == VASK_QUERY_CMD_GET_DID) {
            if (!result)
                return VASK_ERR_INVALID_ARG;
            // Copies the terminator too, so up to VASK_DID_SIZE bytes are written and result must
            // have room for them. The other queries write a single int.
            memcpy(result, s->did, strnlen(s->did, VASK_DID_SIZE - 1) + 1);
            return 0;
        }
        const vask_transport_ops* ops = session_ops(s);
        // Queries outside 4 to 18, and sessions whose vendor has no transport, give 0 instead of
        // an error.
        int v = (ops && query >= 4 && query <= 18) ? ops->local_status(s, query) : 0;
        if (!result)
            return v;
        *static_cast<int*>(result) = v;
        return 0;
    }
    }
    VLOGI("%s: query %d = %d\n", __func__, (int)query, answer);
    if (result)
        *static_cast<int*>(result) = answer;
    return 0;
}

int vask_statistics_set(vask_session_t* s, vask_statistics_type_e type, void* params, unsigned int length)
{
    if (!s || !params) {
        VLOGE("%s params error.", __func__);
        return -1;
    }
    // The type is checked before params is cast, since it alone says which structure the pointer
    // refers to.
    if (type != VASK_STATISTICS_TYPE_FRAMEINFO) {
        VLOGE("%s unknown type: %d\n", __func__, (int)type);
        return -1;
    }
    auto* st = static_cast<vask_frame_statistics_t*>(params);
    VLOGI("%s: frames %u, dropped %u, bytes %llu, duration %llu\n", __func__, st->framecount, st->dropFrame,
          (unsigned long long)st->byteSize, (unsigned long long)st->duration);
    vask_report_framestatistics(s, st);
    return 0;
}

int vask_client_init(void)
{
    VLOGI("%s IN\n", __func__);
    VLOGI("vask version %d.%d.%d\n", VASK_VERSION_MAJOR, VASK_VERSION_MINOR, VASK_VERSION_MICRO);
    // The libraries start one after the other, and the first non-zero code is returned at once, so
    // CS2 is not started when TUTK fails. vask_client_finish stops them in reverse order.
    int ret = tutk_client_init();
    if (ret)
        return ret;
    ret = cs2_client_init();
    if (ret)
        return ret;
    VLOGI("%s OUT\n", __func__);
    return 0;
}

void vask_client_finish(void)
{
    VLOGI("vask_client_finish IN\n");
    cs2_client_finish();
    tutk_client_finish();
    VLOGI("vask_client_finish OUT\n");
}
