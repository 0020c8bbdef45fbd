// CS2 PPCS pieces shared by the client and the device role (cs2_vendor): the framing of
// the four channels, the command thread, the sender and receive threads, the sends and the
// buffer queries.
#ifndef VASK_CS2_H
#define VASK_CS2_H

#include "vask_transport.h"

#include <memory>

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

#endif
