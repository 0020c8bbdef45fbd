/* libvask: authenticated, end-to-end encrypted peer-to-peer sessions to cameras.
 * Plain C interface; every operation returns a vask_error_e unless noted. */
#ifndef VASK_H
#define VASK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sessions are driven through opaque handles and one process-wide set of callbacks. A client
   registers its callbacks, then opens a session; the open sends a cloud request through rpc_send,
   and the application returns the answer with vask_rpc_process under the same rpc_id. Commands,
   frames and reliable data then leave through the send functions and arrive through the callbacks
   until the session is closed. Enum values and struct layouts are shared with built applications,
   so changing one breaks them. */
#define VASK_API __attribute__((visibility("default")))

/* These values fill the low two bits of the header's flags, so the type is flags & 3 (flags 0x5
   gives 1, an I-frame) and a fifth type would not fit. */
#define FLAG_FRAME_TYPE_PBFRAME 0
#define FLAG_FRAME_TYPE_IFRAME 1
#define FLAG_FRAME_TYPE_MD 2
#define FLAG_FRAME_TYPE_IO 3

/* Received bytes are copied straight into this struct, so field order and widths are wire format.
   Four 32-bit fields put timestamp at offset 16, where it is 8-byte aligned, and the last two fill
   bytes 24 to 31, leaving no padding. */
typedef struct vask_frame_header_s {
    uint32_t length;      /* payload bytes (plain to the application) */
    uint32_t codec_id;
    uint32_t sequence;
    uint32_t flags;       /* bits 0-1: frame type */
    uint64_t timestamp;
    uint32_t timestamp_s;
    uint32_t reserve;
} vask_frame_header_t;

/* A client session can be opened with just did and model set, even with every length left at 0. */
typedef struct vask_device_info_s {
    char* did;
    uint32_t did_len;
    char* model;
    uint32_t device_model_len;
    char* sdk_type;
    uint32_t device_sdk_type_len;
} vask_device_info_t;

typedef struct vask_client_config_s {
    uint32_t length;
    uint32_t max_frame_size;
    uint32_t max_resend_size;
    int32_t max_video_send_size;
    int32_t max_audio_send_size;
    int32_t max_video_recv_size;
    int32_t max_audio_recv_size;
    int32_t external_flag;
} vask_client_config_t;

typedef struct vask_server_config_s {
    uint32_t length;
    uint32_t max_session_num;
    char* device_key;
    uint32_t device_key_len;
    char* device_token;
    uint32_t device_token_len;
    int32_t max_video_send_size;
    int32_t max_audio_send_size;
    int32_t max_video_recv_size;
    int32_t max_audio_recv_size;
} vask_server_config_t;

typedef struct vask_frame_statistics_s {
    uint32_t framecount;
    uint32_t dropFrame;
    uint64_t byteSize;
    uint64_t duration;
    uint32_t reserve;
} vask_frame_statistics_t;

/* Incomplete here, so applications can only hold and pass pointers, and the library may change the
   fields without breaking them. */
typedef struct vask_session_s vask_session_t;

/* Success is 0 and every failure is positive, so compare with VASK_NO_ERROR rather than testing
   for a negative value. The -1 that an empty rpc_send or statistics slot yields lies outside this
   enum. */
typedef enum vask_error_e {
    VASK_NO_ERROR = 0,
    VASK_ERR_CLOSE_BY_LOCAL = 1,
    VASK_ERR_CLOSE_BY_REMOTE = 2,
    VASK_ERR_AUTHORIZED = 3,
    VASK_ERR_CLOSE_BY_TIMEOUT = 4,
    VASK_ERR_NOT_SUPPORT_VENDOR = 5,
    VASK_ERR_ALREADY_INITIALIZED = 6,
    VASK_ERR_NOT_INITIALIZED = 7,
    VASK_ERR_ABORTED = 8,
    VASK_ERR_CREATE_MUTEX = 9,
    VASK_ERR_CREATE_THREAD = 10,
    VASK_ERR_NOT_ENOUGH_MEMORY = 11,
    VASK_ERR_CREATE_SOCKET = 12,
    VASK_ERR_SOCKET_OPTIONS = 13,
    VASK_ERR_SOCKET_BIND = 14,
    VASK_ERR_MAX_SESSION = 15,
    VASK_ERR_SESSION_HANDLE = 16,
    VASK_ERR_TIMOUT = 17,
    VASK_ERR_RPC_SEND = 18,
    VASK_ERR_RPC_JSON_PARSE = 19,
    VASK_ERR_DISCONNECT_TIMOUT = 20,
    VASK_ERR_CREATE_CHANNEL = 21,
    VASK_ERR_INVALID_ARG = 22,
    VASK_ERR_CLIENT_NO_SUPPORT = 23,
    VASK_ERR_MAX_CHANNEL = 24,
    VASK_ERR_NO_RESPONSE = 25,
    VASK_ERR_NO_BUFFER = 26,
    VASK_ERR_CHANNEL_EXCEED_MAX_SIZE = 27,
    VASK_ERR_FUNCTION_ALREADY_CALLED = 28,
    VASK_ERR_FRAME_DECRYPTO = 29,
    VASK_ERR_FRAME_ENCTYPTO = 30,
    VASK_ERR_FUNCTION_DISABLE = 31,
    VASK_ERR_SLEEPING = 32,
    VASK_ERR_OFFLINE = 33,
    VASK_ERR_CONNECT_SERVER = 34,
    VASK_ERR_CHECK_VENDOR = 35,
    VASK_ERROR_DEVICE_SESSION_MAX = 36
} vask_error_e;

