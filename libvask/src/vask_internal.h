// Internal records and functions of the session library, shared by the protocol core,
// the transports, the reports and the porting layer.
#ifndef VASK_INTERNAL_H
#define VASK_INTERNAL_H

#include "list.h"
#include "vask.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#define VASK_VERSION_MAJOR 3
#define VASK_VERSION_MINOR 1
#define VASK_VERSION_MICRO 3

#define VASK_DEFAULT_VIDEO_SIZE 0x80000
#define VASK_DEFAULT_AUDIO_SIZE 0x8000
#define CMD_MAX_SIZE 1024
#define CMD_BUF_SIZE (CMD_MAX_SIZE + 12)
#define RDT_MAX_SIZE 2048
#define RDT_BUF_SIZE (RDT_MAX_SIZE + 8)
#define VASK_NONCE_LEN 8
#define VASK_KEY_LEN 32
#define VASK_HEX_KEY_LEN 64
#define VASK_DID_SIZE 64

#define VASK_GET_VENDOR_METHOD "/v2/device/vask_get_vendor"

// The frame header travels unchanged on the wire.
static_assert(sizeof(vask_frame_header_t) == 32, "vask_frame_header_t is 32 bytes");
static_assert(offsetof(vask_frame_header_t, timestamp) == 16 && offsetof(vask_frame_header_t, reserve) == 28,
              "vask_frame_header_t field offsets");

struct ring_buf_s;
typedef struct ring_buf_s ring_buf_t;
struct vask_server_s;
typedef struct vask_server_s vask_server_t;

// A pending cloud request; its address is the opaque id handed to rpc_send.
// Owned by the reply that comes back for it; close only detaches its session.
struct vask_rpc_id {
    std::weak_ptr<vask_session_s> session;
    uint32_t id = 0;
    int role = 0;  // vask_rpc_role
    bool taken = false;  // a reply is being processed for it; under the rpc lock
    struct list_head node;
};

// One transport back-end. A vendor plugs in by filling this table.
struct vask_transport_ops {
    const char* name;
    int (*connect)(vask_session_t* s, const char* p2p_id, const char* extra, const char* dev_public_hex,
                   const char* sign_hex);
    int (*connect_break)(vask_session_t* s);
    int (*session_destroy)(vask_session_t* s);
    int (*send_av)(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video);
    int (*send_command)(vask_session_t* s, int wire_id, const void* body, unsigned int length);
    int (*rdt_send)(vask_session_t* s, const void* data, unsigned int length);
    int (*local_status)(vask_session_t* s, int query);
};

struct vask_session_s {
    std::atomic<int> status{VASK_SESSION_STATUS_PREINIT};
    std::atomic<int> vendor{0};
    std::atomic<int> link_type{0};
    std::atomic<int> is_connect{0};
    int close_flag = 0;  // under close_mutex
    int max_video_send_size = VASK_DEFAULT_VIDEO_SIZE;
    int max_audio_send_size = VASK_DEFAULT_AUDIO_SIZE;
    int max_video_recv_size = VASK_DEFAULT_VIDEO_SIZE;
    int max_audio_recv_size = VASK_DEFAULT_AUDIO_SIZE;
    int external_flag = 0;
    std::atomic<int> connecting_flag{0};
    std::atomic<int> connecting_break{0};
    std::atomic<int> retry_count{0};
    std::atomic<int> catch_flag{0};
    // Interval stamps are monotonic milliseconds; reports carry wall time separately.
    std::atomic<uint64_t> rpc_time{0};
    std::atomic<uint64_t> start_time{0};
    std::atomic<uint64_t> connect_time{0};
    std::atomic<uint64_t> channel_id{UINT64_MAX};
    std::atomic<int> first_frame{-1};
    std::atomic<int> rpc_cost{0};
    std::atomic<int> connect_cost{0};
    std::atomic<int> iframe_cost{0};
    std::atomic<int> sid{-1};
    char sdk[16] = {};
    char did[VASK_DID_SIZE] = {};
    char model[VASK_DID_SIZE] = {};
    uint8_t tutk_uid[20] = {};
    std::atomic<int> av_recv_channel_id{-1};
    std::atomic<int> av_channel_id{-1};
    std::atomic<int> rdt_channel_id{-1};
    std::thread av_recv_thread_id;
    ring_buf_t* video_ring_buf = nullptr;
    ring_buf_t* audio_ring_buf = nullptr;
    std::thread av_send_thread_id;
    std::mutex send_mutex;
    std::condition_variable send_cond;
    uint32_t port = 0;
    uint32_t port_num = 0;
    std::thread av_video_recv_thread_id;
    std::thread av_audio_recv_thread_id;
    std::thread command_recv_thread_id;
    std::thread rdt_recv_thread_id;
    std::mutex cmd_send_mutex;
    std::mutex rdt_send_mutex;  // keeps an RDT length and its body together
    std::atomic<int> av_serv_trying{-1};  // AV server channel being opened, -1 when none
    std::atomic<bool> av_thread_done{false};
    std::atomic<int> rdt_iotc_channel{5};  // IOTC channel of the RDT channel
    int error_code = 0;  // under error_mutex
    std::mutex error_mutex;
    std::mutex close_mutex;
    // Wakes the per-attempt connect-break wait of this session only.
    std::mutex break_mutex;
    std::condition_variable break_cond;
    uint8_t public_key[VASK_KEY_LEN] = {};
    uint8_t private_key[VASK_KEY_LEN] = {};
    uint8_t chacha20_share_key[VASK_KEY_LEN] = {};
    struct list_head node;
    struct list_head rpc_id_list;  // under the rpc lock
    vask_rpc_id* rpc_id = nullptr; // under the rpc lock
    vask_server_t* server = nullptr;
    std::atomic<void*> user_data{nullptr};
    std::weak_ptr<vask_session_s> self;

