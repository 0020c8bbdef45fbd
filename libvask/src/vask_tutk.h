// TUTK pieces shared by the client and the device role (tutk_vendor): the receive
// threads, the command read, the sends and the buffer queries.
#ifndef VASK_TUTK_H
#define VASK_TUTK_H

#include "vask_transport.h"

#include <memory>

#define TUTK_RDT_CHANNEL 5  // the IOTC channel RDT starts on
#define TUTK_CMD_BUF 1088
#define TUTK_RDT_BUF 2112

void tutk_video_thread(vask_session_t* s);
void tutk_audio_loop(vask_session_t* s, int channel);
void tutk_rdt_thread(std::shared_ptr<vask_session_s> sp);
// Stops SDK calls that would otherwise block a thread for long (AV server start, RDT create).
void tutk_stop_blocking_calls(vask_session_t* s);
// Wakes the session's threads out of long SDK waits until the AV thread has ended.
void tutk_wake_session_threads(vask_session_t* s);
// One IO-control message: its length, or TUTK_READ_AGAIN, or TUTK_READ_END (recorded).
#define TUTK_READ_AGAIN (-1)
#define TUTK_READ_END (-2)
int tutk_ioctrl_read(vask_session_t* s, unsigned int* type, uint8_t* buf, int size);
// The IOTC session and the AV client channel, each given back once.
void tutk_close_iotc(vask_session_t* s);
void tutk_stop_av_client(vask_session_t* s);
int tutk_session_destroy(vask_session_t* s);
int tutk_send_av(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video);
int tutk_send_command(vask_session_t* s, int wire_id, const void* body, unsigned int length);
int tutk_rdt_send(vask_session_t* s, const void* data, unsigned int length);
int tutk_local_status(vask_session_t* s, int query);

#endif