/* Each _REQ id is followed by its _RESP at id + 1, for instance 0x109 and 0x10a. */
typedef enum vask_cmd_e {
    VASK_CMD_AUTHENTICATE_REQ = 0x100,
    VASK_CMD_AUTHENTICATE_RESP = 0x101,
    VASK_CMD_VIDEO_START = 0x102,
    VASK_CMD_VIDEO_STOP = 0x103,
    VASK_CMD_AUDIO_START = 0x104,
    VASK_CMD_AUDIO_STOP = 0x105,
    VASK_CMD_SPEAKER_START_REQ = 0x106,
    VASK_CMD_SPEAKER_START_RESP = 0x107,
    VASK_CMD_SPEAKER_STOP = 0x108,
    VASK_CMD_STREAM_CTRL_REQ = 0x109,
    VASK_CMD_STREAM_CTRL_RESP = 0x10a,
    VASK_CMD_GET_AUDIO_FORMAT_REQ = 0x10b,
    VASK_CMD_GET_AUDIO_FORMAT_RESP = 0x10c,
    VASK_CMD_PLAYBACK_REQ = 0x10d,
    VASK_CMD_PLAYBACK_RESP = 0x10e,
    VASK_CMD_PLAYBACK_SET_SPEED = 0x10f,
    VASK_CMD_DEVINFO_REQ = 0x110,
    VASK_CMD_DEVINFO_RESP = 0x111,
    VASK_CMD_MOTOR_REQ = 0x112,
    VASK_CMD_MOTOR_RESP = 0x113,
    /* This also travels as a wire id: a body under 0x1001 is nonce plus ciphertext, with the real
       command id and parameters inside. It is not the last id plus one, which would be 0x114. */
    VASK_CMD_MAX = 0x1001
} vask_cmd_e;

typedef enum vask_session_status_e {
    VASK_SESSION_STATUS_PREINIT = 0,
    VASK_SESSION_STATUS_INIT = 1,
    VASK_SESSION_STATUS_CONNECT = 2,
    VASK_SESSION_STATUS_AUTHENTICATING = 3,
    VASK_SESSION_STATUS_NORMAL = 4,
    VASK_SESSION_STATUS_DISCONNECT = 5
} vask_session_status_e;

typedef enum vask_vendor_e {
    VENDOR_TUTK = 1,
    VENDOR_PARL = 2,
    VENDOR_AGORA = 3,
    VENDOR_CS2_NETWORK = 4,
    VENDOR_DEFAULT = 1
} vask_vendor_e;

typedef enum vask_linktype_e {
    LINK_P2P = 1,
    LINK_RELAY = 2,
    LINK_LAN = 3
} vask_linktype_e;

typedef enum vask_log_level_e {
    VASK_LOG_VERBOSE = 0,
    VASK_LOG_DEBUG = 1,
    VASK_LOG_INFO = 2,
    VASK_LOG_WARNING = 3,
    VASK_LOG_ERROR = 4,
    /* Equal to the last real level, so the bound is inclusive; setting one more, 5, silences the
       log. */
    VASK_LOG_LEVEL_MAX = 4
} vask_log_level_e;

typedef enum vask_statistics_type_e {
    VASK_STATISTICS_TYPE_MIN = 0,
    VASK_STATISTICS_TYPE_FRAMEINFO = 1,
    VASK_STATISTICS_TYPE_MAX = 2
} vask_statistics_type_e;

