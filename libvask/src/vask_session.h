// The session record shared by every part of the library, its pending cloud requests,
// the fixed sizes of the protocol and the first-error rule.
#ifndef VASK_SESSION_H
#define VASK_SESSION_H

#include "list.h"
#include "vask.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

// Roles of a pending cloud request: a late client reply is never taken for a device's.
enum vask_rpc_role { VASK_RPC_CLIENT = 0, VASK_RPC_DEVICE_REGISTER = 1, VASK_RPC_DEVICE_CHECK = 2 };
vask_rpc_id* vask_rpc_id_new_device(int role);
bool vask_rpc_id_release(vask_rpc_id* id);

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

// A new session record in state INIT; NULL (after on_error) when memory is short.
std::shared_ptr<vask_session_s> vask_session_make(void);
// First error wins (session_error_force overrides it); under error_mutex.
void session_error_code(vask_session_t* s, int code);
void session_error_force(vask_session_t* s, int code);
int session_get_error(vask_session_t* s);

#endif