    vask_session_s()
    {
        INIT_LIST_HEAD(&node);
        INIT_LIST_HEAD(&rpc_id_list);
    }
    ~vask_session_s();
    std::shared_ptr<vask_session_s> ref() { return self.lock(); }
};

// Moves a session on to `to` unless it has already ended (DISCONNECT is final, whichever
// thread set it) or is not in `from` (any state but DISCONNECT when `from` is -1).
inline bool session_status_advance(vask_session_s* s, int from, int to)
{
    int cur = s->status.load();
    do {
        if (cur == VASK_SESSION_STATUS_DISCONNECT || (from >= 0 && cur != from))
            return false;
    } while (!s->status.compare_exchange_weak(cur, to));
    return true;
}

// --- log (vask_log) ---
void vask_log_printf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
#define VLOGV(...) vask_log_printf(VASK_LOG_VERBOSE, __VA_ARGS__)
#define VLOGD(...) vask_log_printf(VASK_LOG_DEBUG, __VA_ARGS__)
#define VLOGI(...) vask_log_printf(VASK_LOG_INFO, __VA_ARGS__)
#define VLOGW(...) vask_log_printf(VASK_LOG_WARNING, __VA_ARGS__)
#define VLOGE(...) vask_log_printf(VASK_LOG_ERROR, __VA_ARGS__)

// --- porting layer ---
void vask_set_pthread_name(const char* name);
uint64_t vask_realtime_ms(void);
uint64_t vask_monotonic_ms(void);
void vask_sleep_ms(unsigned ms);
int vask_rpc_send(void* rpc_id, const char* method, const char* params);
int vask_on_connect(vask_session_t* s, void** user_data);
int vask_on_disconnect(vask_session_t* s, vask_error_e e, void* user_data);
void vask_on_video_data(vask_session_t* s, vask_frame_header_t* h, void* data, void* user_data);
void vask_on_audio_data(vask_session_t* s, vask_frame_header_t* h, void* data, void* user_data);
int vask_on_error(vask_session_t* s, vask_error_e e, void* user_data);
void vask_on_cmd(vask_session_t* s, vask_cmd_e cmd, void* params, unsigned int length, void* user_data);
int vask_statistics(vask_session_t* s, void* data, int length);
void vask_on_rdt_data(vask_session_t* s, void* data, uint32_t length, void* user_data);
int vask_on_server_ready(vask_session_t* s);
// Starts a named thread; false when it could not be started.
bool vask_thread_start(std::thread& t, const char* name, std::function<void()> body);

// --- crypto (vask_encrypt) ---
int vask_encrypt(const uint8_t* data, unsigned int data_len, uint8_t* encrypt_buf, unsigned int buf_size,
                 unsigned int* nonce_len, const uint8_t* key);
int vask_decrypt(uint8_t* buf, unsigned int len, unsigned int* nonce_len, const uint8_t* key);
int generate_new_keypair(uint8_t* public_key, uint8_t* private_key);
int generate_share_key(const char* dev_public_hex, const uint8_t* private_key, uint8_t* share_key);
void str2hex(const uint8_t* in, size_t len, char* out);
int hex2bytes(const char* hex, size_t hex_len, uint8_t* out, size_t out_len);
bool vask_is_hex_key(const char* text);

// --- JSON (vask_json) ---
struct cJSON;
cJSON* vask_json_parse(const char* text, size_t length);
void vask_json_put(cJSON* json);
int vask_json_get_vendor(const char* text, size_t length);
int vask_json_get_force(const char* text, size_t length);
int vask_json_get_p2pkey(const char* text, size_t length, char* out64);
cJSON* vask_json_get_vendor_params(const char* text, size_t length, const char* name, const char** value);
cJSON* vask_json_get_key_sign(const char* text, size_t length, const char** public_key, const char** sign);
bool vask_json_get_auth_result(const char* text, size_t length, uint64_t* channel);
const char* vask_json_get_string(cJSON* json, const char* name);
int vask_json_get_int(cJSON* json, const char* name);
cJSON* vask_json_get_object(cJSON* json, const char* name);
const char* vask_json_object_get_string(cJSON* obj, const char* name);
int vask_json_object_get_int(cJSON* obj, const char* name, int fallback);
bool vask_json_text_safe(const char* text);

