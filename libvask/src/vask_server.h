// Device role: the process's server record, shared by the registration and vendor logic
// (vask_server) and the two listening back-ends (tutk_vendor_server, cs2_vendor_server).
#ifndef VASK_SERVER_H
#define VASK_SERVER_H

#include "vask_session.h"

#include <map>
#include <string>
#include <vector>

struct vask_server_s {
    std::atomic<int> running{0};
    int max_session_num = 0;
    int session_count = 0;  // authenticated sessions; under session_list_lock
    struct list_head session_list;  // every accepted session still running; under the lock
    std::mutex session_list_lock;
    std::map<vask_session_t*, std::shared_ptr<vask_session_s>> owned;  // under the lock
    std::atomic<int> closing{0};  // session closes under way
    std::atomic<int> force{0};
    int max_video_send_size = VASK_DEFAULT_VIDEO_SIZE;
    int max_audio_send_size = VASK_DEFAULT_AUDIO_SIZE;
    int max_video_recv_size = VASK_DEFAULT_VIDEO_SIZE;
    int max_audio_recv_size = VASK_DEFAULT_AUDIO_SIZE;
    std::atomic<int> vendor{0};
    std::atomic<int> next_vendor{0};
    // Seconds of the monotonic clock.
    std::atomic<int64_t> check_timestamp{0};
    std::atomic<int64_t> check_timeout{0};
    std::atomic<int64_t> check_lastconnect{0};
    int check_interval = 0;
    std::atomic<int64_t> login_timestamp{0};
    char key[VASK_DID_SIZE] = {};  // the cloud's "p2p_key" (32 hex digits); under params_mutex
    uint8_t rep_key[16] = {};
    std::vector<uint8_t> token;
    char sdk[16] = {};
    char did[VASK_DID_SIZE] = {};
    char model[VASK_DID_SIZE] = {};
    uint8_t dev_public_key[VASK_KEY_LEN] = {};
    uint8_t dev_private_key[VASK_KEY_LEN] = {};
    std::mutex params_mutex;  // the texts below and key
    std::string tutk_uid, tutk_master_region;
    std::string cs2_did, cs2_license, cs2_crc_key, cs2_init_string;
    std::mutex vendor_mutex;  // one back-end start, stop or switch at a time
    // Per back-end.
    std::atomic<int> tutk_running{0};
    std::atomic<int> tutk_logged_in{0};  // this run's login has succeeded
    std::atomic<int> cs2_running{0};
    std::atomic<int> cs2_listening{0};  // the CS2 listen thread has not ended yet
    // The SDK was initialised by this back-end (not by a client role before it), so the
    // back-end de-initialises it once its sessions are closed: that also ends the device's
    // login and publication under its id.
    std::atomic<int> tutk_owns_sdk{0};
    std::atomic<int> cs2_owns_sdk{0};
    std::thread login_thread_id, listen_thread_id;
};

// Device role (vask_server): the end of a device-side session's command thread, the
// authentication request and the cloud's replies and pushes.
void vask_server_session_end(vask_session_t* s);
int vask_server_auth_process(vask_session_t* s, const uint8_t* data, int len);
int vask_server_rpc_process(int role, const char* msg, size_t len);
bool vask_server_exists(void);

// A new device-side session for an accepted transport session, linked into the server's
// list; NULL when the list is at the session limit (the caller closes the transport session).
std::shared_ptr<vask_session_s> vask_server_session_new(vask_server_t* server, int sid, int vendor);
// Unlinks a session whose command thread could not be started.
void vask_server_session_drop(vask_server_t* server, vask_session_t* s);
void vask_vendor_check(vask_server_t* server);
// A device-side session that has not authenticated within the deadline (measured from its
// acceptance) is ended with VASK_ERR_CLOSE_BY_TIMEOUT, so a silent peer cannot hold a place
// of max_session_num. True when the session was ended here. Called by the command loops.
#define VASK_AUTH_DEADLINE_MS 10000
bool vask_server_auth_overdue(vask_session_t* s);
// Milliseconds left before the session's authentication deadline (0 when past).
unsigned vask_server_auth_left_ms(vask_session_t* s);
// Tests shorten (or lengthen) the deadline; it applies to every waiting session at once.
void vask_server_set_auth_deadline_ms(unsigned ms);
// Consecutive failed logins or listens after which the failure is reported through on_error.
#define VASK_LASTING_FAILURE_TRIES 3
int64_t vask_server_now_s(void);
// Sleeps up to ms, waking early when the flag drops.
void vask_server_wait(const std::atomic<int>& running, unsigned ms);
void vask_join_or_detach(std::thread& t);

int tutk_server_init(vask_server_t* server, const char* uid);
void tutk_server_finish(vask_server_t* server);
// After the back-end's sessions are closed: de-initialises the SDK when the back-end owns it.
void tutk_server_release(vask_server_t* server);
int cs2_server_init(vask_server_t* server, const char* did, const char* license, const char* crc_key,
                    const char* init_string);
void cs2_server_finish(vask_server_t* server);
void cs2_server_release(vask_server_t* server);

#endif
