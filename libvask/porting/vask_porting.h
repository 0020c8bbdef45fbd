// Operating-system layer and log: thread start and naming, clocks, the log line, and the
// forwarders through which the library calls the application's callbacks.
#ifndef VASK_PORTING_H
#define VASK_PORTING_H

#include "vask.h"

#include <cstdint>
#include <functional>
#include <thread>

// --- log (vask_log) ---
void vask_log_printf(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
#define VLOGV(...) vask_log_printf(VASK_LOG_VERBOSE, __VA_ARGS__)
#define VLOGD(...) vask_log_printf(VASK_LOG_DEBUG, __VA_ARGS__)
#define VLOGI(...) vask_log_printf(VASK_LOG_INFO, __VA_ARGS__)
#define VLOGW(...) vask_log_printf(VASK_LOG_WARNING, __VA_ARGS__)
#define VLOGE(...) vask_log_printf(VASK_LOG_ERROR, __VA_ARGS__)

// --- threads and clocks ---
void vask_set_pthread_name(const char* name);
uint64_t vask_realtime_ms(void);
// Never 0, so 0 can mean "not set".
uint64_t vask_monotonic_ms(void);
void vask_sleep_ms(unsigned ms);
// Starts a named thread; false when it could not be started.
bool vask_thread_start(std::thread& t, const char* name, std::function<void()> body);

// --- the application's callbacks ---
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

#endif