// --- reports (vask_report) ---
int vask_report_connection(vask_session_t* s, int code);
int vask_report_error(vask_session_t* s, int code);
int vask_report_firstframe(vask_session_t* s);
int vask_report_fulltime(vask_session_t* s);
int vask_report_framestatistics(vask_session_t* s, const vask_frame_statistics_t* st);
int vask_report_errorcode(vask_session_t* s, int code);

// --- protocol core (vask, vask_internal) ---
// A new session record in state INIT; NULL (after on_error) when memory is short.
std::shared_ptr<vask_session_s> vask_session_make(void);
void session_error_code(vask_session_t* s, int code);
void session_error_force(vask_session_t* s, int code);
int session_get_error(vask_session_t* s);
int vask_authorized_send(vask_session_t* s, const char* dev_public_hex, const char* sign_hex);
int vask_cmd_process(vask_session_t* s, int cmd, uint8_t* data, int len);
void vask_video_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len);
void vask_audio_process(vask_session_t* s, vask_frame_header_t* header, uint8_t* buf, int len);
int vask_rdt_process(vask_session_t* s, uint8_t* data, int len);
void vask_first_iframe_rule(vask_session_t* s, const vask_frame_header_t* header);
const vask_transport_ops* vask_transport_for(int vendor);
const char* vask_get_support_vendor_string(void);

// Vendor reply cache (filled by pre-open).
bool vask_cache_exists(void);
void vask_cache_make(void);
void vask_cache_insert(const char* did, const uint8_t* pub, const uint8_t* priv, const char* msg, size_t len);
void vask_cache_remove(const char* did);
// Copies a cached reply and key pair; returns an owned text (vask_free) or NULL.
char* vask_cache_lookup(const char* did, uint8_t* pub, uint8_t* priv);
void vask_cache_dump(void);

// Transports.
extern const vask_transport_ops tutk_client_ops;
extern const vask_transport_ops cs2_client_ops;
int tutk_client_init(void);
void tutk_client_finish(void);
int cs2_client_init(void);
void cs2_client_finish(void);

// TUTK pieces shared by both roles (tutk_vendor_client).
void tutk_video_thread(vask_session_t* s);
void tutk_audio_loop(vask_session_t* s, int channel);
void tutk_rdt_thread(std::shared_ptr<vask_session_s> sp);
void tutk_stop_blocking_calls(vask_session_t* s);
void tutk_wake_session_threads(vask_session_t* s);
// One IO-control message: its length, or TUTK_READ_AGAIN, or TUTK_READ_END (recorded).
#define TUTK_READ_AGAIN (-1)
#define TUTK_READ_END (-2)
int tutk_ioctrl_read(vask_session_t* s, unsigned int* type, uint8_t* buf, int size);

// CS2 framing, threads and sends shared by both roles (cs2_vendor).
enum cs2_channel_type_e { CS2_CHANNEL_RDT = 0, CS2_CHANNEL_VIDEO = 1, CS2_CHANNEL_AUDIO = 2 };
#define CS2_CMD_BUF 1088
#define CS2_RDT_BUF 4096
// Reads one framed message: its length (> 0), 0 when nothing usable came (the session is
// ending, or an over-long message on a data channel was drained), or a negated error code.
int cs2_read(vask_session_t* s, int channel, uint8_t* buf, int buf_size);
int cs2_write(vask_session_t* s, int channel, const void* buf, int length);
int cs2_frame_write(vask_session_t* s, int channel, const vask_frame_header_t* header, const void* data);
// Rings and link type of a freshly connected PPCS session; 0 or an error code.
int cs2_session_setup(vask_session_t* s, int handle, int mode);
void cs2_command_thread(std::shared_ptr<vask_session_s> sp);
int cs2_session_destroy(vask_session_t* s);
int cs2_av_send(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video);
int cs2_cmd_send(vask_session_t* s, int wire_id, const void* body, unsigned int length);
int cs2_rdt_send(vask_session_t* s, const void* data, unsigned int length);
int cs2_local_status(vask_session_t* s, int query);

// Device role (vask_server): the end of a device-side session's command thread, the
// authentication request and the cloud's replies and pushes.
void vask_server_session_end(vask_session_t* s);
int vask_server_auth_process(vask_session_t* s, const uint8_t* data, int len);
int vask_server_rpc_process(int role, const char* msg, size_t len);
bool vask_server_exists(void);

// Roles of a pending cloud request: a late client reply is never taken for a device's.
enum vask_rpc_role { VASK_RPC_CLIENT = 0, VASK_RPC_DEVICE_REGISTER = 1, VASK_RPC_DEVICE_CHECK = 2 };
vask_rpc_id* vask_rpc_id_new_device(int role);
bool vask_rpc_id_release(vask_rpc_id* id);

#endif