typedef enum vask_query_cmd_e {
    VASK_QUERY_CMD_LIB_VERSION = 0,
    VASK_QUERY_CMD_LIB_VERSION_MAJOR = 1,
    VASK_QUERY_CMD_LIB_VERSION_MINOR = 2,
    VASK_QUERY_CMD_LIB_VERSION_MICRO = 3,
    VASK_QUERY_CMD_SEND_CLEAR_BUFFER = 4,
    VASK_QUERY_CMD_AUDIO_SEND_CLEAR_BUFFER = 5,
    VASK_QUERY_CMD_AUDIO_SEND_GET_BUFFER_MAX_SIZE = 6,
    VASK_QUERY_CMD_AUDIO_SEND_GET_FREE_BUFFER_SIZE = 7,
    VASK_QUERY_CMD_AUDIO_SEND_GET_USED_BUFFER_SIZE = 8,
    VASK_QUERY_CMD_AUDIO_SEND_GET_FRAME_CNT = 9,
    VASK_QUERY_CMD_VIDEO_SEND_CLEAR_BUFFER = 10,
    VASK_QUERY_CMD_VIDEO_SEND_GET_BUFFER_MAX_SIZE = 11,
    VASK_QUERY_CMD_VIDEO_SEND_GET_FREE_BUFFER_SIZE = 12,
    VASK_QUERY_CMD_VIDEO_SEND_GET_USED_BUFFER_SIZE = 13,
    VASK_QUERY_CMD_VIDEO_SEND_GET_FRAME_CNT = 14,
    VASK_QUERY_CMD_AUDIO_RECV_CLEAR_BUFFER = 15,
    VASK_QUERY_CMD_VIDEO_RECV_CLEAR_BUFFER = 16,
    VASK_QUERY_CMD_VIDEO_RECV_GET_BUFFER_MAX_SIZE = 17,
    VASK_QUERY_CMD_SESSION_STATUS = 18,
    VASK_QUERY_CMD_GET_DID = 19
} vask_query_cmd_e;

typedef int (*vask_rpc_send_callback)(void* rpc_id, const char* method, const char* params);
/* user_data is the address of a pointer here, so the application can attach its own state; the
   later callbacks take the pointer itself, except the statistics one, which has none. */
typedef int (*vask_on_connect_callback)(vask_session_t* session, void** user_data);
typedef int (*vask_on_disconnect_callback)(vask_session_t* session, vask_error_e error, void* user_data);
typedef void (*vask_on_video_callback)(vask_session_t* session, vask_frame_header_t* header, void* data,
                                       void* user_data);
typedef void (*vask_on_audio_callback)(vask_session_t* session, vask_frame_header_t* header, void* data,
                                       void* user_data);
typedef int (*vask_on_error_callback)(vask_session_t* session, vask_error_e error, void* user_data);
typedef void (*vask_on_cmd_callback)(vask_session_t* session, vask_cmd_e cmd, void* params, unsigned int length,
                                     void* user_data);
typedef int (*vask_statistic_callback)(vask_session_t* session, void* data, int length);
typedef void (*vask_on_rdt_data_callback)(vask_session_t* session, void* data, uint32_t length, void* user_data);

/* Each slot is stored atomically on its own, so a call made during re-registration can meet old
   and new callbacks mixed. A null slot is allowed: rpc_send and statistics then yield -1, connect,
   disconnect and error yield 0, and the data callbacks drop what arrived. Video and audio share
   one signature, as do disconnect and error, so swapped arguments compile silently. */
VASK_API void register_vask_client_callback(vask_rpc_send_callback rpc_send, vask_on_connect_callback on_connect,
                                            vask_on_disconnect_callback on_disconnect,
                                            vask_on_video_callback on_video_data,
                                            vask_on_audio_callback on_audio_data, vask_on_error_callback on_error,
                                            vask_on_cmd_callback on_cmd, vask_statistic_callback statistics,
                                            vask_on_rdt_data_callback on_rdt_data);
VASK_API int invoke_vask_rpc_process(void* rpc_id, const char* msg, unsigned int length);
/* msg need not be NUL-terminated; length is all that may be read. */
VASK_API int vask_rpc_process(void* rpc_id, const char* msg, unsigned int length);

VASK_API int vask_client_init(void);
VASK_API void vask_client_finish(void);
VASK_API void vask_client_session_preopen(char** dids, int size);
/* rpc_send runs before this returns, so the application must be able to take an rpc_id before it
   has the session pointer. */
VASK_API vask_session_t* vask_client_session_open(vask_device_info_t* dev_info, vask_client_config_t* config);
VASK_API int vask_client_session_close(vask_session_t* session);

VASK_API int vask_cmd_send(vask_session_t* session, vask_cmd_e cmd, void* params, unsigned int length);
VASK_API int vask_rdt_send(vask_session_t* session, void* data, unsigned int length);
/* There is no size argument: header->length has to give the payload bytes at data. */
VASK_API int vask_video_send(vask_session_t* session, vask_frame_header_t* header, void* data);
VASK_API int vask_audio_send(vask_session_t* session, vask_frame_header_t* header, void* data);

VASK_API int vask_session_query(vask_session_t* session, vask_query_cmd_e query, void* result);
VASK_API int vask_statistics_set(vask_session_t* session, vask_statistics_type_e type, void* params,
                                 unsigned int length);

VASK_API void vask_log_set_level(vask_log_level_e level);
VASK_API int vask_log_set_path(const char* path);

VASK_API int vask_server_init(vask_device_info_t* dev_info, vask_server_config_t* config);
VASK_API void vask_server_finish(void);
VASK_API void vask_server_session_close(vask_session_t* session);

#ifdef __cplusplus
}
#endif

#endif
